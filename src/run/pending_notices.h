// Notices that could not be filed, VESKORAN.NTC in the bank directory: a
// notice whose base is missing, kept from us, full or failing is kept here,
// and the first run that finds the base usable files it, once.
//
// The file is only ever replaced whole (written under VESKORAN.NT$, flushed,
// renamed over it, the directory flushed), so that it is either as before
// or as after; a scratch copy a killed run left is removed before the next
// replacement. Each record: a 16-bit length, a CRC-32 of the rest, then the
// notice's identity (64 bits) and the notice (to-name, from-name, subject as
// a length byte and bytes; the body as a 16-bit length and bytes),
// little-endian.
//
// Exactly once rides on the settlement journal: a notice goes into this file
// before the journal entry that holds it is emptied, and comes out of it
// (filed from here under a journal entry of its own) before that entry is
// emptied; a run that completes a batch does both again, and neither keeps a
// notice twice nor takes out one it did not file.
#pragma once

#include <string>
#include <vector>

#include "msgbase/notice.h"
#include "run/journal.h"
#include "run/run_state.h"

namespace veskoran {

extern const char kPendingNoticesName[];  // "VESKORAN.NTC"

std::string pendingNoticesPath(const RunState& state);

// The notice of a journal entry with its identity: the message's path and
// bytes as the scan read them; for an entry that files a kept notice, the
// kept notice's own (it stands in the entry's message bytes).
KeptNotice keptNoticeOf(const RunState& state, const JournalEntry& entry);
// Whether the entry files a kept notice; `*entry` is made so by pendingEntry.
bool filesKeptNotice(const RunState& state, const JournalEntry& entry);
JournalEntry pendingEntry(const RunState& state, const KeptNotice& kept);

// The notices the file holds; false when it cannot be read (a missing file
// holds none).
[[nodiscard]] bool readPendingNotices(RunState& state, std::vector<KeptNotice>* notices);

// Takes `filed` out of the file (where it is there) and keeps `unfiled`
// (unless it is there), each recorded in the history; replaces the file when
// that changes it. False, with the cause noted, when the file cannot be read
// or replaced.
[[nodiscard]] bool updatePendingNotices(RunState& state, const std::vector<KeptNotice>& unfiled,
                                        const std::vector<KeptNotice>& filed);

}  // namespace veskoran
