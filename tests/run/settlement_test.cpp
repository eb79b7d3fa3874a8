// A run that finds a settlement unfinished: each state a killed or powerless
// run can leave behind, built with the journal's own writer, and what the
// next run makes of it. The credit must end applied exactly once, the notice
// filed once, and a state the files cannot decide must stop the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "run/journal.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "run/settlement.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/captured_run.h"
#include "support/crash_file_system.h"
#include "support/hudson_reader.h"
#include "support/test_platform.h"
#include "support/unfinished_batch.h"
#include "text/byte_stream.h"
#include "text/bytes.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};
const std::string kMorva = (std::filesystem::path(VESKORAN_BINARY).parent_path() / "morva").string();

// Leaves `e` as the only entry of the journal in `bankDir`, as a run killed
// after its entry leaves it.
void writeJournalEntry(const std::string& bankDir, const JournalEntry& e) {
  platform::PosixFileSystem files;
  platform::FileHandle handle;
  ASSERT_EQ(files.openOrCreateFile(bankDir + kJournalName, &handle), platform::OpenStatus::Opened);
  JournalPosition end;
  ASSERT_TRUE(files.truncateAt(handle, 0));
  ASSERT_TRUE(appendJournalEntry(files, handle, &end, e));
  files.closeFile(handle);
}

class Recovery : public ::testing::Test {
 protected:
  Recovery() : bank(root.path(), "b", kMemberB, {{"Li Si", 5}, {"Zhang San", 50}}) {
    DraftSpec spec;
    spec.payee = "Zhang San";
    spec.payeeBank = kMemberB;
    spec.remitterBank = kMemberA;
    spec.amount = 800;
    spec.serial = 41;
    MessageSpec message;
    message.origin = kCentral;
    message.destination = kMemberB;
    draft = buildDraftMessage(message, spec);
    bank.deliver("1.MSG", draft);
    key = DupEntry{kMemberA, 41, 0};

    // The credit as the run would plan it, taken without writing anything.
    platform::PosixFileSystem files;
    CreditResult planned = creditAccount(
        files, bank.ledgerFile(), 'S', CountedString("Zhang San"), CountedString("Li Si"), 800,
        [&](const CreditPlan& p) {
          plan = p;
          return false;
        },
        &plan);
    EXPECT_EQ(planned, CreditResult::Failed);
    ledgerBefore = readFileBytes(bank.ledgerFile());
  }

  // The journal entry a run writes before the credit.
  JournalEntry entry() const {
    JournalEntry e;
    e.op = JournalOp::Settle;
    e.messagePath = bank.netmailDir() + "1.MSG";
    e.messageHead = draft;
    e.hasSettledKey = true;
    e.settledKey = key;
    e.hasCredit = true;
    e.credit = plan;
    e.hasNotice = true;
    e.noticeDeferred = true;  // filed afresh by the run that completes the entry
    e.notice.toName = CountedString("Zhang San");
    e.notice.fromName = CountedString("b");
    e.notice.subject = CountedString("receipt");
    e.notice.body = "credited";
    return e;
  }

  void writeJournal(const JournalEntry& e) { writeJournalEntry(bank.bankDir(), e); }

  void emptyMessageBase() {
    for (const char* name : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
      writeFileBytes(bank.messageBaseDir() + "/" + name, "");
    }
  }
  // The bank as before a case: no key settled, no notice filed, the draft
  // waiting.
  void startAgain() {
    std::filesystem::remove_all(bank.bankDir() + kSettledRegisterName);
    emptyMessageBase();
    bank.deliver("1.MSG", draft);
  }

  // The ledger with the record and the total each before or after the credit.
  void setLedger(bool recordAfter, bool totalAfter) {
    std::string bytes = ledgerBefore;
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    if (recordAfter) std::copy(plan.recordAfter.begin(), plan.recordAfter.end(), data + plan.recordOffset);
    putU32(data + LedgerHeader::kTotal, totalAfter ? plan.totalAfter : plan.totalBefore);
    writeFileBytes(bank.ledgerFile(), bytes);
  }

  long long total() const {
    return getU32(reinterpret_cast<const std::uint8_t*>(readFileBytes(bank.ledgerFile()).data()) +
                  LedgerHeader::kTotal);
  }
  std::string journal() const { return readFileBytes(bank.bankDir() + kJournalName); }
  std::size_t notices() const { return readHudsonBase(bank.messageBaseDir()).headers.size(); }

