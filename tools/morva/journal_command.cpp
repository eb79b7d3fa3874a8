// morva journal: the settlements a run left unfinished, in words, and the
// sysop's decision on one that the files cannot decide.
#include "draft/journal.h"
#include "draft/key_register.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "morva/command_line.h"
#include "morva/log_access.h"
#include "netmail/central_log.h"
#include "morva/commands.h"
#include "morva/encoding.h"
#include "morva/file_io.h"
#include "morva/unfinished_settlement.h"
#include "text/bytes.h"

namespace veskoran::morva {
namespace {

constexpr char kJournalHelp[] =
    "usage: morva journal BANKDIR [--resolve applied|not-applied]\n"
    "\n"
    "Shows the settlements that a run of the bank whose bank directory is\n"
    "BANKDIR (the bankpath setting) left unfinished in VESKORAN.JNL: for each,\n"
    "the message, the draft's key, the account and the credit, and what the\n"
    "account file holds now. The next run completes them by itself, unless an\n"
    "account record shows neither the balance before the credit nor the one\n"
    "after it (the BBS changed it since): that run, and every run after it,\n"
    "then ends with exit code 4 and settles nothing until the sysop decides,\n"
    "having looked at the account's history:\n"
    "\n"
    "  --resolve applied       the credit is in the account; the next run\n"
    "                          leaves the account as it is, records the draft\n"
    "                          as settled, files the notice and deletes the\n"
    "                          message\n"
    "  --resolve not-applied   the credit is not in the account; the next run\n"
    "                          adds it to the balance the account has now, and\n"
    "                          completes the settlement\n"
    "\n"
    "A resolution decides the first credit that the files cannot decide; run\n"
    "morva journal again to see whether another follows. It is refused while a\n"
    "run holds the bank (its lock on VESKORAN.SET).\n";

std::string keyText(const DupEntry& key) {
  // The serial is kept as two 16-bit halves: low 5 and high 1 make 65541.
  std::uint32_t serial = key.serialLow | (std::uint32_t{key.serialHigh} << 16);
  return formatAddress(key.bank) + " serial " + std::to_string(serial);
}

std::string recordName(const std::array<std::uint8_t, LedgerRecord::kSize>& record) {
  // The first byte is the name's length. One that does not fit is cut to the room the field has
  // after that byte, so a damaged record cannot make the name run into the fields behind it.
  std::size_t length = record[0] < LedgerRecord::kNameField ? record[0] : LedgerRecord::kNameField - 1;
  return gb2312ToUtf8(std::string(reinterpret_cast<const char*>(record.data() + 1), length));
}

void describe(Tool& tool, const std::string& bankDirectory, const JournalState& journal) {
  const CreditFindings findings = findCredits(tool.files, bankDirectory, journal);
  tool.out << journal.entries.size()
           << (journal.entries.size() == 1 ? " unfinished entry" : " unfinished entries")
           << "; the next run completes them\n";
  // A central run completes them only with its log, in the directory it runs in.
  bool logged = false;
  for (const JournalEntry& entry : journal.entries) {
    // One entry with a log line is enough to need the log.
    logged = logged || !entry.logEntry.empty();
  }
  // The log is looked at only when an entry needs it, and an empty answer means there is nothing
  // to warn of.
  const std::string refusal = logged ? logRefusal(tool.files, kCentralLogName) : "";
  if (!refusal.empty()) {
    tool.out << "  log:      " << kCentralLogName << " here cannot be appended to: " << refusal
             << "; until it can, every central run started here ends with exit code 4 and "
                "completes nothing\n";
  }
  // A problem with the ledger does not end the listing: the entries come from the journal and are
  // still shown.
  if (!findings.problem.empty()) tool.out << "  ledger:   " << findings.problem << "\n";
  for (std::size_t i = 0; i < journal.entries.size(); ++i) {
    const JournalEntry& entry = journal.entries[i];
    tool.out << (entry.op == JournalOp::Pass   ? "A forward or return\n"
                 : entry.op == JournalOp::Drop ? "A duplicate dropped\n"
                                               : "A settlement\n");
    tool.out << "  message:  " << entry.messagePath << "\n";
    if (entry.hasSettledKey) tool.out << "  draft:    " << keyText(entry.settledKey) << "\n";
    if (entry.hasTransitKey) tool.out << "  transit:  " << keyText(entry.transitKey) << "\n";
    if (entry.hasCredit) {
      // The credit is taken from the totals before and after: 500 and 650 show a credit of 150.
      const std::uint32_t credit = entry.credit.totalAfter - entry.credit.totalBefore;
      tool.out << "  account:  " << recordName(entry.credit.recordBefore) << ", credit " << credit
               << "\n";
      for (const CreditFinding& finding : findings.credits) {
        // Findings are a list of their own and name their entry by its position in the journal, so
        // they are matched by index and not by order.
        if (finding.entry == i) tool.out << "  ledger:   " << creditInWords(entry, finding) << "\n";
      }
    }
    if (entry.hasNotice) {
      // The first condition that holds decides the words, so their order matters: an entry with a
      // placement is described by it even when one of the later flags is set as well.
      tool.out << "  notice:   for " << gb2312ToUtf8(std::string(entry.notice.toName.bytes())) << ", "
               << (entry.hasPlacement         ? "the next run makes whatever of it is missing"
                   : entry.earlierNoticeBegun ? "begun by an earlier build; the next run puts the base back and files it once"
                   : entry.earlierBuild       ? "not yet filed (an earlier build's entry); the next run files it"
                   : entry.noticeDeferred     ? "the base was out of reach; the next run files it"
                                              : "none (no base to file it in)")
               << "\n";
    }
  }
}

// Holds the run lock while the journal is changed, so that no run is in the
// middle of it. The decision goes into the journal as the credit the next
// run makes: from the record as the run will find it, to the same record
// ("applied") or to it with the credit added ("not-applied").
int resolve(Tool& tool, const std::string& bankDirectory, const std::string& decision) {
  platform::FileSystem& files = tool.files;
  // Checked before the lock is taken, so a mistyped decision never touches the bank's files.
  if (decision != "applied" && decision != "not-applied") {
    return tool.usage("journal", "--resolve takes applied or not-applied");
  }
  platform::FileHandle lock;
  if (files.openFile(joinPath(bankDirectory, kSettledRegisterName), platform::OpenMode::ReadWrite,
                     &lock) != platform::OpenStatus::Opened) {
    return tool.fail("journal: cannot open the settled register to take the run lock");
  }
  if (files.tryLockByte0(lock) == platform::LockStatus::HeldByOther) {
    files.closeFile(lock);
    return tool.fail("journal: a run holds the bank; try again when it has ended");
  }
  // Read again under the lock: a run may have ended in between.
  JournalState now;
  // A journal that is no longer unfinished gives empty findings, which the test below turns into a
  // refusal. The findings shown or made before the lock are not used.
  const CreditFindings findings = readUnfinished(files, bankDirectory, &now) == JournalFound::Unfinished
                                      ? findCredits(files, bankDirectory, now)
                                      : CreditFindings{};
  // From here to the unlock nothing returns early: each refusal is left in `refusal`, so that the
  // lock is released on every path.
  bool done = false;
  std::string refusal = "the decision could not be recorded";
  // An index at or past the end of the list means that no credit is undecided.
  if (findings.undecidable >= findings.credits.size()) {
    refusal = "no credit waits for a decision";
  } else {
    // `undecidable` counts in the list of credits, and the finding there leads to the journal
    // entry. The two indexes need not be equal, and the journal is given the entry's.
    const std::size_t index = findings.credits[findings.undecidable].entry;
    const CreditPlan& planned = now.entries[index].credit;
    // The amount comes from the planned record's two balances, since the account's present balance
    // matches neither of them.
    const std::uint32_t credit = getU32(planned.recordAfter.data() + LedgerRecord::kBalance) -
                                 getU32(planned.recordBefore.data() + LedgerRecord::kBalance);
    CreditPlan decided;
    decided.recordOffset = planned.recordOffset;
    // Both sides start as the record found now, which is the whole of "applied": the next run
    // finds the state it expects and changes nothing. Say the plan was 100 to 150 and the account
    // now holds 70: "applied" records 70 to 70, "not-applied" 70 to 120.
    decided.recordBefore = findings.undecidableRecord;
    decided.recordAfter = findings.undecidableRecord;
    decided.totalBefore = findings.undecidableTotal;
    decided.totalAfter = findings.undecidableTotal;
    // Added in 64 bits so that an overflow can be seen: 4294967290 and a credit of 10 make
    // 4294967300, where 32 bits would wrap to 4.
    const std::uint64_t balance =
        std::uint64_t{getU32(decided.recordBefore.data() + LedgerRecord::kBalance)} + credit;
    const std::uint64_t total = std::uint64_t{decided.totalBefore} + credit;
    // Only "not-applied" adds the credit, so "applied" is accepted even when the sum would not
    // fit.
    if (decision == "not-applied" && (balance > 0xFFFFFFFFu || total > 0xFFFFFFFFu)) {
      refusal = "the credit would take the balance or the total past 4294967295";
    } else {
      if (decision == "not-applied") {
        putU32(decided.recordAfter.data() + LedgerRecord::kBalance, static_cast<std::uint32_t>(balance));
        // Computed after the new balance is in place, because it has to match the record as it
        // will be written.
        decided.recordAfter[LedgerRecord::kCheckByte] = recordCheckByte(decided.recordAfter.data());
        decided.totalAfter = static_cast<std::uint32_t>(total);
      }
      platform::FileHandle handle;
      if (files.openFile(joinPath(bankDirectory, kJournalName), platform::OpenMode::ReadWrite,
                         &handle) == platform::OpenStatus::Opened) {
        // The decision is appended at the end found by the reading under the lock. The append
        // takes a pointer to the position, so it gets a copy and `now` stays as read.
        std::uint64_t end = now.end;
        done = appendCreditDecided(files, handle, &end, static_cast<std::uint32_t>(index), decided);
        files.closeFile(handle);
      }
    }
  }
  // Released only after the journal is written and closed, so that a run cannot start on it
  // halfway through.
  files.unlockByte0(lock);
  files.closeFile(lock);
  if (!done) return tool.fail("journal: " + refusal);
  tool.out << (decision == "applied" ? "Recorded: the credit is in the account.\n"
                                     : "Recorded: the credit is not in the account; the next run makes it.\n");
  return kExitDone;
}

}  // namespace

int journalCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {"resolve"}, &arguments, &error)) return tool.usage("journal", error);
  if (arguments.help) {
    tool.out << kJournalHelp;
    return kExitDone;
  }
  // Help is answered before this check, so it works without a BANKDIR.
  if (arguments.positional.size() != 1) return tool.usage("journal", "takes one BANKDIR");
  const std::string& bankDirectory = arguments.positional[0];
  JournalState journal;
  switch (readUnfinished(tool.files, bankDirectory, &journal)) {
    // A bank without a journal is an ordinary state and ends as done, whether or not a decision
    // was given.
    case JournalFound::Missing:
      tool.out << "No journal: no run has settled anything here yet.\n";
      return kExitDone;
    case JournalFound::Unreadable:
      return tool.fail("journal: " + joinPath(bankDirectory, kJournalName) + ": cannot be read");
    // Frames that are not understood could hold unfinished work, so this fails instead of
    // reporting that nothing is open.
    case JournalFound::Foreign:
      return tool.fail("journal: " + joinPath(bankDirectory, kJournalName) +
                       ": holds frames this version does not know (a later version wrote it?)");
    // Both go on to the open() test below, which tells whether there is something to show or
    // decide.
    case JournalFound::Empty:
    case JournalFound::Unfinished:
      break;
  }
  if (!journal.open()) {
    // A decision with nothing to decide is a failure, so that the sysop does not believe it was
    // recorded; the plain listing treats the same state as done.
    if (arguments.has("resolve")) return tool.fail("journal: nothing is unfinished");
    tool.out << "Nothing is unfinished.\n";
    return kExitDone;
  }
  // The state read here only shows that something is open. It is not passed on, because resolve
  // reads the journal again once it holds the lock.
  if (arguments.has("resolve")) return resolve(tool, bankDirectory, arguments.option("resolve"));
  // Listing takes no lock, so what it shows is the state at the moment of reading.
  describe(tool, bankDirectory, journal);
  return kExitDone;
}

}  // namespace veskoran::morva
