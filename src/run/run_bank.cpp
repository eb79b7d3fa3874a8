#include "run/run_bank.h"

#include <array>
#include <cstring>
#include <optional>

#include "config/directory_spelling.h"
#include "config/message_base_location.h"
#include "config/settings.h"
#include "draft/duplicate_register.h"
#include "draft/settled_register.h"
#include "netmail/central_log.h"
#include "netmail/intake.h"
#include "netmail/rewrite.h"
#include "platform/failure_note.h"
#include "run/bank_files.h"
#include "run/history.h"
#include "run/run_operations.h"
#include "run/settlement.h"

namespace veskoran {
namespace {

constexpr char kMessagePattern[] = "*.MSG";

// Reads the header and up to 1024 bytes of text of the current message, both
// in one read: open, read, close are the scan's only calls per message.
// False when the file cannot be opened or is shorter than the header.
// Nothing of the message before stays behind: header, text and draft are
// cleared first.
bool readMessage(RunState& state) {
  platform::FileSystem& files = state.files();
  state.message.header.bytes.fill(0);
  state.message.text.fill(0);
  state.message.textLength = 0;
  state.draft.line = DraftLine{};
  state.draft.payeeName = CountedString();
  state.draft.remitterName = CountedString();
  state.outcome = MessageOutcome{};
  platform::FileHandle file;
  if (files.openListedFile(state.message.path, &file) != platform::OpenStatus::Opened) {
    return false;
  }
  std::array<std::uint8_t, NetmailHeader::kSize + Message::kTextLimit> message;
  std::size_t got = 0;
  bool read = files.readAt(file, 0, message.data(), message.size(), &got) &&
              got >= NetmailHeader::kSize;
  files.closeFile(file);
  if (!read) return false;
  std::memcpy(state.message.header.bytes.data(), message.data(), NetmailHeader::kSize);
  state.message.textLength = got - NetmailHeader::kSize;
  std::memcpy(state.message.text.data(), message.data() + NetmailHeader::kSize, state.message.textLength);
  return true;
}

// Why CONFIG.RA could not be had, for the history: the RA value, the file
// the system refused (asked again, so that its own error is the one read),
// or a file that is there but cannot be used.
void noteMessageBaseFailure(RunState& state) {
  platform::FileSystem& files = state.files();
  std::string path;
  if (!configRaPath(state.platform.environment, &path)) {
    noteFailure(state, FailedStep::RaTooLong, "RA", 0);
    return;
  }
  platform::FileHandle file;
  if (files.openFile(path, platform::OpenMode::Read, &file) != platform::OpenStatus::Opened) {
    noteFailure(state, FailedStep::Open, path);
    return;
  }
  files.closeFile(file);
  noteFailure(state, FailedStep::ConfigRaUnusable, path, 0);
}

// A run that ends before it holds the settled register still records its
// start, the cause and its exit code in the history: under the register's
// lock where a register can be opened, so that it never writes into the
// history of a run in progress.
void recordEarlyEnd(RunState& state, int exitCode) {
  platform::FileSystem& files = state.files();
  platform::FileHandle lock = platform::kNoFile;
  if (files.openFile(settledRegisterPath(state.settings), platform::OpenMode::ReadWrite, &lock) ==
          platform::OpenStatus::Opened &&
      !platform::waitForByte0(files, lock)) {
    files.closeFile(lock);
    lock = platform::kNoFile;
  }
  openHistory(state);
  closeHistory(state, exitCode);
  if (lock != platform::kNoFile) files.closeFile(lock);
}

}  // namespace

const char kBankAddressee[] = "Morva Bank";

bool isBankMessage(const RunState& state) {
  const NetmailHeader& header = state.message.header;
  return std::memcmp(&header.bytes[NetmailHeader::kToName], kBankAddressee, kBankAddresseeLength) == 0 &&
         header.destination() == state.settings.ownAddress;
}

void scanNetmail(RunState& state, const DispatchOperation& dispatch) {
  std::string directory(state.settings.netmail.bytes());
  // The names come one at a time as the directory is read, so memory stays
  // the same at any directory size. A message the dispatcher deletes is not
  // met again; one it rewrites is renamed over its own name, which readdir(3)
  // may or may not hand out a second time, and then it is no longer addressed
  // to this bank (a forward goes to the payee's bank, a return to the sender).
  state.files().visitFiles(directory + kMessagePattern, [&](std::string_view name) {
    if (state.halted) return;  // a step could not be made durable: stop settling
    state.message.path.assign(directory).append(name);
    if (!readMessage(state)) return;  // unreadable or shorter than a header
    if (isBankMessage(state)) dispatch(state);
  });
}

int runBank(platform::Platform& platform, const DispatchOperation& dispatch) {
  RunState state(platform);
  state.settings = defaultSettings();
  std::optional<Settings> unusable;
  if (!loadSettings(platform, &state.settings, &unusable)) {
    // Read but unusable: its bank directory is known, and the history there
    // says why the run did nothing.
    if (unusable) {
      state.settings = *unusable;
      noteFailure(state, FailedStep::ConfigurationUnusable, configFileName(platform.programPath), 0);
      recordEarlyEnd(state, kExitNoConfiguration);
    }
    return kExitNoConfiguration;
  }
  // The messages are listed, checked, rewritten and deleted by names built on
  // the netmail directory, the bank's files on bankpath: spelt once as they
  // stand on the disk, every one of those calls finds its name as written.
  spellDirectoriesAsTheyStand(platform.files, &state.settings);
  state.role = state.settings.ownAddress == CentralBankAddress ? Role::Central : Role::Member;
  int exitCode = kExitNormal;
  bool filesShared = false;
  // The bank's files are opened, made where missing and looked at once each
  // as the run starts, under names of their own that only runs of the bank
  // make: one listing of its directory serves every name not found there.
  platform.files.holdListing(state.settings.bankpath.bytes());
  if (!locateMessageBase(platform, &state.messageBase)) {
    exitCode = kExitNoMessageBase;
    noteMessageBaseFailure(state);
  } else if (!openSettledRegister(state)) {
    // Without it nothing can be settled safely, nor can a second run be kept out.
    exitCode = kExitNoSettledRegister;
  } else if (!bankFilesAreDistinct(state)) {
    // Settling would wait for a lock this run holds, or write one of the
    // bank's files over another: nothing else is opened, the log included.
    exitCode = kExitNotSettled;
    filesShared = true;
  }
  // The log is opened once the settled register is held, so that a run that
  // overlaps this one goes to the log's end only after this run has closed it
  // and never writes over its header or lines; and before recovery, which
  // writes the lines an earlier run's batch did not get into it. A central
  // run without its log (one that cannot be opened, or a symbolic link in
  // its place) could make no step that writes a line durable: it recovers
  // and handles nothing, and ends with exit code 4.
  const bool logOpen = state.isCentral() && !filesShared && openLogForAppend(state);
  const bool logRefused = exitCode == kExitNormal && state.isCentral() && !logOpen;
  if (logRefused) state.halted = true;
  // What an earlier run left unfinished is completed or undone first; one
  // that cannot be decided stops the run before it handles anything new.
  bool historyOpen = false;
  if (exitCode == kExitNormal) {
    historyOpen = openHistory(state);
    if (!historyOpen) state.halted = true;
    if (state.bankFilesUnflushed) exitCode = kExitNoSettledRegister;
    removeRewriteLeftover(state);
  }
  const Recovery recovery = exitCode == kExitNormal && !logRefused && historyOpen
                                ? recoverSettlement(state)
                                : Recovery::Stopped;
  if (!logRefused) recordRecovery(state, recovery);
  if (logOpen) appendRunHeader(state);
  if (recovery != Recovery::Stopped) filePendingNotices(state);
  platform.files.releaseListing();
  if (recovery != Recovery::Stopped) {
    scanNetmail(state, [&dispatch](RunState& run) {
      dispatch(run);
      recordOutcome(run);
      endBatchIfFull(run);
    });
  }
  // The last batch's files are flushed before the log is closed and the
  // journal emptied for good.
  if (exitCode == kExitNormal) endBatch(state);
  if (state.isCentral()) closeLog(state);
  if (exitCode == kExitNormal) flushSettlementJournal(state);
  // A change that failed, or a history that cannot be written, is not a
  // normal end: the mail event that runs the bank sees it.
  if (exitCode == kExitNormal &&
      (state.halted || state.ledgerUnusable || state.failures.changeFailed || state.historyFailed ||
       state.attachLeft)) {
    exitCode = kExitNotSettled;
  }
  // (The bank's files unflushed: the register is held, and the history
  // cannot be written where its directory cannot be flushed.)
  if ((exitCode == kExitNoMessageBase || exitCode == kExitNoSettledRegister) &&
      !state.bankFilesUnflushed) {
    recordEarlyEnd(state, exitCode);
  } else {
    closeHistory(state, exitCode);
  }
  // Its last record and flush failed: the run's end is not recorded.
  if (exitCode == kExitNormal && state.historyFailed) exitCode = kExitNotSettled;
  closeDuplicateRegister(state);
  closeSettledRegister(state);
  return exitCode;
}

}  // namespace veskoran