  // Settled once: 792 credited, total moved by as much, one notice, the
  // message gone, the key registered, the journal empty.
  void expectSettledOnce() {
    EXPECT_EQ(bank.balance("Zhang San"), 50 + 792);
    EXPECT_EQ(total(), plan.totalBefore + 792);
    EXPECT_EQ(notices(), 1u);
    EXPECT_TRUE(bank.netmailFiles().empty());
    EXPECT_EQ(readFileBytes(bank.bankDir() + kSettledRegisterName).size(), DupEntry::kSize);
    EXPECT_EQ(journal(), "");
  }

  TempDir root;
  BankNode bank;
  std::string draft;
  DupEntry key;
  CreditPlan plan;
  std::string ledgerBefore;
};

TEST_F(Recovery, EachLedgerStateOfAnUnfinishedCreditEndsInOneCredit) {
  struct Case {
    const char* what;
    bool recordAfter, totalAfter;
  } cases[] = {
      {"killed before the ledger was written", false, false},
      {"killed between the record and the header", true, false},
      {"power cut kept the header and lost the record", false, true},
      {"killed after the ledger was flushed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAgain();
    setLedger(c.recordAfter, c.totalAfter);
    writeJournal(entry());
    platform::PosixFileSystem files;
    ASSERT_EQ(bank.runInProcess(files), 0);
    expectSettledOnce();
    ASSERT_EQ(bank.runInProcess(files), 0);
    EXPECT_EQ(bank.balance("Zhang San"), 50 + 792) << "credited again by a later run";
  }
}

// Another account changed since: the total shows neither state, the record
// still tells what happened.
TEST_F(Recovery, TotalMovedByAnotherAccountDoesNotHideWhatTheRecordShows) {
  for (bool recordAfter : {true, false}) {
    SCOPED_TRACE(recordAfter ? "record credited" : "record as before");
    startAgain();
    setLedger(recordAfter, recordAfter);
    std::string bytes = readFileBytes(bank.ledgerFile());
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    putU32(data + LedgerHeader::kTotal, getU32(data + LedgerHeader::kTotal) + 7);  // Li Si got 7
    putU32(data + LedgerHeader::kSize + LedgerRecord::kBalance, 5 + 7);
    writeFileBytes(bank.ledgerFile(), bytes);
    writeJournal(entry());

    platform::PosixFileSystem files;
    ASSERT_EQ(bank.runInProcess(files), 0);
    EXPECT_EQ(bank.balance("Zhang San"), 50 + 792);
    EXPECT_EQ(total(), plan.totalBefore + 792 + 7);
    EXPECT_EQ(notices(), 1u);
    EXPECT_TRUE(bank.netmailFiles().empty());
  }
}

TEST_F(Recovery, SettledKeyMeansTheCreditWasAppliedWhateverTheLedgerNowShows) {
  setLedger(true, true);
  writeJournal(entry());
  writeFileBytes(bank.bankDir() + kSettledRegisterName,
                 std::string(reinterpret_cast<const char*>(key.encode().data()), DupEntry::kSize));
  // The BBS has since paid out of the account.
  std::string bytes = readFileBytes(bank.ledgerFile());
  putU32(reinterpret_cast<std::uint8_t*>(bytes.data()) + plan.recordOffset + LedgerRecord::kBalance, 7);
  writeFileBytes(bank.ledgerFile(), bytes);

  platform::PosixFileSystem files;
  ASSERT_EQ(bank.runInProcess(files), 0);
  EXPECT_EQ(bank.balance("Zhang San"), 7);
  EXPECT_EQ(notices(), 1u);
  EXPECT_TRUE(bank.netmailFiles().empty());
  EXPECT_EQ(journal(), "");
}

// Neither before nor after, and no settled key: the run must not guess. It
// stops with code 4 and leaves the draft; the sysop sees why and decides.
TEST_F(Recovery, UndecidableCreditStopsTheRunUntilTheSysopDecides) {
  for (const char* decision : {"applied", "not-applied"}) {
    SCOPED_TRACE(decision);
    std::filesystem::remove_all(bank.bankDir() + kSettledRegisterName);
    bank.deliver("1.MSG", draft);
    std::string bytes = ledgerBefore;
    putU32(reinterpret_cast<std::uint8_t*>(bytes.data()) + plan.recordOffset + LedgerRecord::kBalance, 3);
    writeFileBytes(bank.ledgerFile(), bytes);
    writeJournal(entry());
    const std::string journalBefore = journal();

    platform::PosixFileSystem files;
    ASSERT_EQ(bank.runInProcess(files), 4);
    ASSERT_EQ(bank.runInProcess(files), 4);
    EXPECT_EQ(readFileBytes(bank.netmailDir() + "1.MSG"), draft);
    EXPECT_EQ(readFileBytes(bank.ledgerFile()), bytes);
    EXPECT_EQ(journal(), journalBefore);
    EXPECT_EQ(notices(), 0u);

    CapturedRun shown = runCaptured(kMorva, {"journal", bank.bankDir()}, {}, root.path());
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("serial 41"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Zhang San, credit 792"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("balance 3 (50 before the credit, 842 after it)"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("neither"), std::string::npos) << shown.out;
    CapturedRun checked = runCaptured(kMorva, {"check", bank.directory()}, {}, root.path());
    EXPECT_EQ(checked.exitCode, 1) << checked.out;
    EXPECT_NE(checked.out.find("files cannot decide"), std::string::npos) << checked.out;

    CapturedRun resolved =
        runCaptured(kMorva, {"journal", bank.bankDir(), "--resolve", decision}, {}, root.path());
    ASSERT_EQ(resolved.exitCode, 0) << resolved.err;
    ASSERT_EQ(bank.runInProcess(files), 0);
    EXPECT_EQ(bank.balance("Zhang San"), std::string(decision) == "applied" ? 3 : 3 + 792);
    EXPECT_EQ(notices(), 1u);
    EXPECT_TRUE(bank.netmailFiles().empty());
    EXPECT_EQ(journal(), "");
    emptyMessageBase();
  }
}

// The central bank rewrote a forward and was stopped before its duplicate
// register entry: the next run records it, so a second copy is dropped.
TEST_F(Recovery, ForwardRewrittenButNotRegisteredIsRegisteredBeforeAnythingElse) {
  TempDir networkRoot;
  BankNode central(networkRoot.path(), "c", kCentral, {});
  DraftSpec spec;
  spec.payeeBank = kMemberB;
  spec.remitterBank = kMemberA;
  spec.serial = 9;
  MessageSpec message;
  message.origin = kMemberA;
  message.destination = kCentral;
  const std::string copy = buildDraftMessage(message, spec);
  JournalEntry pass;
  pass.op = JournalOp::Pass;
  pass.messagePath = central.netmailDir() + "1.MSG";
  pass.messageHead = copy;
  pass.hasTransitKey = true;
  pass.transitKey = DupEntry{kMemberA, 9, 0};
  writeJournalEntry(central.bankDir(), pass);
  // The forward went out already; a second copy of the draft has arrived.
  central.deliver("2.MSG", copy);

  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  ASSERT_EQ(central.runInProcess(files), 0);
  EXPECT_TRUE(central.netmailFiles().empty()) << "the copy was not dropped as a duplicate";
  EXPECT_EQ(readFileBytes(central.directory() + "/VESKORAN.DUP").size(), DupEntry::kSize);
  // The rename that run made may not have reached the disk: the netmail
  // directory is flushed before the key is written.
  const std::vector<std::string>& calls = files.mutatingLog();
  auto first = [&](const std::string& call, const std::string& name) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind(call + " ", 0) == 0 && calls[i].ends_with(name)) return i;
    }
    return calls.size();
  };
  EXPECT_LT(first("sync directory", "/netmail"), first("write", "/VESKORAN.DUP"));
}

