// morva history: what each run of a bank did, from VESKORAN.HIS in its bank
// directory (and the older VESKORAN.HI1 before it).
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bank/bank_directory.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "draft/draft_line.h"
#include "io/file_io.h"
#include "run/history.h"
#include "screen/encoding.h"
#include "screen/local_time.h"
#include "screen/outcome_text.h"

namespace veskoran::morva {
namespace {

// Prints a bank's run history as one text line per event. historyCommand reads the older history
// file and then the current one, in pieces; readHistory decodes each piece and addLines turns its
// entries into Line values, with recoveryText, failureText and messageText supplying the words.
// One Line is carried through all the pieces and both files, so an event gets the start time of
// its run even when that start was read earlier. Unreadable bytes become sentences from
// damageText, which go to the error stream after the lines and turn the exit code into a failure.
constexpr char kHistoryHelp[] =
    "usage: morva history BANKDIR [--tail N] [--since DATE]\n"
    "\n"
    "Shows the run history that every bank keeps in its bank directory\n"
    "(VESKORAN.HIS, and VESKORAN.HI1 before it once it has grown past a\n"
    "megabyte): when each run started, what became of each message addressed\n"
    "to the bank, what it credited and to whom, whether the notice was filed,\n"
    "what was found of settlements an earlier run left unfinished and what\n"
    "became of their messages, each change that failed with its file and the\n"
    "system's error text, each notice kept for a later run (VESKORAN.NTC) and\n"
    "each kept notice filed, and the exit code. One line per event, each\n"
    "beginning with the start of its run (local time), so that it can be\n"
    "searched with grep.\n"
    "\n"
    "  --tail N       only the last N lines\n"
    "  --since DATE   only the runs that started at DATE or later\n"
    "                 (YYYY-MM-DD or \"YYYY-MM-DD HH:MM:SS\")\n"
    "\n"
    "Exit code 1 when BANKDIR is not a bank directory, or when a history holds\n"
    "bytes that cannot be read: a record cut short at its end (a run stopped\n"
    "while writing it; the next run cuts it away) or damage no run makes.\n";

// The local time the run recorded (epoch seconds of local time as UTC).
std::string timeText(std::uint32_t seconds) { return localDateTime(seconds, ' '); }

// NothingUnfinished leaves the switch and gives an empty text, so its line would show the start
// time alone.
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
  // Steps that break supply only a verb, and the closing return adds file and error text: Rename
  // on "x.dat" with "Permission denied" reads "rename onto x.dat: Permission denied". Steps that
  // return are whole sentences about a condition and leave errorText out.
  const FailureNote& failure = entry.failure;
  std::string what;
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
    // A step value without a case of its own still gives a readable line, with the neutral word
    // "change".
    default: what = "change"; break;
  }
  // An entry can come without an error text; the fixed words keep the line from ending in a bare
  // colon.
  return what + " " + failure.file + ": " +
         (entry.errorText.empty() ? std::string("no error recorded") : entry.errorText);
}

// One output line. runStart means something only while started is true; before that it is 0 and
// the printing code shows a phrase instead of a time.
struct Line {
  std::uint32_t runStart = 0;
  bool started = false;  // after a run start
  std::string text;
};

// Serves both Message and Recovered entries, which differ here only in the words "completed from
// the journal" before the outcome.
std::string messageText(const HistoryEntry& entry) {
  std::string text = entry.messageName + ": ";
  if (entry.type == HistoryRecord::Recovered) text += "completed from the journal: ";
  text += outcomeText(entry.outcome);
  // A draftKind of 0 means there is no draft to describe, so kind, issuer, serial and amount are
  // left out together.
  if (entry.draftKind != 0) {
    // The cast and the one-character string print the kind as its character: a value of 65 shows
    // as "A", where std::to_string would show "65".
    text += "  [kind " + std::string(1, static_cast<char>(entry.draftKind)) + ", issued by " +
            formatAddress(entry.issuingBank) + " serial " + std::to_string(entry.serial) + ", " +
            std::to_string(entry.amount) + "]";
  }
  return text;
}

// `current` carries the run an entry belongs to from one piece of records
// to the next.
void addLines(const std::vector<HistoryEntry>& entries, std::vector<Line>* lines, Line* run) {
  // A reference to the caller's Line, not a copy: a piece may begin in the middle of a run, and
  // its first entries then need the start time left by the piece before.
  Line& current = *run;
  for (const HistoryEntry& entry : entries) {
    switch (entry.type) {
      case HistoryRecord::RunStart:
        // Only a run start changes runStart and started; the other cases replace just the text and
        // so inherit the time of the latest start.
        current.runStart = entry.time;
        current.started = true;
        current.text = std::string("run started (") + (entry.central ? "central bank" : "member bank") + ")" +
                       (entry.version.empty() ? "" : ", veskoran " + entry.version);
        break;
      case HistoryRecord::Recovery:
        current.text = recoveryText(entry.recovery);
        break;
      case HistoryRecord::Message:
      case HistoryRecord::Recovered:
        current.text = messageText(entry);
        break;
      case HistoryRecord::RunEnd:
        current.text = "run ended with exit code " + std::to_string(entry.exitCode);
        break;
      case HistoryRecord::PendingNotice:
        current.text = "notice for " + gb2312ToUtf8(entry.noticeTo) +
                       (entry.noticeEvent == PendingNoticeEvent::Filed
                            ? ": filed now, from the notices kept in VESKORAN.NTC"
                            : ": could not be filed, kept in VESKORAN.NTC for the first run that can");
        break;
      case HistoryRecord::Failure:
        current.text = "failed: " + failureText(entry);
        break;
    }
    // Pushes a copy, so the next entry can overwrite current without touching lines already
    // collected.
    lines->push_back(current);
  }
}

