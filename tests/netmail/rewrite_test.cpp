/*
 * Runs the two rewrites of a netmail message file, the return to its sender and the forward to the
 * payee's bank, on real files in a temporary directory and compares the result byte by byte. A
 * test first lets a message arrive, which writes the file, keeps its bytes and loads header, text
 * and draft line into the shared state. It may then change the draft line, and this must come
 * after the arrival, which reads that line anew. Both rewrites reach the disk through one
 * fault-injecting file system, so a chosen step can be made to fail.
 */
#include "netmail/rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "draft/draft.h"
#include "netmail/central_log.h"
#include "support/builders.h"
#include "support/faulty_file_system.h"
#include "support/legacy_text.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::buildDraftLine;
using testing::buildDraftMessage;
using testing::buildMessage;
using testing::DraftSpec;
using testing::FaultyFileSystem;
using testing::legacyText;
using testing::MessageSpec;
using testing::readFileBytes;
using testing::writeFileBytes;

// The size is passed along because a rewrite body ends in a NUL, which a conversion from a C
// string would drop.
std::string bytesOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Overwrites two bytes, low byte first, and leaves the length alone: 1005 is 0x03ED, so ED goes to
// offset and 03 to offset + 1. It works on a copy, so the caller must assign the result.
std::string putWordText(std::string text, std::size_t offset, std::uint16_t value) {
  text[offset] = static_cast<char>(value & 0xFF);
  text[offset + 1] = static_cast<char>(value >> 8);
  return text;
}

// A message as the bank's software and the mailer leave it, with every field
// the rewrite must not touch set to something that would show a change.
MessageSpec arrivingMessage() {
  MessageSpec spec;
  // 35 characters, one short of the 36-byte field, so a shorter name written over it without
  // clearing the rest would leave a visible tail.
  spec.fromName = "A Sender With A Rather Long Name 35";
  spec.subject = "Draft for Zhang San";
  spec.dateText = "01 Jan 03  00:00:00X";  // byte 163 is not the usual NUL
  spec.origin = {120, 34};
  spec.destination = {7, 1005};
  // Together 0x001E, which shares no bit with the 0x0181 expected afterwards: a rewrite that added
  // its bits to the old ones would give 0x019F and fail the comparison.
  spec.attribute = 0x0010 | 0x0008 | 0x0004 | 0x0002;  // FileAttached, Sent, Received, Crash
  spec.timesRead = 3;
  spec.cost = 17;
  spec.replyTo = 0x1234;
  spec.nextReply = 0xABCD;
  spec.dateWritten = 0x11112222;
  spec.dateArrived = 0x33334444;
  return spec;
}

// The framework builds a new fixture, with its own directory, for each test. Passes of a loop
// inside one test share it, so they must let the message arrive again or clear the notes where
// that matters.
class RewriteTest : public ::testing::Test {
 protected:
  RewriteTest() {
    state.settings = defaultSettings();
    state.settings.bankname = CountedString("Net7 Bank");
    state.settings.ownAddress = {7, 1005};
    state.message.path = tp.dir.file("0001.MSG");
  }

  // Writes the message and reads it back as the scan does.
  void arrive(const std::string& bytes) {
    original = bytes;
    writeFileBytes(state.message.path, bytes);
    std::memcpy(state.message.header.bytes.data(), bytes.data(), NetmailHeader::kSize);
    // The bytes must hold at least a whole header, as this unsigned subtraction would wrap
    // otherwise. Text beyond the limit stays in the file but is not loaded.
    state.message.textLength = std::min(bytes.size() - NetmailHeader::kSize, Message::kTextLimit);
    std::memcpy(state.message.text.data(), bytes.data() + NetmailHeader::kSize, state.message.textLength);
    // The result of the check is not used: a message without a draft line gets one from
    // useDraftLine afterwards.
    readDraftLine(state.message.text.data(), state.message.textLength, &state.draft.line);
  }