// A forward's log line is written without a flush of its own: a later run
// finds it where the journal says it went, or writes it once more if a power
// cut took it.
TEST_F(Recovery, LogLineOfAnUnfinishedForwardStandsInTheLogOnce) {
  const std::string earlierRun = "\r\n--- an earlier run\r\n";
  const std::string line = "forwarded: Zhang San <- Li Si 800\r\n";
  for (bool lineReachedTheDisk : {true, false}) {
    SCOPED_TRACE(lineReachedTheDisk ? "the line is there" : "a power cut took the line");
    TempDir networkRoot;
    BankNode central(networkRoot.path(), "c", kCentral, {});
    writeFileBytes(central.logFile(), earlierRun + (lineReachedTheDisk ? line : ""));
    JournalEntry pass;
    pass.op = JournalOp::Pass;
    pass.messagePath = central.netmailDir() + "1.MSG";  // rewritten and gone since
    pass.messageHead = "as it arrived";
    pass.logEntry = line;
    pass.logOffset = earlierRun.size();
    writeJournalEntry(central.bankDir(), pass);
    platform::PosixFileSystem files;
    ASSERT_EQ(central.runInProcess(files), 0);
    const std::string log = readFileBytes(central.logFile());
    EXPECT_EQ(log.substr(0, earlierRun.size() + line.size()), earlierRun + line);
    EXPECT_EQ(log.find(line, earlierRun.size() + 1), std::string::npos) << "written twice";
  }
}

