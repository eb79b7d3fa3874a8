// morva journal: the settlements a run left unfinished, in words, with the
// figures of each credit the files cannot decide, and the sysop's decisions
// on them; a journal that cannot be read whole, frame by frame.
#include <set>
#include <sstream>

#include "bank/bank_directory.h"
#include "bank/log_access.h"
#include "bank/unfinished_settlement.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "draft/key_register.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "io/file_io.h"
#include "netmail/central_log.h"
#include "platform/system_error.h"
#include "run/journal.h"
#include "screen/encoding.h"
#include "text/bytes.h"

namespace veskoran::morva {
namespace {

// Shows what a bank's journal still holds open and records the sysop's decisions on credits that
// could not be judged. journalCommand checks the words, reads the journal once, and takes its path
// from what that read finds: describeDamage for a damaged journal, resolve when a decision was
// given, describe otherwise. Both listings print their entries through describeEntry, but only
// describe first weighs the credits against the account file. resolve holds the run lock and calls
// decideOne round by round; each call reads the journal afresh and appends one decision to it. The
// account file itself is not written here: a decision only fixes which credit the next run makes.
constexpr char kJournalHelp[] =
    "usage: morva journal BANKDIR [--resolve applied|not-applied [--entries WHICH]]\n"
    "\n"
    "Shows the settlements that a run of the bank whose bank directory is\n"
    "BANKDIR (the bankpath setting) left unfinished in VESKORAN.JNL, numbered:\n"
    "for each, the message, the draft's key, the account and the credit, and\n"
    "what the account file holds now. The next run completes them by itself,\n"
    "unless an account record shows neither the balance before the credit nor\n"
    "the one after it (the BBS changed it since): that run, and every run\n"
    "after it, then ends with exit code 4 and settles nothing until the sysop\n"
    "decides. For each such credit it shows the figures it was judged on (the\n"
    "balance before and after the credit, the amount, the balance found) and\n"
    "what each decision would leave. Having looked at the account's history:\n"
    "\n"
    "  --resolve applied       the credit is in the account; the next run\n"
    "                          leaves the account as it is, records the draft\n"
    "                          as settled, files the notice and deletes the\n"
    "                          message\n"
    "  --resolve not-applied   the credit is not in the account; the next run\n"
    "                          adds it to the balance the account has now, and\n"
    "                          completes the settlement\n"
    "  --entries WHICH         the credits the decision is for: all (every one\n"
    "                          waiting), a list of entry numbers (3,5,8), or\n"
    "                          those whose figures agree: above (the balance\n"
    "                          found is above the one after the credit), below\n"
    "                          (below the one before it), between (between the\n"
    "                          two). Without it, the first credit waiting.\n"
    "\n"
    "A credit whose figures wait for the decision of an earlier credit of the\n"
    "same account is decided only once that one is. A resolution is refused\n"
    "while a run holds the bank (its lock on VESKORAN.SET).\n"
    "\n"
    "A journal that cannot be read whole (a frame that fails its length or\n"
    "CRC with readable frames after it, a frame out of its place, or one whose\n"
    "fields do not parse) is damage that no crash makes: the next run moves no\n"
    "money and ends with exit code 4. morva journal then shows the frame at\n"
    "fault, where it starts and every readable frame; --resolve is refused.\n"
    "Exit code 1 when BANKDIR is not a bank directory or the journal cannot be\n"
    "read, is damaged or is a later version's.\n";

// The serial is kept in two halves, and the high one is widened to 32 bits before it is shifted. A
// low half of 5 and a high half of 1 give 65536 + 5 = 65541.
std::string keyText(const DupEntry& key) {
  std::uint32_t serial = key.serialLow | (std::uint32_t{key.serialHigh} << 16);
  return formatAddress(key.bank) + " serial " + std::to_string(serial);
}

// Byte 0 of the record is the length of the name and the text follows from byte 1. A length that
// would run out of the name field is cut to the field's size less the length byte, so a damaged
// record cannot make this read into the fields behind the name.
std::string recordName(const std::array<std::uint8_t, LedgerRecord::kSize>& record) {
  std::size_t length = record[0] < LedgerRecord::kNameField ? record[0] : LedgerRecord::kNameField - 1;
  return gb2312ToUtf8(std::string(reinterpret_cast<const char*>(record.data() + 1), length));
}

// `finding`: what the next run makes of the entry's credit; none for an
// entry of a damaged journal, of which only what it says is shown.
void describeEntry(Tool& tool, const JournalEntry& entry, const CreditFinding* finding,
                   bool damaged = false) {
  tool.out << "  message:  " << entry.messagePath << "\n";
  if (entry.hasSettledKey) tool.out << "  draft:    " << keyText(entry.settledKey) << "\n";
  if (entry.hasTransitKey) tool.out << "  transit:  " << keyText(entry.transitKey) << "\n";
  if (entry.hasCredit) {
    // Once a credit is decided, entry.credit is the one the next run is to make and plannedCredit
    // keeps the one first planned. The account and the figures shown to the sysop must come from
    // the first plan, since the undecided credit was judged against that.
    const CreditPlan& planned = entry.creditDecided ? entry.plannedCredit : entry.credit;
    tool.out << "  account:  " << recordName(planned.recordBefore) << ", credit " << plannedAmount(entry)
             << "\n";
    // Without a finding nothing is known of the account file, so only a decision the journal
    // itself records can be put in words; an undecided credit then gets no ledger line.
    if (finding == nullptr && entry.creditDecided) {
      tool.out << "  ledger:   " << decisionInWords(entry) << "\n";
    } else if (finding != nullptr) {
      tool.out << "  ledger:   " << creditInWords(entry, *finding) << "\n";
      if (finding->undecided) {
        tool.out << "  figures:  balance " << recordBalance(planned.recordBefore)
                 << " before the credit, " << recordBalance(planned.recordAfter) << " after it, amount "
                 << plannedAmount(entry) << ", found " << recordBalance(finding->recordFound) << "\n";
        tool.out << "  resolve:  " << resolutionsInWords(entry, *finding) << "\n";
      }
    }
  }
  // What becomes of the notice depends on the next run, and no run completes anything while the
  // journal is damaged. For such an entry only the addressee is shown.
  if (entry.hasNotice && damaged) {
    tool.out << "  notice:   for " << gb2312ToUtf8(std::string(entry.notice.toName.bytes())) << "\n";
  } else if (entry.hasNotice) {
    // The first condition that holds gives the wording, so the order counts: an entry with a
    // placement is described by that, whatever the flags below it say.
    tool.out << "  notice:   for " << gb2312ToUtf8(std::string(entry.notice.toName.bytes())) << ", "
             << (entry.hasPlacement         ? "the next run makes whatever of it is missing"
                 : entry.earlierNoticeBegun ? "begun by an earlier build; the next run puts the base back and files it once"
                 : entry.earlierBuild       ? "not yet filed (an earlier build's entry); the next run files it"
                 : entry.noticeDeferred     ? "the base was out of reach; the next run files it"
                                            : "none (no base to file it in)")
             << "\n";
  }
}

// Any operation other than Pass and Drop is called a settlement. Every text begins with a small
// "a", which describe relies on when it makes the first letter a capital.
const char* entryKind(const JournalEntry& entry) {
  return entry.op == JournalOp::Pass   ? "a forward or return"
         : entry.op == JournalOp::Drop ? "a duplicate dropped"
                                       : "a settlement";
}

// Weighs the credits against the account file once and uses the same findings for the count in the
// heading and for the lines of each entry, so the two cannot disagree.
void describe(Tool& tool, const std::string& bankDirectory, const JournalState& journal) {
  const CreditFindings findings = findCredits(tool.files, bankDirectory, journal);
  std::size_t waiting = 0;
  for (const CreditFinding& finding : findings.credits) waiting += finding.undecided ? 1 : 0;
  tool.out << journal.entries.size()
           << (journal.entries.size() == 1 ? " unfinished entry" : " unfinished entries");
  if (waiting == 0) {
    tool.out << "; the next run completes them\n";
  } else {
    tool.out << "; " << waiting << (waiting == 1 ? " credit waits" : " credits wait")
             << " for a decision (morva journal --resolve): until then every run ends with exit "
                "code 4 and settles nothing\n";
  }
  // A central run completes them only with its log, in the directory it runs in.
  bool logged = false;
  // The log is tried only when at least one entry carries a line for it. Otherwise a log that
  // cannot be written would be reported as holding up entries that do not need it.
  for (const JournalEntry& entry : journal.entries) {
    logged = logged || !entry.logEntry.empty();
  }
  const std::string refusal = logged ? logRefusal(tool.files, kCentralLogName) : "";
  if (!refusal.empty()) {
    tool.out << "  log:      " << kCentralLogName << " here cannot be appended to: " << refusal
             << "; until it can, every central run started here ends with exit code 4 and "
                "completes nothing\n";
  }
  if (!findings.problem.empty()) tool.out << "  ledger:   " << findings.problem << "\n";
  for (std::size_t i = 0; i < journal.entries.size(); ++i) {
    const JournalEntry& entry = journal.entries[i];
    // A finding names its entry by index from 0, so it is looked up by that and not by its place
    // in the list. An entry without a finding keeps the null pointer, which describeEntry accepts.
    const CreditFinding* found = nullptr;
    for (const CreditFinding& finding : findings.credits) {
      if (finding.entry == i) found = &finding;
    }
    std::string kind = entryKind(entry);
    // Plain letter arithmetic is enough because the texts of entryKind all start with a small
    // ASCII letter: "a settlement" becomes "A settlement".
    kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
    tool.out << "Entry " << i + 1 << ": " << kind << "\n";
    describeEntry(tool, entry, found);
  }
}

// Types 1 and 3 both carry an entry, and describeDamage looks one up for exactly these two. Types
// 4 and 5 instead point to an entry by its index. A new type has to be fitted in at both places.
const char* frameKind(const JournalFrameSeen& frame) {
  switch (frame.type) {
    case 1:
    case 3:
      return "an entry";
    case 2:
      return "a notice begun";
    case 4:
      return "a notice filed afresh";
    case 5:
      return "a credit decided by the sysop";
    default:
      return "a frame of a type this version does not know";
  }
}

// A journal that cannot be read whole: where and why, and what every
// readable frame in it says.
int describeDamage(Tool& tool, const std::string& bankDirectory, const JournalState& journal) {
  const std::string path = joinPath(bankDirectory, kJournalName);
  std::ostringstream what;
  // Frames are counted from 0 in the state and from 1 on the screen, while byte offsets are shown
  // as they are: faultFrame 2 is printed as frame 3.
  what << "frame " << journal.faultFrame + 1 << " (at byte " << journal.faultOffset << ") ";
  switch (journal.fault) {
    case JournalFault::Unreadable:
      what << "fails its length or CRC, and a readable frame of its batch follows it at byte "
           << journal.followingOffset;
      break;
    case JournalFault::Unparsed:
      what << "holds a CRC that is right but fields that do not parse";
      break;
    case JournalFault::OutOfPlace:
      what << "stands out of its place: frame " << journal.expectedSequence + 1 << " of the batch, after "
           << journal.expectedEntries << (journal.expectedEntries == 1 ? " entry" : " entries")
           << ", was to come there (a frame dropped, doubled or swapped)";
      break;
    // This fault is about the length of the whole journal and not about one frame, so the opening
    // with the frame number is thrown away and the sentence started again. Here faultOffset is
    // where the frames end.
    case JournalFault::TooLong:
      what.str("");
      what << "goes on past " << kJournalReadLimit << " bytes, more than any batch writes; its frames end at byte "
           << journal.faultOffset;
      break;
    case JournalFault::None:
      break;
  }
  tool.out << path << " is damaged: " << what.str() << ".\n"
           << "A crash cuts at most the last frame short; this it cannot do. Every run ends with exit\n"
           << "code 4 and moves no money, changes no account, register or notice, until the journal\n"
           << "is mended. --resolve decides only a credit of a journal read whole: it refuses this one.\n"
           << "To mend it, put back the journal as it was from a copy; or, for each settlement shown,\n"
           << "see whether its credit is in the account and its message still in the netmail\n"
           << "directory (delete a message whose credit was made), then move the journal away: the\n"
           << "next run handles every message still there afresh.\n";
  tool.out << journal.frames.size() << (journal.frames.size() == 1 ? " readable frame" : " readable frames")
           << ":\n";
  for (const JournalFrameSeen& frame : journal.frames) {
    tool.out << "Frame at byte " << frame.offset << ": " << frameKind(frame);
    if (!frame.earlierForm) {
      tool.out << ", batch " << frame.batch << ", frame " << frame.sequence + 1 << ", entries "
               << frame.entries;
    } else {
      tool.out << " (an earlier build's form)";
    }
    // This check has to come before the index or the entry of the frame is used, since neither is
    // to be relied on when the fields did not parse.
    if (!frame.parsed) {
      tool.out << "; its fields do not parse\n";
      continue;
    }
    // These frames have no entry of their own to describe, only the index of the one they belong
    // to, from 0: index 2 is shown as entry 3.
    if (frame.type == 4 || frame.type == 5) {
      tool.out << ", for entry " << frame.index + 1 << "\n";
      continue;
    }
    tool.out << "\n";
    if (frame.type == 1 || frame.type == 3) {
      const JournalEntry& entry = journal.entries[frame.entry];
      // frame.entry is a place in journal.entries, from 0, and needs one added. A frame of the
      // present form carries its own count of the batch's entries, which is shown as it stands.
      tool.out << "  entry " << (frame.earlierForm ? frame.entry + 1 : frame.entries)
               << " of the batch: " << entryKind(entry) << "\n";
      // No finding is passed because the account file is not looked at for a damaged journal; the
      // entry is shown only as the frame gives it.
      describeEntry(tool, entry, nullptr, true);
    }
  }
  // The listing above goes to the normal output, but the command still ends as a failure, so a
  // script that looks only at the exit code notices the damage.
  return tool.fail("journal: " + path + " is damaged; see above");
}

// Which undecided credits a decision is for (--entries).
struct Selection {
  // Holds until --entries is parsed. While it is true, group and numbers are not looked at and
  // only the first undecided credit is considered.
  bool firstOnly = true;
  std::string group;            // all, above, below, between; empty: `numbers`
  std::set<std::size_t> numbers;  // entry numbers, from 1
};

// Takes one of the four group words or else a list of numbers. On false the selection may already
// hold the numbers before the bad one, so the caller must not use it; journalCommand ends with the
// usage text instead.
bool parseSelection(const std::string& text, Selection* selection) {
  selection->firstOnly = false;
  if (text == "all" || text == "above" || text == "below" || text == "between") {
    selection->group = text;
    return true;
  }
  std::size_t from = 0;
  // For "3,5" the pieces start at 0 and 2; the last finds no comma, ends at size 3 and moves
  // `from` to 4, which ends the loop. Because `from` may equal the size, the empty piece after a
  // trailing comma is parsed too and not silently passed over.
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    std::uint64_t number = 0;
    // Entries are numbered from 1, so 0 is refused. A number beyond the last entry is let through
    // here and simply matches nothing later; a number given twice falls together in the set.
    if (!parseUnsigned(text.substr(from, comma - from), 1u << 20, &number) || number == 0) return false;
    selection->numbers.insert(static_cast<std::size_t>(number));
    from = comma + 1;
  }
  return true;
}

// Compares strictly with the first plan. With 100 before and 150 after the credit, a balance found
// of 170 is above, 80 is below and 120 is between, while exactly 100 or 150 belongs to none of the
// three. An empty group means that the numbers decide.
bool selected(const Selection& selection, const JournalEntry& entry, const CreditFinding& finding) {
  if (selection.firstOnly || selection.group == "all") return true;
  if (selection.group.empty()) return selection.numbers.count(finding.entry + 1) != 0;
  const CreditPlan& planned = entry.creditDecided ? entry.plannedCredit : entry.credit;
  const std::uint32_t found = recordBalance(finding.recordFound);
  if (selection.group == "above") return found > recordBalance(planned.recordAfter);
  if (selection.group == "below") return found < recordBalance(planned.recordBefore);
  return found > recordBalance(planned.recordBefore) && found < recordBalance(planned.recordAfter);
}

// Recorded and Refused both leave a text for the caller, the line to show or the reason. NoneLeft
// leaves none; it also covers credits that do wait but are outside the selection or held back by
// an earlier one.
enum class Decided : std::uint8_t { Recorded, NoneLeft, Refused };

// One decision, on the first undecided credit that `selection` takes and
// whose figures wait for no other: the credit the next run makes, from the
// record as the run will find it to the same record ("applied") or to it
// with the credit added ("not-applied"). Read afresh for each, so that one
// decision's effect on the next credit of the same account is seen.
Decided decideOne(Tool& tool, const std::string& bankDirectory, const std::string& decision,
                  const Selection& selection, std::string* said) {
  platform::FileSystem& files = tool.files;
  JournalState now;
  if (readUnfinished(files, bankDirectory, &now) != JournalFound::Unfinished) return Decided::NoneLeft;
  const CreditFindings findings = findCredits(files, bankDirectory, now);
  // A decision starts from the record and total found in the account file, so without a usable
  // file there is nothing to build it from.
  if (!findings.problem.empty()) {
    *said = "the account file cannot be used: " + findings.problem;
    return Decided::Refused;
  }
  const CreditFinding* chosen = nullptr;
  // Without --entries only the first undecided credit counts: if it waits for another, the search
  // ends and does not slip on to a later one. With a selection, credits held back are passed over,
  // and a later round can take them once the earlier credit is decided.
  for (const CreditFinding& finding : findings.credits) {
    if (!finding.undecided) continue;
    if (selection.firstOnly && finding.afterUndecided) break;
    if (!finding.afterUndecided && selected(selection, now.entries[finding.entry], finding)) {
      chosen = &finding;
      break;
    }
    if (selection.firstOnly) break;
  }
  if (chosen == nullptr) return Decided::NoneLeft;
  const std::size_t index = chosen->entry;
  const JournalEntry& entry = now.entries[index];
  const std::uint32_t credit = plannedAmount(entry);
  CreditPlan decided;
  decided.recordOffset = entry.credit.recordOffset;
  // The starting point is the record found now, not the one in the first plan, because the plan's
  // figures no longer match the account. With both sides equal, as here, the decision stands for
  // "applied" and the balance stays.
  decided.recordBefore = chosen->recordFound;
  decided.recordAfter = chosen->recordFound;
  decided.totalBefore = chosen->totalFound;
  decided.totalAfter = chosen->totalFound;
  // Added in 64 bits so that an overflow can be seen: 4294967290 + 10 gives 4294967300 here, but
  // would wrap to 4 in 32 bits. For an ordinary case, a balance found of 500 and a credit of 50
  // stay at 500 when applied and become 550 when not applied, with the total also raised by 50.
  const std::uint64_t balance = std::uint64_t{recordBalance(decided.recordBefore)} + credit;
  const std::uint64_t total = std::uint64_t{decided.totalBefore} + credit;
  if (decision == "not-applied") {
    if (balance > 0xFFFFFFFFu || total > 0xFFFFFFFFu) {
      *said = "entry " + std::to_string(index + 1) +
              ": the credit would take the balance or the total past 4294967295";
      return Decided::Refused;
    }
    putU32(decided.recordAfter.data() + LedgerRecord::kBalance, static_cast<std::uint32_t>(balance));
    // The check byte is worked out from the record's bytes, so it has to come after the new
    // balance is in place.
    decided.recordAfter[LedgerRecord::kCheckByte] = recordCheckByte(decided.recordAfter.data());
    decided.totalAfter = static_cast<std::uint32_t>(total);
  }
  platform::FileHandle handle;
  // Stays false when the journal cannot be opened as well as when the append fails, so both end in
  // the one refusal below.
  bool done = false;
  if (files.openFile(joinPath(bankDirectory, kJournalName), platform::OpenMode::ReadWrite, &handle) ==
      platform::OpenStatus::Opened) {
    // The append goes on from the end that the read above found. That position still holds only
    // because resolve keeps the run lock across the read and the append.
    JournalPosition end = now.end;
    done = appendCreditDecided(files, handle, &end, static_cast<std::uint32_t>(index), decided);
    files.closeFile(handle);
  }
  if (!done) {
    *said = joinPath(bankDirectory, kJournalName) + ": the decision could not be recorded: " +
            platform::systemErrorText(files.lastError());
    return Decided::Refused;
  }
  // A copy made to look like the decided entry, so that decisionInWords can word it. The plan is
  // kept in plannedCredit before credit is replaced; for an entry decided before, plannedCredit
  // already holds the first plan and must not be overwritten.
  JournalEntry shown = entry;
  if (!shown.creditDecided) shown.plannedCredit = shown.credit;
  shown.creditDecided = true;
  shown.credit = decided;
  *said = "Entry " + std::to_string(index + 1) + " (" + recordName(decided.recordBefore) + ", credit " +
          std::to_string(credit) + "): " + decisionInWords(shown) + ".\n";
  return Decided::Recorded;
}

// Holds the run lock while the journal is changed, so that no run is in the
// middle of it.
int resolve(Tool& tool, const std::string& bankDirectory, const std::string& decision,
            const Selection& selection, std::size_t entries) {
  platform::FileSystem& files = tool.files;
  platform::FileHandle lock;
  // The lock is taken on the settled register and not on the journal, because that is the file on
  // which a run holds its own lock. It must therefore exist and open for writing even though
  // nothing is written to it here.
  if (files.openFile(joinPath(bankDirectory, kSettledRegisterName), platform::OpenMode::ReadWrite,
                     &lock) != platform::OpenStatus::Opened) {
    return tool.fail("journal: cannot open the settled register to take the run lock");
  }
  if (files.tryLockByte0(lock) == platform::LockStatus::HeldByOther) {
    files.closeFile(lock);
    return tool.fail("journal: a run holds the bank; try again when it has ended");
  }
  std::size_t recorded = 0;
  std::string refusal;
  // Each decision takes one credit off those waiting.
  for (std::size_t round = 0; round < entries; ++round) {
    std::string said;
    const Decided decided = decideOne(tool, bankDirectory, decision, selection, &said);
    if (decided == Decided::NoneLeft) break;
    // The reason is kept and reported only after the lock is released. Decisions of earlier rounds
    // are already in the journal and stay there; a refusal does not take them back.
    if (decided == Decided::Refused) {
      refusal = said;
      break;
    }
    tool.out << said;
    ++recorded;
    if (selection.firstOnly) break;
  }
  // What still waits, read once more under the lock.
  JournalState now;
  std::size_t waiting = 0;
  if (readUnfinished(files, bankDirectory, &now) == JournalFound::Unfinished) {
    for (const CreditFinding& finding : findCredits(files, bankDirectory, now).credits) {
      waiting += finding.undecided ? 1 : 0;
    }
  }
  // Everything that needs the journal is done by now, and every return below comes after the
  // release, so none of them can leave the bank locked.
  files.unlockByte0(lock);
  files.closeFile(lock);
  // A refusal outranks the count: the command fails even when some credits were recorded, whose
  // lines have been shown already.
  if (!refusal.empty()) return tool.fail("journal: " + refusal);
  // Nothing recorded has two causes, which the fresh count tells apart: no credit waits at all, or
  // some do but the selection reached none that can be decided yet.
  if (recorded == 0) {
    return tool.fail(waiting == 0 ? "journal: no credit waits for a decision"
                                  : "journal: none of the credits waiting is among those given, or "
                                    "its figures wait for an earlier credit of the same account");
  }
  if (waiting > 0) {
    tool.out << waiting << (waiting == 1 ? " credit still waits" : " credits still wait")
             << " for a decision: see morva journal " << bankDirectory << "\n";
  }
  return kExitDone;
}

}  // namespace