  // Call it after arrive, which fills the same draft line, and with at least DraftLine::kLength
  // bytes.
  void useDraftLine(const std::string& line) {
    std::memcpy(state.draft.line.bytes.data(), line.data(), DraftLine::kLength);
  }

  // The central role with its log open on a file of the test's directory.
  void openTestLog() {
    // Created through tp.files and not through faulty, so that a fault set for the rewrite cannot
    // hit the log's creation.
    ASSERT_EQ(tp.files.createFile(logPath(), &state.centralLog.logFile), platform::OpenStatus::Opened);
  }
  std::string logPath() const { return tp.dir.file("TEST.LOG"); }

  std::string onDisk() const { return readFileBytes(state.message.path); }

  // The rewrites as the dispatcher makes them; whether the directory took
  // the rename durably is not asked here.
  bool returnToSender() {
    std::string renamedIn;
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the free function.
    return veskoran::returnToSender(platform, state.settings, state.message, state.draft.line,
                                    state.failures, &renamedIn);
  }
  bool forwardToBank() {
    std::string renamedIn;
    // Unlike the return, a forward is given neither settings nor clock, which fits its leaving the
    // sender's name and the date as they were.
    return veskoran::forwardToBank(faulty, state.message, state.draft.line, state.failures, &renamedIn);
  }

  // The order of these three members matters: faulty wraps the files of tp, and platform refers to
  // faulty, so each must be constructed before the next.
  testing::TestPlatform tp;
  FaultyFileSystem faulty{tp.files};
  platform::Platform platform{faulty, tp.clock, {}, tp.platform.programPath};
  // What a rewrite takes, and the central log beside it.
  struct Rewrite {
    Settings settings;
    Message message;
    Draft draft;
    CentralLog centralLog;
    FailureNotes failures;
  } state;
  // What arrive last wrote: expected headers are derived from it, and a failed rewrite must leave
  // exactly this on disk.
  std::string original;
};

struct AddressCase {
  NodeAddress destination;
  NodeAddress origin;
  const char* field;  // 26 bytes
};

// The destination comes first, then the origin. The widest pair, 65535/65535 6:65535/65535, takes
// 25 bytes and so still leaves one blank; the narrowest, 0/0 6:0/0, takes 9 and gets 17.
TEST(RewriteBodyTest, AddressFieldIsPaddedToTwentySixBytes) {
  const AddressCase cases[] = {
      {{120, 34}, {7, 1005}, "120/34 6:7/1005           "},
      {{65535, 65535}, {65535, 65535}, "65535/65535 6:65535/65535 "},
      {{0, 0}, {0, 0}, "0/0 6:0/0                 "},
      {{1, 65535}, {600, 1}, "1/65535 6:600/1           "},
  };
  DraftLine line;
  std::string draft = buildDraftLine(DraftSpec{});
  std::memcpy(line.bytes.data(), draft.data(), DraftLine::kLength);
  for (const AddressCase& c : cases) {
    NetmailHeader header;
    header.setDestination(c.destination);
    header.setOrigin(c.origin);
    for (Closing closing : {Closing::Return, Closing::Forward}) {
      RewriteBody body = buildRewriteBody(header, line, closing);
      // The closing text says "bank draft returned" or just "bank draft"; the four blanks of the
      // second make both equally long, so the body's size does not depend on the direction.
      std::string expected = std::string("\x01INTL 6:") + c.field + "\r" + draft + "\r" +
                             legacyText(closing == Closing::Return ? "银行汇票退回" : "银行汇票    ") +
                             std::string(1, '\0');
      // Checks the expected text itself first, so that a miscounted field in the table shows up as
      // such and not as a wrong body.
      ASSERT_EQ(expected.size(), RewriteBody::kSize);
      EXPECT_EQ(bytesOf(body.bytes.data(), body.bytes.size()), expected) << c.field;
    }
  }
}