// A draft for a user of 6:120/34 from one of 6:7/1005, as the central bank
// forwarded it.
void deliverForwardedDraft(const BankNode& bank, const std::string& payee, std::uint32_t serial) {
  bank.deliverForwardedDraft(payee, serial, kCentral, kMemberA);
}

// A run that settles more drafts than a batch holds: each settlement makes one
// flush of its own, its journal entry's; the account file, the settled
// register and the message base are flushed once per batch.
TEST(Batch, EachSettlementFlushesOnlyItsJournalEntry) {
  TempDir root;
  BankNode bank(root.path(), "b", kMemberB, {{"Zhang San", 0}, {"Li Si", 0}});
  const std::size_t drafts = kBatchLimit + 6;
  for (std::size_t i = 0; i < drafts; ++i) {
    deliverForwardedDraft(bank, i % 2 == 0 ? "Zhang San" : "Li Si", static_cast<std::uint32_t>(i + 1));
  }
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  ASSERT_EQ(bank.runInProcess(files), 0);

  std::map<std::string, int> flushes;
  int journalDataFlushes = 0;
  for (const std::string& call : files.mutatingLog()) {
    if (call.rfind("sync ", 0) != 0) continue;
    flushes[std::filesystem::path(call.substr(5)).filename().string()]++;
    if (call.rfind("sync data ", 0) == 0 && call.find(kJournalName) != std::string::npos) ++journalDataFlushes;
  }
  const int batches = 2;
  // One per settlement, and one per batch for the head that empties it. All
  // but the run's first and one for each step the room grew by flush the
  // data only.
  EXPECT_EQ(flushes["VESKORAN.JNL"], static_cast<int>(drafts) + batches);
  const auto steps = static_cast<int>(readFileBytes(bank.bankDir() + kJournalName).size() / kJournalRoom);
  EXPECT_GE(steps, 1);
  EXPECT_EQ(journalDataFlushes, static_cast<int>(drafts) + batches - steps);
  EXPECT_EQ(flushes["BANKINFO.BBS"], batches);
  EXPECT_EQ(flushes["VESKORAN.SET"], batches);
  for (const char* name : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
    EXPECT_EQ(flushes[name], batches) << name;
  }
  EXPECT_EQ(bank.balance("Zhang San") + bank.balance("Li Si"), static_cast<long long>(drafts) * 99);
  EXPECT_EQ(readHudsonBase(bank.messageBaseDir()).headers.size(), drafts);
  EXPECT_EQ(readFileBytes(bank.bankDir() + kSettledRegisterName).size(), drafts * DupEntry::kSize);
  EXPECT_TRUE(journalReadsEmpty(bank.bankDir() + kJournalName));
  EXPECT_TRUE(bank.netmailFiles().empty());
}

