// Settling a draft exactly once. A settlement changes the account file, the
// registers, the central log, the message base and the netmail directory; no
// system call changes two files at once, so the whole settlement is worked
// out first, under the locks of the account file and the message base, and
// written to the settlement journal (journal.h) and flushed before the first
// change. That flush is the settlement's only one: the files it changes are
// flushed together once its batch ends, and only then is the journal
// emptied. A run that finds the journal holding entries makes from them
// whatever did not reach the disk.
//
// One settlement: journal entry (flushed); account record and total; notice;
// duplicate register (central role); log entry (central role); deletion of
// the message. Its key waits for the end of the batch.
// A forward or return of a draft in transit at the central bank: journal
// entry (flushed), message rewritten (flushed, renamed); its duplicate
// register key, its log entry and every history record and log entry after
// it in the batch wait for the batch's end, when the netmail directory has
// been flushed. Every other forward or return is journaled the same way
// (without a key), for its log line at the central bank and its history
// record. A duplicate dropped by the central bank: journal entry, log entry,
// deletion.
// The end of a batch (kBatchLimit entries, or the end of the run): netmail
// directory flushed (after a rename or a deletion no settled key covers),
// then what waited behind a rename written (history records, keys, log
// entries); account file flushed; then the batch's keys into the settled
// register, flushed; duplicate register, log and message base flushed; the
// journal emptied.
#pragma once

#include <cstddef>

#include "draft/key_register.h"
#include "netmail/central_log.h"
#include "run/run_state.h"

namespace veskoran {

// Settlements per batch: the locks of the account file and the message base
// are taken for each settlement alone, so a batch holds nothing from other
// programs; it bounds the journal and the work a crash leaves to the next run.
constexpr std::size_t kBatchLimit = 64;

// A step could not be made durable, or a register that cannot be read:
// the current message stays as it is and the run handles nothing more.
void stopRun(RunState& state);

// A draft for this bank: credits the payee (kind "S") or refunds the
// remitter, or closes a voided draft (kind "C"), then files the notice and
// deletes the message. A payee without an account (or whose balance would
// overflow) gets the draft back as kind "R". `transitKey` is the duplicate
// register's key in the central role, else null.
void settleHere(RunState& state, const DupEntry* transitKey);

// A returned draft for this bank that failed its checksum: nothing is
// credited; the remitter of a voided draft (kind "C") still gets its notice.
void closeUntrusted(RunState& state);

// Rewrites the message by `rewrite` (a forward or a return) under the
// journal and logs it with `label`; with a `transitKey`, the key then goes
// into the duplicate register. True when the message was rewritten.
bool passDraft(RunState& state, bool (*rewrite)(RunState&), StatusLabel label,
               const DupEntry* transitKey);

// A draft the central bank passed on before: its log line ("重复删:") and
// the message's deletion, under the journal.
void dropDuplicate(RunState& state);

// Ends the batch once it holds kBatchLimit entries; the scan asks after each
// message's history record, so that the batch's flush takes that in too.
void endBatchIfFull(RunState& state);

// Ends the current batch: flushes what its settlements changed, then empties
// the journal. A run that stops (`state.halted`) still flushes what it can,
// and keeps the journal for the next run. Closes the message base.
void endBatch(RunState& state);

// Files the notices an earlier run kept because they could not be filed
// (pending_notices.h), each under a journal entry of its own, in a batch of
// their own; those the base cannot take yet stay kept.
void filePendingNotices(RunState& state);

// Flushes the journal once it has been emptied, before the run ends: entries
// that a power cut brought back would have a later run look at them again.
// A flush that fails sets `state.halted`.
void flushSettlementJournal(RunState& state);

enum class Recovery : std::uint8_t {
  NothingUnfinished,
  Completed,  // an earlier run's batch was carried to its end
  Undone,     // only rewrites that had not happened: those messages are handled afresh
  Stopped,    // cannot be decided or completed: `state.halted` is set, the
              // journal is kept, and the run ends with exit code 4
};

// Completes what the journal holds, before the run handles anything new.
[[nodiscard]] Recovery recoverSettlement(RunState& state);

}  // namespace veskoran