TEST_F(RewriteTest, ReturnRewritesAddressesNameDateAndBodyAndKeepsTheRest) {
  arrive(buildDraftMessage(arrivingMessage(), DraftSpec{}));
  state.draft.line.setKind(DraftKind::kNoAccount);

  ASSERT_TRUE(returnToSender());

  std::string file = onDisk();
  ASSERT_EQ(file.size(), kRewrittenMessageSize);
  std::string header = original.substr(0, NetmailHeader::kSize);
  // 9 characters and 27 NULs fill the field, which proves that nothing of the longer former name
  // remains.
  header.replace(0, 36, std::string("Net7 Bank") + std::string(27, '\0'));
  header.replace(144, 19, "05 Mar 03  09:07:00");  // 163 keeps its "X"
  header = putWordText(header, 166, 34);            // destination := former origin
  header = putWordText(header, 174, 120);
  header = putWordText(header, 168, 1005);          // origin := own address
  header = putWordText(header, 172, 7);
  // The packed DOS date: (2003 - 1980) << 9 is 0x2E00, month 3 << 5 is 0x60, and day 5 makes
  // 0x2E65.
  header = putWordText(header, 176, 0x2E65);        // 2003-03-05
  // The packed DOS time: 9 << 11 is 0x4800 and 7 << 5 is 0xE0; the seconds add nothing.
  header = putWordText(header, 178, 0x48E0);        // 09:07:00
  header = putWordText(header, 186, 0x0181);
  EXPECT_EQ(file.substr(0, NetmailHeader::kSize), header);

  DraftSpec returned;
  returned.kind = 'R';
  // A returned draft has its two banks exchanged. The whole line is built again from the changed
  // fields, so that every byte of it is compared.
  std::swap(returned.payeeBank, returned.remitterBank);
  std::string body = "\x01INTL 6:120/34 6:7/1005" + std::string(11, ' ') + "\r" +
                     buildDraftLine(returned) + "\r" + legacyText("银行汇票退回") + std::string(1, '\0');
  EXPECT_EQ(file.substr(NetmailHeader::kSize), body);

  // The next bank finds the draft line with its checksum intact.
  DraftLine reread;
  // Points into file, which must therefore stay unchanged while text is in use.
  auto* text = reinterpret_cast<const std::uint8_t*>(file.data()) + NetmailHeader::kSize;
  EXPECT_EQ(readDraftLine(text, RewriteBody::kSize, &reread), DraftCheck::GoodSum);
}

// Two kinds go out under the bank name from the settings; kBankNotRegistered carries the fixed
// name 中央银行, "central bank", whatever the settings say.
TEST_F(RewriteTest, ReturnFromNameFollowsTheKind) {
  const struct {
    std::uint8_t kind;
    std::string fromName;
  } cases[] = {
      {DraftKind::kAltered, "Net7 Bank"},
      {DraftKind::kNoAccount, "Net7 Bank"},
      {DraftKind::kBankNotRegistered, legacyText("中央银行")},
  };
  for (const auto& c : cases) {
    // Needed in each pass, because the return before it has already rewritten the file.
    arrive(buildDraftMessage(arrivingMessage(), DraftSpec{}));
    state.draft.line.setKind(c.kind);
    ASSERT_TRUE(returnToSender());
    std::string file = onDisk();
    EXPECT_EQ(file.substr(0, 36), c.fromName + std::string(36 - c.fromName.size(), '\0'))
        << "kind " << c.kind;
    EXPECT_EQ(file[NetmailHeader::kSize + RewriteBody::kDraftLine + DraftLine::kKind],
              static_cast<char>(c.kind));
  }
}

