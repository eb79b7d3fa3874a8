// Settling a draft exactly once. A settlement changes the account file, the
// registers, the central log, the message base and the netmail directory; no
// system call changes two files at once, so the settlement journal
// (journal.h) is written and flushed before the first change, and every step
// after it can be repeated: a run that finds the journal unfinished carries
// the same steps to their end, or finds that nothing was changed and leaves
// the draft to be handled afresh.
//
// Step order (each flushed before the next relies on it):
//   journal entry, account record and total, settled register, duplicate
//   register (central role), log entry (central role), "notice begun",
//   notice, deletion of the message, journal emptied.
// A forward or return of a draft in transit at the central bank:
//   journal entry, message rewritten, duplicate register, log entry, journal
//   emptied.
#pragma once

#include "draft/key_register.h"
#include "netmail/central_log.h"
#include "run/run_state.h"

namespace veskoran {

// A step that could not be made durable, or a register that cannot be read:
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

// Rewrites the message by `rewrite` (a forward or a return) and logs it with
// `label`; with a `transitKey`, under the journal, and the key then goes into
// the duplicate register. True when the message was rewritten.
bool passDraft(RunState& state, bool (*rewrite)(RunState&), StatusLabel label,
               const DupEntry* transitKey);

// Flushes the journal once it has been emptied, before the run ends: an
// entry that a power cut brought back would have a later run repeat its log
// line. A flush that fails sets `state.halted`.
void flushSettlementJournal(RunState& state);

enum class Recovery : std::uint8_t {
  NothingUnfinished,
  Completed,  // the steps an earlier run began were carried to their end
  Undone,     // nothing had reached the files: the message is handled afresh
  Stopped,    // cannot be decided or completed: `state.halted` is set, the
              // journal is kept, and the run ends with exit code 4
};

// Finishes or undoes what the journal holds, before the run handles anything
// new.
[[nodiscard]] Recovery recoverSettlement(RunState& state);

}  // namespace veskoran