// Checks every word before it touches a file, so a mistyped decision or selection changes nothing.
// Whether --resolve was given matters again only after the journal has been found whole.
int journalCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {"resolve", "entries"}, &arguments, &error)) {
    return tool.usage("journal", error);
  }
  if (arguments.help) {
    tool.out << kJournalHelp;
    return kExitDone;
  }
  if (arguments.positional.size() != 1) return tool.usage("journal", "takes one BANKDIR");
  Selection selection;
  if (arguments.has("resolve")) {
    const std::string& decision = arguments.option("resolve");
    if (decision != "applied" && decision != "not-applied") {
      return tool.usage("journal", "--resolve takes applied or not-applied");
    }
    // Without --entries the selection keeps its defaults, which means the first credit waiting.
    if (arguments.has("entries") && !parseSelection(arguments.option("entries"), &selection)) {
      return tool.usage("journal", "--entries takes all, above, below, between or entry numbers (3,5)");
    }
  } else if (arguments.has("entries")) {
    return tool.usage("journal", "--entries goes with --resolve");
  }
  const std::string& bankDirectory = arguments.positional[0];
  if (!isBankDirectory(tool.files, bankDirectory, &error)) return tool.fail("journal: " + error);
  JournalState journal;
  switch (readUnfinished(tool.files, bankDirectory, &journal)) {
    case JournalFound::Missing:
      tool.out << "No journal: no run has settled anything here yet.\n";
      return kExitDone;
    case JournalFound::Unreadable:
      return tool.fail("journal: " + joinPath(bankDirectory, kJournalName) + ": cannot be read: " +
                       platform::systemErrorText(tool.files.lastError()));
    case JournalFound::Foreign:
      return tool.fail("journal: " + joinPath(bankDirectory, kJournalName) +
                       ": holds frames this version does not know (a later version wrote it?)");
    case JournalFound::Damaged:
      return describeDamage(tool, bankDirectory, journal);
    // Both go on to the test of open() below, which alone settles whether there is anything left
    // to show or decide.
    case JournalFound::Empty:
    case JournalFound::Unfinished:
      break;
  }
  if (!journal.open()) {
    if (arguments.has("resolve")) return tool.fail("journal: nothing is unfinished");
    tool.out << "Nothing is unfinished.\n";
    return kExitDone;
  }
  if (arguments.has("resolve")) {
    // This read was made without the lock, so only the number of entries is passed on, as the
    // upper limit of rounds; decideOne reads the journal itself again under the lock.
    return resolve(tool, bankDirectory, arguments.option("resolve"), selection, journal.entries.size());
  }
  describe(tool, bankDirectory, journal);
  return kExitDone;
}

}  // namespace veskoran::morva