TEST_F(RewriteTest, ForwardChangesOnlyAddressesAttributeAndBody) {
  openTestLog();
  MessageSpec spec = arrivingMessage();
  // The message now runs from a bank to 600/1, so 120/34 stands nowhere in its header and the new
  // destination must come from the draft line.
  spec.origin = {7, 1005};
  spec.destination = {600, 1};
  arrive(buildDraftMessage(spec, DraftSpec{}));
  buildLogLine(state.centralLog, state.draft.line);

  ASSERT_TRUE(forwardToBank());

  std::string file = onDisk();
  ASSERT_EQ(file.size(), kRewrittenMessageSize);
  std::string header = original.substr(0, NetmailHeader::kSize);
  header = putWordText(header, 166, 34);  // the payee's bank
  header = putWordText(header, 174, 120);
  // The former destination becomes the origin. Name, date text and date words are not replaced in
  // the expected header, so a forward that touched them would fail here.
  header = putWordText(header, 168, 1);   // the central bank
  header = putWordText(header, 172, 600);
  header = putWordText(header, 186, 0x0181);
  EXPECT_EQ(file.substr(0, NetmailHeader::kSize), header);
  std::string body = "\x01INTL 6:120/34 6:600/1" + std::string(12, ' ') + "\r" +
                     buildDraftLine(DraftSpec{}) + "\r" + legacyText("银行汇票") + "    " +
                     std::string(1, '\0');
  EXPECT_EQ(file.substr(NetmailHeader::kSize), body);
}

// One message is longer than the result and must lose its tail, the other has no text at all and
// must grow; both end at the same size.
TEST_F(RewriteTest, EveryRewriteLeavesExactly347Bytes) {
  std::string draft = buildDraftLine(DraftSpec{});
  MessageSpec longText = arrivingMessage();
  longText.text = draft + "\r" + std::string(5000, 'x') + std::string(1, '\0');
  MessageSpec emptyText = arrivingMessage();  // the header alone
  for (bool forward : {false, true}) {
    for (const MessageSpec& spec : {longText, emptyText}) {
      arrive(buildMessage(spec));
      // The message with the header alone brings no draft line, so it is supplied here, after
      // arrive.
      useDraftLine(draft);
      EXPECT_TRUE(forward ? forwardToBank() : returnToSender());
      EXPECT_EQ(onDisk().size(), kRewrittenMessageSize)
          << (forward ? "forward" : "return") << " of " << spec.text.size() << " text bytes";
    }
  }
}

// A message file that cannot be rewritten: the dispatcher must be told, and
// the message is still as it arrived, whichever step failed.
TEST_F(RewriteTest, FailedWriteBackIsReportedAndLeavesTheMessageAsItArrived) {
  enum class Fault { Open, Write, Sync, Rename };
  // Each failure is noted with what was tried, the file and the error the
  // file system gave.
  const struct {
    Fault fault;
    const char* what;
    FailedStep step;
    bool onTemporary;  // else the message
    int error;
  } cases[] = {
      {Fault::Open, "open refused", FailedStep::Open, false, EACCES},
      {Fault::Write, "write failed", FailedStep::Write, true, ENOSPC},
      {Fault::Sync, "flush failed", FailedStep::Flush, true, EIO},
      {Fault::Rename, "rename failed", FailedStep::Rename, false, EIO},
  };
  for (const auto& c : cases) {
    for (bool forward : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (forward ? " in a forward" : " in a return"));
      state.failures.notes.clear();
      faulty.injectedError = c.error;
      openTestLog();
      arrive(buildDraftMessage(arrivingMessage(), DraftSpec{}));
      buildLogLine(state.centralLog, state.draft.line);
      if (c.fault == Fault::Open) faulty.refuseOpens = platform::OpenStatus::AccessDenied;
      // writes() is a running total over all passes, so the number is relative to it: after 4
      // writes so far, number 5 fails, the first of this rewrite.
      if (c.fault == Fault::Write) faulty.failWriteNumber = faulty.writes() + 1;
      faulty.failSync = c.fault == Fault::Sync;
      faulty.failRename = c.fault == Fault::Rename;

      EXPECT_FALSE(forward ? forwardToBank() : returnToSender());
      ASSERT_EQ(state.failures.notes.size(), 1u);
      EXPECT_EQ(state.failures.notes[0].step, c.step);
      // The temporary file lies beside the message: everything up to the last slash is kept and
      // the name after it replaced. Write and flush failures name this file, open and rename
      // failures the message.
      const std::string failedFile = c.onTemporary
                                         ? state.message.path.substr(0, state.message.path.rfind('/') + 1) +
                                               kRewriteTempName
                                         : state.message.path;
      EXPECT_EQ(state.failures.notes[0].file, failedFile);
      EXPECT_EQ(state.failures.notes[0].error, c.error);
      EXPECT_TRUE(state.failures.changeFailed);

      // The faults are lifted before closeLog below, which uses the same file system and would
      // otherwise run into them.
      faulty.refuseOpens.reset();
      faulty.failWriteNumber = 0;
      faulty.failSync = false;
      faulty.failRename = false;
      EXPECT_EQ(onDisk(), original);
      EXPECT_FALSE(testing::fileExists(tp.dir.file(kRewriteTempName))) << "temporary file left behind";
      static_cast<void>(closeLog(faulty, state.centralLog, state.failures));
      // A log line was built in this pass, yet even after closing nothing may stand in the log,
      // since the draft was not passed on.
      EXPECT_EQ(readFileBytes(logPath()), "");
    }
  }
}

