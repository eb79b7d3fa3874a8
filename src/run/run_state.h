// RunState: the working data of one run, and the one owner of its pieces.
// One instance lives for the whole run; every message the scan reads
// overwrites the per-message fields. The operations below the run never see
// it: each takes its own pieces (the message, the draft, a register, the log,
// the held base, the failure notes; run_operations.h hands them over).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/message_base_location.h"
#include "config/settings.h"
#include "draft/draft.h"
#include "draft/duplicate_register.h"
#include "draft/key_register.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "msgbase/message_base_files.h"
#include "msgbase/notice_record.h"
#include "netmail/central_log.h"
#include "netmail/message.h"
#include "platform/failure_note.h"
#include "platform/platform.h"
#include "run/journal_position.h"
#include "run/message_outcome.h"
#include "text/counted_string.h"

namespace veskoran {

enum class Role : std::uint8_t { Central, Member };

// The settlements since the journal was last emptied. Each is journaled and
// flushed on its own; the files they change are flushed together when the
// batch ends (settlement.h).
struct SettlementBatch {
  std::size_t entries = 0;        // journal entries written
  JournalPosition journalEnd;     // where the next one goes
  bool ledgerWritten = false;
  HeldLedger ledger;  // open from the batch's first credit to its end
  // Settled in this batch: they go into the settled register once the
  // account file is on the disk, so that a key there always means a credit
  // that reached the disk.
  std::vector<DupEntry> settledKeys;
  bool duplicateWritten = false;
  bool logWritten = false;
  bool keylessDeletion = false;   // a message deleted that no settled key covers
  // A rewrite was renamed into `renamedIn` and that directory is not yet
  // flushed: until it is, the batch's duplicate-register keys, log lines and
  // history records wait here, so that none reaches the disk before the
  // rewrite it tells of (settlement.cpp, endBatch).
  bool renamed = false;
  std::string renamedIn;
  std::vector<DupEntry> passedKeys;
  std::string heldLog;
  std::vector<std::uint8_t> heldHistory;
  // Notices that found no place in the base, and notices filed from the
  // kept ones: both go into VESKORAN.NTC before the journal is emptied.
  std::vector<KeptNotice> unfiledNotices;
  std::vector<KeptNotice> pendingFiled;
};

// A message whose outcome recovery completed, for the history.
struct RecoveredMessage {
  std::string messagePath;
  DraftLine draftLine;  // as it arrived
  MessageOutcome outcome;
};

struct RunState {
  explicit RunState(platform::Platform& p) : platform(p) {}

  platform::Platform& platform;
  Role role = Role::Member;
  Settings settings;
  MessageBasePath messageBase;

  // The current message (message.h) and its draft, as read and as the
  // dispatcher changes it.
  Message message;
  Draft draft;
  // What the dispatcher made of the current message.
  MessageOutcome outcome;

  // The central log (central role only): the open file, its end and the
  // current line.
  CentralLog centralLog;

  // The settled register in the bank directory, held open and locked for the
  // whole run: the run lock; and one left in the current directory by an
  // older installation, still consulted, read only.
  SettledRegisters settled;
  // The settlement journal, beside the settled register, and whether it was
  // emptied since its last flush.
  platform::FileHandle journal = platform::kNoFile;
  bool journalCleared = false;
  SettlementBatch batch;
  // The message base, held open through a batch's notices.
  MessageBaseFiles heldBase;
  // The run history, beside them, and where its next record goes.
  platform::FileHandle history = platform::kNoFile;
  std::uint64_t historyEnd = 0;
  // What the last run that recorded messages recorded of them, as found
  // when the history was opened: the journal's entries are that run's, and
  // a message it recorded is not recorded twice by the recovery.
  std::vector<std::string> lastRunMessages;

  // A step could not be made durable, or an unfinished settlement cannot be
  // decided: the run handles nothing more and ends with exit code 4.
  bool halted = false;
  // The account file cannot be used at all: drafts for this bank are left as
  // they arrived, and the run ends with exit code 4.
  bool ledgerUnusable = false;
  // An attached file could not be taken in for a fault of the machine, not
  // of the message (secfile missing or unreadable, a source that cannot be
  // deleted): its message is left for a later run, the others are handled,
  // and the run ends with exit code 4.
  bool attachLeft = false;

  // Changes that failed, noted where they failed and not yet in the history;
  // once one is noted (or the history itself cannot be written) the run
  // ends with exit code 4.
  FailureNotes failures;
  bool historyFailed = false;
  // The history was just looked for and found nowhere (it is made without a
  // second search).
  bool historyFoundMissing = false;
  // The bank directory could not be flushed after the run made the bank's
  // files there: none of them can be relied on to stay, nothing is settled
  // and the run ends with exit code 3.
  bool bankFilesUnflushed = false;

  // A Hudson file stayed refused through one notice's retries: no further
  // notice is tried in this run.
  bool messageBaseUnavailable = false;

  // The duplicate register (central role), held from its first lookup.
  DuplicateRegister duplicateRegister;

  platform::FileSystem& files() { return platform.files; }
  bool isCentral() const { return role == Role::Central; }
  // The message base as the notices reach it.
  MessageBase base() { return {platform, settings, messageBase, heldBase, messageBaseUnavailable}; }
};

// Notes that `step` failed on `file` (failure_note.h), with the error the
// run's file system gives for its last failed call.
inline void noteFailure(RunState& state, FailedStep step, std::string_view file) {
  noteFailure(state.failures, state.files(), step, file);
}
// The same with the error given (0 for a cause that is not the system's).
inline void noteFailure(RunState& state, FailedStep step, std::string_view file, int error) {
  noteFailure(state.failures, step, file, error);
}

}  // namespace veskoran