// A central run that forwards a batch of drafts: each forward makes two
// flushes of its own, its journal entry's and its rewritten copy's; the
// netmail directory, the duplicate register and the log are flushed once for
// the batch, and the keys wait for that directory flush. A second copy of a
// draft in the batch of its forward is found among those waiting keys and
// dropped, not forwarded again.
TEST(Batch, EachForwardFlushesItsJournalEntryAndItsCopyAndTheBatchTheRest) {
  TempDir root;
  BankNode central(root.path(), "c", kCentral, {});
  const std::size_t drafts = kBatchLimit / 2;
  std::string copyOfFirst;
  for (std::size_t i = 0; i < drafts; ++i) {
    DraftSpec spec;
    spec.payeeBank = kMemberB;
    spec.remitterBank = kMemberA;
    spec.serial = static_cast<std::uint32_t>(i + 1);
    MessageSpec message;
    message.origin = kMemberA;
    message.destination = kCentral;
    const std::string bytes = buildDraftMessage(message, spec);
    if (i == 0) copyOfFirst = bytes;
    central.deliver(std::to_string(i + 1) + ".MSG", bytes);
  }
  central.deliver("900.MSG", copyOfFirst);
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  ASSERT_EQ(central.runInProcess(files), 0);

  std::map<std::string, int> flushes;
  for (const std::string& call : files.mutatingLog()) {
    for (const char* prefix : {"sync directory ", "sync "}) {
      const std::string head(prefix);
      if (call.rfind(head, 0) != 0) continue;
      flushes[(head == "sync " ? "" : "dir ") +
              std::filesystem::path(call.substr(head.size())).filename().string()]++;
      break;
    }
  }
  // One per forward and one for the dropped copy, and the head that empties
  // the batch.
  EXPECT_EQ(flushes["VESKORAN.JNL"], static_cast<int>(drafts) + 2);
  EXPECT_EQ(flushes["VESKORAN.RWT"], static_cast<int>(drafts));
  EXPECT_EQ(flushes["dir netmail"], 1);
  EXPECT_EQ(flushes["VESKORAN.DUP"], 1);
  EXPECT_EQ(flushes["VESKORAN.LOG"], 1);  // the batch's: nothing is written after it to flush at the close

  EXPECT_EQ(central.netmailFiles().size(), drafts) << "the copy was not dropped";
  EXPECT_EQ(readFileBytes(central.directory() + "/VESKORAN.DUP").size(), drafts * DupEntry::kSize);
  const std::string log = readFileBytes(central.logFile());
  const std::string dropped = "\xD6\xD8\xB8\xB4\xC9\xBE\x3A";  // 重复删:
  std::size_t droppedLines = 0;
  for (std::size_t at = log.find(dropped); at != std::string::npos; at = log.find(dropped, at + 1)) {
    ++droppedLines;
  }
  EXPECT_EQ(droppedLines, 1u);
  EXPECT_TRUE(journalReadsEmpty(central.bankDir() + kJournalName));
}