// A copy under the temporary name may be another bank's run's, writing in
// a netmail directory the two share: a rewrite never removes it, and fails
// with the message as it arrived (the next run's start removes a leftover).
TEST_F(RewriteTest, CopyStandingUnderTheTemporaryNameIsLeftAndTheMessageAsItArrived) {
  arrive(buildDraftMessage(arrivingMessage(), DraftSpec{}));
  const std::string other = tp.dir.file(kRewriteTempName);
  writeFileBytes(other, "the other bank's copy");
  for (bool forward : {false, true}) {
    SCOPED_TRACE(forward ? "a forward" : "a return");
    state.failures.notes.clear();
    EXPECT_FALSE(forward ? forwardToBank() : returnToSender());
    ASSERT_EQ(state.failures.notes.size(), 1u);
    EXPECT_EQ(state.failures.notes[0].step, FailedStep::Create);
    // No fault is set here: the error comes from the real file system, which refuses to create a
    // file whose name is taken.
    EXPECT_EQ(state.failures.notes[0].error, EEXIST);
    EXPECT_EQ(readFileBytes(other), "the other bank's copy");
    EXPECT_EQ(onDisk(), original);
  }
}

// Header and text are still in memory, enough to write a complete message, yet both rewrites must
// fail and not bring back a file that has been removed.
TEST_F(RewriteTest, MessageGoneSinceTheScanIsNotRecreated) {
  arrive(buildDraftMessage(arrivingMessage(), DraftSpec{}));
  ASSERT_TRUE(faulty.deleteFile(state.message.path));
  EXPECT_FALSE(returnToSender());
  EXPECT_FALSE(forwardToBank());
  EXPECT_FALSE(testing::fileExists(state.message.path));
}

// A message file that is a symbolic link is never rewritten: the file it
// names, wherever it lies, stays as it is, and so does the link.
TEST_F(RewriteTest, MessageThatIsALinkIsNotRewritten) {
  const std::string target = tp.dir.file("elsewhere");
  writeFileBytes(target, buildDraftMessage(arrivingMessage(), DraftSpec{}));
  const std::string link = tp.dir.file("0002.MSG");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  arrive(readFileBytes(target));
  ::unlink(state.message.path.c_str());
  // Set after arrive, which writes to the current path and so used the ordinary 0001.MSG, not the
  // link.
  state.message.path = link;

  EXPECT_FALSE(returnToSender());
  EXPECT_FALSE(forwardToBank());

  EXPECT_EQ(readFileBytes(target), original);
  struct stat info;
  // lstat looks at the link itself, where stat would report the file behind it. A rename onto this
  // path would have put a regular file in the link's place.
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

}  // namespace
}  // namespace veskoran
