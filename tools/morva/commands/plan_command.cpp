// morva plan: a dry run. The program's own run goes over the bank on a file
// system that keeps every write in memory, and each message's outcome is
// read from what the dispatcher recorded. Nothing on disk changes.
#include <string>
#include <vector>

#include "bank/bank_directory.h"
#include "check/bank_check.h"
#include "commands/commands.h"
#include "config/message_base_location.h"
#include "draft/draft_line.h"
#include "dry_run/dry_run.h"
#include "dry_run/overlay_file_system.h"
#include "io/file_io.h"
#include "message_base/hudson_base.h"
#include "message_base/jam_base.h"
#include "platform/process.h"
#include "run/history.h"
#include "run/run_bank.h"
#include "screen/encoding.h"
#include "screen/outcome_text.h"

namespace veskoran::morva {
namespace {

constexpr char kPlanHelp[] =
    "usage: morva plan [DIRECTORY] [--program PATH]\n"
    "\n"
    "What the next run started in DIRECTORY (default: the current directory)\n"
    "would do, without changing anything: the program's own run over the\n"
    "bank's files, every write kept in memory. One line for each message to\n"
    "the bank: what it is (draft, attach, person's mail), what becomes of it\n"
    "(settled with the account and amount credited, forwarded, returned with\n"
    "its kind, duplicate, taken in, left alone), and the notice that would be\n"
    "filed; then the files the run would change.\n"
    "The program is DIRECTORY/veskoran unless --program names it (its name\n"
    "gives the configuration's). Refused while a run holds the bank.\n"
    "Exit codes: 0 the plan is shown, 1 a run holds the bank or would end\n"
    "with an exit code other than 0 (see morva check), 2 a wrong command line.\n";

std::string lastName(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// `arrived` is the draft line as the message brought it, before a return
// changed its kind.
std::string whatItIs(const RunState& state, const DraftLine& arrived) {
  switch (state.outcome.kind) {
    case OutcomeKind::LeftAlone:
      return "person's mail";
    case OutcomeKind::TakenIn:
    case OutcomeKind::AttachRefused:
      return "attach of " + gb2312ToUtf8(state.message.header.subject());
    case OutcomeKind::NotHandled:
      // An attach whose intake failed keeps its reason; a draft has none.
      if (state.outcome.intake != IntakeResult::TakenIn) {
        return "attach of " + gb2312ToUtf8(state.message.header.subject());
      }
      [[fallthrough]];
    default:
      return "draft " + std::string(1, static_cast<char>(arrived.kind())) + " of " +
             std::to_string(arrived.amount()) + " from " + gb2312ToUtf8(state.draft.remitterName.bytes()) + " to " +
             gb2312ToUtf8(state.draft.payeeName.bytes());
  }
}

// The notice the dispatcher just filed: the newest in the base, read back
// from the overlay.
std::string newestNotice(platform::FileSystem& files, const RunState& state) {
  std::string problem;
  StoredNotice notice;
  bool found = false;
  if (state.settings.boardNumber != 0) {
    HudsonEntry entry;
    if (!readNewestHudsonHeader(files, state.messageBase.path.bytes(), &entry, &found, &problem) || !found) {
      return "?";
    }
    notice = entry.notice;
  } else {
    JamEntry entry;
    if (!readNewestJamHeader(files, state.settings.jampath.bytes(), &entry, &found, &problem) || !found) {
      return "?";
    }
    notice = entry.notice;
  }
  return "to " + gb2312ToUtf8(notice.toName) + " from " + gb2312ToUtf8(notice.fromName) + ": " +
         gb2312ToUtf8(notice.subject);
}

const char* changeWord(OverlayFileSystem::Change change) {
  switch (change) {
    case OverlayFileSystem::Change::Written:
      return "written";
    case OverlayFileSystem::Change::Created:
      return "created";
    case OverlayFileSystem::Change::Deleted:
      return "deleted";
  }
  return "?";
}

}  // namespace

int planCommand(Tool& tool, const Words& words) {
  BankDirectory bank;
  int refused = openBankDirectory(tool, "plan", kPlanHelp, words, &bank);
  if (refused >= 0) return refused;

  OverlayFileSystem overlay(tool.files, "/", bank.directory);
  platform::Platform platform{overlay, tool.clock, tool.environment, bank.runsAs};
  Settings settings = defaultSettings();
  CheckReport report(tool.out);
  if (loadSettings(platform, &settings) && runLockHeld(tool.files, settings, report)) return kExitFailed;

  // Where this run's records will begin in the history (a history the run
  // rotates begins afresh).
  const std::string history = std::string(settings.bankpath.bytes()) + kHistoryName;
  std::uint64_t historyBefore = 0;
  std::string unused;
  if (!fileSize(tool.files, history, &historyBefore, &unused)) historyBefore = 0;

  // The draft line as the message brought it, before a return changed it.
  DraftLine arrived;
  auto planned = [&](RunState& state) {
    tool.out << lastName(state.message.path) << ": " << whatItIs(state, arrived) << ": "
             << outcomeText(state.outcome);
    if (state.outcome.noticeFiled) tool.out << "; the notice " << newestNotice(overlay, state);
    tool.out << '\n';
  };
  const DryRun run = runDry(tool, bank, overlay, planned, [&](const RunState& state) {
    readDraftLine(state.message.text.data(), state.message.textLength, &arrived);
  });
  const int exitCode = run.exitCode;
  // The messages the run would complete from the journal an earlier run
  // left, as its history would record them.
  // Record by record from where the run began to write, however much it
  // added.
  std::uint64_t historyAfter = 0;
  if (fileSize(overlay, history, &historyAfter, &unused)) {
    const std::uint64_t from = historyAfter >= historyBefore ? historyBefore : 0;
    std::vector<HistoryEntry> completed;
    if (readCountedRecordsFrom(
            overlay, history, from,
            [&](const Bytes& records) {
              for (const HistoryEntry& entry : readHistory(records).entries) {
                if (entry.type == HistoryRecord::Recovered) completed.push_back(entry);
              }
            },
            &unused)) {
      for (const HistoryEntry& entry : completed) {
        tool.out << entry.messageName << ": completed from the journal: " << outcomeText(entry.outcome)
                 << '\n';
      }
    }
  }
  const std::size_t messages = run.messages;
  tool.out << messages << (messages == 1 ? " message" : " messages") << " for the bank\n";
  for (const OverlayFileSystem::ChangedFile& file : overlay.changes()) {
    tool.out << "would be " << changeWord(file.change) << ": " << file.path << '\n';
  }
  tool.out << "nothing on disk was changed\n";
  // What the run would meet on the way, with its cause and fix.
  reportDryRun(run, overlay, tool.files, report);
  if (exitCode == kExitNormal) return kExitDone;
  tool.out << "the run would end with exit code " << exitCode << " (see morva check " << bank.directory
           << (exitCode == kExitNotSettled ? ", and morva journal if a settlement was left unfinished" : "")
           << ")\n";
  return kExitFailed;
}

}  // namespace veskoran::morva
