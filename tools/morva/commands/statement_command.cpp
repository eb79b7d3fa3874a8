// morva statement: the clearing statement of a bank for a period, from the
// files the banks keep (the central log, each bank's history and account
// file), and with --check the reconciliation of several banks' directories.
// Nothing is written.
#include "bank/ledger_file.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "io/file_io.h"
#include "statement/central_statement.h"
#include "statement/cleared_drafts.h"
#include "statement/member_statement.h"
#include "statement/reconciliation.h"
#include "statement/statement_bank.h"

namespace veskoran::morva {
namespace {

// Prints a clearing statement for one bank, or reconciles the directories of several. The command
// parses the options, resolves each directory to a StatementBank, and then branches: --check goes
// to the reconciliation, otherwise the bank's role picks the central or the member statement. Both
// statements first load the history runs; the central one then combines them with the log, the
// member one with the account file. The exit code carries the result, so a difference or a
// mismatch ends like a failure even though the output was written.
constexpr char kStatementHelp[] =
    "usage: morva statement BANKDIR [--since DATE] [--until DATE] [--csv]\n"
    "       morva statement --check BANKDIR... [--csv]\n"
    "\n"
    "BANKDIR is the directory a bank's run is started from: its configuration\n"
    "(beside BANKDIR/veskoran) gives the role and the bank directory.\n"
    "DATE is YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, local time; --until DATE takes\n"
    "that whole day. A draft's date is the start of the run that handled it.\n"
    "\n"
    "Central bank: every draft of the log VESKORAN.LOG in the period, by the\n"
    "bank that sent it and the bank it was for, by outcome (forwarded, settled\n"
    "or refunded at the central bank, returned by the payee's bank with its\n"
    "reason, refused at the central bank with its reason, dropped as a\n"
    "duplicate), with counts, amounts and the fees their figures give (the 1%\n"
    "kept of each settlement and refund they lead to); the net position of each\n"
    "bank against each other one and the network, and whether they sum to 0;\n"
    "the drafts forwarded in the period less the returns that came back in it\n"
    "(settled at the payee's bank, or still on their way at its end). The log holds\n"
    "no kind and no serial: they come from the central bank's history\n"
    "(VESKORAN.HIS and .HI1), whose runs are paired with the log's; a line\n"
    "older than the history is shown as of a kind not in the history. A log\n"
    "line the run did not write whole is named on stderr with its number and\n"
    "skipped.\n"
    "\n"
    "Member bank: each account's credits and refunds in the period from the\n"
    "history, with date, serial, bank, amount, fee and the balance after, the\n"
    "opening and closing balances, and where BANKINFO.BBS does not square with\n"
    "them, the difference. Balances are worked back from BANKINFO.BBS as it\n"
    "is now: the history keeps what each credit added, not the balance.\n"
    "\n"
    "--check BANKDIR...: the central bank's directory and members' (copies\n"
    "will do): every draft the log forwarded is settled at its payee's bank,\n"
    "returned, or in transit in a netmail directory; every credit in a\n"
    "history has its draft in the log, for that bank and that amount less its\n"
    "fee; every account file's header total is its balances' sum. Each\n"
    "mismatch is named with the draft's serial and banks.\n"
    "\n"
    "--csv: RFC 4180 CSV with a header row instead of the tables.\n"
    "Exit codes: 0 no difference or mismatch, 1 one was found or a file could\n"
    "not be read, 2 a wrong command line.\n";

// The history runs must be loaded before the log is read, because readClearedDrafts takes them
// along with it. The period goes to the CentralStatement, so drafts are passed to it without a
// date test here.
int centralStatement(Tool& tool, const StatementBank& bank, std::uint32_t since, std::uint32_t until, bool csv) {
  std::vector<HistoryRun> runs;
  std::string problem;
  if (!readHistoryRuns(tool.files, bank.bankDirectory, &runs, &problem)) return tool.fail("statement: " + problem);
  CentralStatement statement(since, until);
  std::uint64_t damaged = 0;
  // The callbacks capture local variables by reference, so `visit` must not be kept beyond this
  // function.
  ClearedVisit visit;
  visit.draft = [&](const ClearedDraft& draft) { statement.add(draft); };
  // A damaged line is counted and named on stderr, but does not end the reading or change the exit
  // code.
  visit.damaged = [&](const LogLineRead& read) {
    ++damaged;
    tool.err << "morva: statement: " << bank.logPath << " line " << read.number
             << (read.cutOff ? ": cut off at the log's end" : ": not a line of the run's") << ": skipped\n";
  };
  if (!readClearedDrafts(tool.files, bank.logPath, runs, visit, &problem)) return tool.fail("statement: " + problem);
  // Written once the whole log has been read, so a read error leaves no partial statement on the
  // output.
  statement.write(tool.out, csv);
  // Left out for CSV, where a line of prose would break the table for a program reading it; stderr
  // has named the lines in either case.
  if (!csv && damaged != 0) tool.out << damaged << " damaged or foreign log lines skipped (named on stderr)\n";
  return kExitDone;
}

// Unlike the central statement, this one can end with kExitFailed after printing in full: the
// writer returns the number of differences it found, and any above 0 counts as failed.
int memberStatement(Tool& tool, const StatementBank& bank, std::uint32_t since, std::uint32_t until, bool csv) {
  std::vector<HistoryRun> runs;
  std::string problem;
  if (!readHistoryRuns(tool.files, bank.bankDirectory, &runs, &problem)) return tool.fail("statement: " + problem);
  StatementLedger ledger;
  // Short and Failed are kept apart because `problem` is used just for Failed; a short file gets
  // its own wording.
  switch (readStatementLedger(tool.files, bank.ledgerPath, &ledger, &problem)) {
    case LedgerRead::Read:
      break;
    case LedgerRead::Short:
      return tool.fail("statement: " + bank.ledgerPath + ": shorter than its header");
    case LedgerRead::Failed:
      return tool.fail("statement: " + bank.ledgerPath + ": " + problem);
  }
  const int differences = writeMemberStatement(tool.out, csv, runs, ledger, MemberPeriod{since, until});
  return differences == 0 ? kExitDone : kExitFailed;
}

}  // namespace

// Checks the whole command line and finds all the banks before any statement is begun, so a wrong
// word or directory ends the command with no statement output.
int statementCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  Words rest;
  bool check = false, csv = false;
  // The two flags are taken out first, at whatever position they stand; parseArguments then sees
  // the remaining words, with since and until as its named options.
  for (const std::string& word : words) {
    if (word == "--check") {
      check = true;
    } else if (word == "--csv") {
      csv = true;
    } else {
      rest.push_back(word);
    }
  }
  if (!parseArguments(rest, {"since", "until"}, &arguments, &error)) return tool.usage("statement", error);
  if (arguments.help) {
    tool.out << kStatementHelp;
    return kExitDone;
  }
  // The defaults span the whole 32-bit range, so a missing option leaves that end of the period
  // open.
  std::uint32_t since = 0, until = 0xFFFFFFFF;
  if (arguments.has("since") && !parseIsoDate(arguments.option("since"), false, &since)) {
    return tool.usage("statement", "--since needs a date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS");
  }
  // The true asks for the end of the period: a bare date covers that whole day, while the false
  // passed for --since takes its beginning.
  if (arguments.has("until") && !parseIsoDate(arguments.option("until"), true, &until)) {
    return tool.usage("statement", "--until needs a date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS");
  }
  if (check && (arguments.has("since") || arguments.has("until"))) {
    return tool.usage("statement", "--check reconciles the whole of the files; it takes no period");
  }
  // An empty list is refused in both modes, which is what lets banks.front() be used below.
  // Without --check there must be exactly one directory.
  if (arguments.positional.empty() || (!check && arguments.positional.size() != 1)) {
    return tool.usage("statement", check ? "--check takes the banks' directories" : "takes one BANKDIR");
  }
  std::vector<StatementBank> banks;
  for (const std::string& directory : arguments.positional) {
    StatementBank bank;
    std::string problem;
    // The first directory that cannot be resolved ends the command, so a reconciliation does not
    // run over an incomplete set of banks.
    if (!findStatementBank(tool, directory, &bank, &problem)) return tool.fail("statement: " + problem);
    banks.push_back(bank);
  }
  // The banks are passed in the order they were given, and a single mismatch is enough for
  // kExitFailed.
  if (check) {
    const int mismatches = reconcileBanks(tool, banks, csv);
    return mismatches == 0 ? kExitDone : kExitFailed;
  }
  const StatementBank& bank = banks.front();
  // The role comes from the bank found in the directory, not from an option, so the same command
  // line serves both kinds of bank.
  return bank.central ? centralStatement(tool, bank, since, until, csv)
                      : memberStatement(tool, bank, since, until, csv);
}

}  // namespace veskoran::morva
