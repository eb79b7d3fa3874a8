// morva history: what each run of a bank did, from VESKORAN.HIS in its bank
// directory (and the older VESKORAN.HI1 before it).
#include <ctime>

#include "draft/draft_line.h"
#include "morva/command_line.h"
#include "morva/commands.h"
#include "morva/encoding.h"
#include "morva/file_io.h"
#include "morva/outcome_text.h"
#include "run/history.h"

namespace veskoran::morva {
namespace {

constexpr char kHistoryHelp[] =
    "usage: morva history BANKDIR\n"
    "\n"
    "Shows the run history that every bank keeps in its bank directory\n"
    "(VESKORAN.HIS, and VESKORAN.HI1 before it once it has grown past a\n"
    "megabyte): when each run started, what became of each message addressed\n"
    "to the bank, what it credited and to whom, whether the notice was filed,\n"
    "what was found of settlements an earlier run left unfinished, each change\n"
    "that failed with its file and the system's error text, each notice kept\n"
    "for a later run (VESKORAN.NTC) and each kept notice filed, and the exit\n"
    "code.\n";

// The local time the run recorded (epoch seconds of local time as UTC).
std::string timeText(std::uint32_t seconds) {
  // The seconds already hold local time, so they are split with gmtime_r; localtime_r would shift
  // them by the zone a second time. 90000 gives "1970-01-02 01:00:00", and that form is 19
  // characters, which fits the buffer with its closing zero.
  const std::time_t value = seconds;
  std::tm parts{};
  gmtime_r(&value, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// The words for one recovery record; show adds the indent. NothingUnfinished leaves the switch and
// takes the empty text at the end, and so would a value that no case names.
std::string recoveryText(Recovery recovery) {
  switch (recovery) {
    case Recovery::NothingUnfinished:
      break;
    case Recovery::Completed:
      return "completed the settlements an earlier run left unfinished";
    case Recovery::Undone:
      return "found that an earlier run's rewrites had not happened: handled afresh";
    case Recovery::Stopped:
      return "could not decide or complete what an earlier run left unfinished (see morva journal)";
  }
  return "";
}

// The step, the file as the run named it, and the system's words.
std::string failureText(const HistoryEntry& entry) {
  const FailureNote& failure = entry.failure;
  std::string what;
  // Two kinds of step part here. Those that end in break only choose a verb, and the return after
  // the switch adds the file and the system's error. The others return a whole sentence at once,
  // so entry.errorText plays no part in them.
  switch (failure.step) {
    case FailedStep::Open: what = "open"; break;
    case FailedStep::Create: what = "create"; break;
    case FailedStep::Read: what = "read"; break;
    case FailedStep::Write: what = "write"; break;
    case FailedStep::Flush: what = "flush"; break;
    case FailedStep::Delete: what = "delete"; break;
    case FailedStep::Rename: what = "rename onto"; break;
    case FailedStep::Lock: what = "lock"; break;
    case FailedStep::ConfigurationUnusable:
      return "the configuration " + failure.file +
             " cannot be used (address not zone:net/node, or hudson not a board number)";
    case FailedStep::ConfigRaUnusable:
      return failure.file + " cannot be used (shorter than 1092 bytes, or its length byte above 96)";
    case FailedStep::LedgerUnusable:
      return "the account file " + failure.file +
             " cannot be used (shorter than its header, or its format word not 0x0102)";
    case FailedStep::BaseFull:
      return "the message base " + failure.file + " is full: the notice is kept for a later run";
    case FailedStep::BaseRefused:
      return "the message base " + failure.file +
             " stays refused by another program: the notice is kept for a later run";
    case FailedStep::RaTooLong:
      return "the RA environment value is longer than 244 characters";
    // A step without a case of its own still gets a readable line, with the file and the error.
    default: what = "change"; break;
  }
  // A Write step on "bank/BANKINFO.BBS" without an error text gives "write bank/BANKINFO.BBS: no
  // error recorded".
  return what + " " + failure.file + ": " +
         (entry.errorText.empty() ? std::string("no error recorded") : entry.errorText);
}

// Prints one batch of decoded records in the order given. It carries nothing over from one record
// to the next, so a run whose records arrive in two batches prints just as it would in one. Only
// the run start stands flush left and shows a time; the indented lines belong to the start printed
// last before them.
void show(Tool& tool, const std::vector<HistoryEntry>& entries) {
  for (const HistoryEntry& entry : entries) {
    switch (entry.type) {
      case HistoryRecord::RunStart:
        tool.out << timeText(entry.time) << "  run started ("
                 << (entry.central ? "central bank" : "member bank") << ")"
                 << (entry.version.empty() ? "" : ", veskoran " + entry.version) << "\n";
        break;
      case HistoryRecord::Recovery:
        tool.out << "  " << recoveryText(entry.recovery) << "\n";
        break;
      case HistoryRecord::Message: {
        tool.out << "  " << entry.messageName << ": " << outcomeText(entry.outcome);
        // Kind 0 leaves out issuer, serial and amount together. Otherwise the cast makes the
        // stream write the kind as a character: 65 shows as "A".
        if (entry.draftKind != 0) {
          tool.out << "  [kind " << static_cast<char>(entry.draftKind) << ", issued by "
                   << formatAddress(entry.issuingBank) << " serial " << entry.serial << ", "
                   << entry.amount << "]";
        }
        tool.out << "\n";
        break;
      }
      case HistoryRecord::RunEnd:
        tool.out << "  run ended with exit code " << entry.exitCode << "\n";
        break;
      case HistoryRecord::PendingNotice:
        // The name is held in GB2312 and converted for the UTF-8 output. Filed is the one event
        // tested for, so a different value reads as kept.
        tool.out << "  notice for " << gb2312ToUtf8(entry.noticeTo)
                 << (entry.noticeEvent == PendingNoticeEvent::Filed
                         ? ": filed now, from the notices kept in VESKORAN.NTC"
                         : ": could not be filed, kept in VESKORAN.NTC for the first run that can")
                 << "\n";
        break;
      case HistoryRecord::Failure:
        tool.out << "  failed: " << failureText(entry) << "\n";
        break;
    }
  }
}

}  // namespace

// Prints both history files through show while they are being read. The exit code is kExitDone for
// the help, for a full listing and for a bank without history; wrong arguments and a file that
// cannot be read end in tool.usage and tool.fail.
int historyCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {}, &arguments, &error)) return tool.usage("history", error);
  if (arguments.help) {
    tool.out << kHistoryHelp;
    return kExitDone;
  }
  if (arguments.positional.size() != 1) return tool.usage("history", "takes one BANKDIR");
  const std::string& directory = arguments.positional[0];
  bool any = false;
  // The older file comes first, so the runs appear in the order they happened.
  for (const char* name : {kOlderHistoryName, kHistoryName}) {
    const std::string path = joinPath(directory, name);
    // Either file may be missing. One that exists but may not be opened counts as File in
    // probePath, so it goes on to the read and its problem is reported there, instead of the bank
    // passing for one that has not run.
    if (probePath(tool.files, path) == PathKind::Missing) continue;
    std::string problem;
    // Record by record as it is read, so that a history of any size costs
    // the same memory.
    if (!readCountedRecords(
            tool.files, path, [&tool](const Bytes& records) { show(tool, decodeHistory(records)); },
            &problem)) {
      // Records decoded before the problem have been printed by then, so this message can follow
      // part of a listing. A failure in the older file also ends the command before the newer one
      // is tried.
      return tool.fail("history: " + path + ": " + problem);
    }
    any = true;
  }
  // Reached with `any` false only when both names were missing; a file that was read without
  // yielding a record still counts as history.
  if (!any) tool.out << "No history: the bank has not run yet.\n";
  return kExitDone;
}

}  // namespace veskoran::morva