// What could not be read of one history file, in words; empty when all of it
// could.
std::string damageText(const std::string& path, std::uint64_t size, const HistoryRead& read) {
  // Everything from wholeEnd to the end of the file counts as unread. With size 1000 and wholeEnd
  // 960 this reads "40 bytes at offset 960"; it is used only if one of the flags below is set.
  const std::string rest = std::to_string(size - read.wholeEnd) + " bytes at offset " +
                           std::to_string(read.wholeEnd);
  if (read.tornTail) {
    return path + ": the last record is cut short (" + rest +
           "): a run stopped while writing it; the next run cuts it away";
  }
  if (read.damaged) {
    return path + ": damaged: " + rest +
           " are no record a run writes (a failing disk?); nothing after them can be read";
  }
  return "";
}

}  // namespace

// Checks the arguments, collects the lines of both files, then filters by date, cuts to the tail
// and prints. Failing to get a file's size or to read it ends the command before any line is
// printed; damaged records do not, and what was decoded before them is still shown.
int historyCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {"tail", "since"}, &arguments, &error)) return tool.usage("history", error);
  if (arguments.help) {
    tool.out << kHistoryHelp;
    return kExitDone;
  }
  if (arguments.positional.size() != 1) return tool.usage("history", "takes one BANKDIR");
  std::uint64_t tail = 0;
  // tail stays 0 when the option is absent, and the cut further down takes 0 as "no limit". An
  // explicit 0 is therefore refused here, since it would show everything.
  if (arguments.has("tail") && (!parseUnsigned(arguments.option("tail"), 1u << 31, &tail) || tail == 0)) {
    return tool.usage("history", "--tail takes a number of lines above 0");
  }
  std::uint32_t since = 0;
  if (arguments.has("since") && !parseIsoDate(arguments.option("since"), false, &since)) {
    return tool.usage("history", "--since takes YYYY-MM-DD or \"YYYY-MM-DD HH:MM:SS\"");
  }
  const std::string& directory = arguments.positional[0];
  std::string problem;
  if (!isBankDirectory(tool.files, directory, &problem)) {
    return tool.fail("history: " + directory + ": " + problem);
  }
  bool any = false;
  std::vector<Line> lines;
  std::vector<std::string> damage;
  Line current;
  // Older file first: this keeps the lines in the order they were recorded and lets a run that
  // began in the older file lend its start time to entries at the head of the newer one.
  for (const char* name : {kOlderHistoryName, kHistoryName}) {
    const std::string path = joinPath(directory, name);
    // Either file may be missing without error. If both are, `any` stays false and the command
    // reports that there is no history.
    if (probePath(tool.files, path) == PathKind::Missing) continue;
    // Record by record as it is read, a piece at a time; what cannot be read
    // is where the last piece stops.
    std::uint64_t size = 0;
    if (!fileSize(tool.files, path, &size, &problem)) return tool.fail("history: " + path + ": " + problem);
    HistoryRead read;
    std::uint64_t offset = 0;
    if (!readCountedRecords(
            tool.files, path,
            [&](const Bytes& records) {
              // readHistory sees one piece and counts from its beginning, while offset is where
              // that piece lies in the file. If a first piece has 4096 bytes and the second is
              // whole up to 900, wholeEnd becomes 4996.
              const HistoryRead piece = readHistory(records);
              addLines(piece.entries, &lines, &current);
              // Later-version records are summed over the pieces, but the two damage flags are
              // overwritten, so the last piece decides them.
              read.laterRecords += piece.laterRecords;
              read.tornTail = piece.tornTail;
              read.damaged = piece.damaged;
              read.wholeEnd = offset + piece.wholeEnd;
              offset += records.size();
            },
            &problem)) {
      return tool.fail("history: " + path + ": " + problem);
    }
    const std::string damaged = damageText(path, size, read);
    if (!damaged.empty()) damage.push_back(damaged);
    if (read.laterRecords > 0) {
      // The added line borrows the start time of the line before it, so --since keeps or drops the
      // two together. With no line before it, it counts as before any run start.
      lines.push_back({lines.empty() ? 0 : lines.back().runStart, !lines.empty() && lines.back().started,
                       std::to_string(read.laterRecords) +
                           " records of a later version passed over"});
    }
    any = true;
  }
  if (!any) {
    tool.out << "No history: the bank has not run yet.\n";
    return kExitDone;
  }
  if (arguments.has("since")) {
    // Lines without a known run start go too, because nothing shows that they are recent enough.
    // This comes before the tail cut, so --tail counts only lines that passed the date.
    std::erase_if(lines, [since](const Line& line) { return !line.started || line.runStart < since; });
  }
  // Ten lines with --tail 3 start at index 7. With --tail 20 the comparison fails and printing
  // starts at 0, which also keeps the unsigned subtraction from wrapping.
  const std::size_t first = tail > 0 && tail < lines.size() ? lines.size() - tail : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    tool.out << (lines[i].started ? timeText(lines[i].runStart) : std::string("(before any run start)"))
             << "  " << lines[i].text << "\n";
  }
  if (lines.empty()) {
    tool.out << (arguments.has("since") ? "No run started since then.\n"
                                        : "The history is empty: no run has recorded anything yet.\n");
  }
  // Damage goes to tool.err, so redirected or searched output holds history lines only. It is
  // reported even when --since or --tail hides the lines of the file concerned.
  for (const std::string& text : damage) tool.err << "morva: history: " << text << "\n";
  return damage.empty() ? kExitDone : kExitFailed;
}

}  // namespace veskoran::morva