// The base is held open from one notice to the next: one that the BBS's
// tools replace in between (new files renamed over the old, as a pack does)
// gets the next notice in its new files.
TEST(Batch, NoticeAfterTheBaseWasReplacedGoesIntoTheNewFiles) {
  TempDir root;
  BankNode bank(root.path(), "b", kMemberB, {{"Zhang San", 0}});
  for (std::uint32_t serial : {1u, 2u}) deliverForwardedDraft(bank, "Zhang San", serial);
  const char* names[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"};
  int dispatched = 0;
  platform::PosixFileSystem files;
  ASSERT_EQ(bank.runInProcess(files,
                              [&](RunState& state) {
                                if (dispatched++ == 1) {
                                  // A pack: the same messages in new files.
                                  for (const char* name : names) {
                                    const std::string path = bank.messageBaseDir() + "/" + name;
                                    writeFileBytes(path + ".NEW", readFileBytes(path));
                                    std::filesystem::rename(path + ".NEW", path);
                                  }
                                }
                                dispatchDraft(state);
                              }),
            0);
  EXPECT_EQ(readHudsonBase(bank.messageBaseDir()).headers.size(), 2u);
  EXPECT_EQ(bank.balance("Zhang San"), 2 * 99);
}

// The one-settlement journal of the build before: an entry frame (type 1)
// and perhaps "notice begun" (type 2), as that build wrote them.
std::string earlierFrame(const ByteAppender& payload) {
  const std::vector<std::uint8_t>& bytes = payload.bytes();
  std::string frame(8, '\0');
  putU32(reinterpret_cast<std::uint8_t*>(frame.data()), static_cast<std::uint32_t>(bytes.size()));
  putU32(reinterpret_cast<std::uint8_t*>(frame.data()) + 4, crc32(bytes.data(), bytes.size()));
  return frame + std::string(bytes.begin(), bytes.end());
}

std::string earlierEntryFrame(const JournalEntry& e) {
  ByteAppender out;
  auto text = [&out](std::string_view value) {
    out.u32(static_cast<std::uint32_t>(value.size()));
    out.raw(value);
  };
  out.u8(1);
  out.u8(static_cast<std::uint8_t>(e.op));
  text(e.messagePath);
  text(e.messageHead);
  out.u8(e.hasSettledKey);
  out.raw(e.settledKey.encode().data(), DupEntry::kSize);
  out.u8(e.hasTransitKey);
  out.raw(e.transitKey.encode().data(), DupEntry::kSize);
  out.u8(e.hasCredit);
  out.u64(e.credit.recordOffset);
  out.raw(e.credit.recordBefore.data(), e.credit.recordBefore.size());
  out.raw(e.credit.recordAfter.data(), e.credit.recordAfter.size());
  out.u32(e.credit.totalBefore);
  out.u32(e.credit.totalAfter);
  text(e.logEntry);
  out.u8(e.hasNotice);
  text(e.notice.toName.bytes());
  text(e.notice.fromName.bytes());
  text(e.notice.subject.bytes());
  text(e.notice.body);
  return earlierFrame(out);
}

// "Notice begun" for an empty Hudson base and the sizes a notice of 512 text
// bytes gives it.
std::string earlierNoticeBegunFrame() {
  ByteAppender out;
  out.u8(2);
  out.u8(5);
  const std::uint64_t after[5] = {406, 3, 187, 512, 36};
  for (std::uint64_t size : after) {
    out.u64(0);
    out.u64(size);
  }
  out.u8(0);
  out.u32(0);
  return earlierFrame(out);
}

// A settlement the build before left unfinished is completed by this one:
// the credit made once, a notice it had begun put back and filed once.
TEST_F(Recovery, SettlementAnEarlierBuildLeftUnfinishedIsCompleted) {
  for (bool noticeBegun : {false, true}) {
    SCOPED_TRACE(noticeBegun ? "notice begun and cut off" : "credit made, notice not begun");
    startAgain();
    setLedger(true, true);
    std::string journalBytes = earlierEntryFrame(entry());
    if (noticeBegun) {
      journalBytes += earlierNoticeBegunFrame();
      std::string countedInfo(406, '\0');
      countedInfo[2] = 1;  // highest 1
      countedInfo[4] = 1;  // count 1
      writeFileBytes(bank.messageBaseDir() + "/MSGINFO.BBS", countedInfo);
      writeFileBytes(bank.messageBaseDir() + "/MSGTXT.BBS", std::string(256, 'x'));
    }
    writeFileBytes(bank.bankDir() + kJournalName, journalBytes);

    platform::PosixFileSystem files;
    ASSERT_EQ(bank.runInProcess(files), 0);
    expectSettledOnce();
    HudsonBase base = readHudsonBase(bank.messageBaseDir());
    ASSERT_EQ(base.headers.size(), 1u);
    EXPECT_EQ(base.summary.count, 1);
    EXPECT_EQ(base.headers[0].firstBlock, 0);
    EXPECT_EQ(base.headers[0].toName, "Zhang San");
  }
}

// A journal holding a frame this build does not know (a later version's) is
// never taken for an empty one: the run stops, and morva says why.
TEST_F(Recovery, JournalFrameOfAnotherVersionStopsTheRun) {
  ByteAppender payload;
  payload.u8(9);
  payload.raw("a later version's entry");
  writeFileBytes(bank.bankDir() + kJournalName, earlierFrame(payload));

  platform::PosixFileSystem files;
  EXPECT_EQ(bank.runInProcess(files), 4);
  EXPECT_EQ(readFileBytes(bank.netmailDir() + "1.MSG"), draft);
  EXPECT_EQ(readFileBytes(bank.ledgerFile()), ledgerBefore);
  CapturedRun shown = runCaptured(kMorva, {"journal", bank.bankDir()}, {}, root.path());
  EXPECT_NE(shown.exitCode, 0);
  EXPECT_NE(shown.err.find("does not know"), std::string::npos) << shown.err;
}

}  // namespace
}  // namespace veskoran::testing
