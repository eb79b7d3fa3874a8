// morva journal: the settlement a run left unfinished, in words, and the
// sysop's decision on one that the files cannot decide.
#include "draft/journal.h"
#include "draft/key_register.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "morva/command_line.h"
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
    "Shows the settlement that a run of the bank whose bank directory is\n"
    "BANKDIR (the bankpath setting) left unfinished in VESKORAN.JNL: the\n"
    "message, the draft's key, the account and the credit, and what the\n"
    "account file holds now. The next run completes or undoes it by itself,\n"
    "unless the account record shows neither the balance before the credit\n"
    "nor the one after it (the BBS changed it since): that run, and every run\n"
    "after it, then ends with exit code 4 and leaves the draft alone until the\n"
    "sysop decides, having looked at the account's history:\n"
    "\n"
    "  --resolve applied       the credit is in the account; the next run\n"
    "                          records the draft as settled, files the notice\n"
    "                          and deletes the message, and does not credit again\n"
    "  --resolve not-applied   the credit is not in the account; the next run\n"
    "                          handles the message afresh and credits it\n"
    "\n"
    "A resolution is refused while a run holds the bank (its lock on\n"
    "VESKORAN.SET).\n";

std::string keyText(const DupEntry& key) {
  std::uint32_t serial = key.serialLow | (std::uint32_t{key.serialHigh} << 16);
  return formatAddress(key.bank) + " serial " + std::to_string(serial);
}

std::string recordName(const std::array<std::uint8_t, LedgerRecord::kSize>& record) {
  std::size_t length = record[0] < LedgerRecord::kNameField ? record[0] : LedgerRecord::kNameField - 1;
  return gb2312ToUtf8(std::string(reinterpret_cast<const char*>(record.data() + 1), length));
}

void describe(Tool& tool, const std::string& bankDirectory, const JournalState& journal) {
  const JournalEntry& entry = journal.entry;
  tool.out << (entry.op == JournalOp::Pass ? "An unfinished pass of a draft in transit\n"
                                           : "An unfinished settlement\n");
  tool.out << "  message:  " << entry.messagePath << "\n";
  if (entry.hasSettledKey) tool.out << "  draft:    " << keyText(entry.settledKey) << "\n";
  if (entry.hasTransitKey) tool.out << "  transit:  " << keyText(entry.transitKey) << "\n";
  if (entry.hasCredit) {
    const std::uint32_t credit = entry.credit.totalAfter - entry.credit.totalBefore;
    tool.out << "  account:  " << recordName(entry.credit.recordBefore) << ", credit " << credit
             << "\n";
    bool decidable = true;
    tool.out << "  ledger:   " << creditInWords(tool.files, bankDirectory, entry, &decidable) << "\n";
  }
  if (entry.hasNotice) {
    tool.out << "  notice:   for " << gb2312ToUtf8(std::string(entry.notice.toName.bytes())) << ", "
             << (journal.noticeBegun ? "begun; the next run puts the base back and files it once"
                                     : "not yet filed")
             << "\n";
  }
}

// Holds the run lock while the journal is changed, so that no run is in the
// middle of it.
int resolve(Tool& tool, const std::string& bankDirectory, JournalState journal,
            const std::string& decision) {
  platform::FileSystem& files = tool.files;
  if (decision != "applied" && decision != "not-applied") {
    return tool.usage("journal", "--resolve takes applied or not-applied");
  }
  if (!journal.entry.hasCredit) return tool.fail("journal: there is no credit to decide");
  platform::FileHandle lock;
  if (files.openFile(joinPath(bankDirectory, kSettledRegisterName), platform::OpenMode::ReadWrite,
                     &lock) != platform::OpenStatus::Opened) {
    return tool.fail("journal: cannot open the settled register to take the run lock");
  }
  if (files.tryLockByte0(lock) == platform::LockStatus::HeldByOther) {
    files.closeFile(lock);
    return tool.fail("journal: a run holds the bank; try again when it has ended");
  }
  bool done = false;
  if (decision == "applied") {
    // The draft goes into the settled register, as the run itself records a
    // credit it made: the next run finds it there and completes the
    // settlement without touching the account. One append, so a stop part
    // way leaves the journal as it was.
    done = journal.entry.hasSettledKey && appendRegisterEntry(files, lock, journal.entry.settledKey);
  } else {
    // Emptied, the journal lets the next run handle the message afresh.
    platform::FileHandle handle;
    if (files.openFile(joinPath(bankDirectory, kJournalName), platform::OpenMode::ReadWrite,
                       &handle) == platform::OpenStatus::Opened) {
      done = clearJournal(files, handle) && flushJournal(files, handle);
      files.closeFile(handle);
    }
  }
  files.unlockByte0(lock);
  files.closeFile(lock);
  if (!done) return tool.fail("journal: the decision could not be recorded");
  tool.out << (decision == "applied" ? "Recorded: the credit is in the account.\n"
                                     : "Recorded: the credit is not in the account.\n");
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
  if (arguments.positional.size() != 1) return tool.usage("journal", "takes one BANKDIR");
  const std::string& bankDirectory = arguments.positional[0];
  JournalState journal;
  switch (readUnfinished(tool.files, bankDirectory, &journal)) {
    case JournalFound::Missing:
      tool.out << "No journal: no run has settled anything here yet.\n";
      return kExitDone;
    case JournalFound::Unreadable:
      return tool.fail("journal: " + joinPath(bankDirectory, kJournalName) + ": cannot be read");
    case JournalFound::Empty:
    case JournalFound::Unfinished:
      break;
  }
  if (!journal.open) {
    if (arguments.has("resolve")) return tool.fail("journal: nothing is unfinished");
    tool.out << "Nothing is unfinished.\n";
    return kExitDone;
  }
  if (arguments.has("resolve")) return resolve(tool, bankDirectory, journal, arguments.option("resolve"));
  describe(tool, bankDirectory, journal);
  return kExitDone;
}

}  // namespace veskoran::morva
