/*
 * Checks how a notice is added to a five-file Hudson message base, byte by byte. The first part
 * cuts text into 256-byte blocks with appendTextBlocks alone; the rest calls fileNotice on a base
 * in a temporary directory and reads the result back through readHudsonBase or as raw bytes. The
 * fixture's files and clock objects inject refused opens, failed writes and lock answers, and
 * record what the writer did. Where a notice must be dropped, most tests take a snapshot of the
 * directory first and compare it afterwards, so a partial write in one of the five files shows up.
 */
#include "msgbase/hudson_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "msgbase/message_base.h"
#include "msgbase/message_base_fixture.h"
#include "support/case_name.h"
#include "support/hudson_reader.h"

namespace veskoran {
namespace {

using testing::HudsonBase;
using testing::makeNotice;
using testing::readFileBytes;
using testing::readHudsonBase;
using testing::writeFileBytes;

// Since 7 and 256 share no factor, each run of 256 bytes holds every value once, and neighbours
// differ, so a shifted or lost byte is noticed. The value 0 comes up at index 73 (73 * 7 + 1 =
// 512), which puts a NUL inside the longer texts: code that stopped at the first NUL would fail.
std::string bytesOfEveryValue(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 7 + 1) % 256);
  return text;
}

// One text length with the result expected for it. The closing NUL counts as text, so blocks is
// textLength / 255 + 1 and lastLength is textLength % 255 + 1; lastLength therefore runs from 1 to
// 255 and is never 0.
struct BlockCase {
  std::size_t textLength;
  std::size_t blocks;
  std::uint8_t lastLength;
};

// GoogleTest finds this by argument-dependent lookup and prints a case as "254 bytes" instead of
// dumping the struct's raw memory.
void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.textLength << " bytes"; }

class TextBlocksTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(TextBlocksTest, CutsIntoCountedBlocksEndingInACountedNul) {
  const BlockCase c = GetParam();
  const std::string text = bytesOfEveryValue(c.textLength);
  const TextBlocks blocks = appendTextBlocks(text);

  // Both checks must stop the test on failure, since the loop below walks blocks.bytes by count *
  // 256 and would read past the end if the two disagreed.
  ASSERT_EQ(blocks.count, c.blocks);
  ASSERT_EQ(blocks.bytes.size(), c.blocks * 256);
  std::string carried;
  for (std::size_t i = 0; i < blocks.count; ++i) {
    const std::uint8_t* block = blocks.bytes.data() + i * 256;
    const bool last = i + 1 == blocks.count;
    // Byte 0 of a block counts the text bytes after it. A block before the last one has to be full
    // at 255; a short block in the middle would still join up correctly, so only this check
    // catches it.
    EXPECT_EQ(block[0], last ? c.lastLength : 255) << "block " << i;
    carried.append(reinterpret_cast<const char*>(block + 1), block[0]);
    if (last) {
      // The rest of the last block must be zero, not left-over memory. With a count of 255 the
      // range is empty and the check passes by itself.
      EXPECT_TRUE(
          std::all_of(block + 1 + block[0], block + 256, [](std::uint8_t b) { return b == 0; }));
    }
  }
  // Joining the counted parts must give the text plus exactly one NUL, and that NUL lies inside
  // the last block's count.
  EXPECT_EQ(carried, text + std::string(1, '\0'));
}

// The lengths sit around the block edge: 254 bytes and the NUL just fill one block, while 255
// bytes push the NUL into a block of its own with count 1. 1020 is 4 * 255, the same edge after
// four full blocks, and 1061 leaves 41 bytes, so the fifth block counts 42.
INSTANTIATE_TEST_SUITE_P(Lengths, TextBlocksTest,
                         ::testing::Values(BlockCase{0, 1, 1}, BlockCase{254, 1, 255},
                                           BlockCase{255, 2, 1}, BlockCase{1020, 5, 1},
                                           BlockCase{1061, 5, 42}),
                         testing::PrintedCaseName());

class HudsonWriterTest : public testing::MessageBaseFixture {
 protected:
  // The directory has to exist before the empty files are made in it, and state is pointed at
  // board 7, the board the tests expect unless they change boardNumber. The base path comes from
  // the inherited dir, which is built before this class's own members.
  HudsonWriterTest() : base(dir.file("mb")) {
    std::filesystem::create_directories(base);
    testing::createEmptyHudsonBase(base);
    testing::useHudsonBase(&state, base, 7);
  }

  std::string file(const char* name) const { return base + "/" + name; }
  // Reads the files from disk anew at each call, so a value taken before fileNotice does not show
  // the notice.
  HudsonBase read() const { return readHudsonBase(base); }

  // A base that already holds messages: numbers 5 to 41, 30 of them, 20
  // text blocks, and bytes the notice must leave alone.
  void populate() {
    // 406 bytes are three 16-bit counters (lowest, highest, count) followed by 200 board counters
    // of two bytes each: 6 + 200 * 2.
    std::string info(406, '\0');
    // Non-zero filler gives the board counters recognisable values. Board 7's counter at offset 18
    // becomes bytes 5 and 6, so adding 1 changes only the low byte, with no carry.
    for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<char>(i % 13);
    info[0] = 5, info[1] = 0;   // lowest 5
    info[2] = 41, info[3] = 0;  // highest 41
    info[4] = 30, info[5] = 0;  // 30 messages
    writeFileBytes(file("MSGINFO.BBS"), info);
    // Record sizes give 30 entries per file: 3 bytes in the index, 187 in the headers, 36 in the
    // to-index. The contents are filler, not real records, so a writer that derived the next
    // number from old entries instead of from the summary would be caught.
    writeFileBytes(file("MSGIDX.BBS"), bytesOfEveryValue(90));
    writeFileBytes(file("MSGHDR.BBS"), bytesOfEveryValue(187 * 30));
    writeFileBytes(file("MSGTXT.BBS"), bytesOfEveryValue(5120));
    writeFileBytes(file("MSGTOIDX.BBS"), bytesOfEveryValue(36 * 30));
  }

  const std::string base;
  const Notice notice = makeNotice("\xD5\xC5\xC8\xFD Zhang", std::string(978, 'r'));
};

// A fresh base has an empty MSGINFO.BBS, which counts as all zeros. The first notice gets number 1
// from highest 0 + 1, while lowest stays 0.
TEST_F(HudsonWriterTest, FirstNoticeInAFreshBase) {
  ASSERT_TRUE(fileNotice(state, notice));

  const HudsonBase b = read();
  EXPECT_EQ(b.infoBytes.size(), 406u);
  EXPECT_EQ(b.summary.lowest, 0);
  EXPECT_EQ(b.summary.highest, 1);
  EXPECT_EQ(b.summary.count, 1);
  // Looks at all 200 counters, so a bump on a neighbouring board is caught as well as a missing
  // one on board 7.
  for (unsigned board = 1; board <= 200; ++board) {
    EXPECT_EQ(b.summary.boards[board - 1], board == 7 ? 1 : 0) << "board " << board;
  }
  ASSERT_EQ(b.index.size(), 1u);
  EXPECT_EQ(b.index[0].number, 1);
  EXPECT_EQ(b.index[0].board, 7);

  const std::string text = noticeText(notice, NodeAddress{7, 1005});
  ASSERT_EQ(b.headers.size(), 1u);
  const auto& h = b.headers[0];
  EXPECT_EQ(h.number, 1);
  EXPECT_EQ(h.previousReply, 0);
  EXPECT_EQ(h.nextReply, 0);
  EXPECT_EQ(h.timesRead, 0);
  EXPECT_EQ(h.firstBlock, 0);
  // The closing NUL is stored too, hence size / 255 + 1 rather than a plain round-up: a text of
  // exactly 255 bytes needs two blocks.
  EXPECT_EQ(h.blockCount, text.size() / 255 + 1);
  EXPECT_EQ(h.destinationNet, 7);
  EXPECT_EQ(h.destinationNode, 1005);
  EXPECT_EQ(h.originNet, 7);
  EXPECT_EQ(h.originNode, 1005);
  EXPECT_EQ(h.destinationZone, 6);
  EXPECT_EQ(h.originZone, 6);
  EXPECT_EQ(h.cost, 0);
  EXPECT_EQ(h.attributes, 0x68);
  EXPECT_EQ(h.networkAttributes, 0);
  EXPECT_EQ(h.board, 7);
  EXPECT_EQ(h.time, "09:07");
  EXPECT_EQ(h.date, "03-05-03");
  EXPECT_EQ(h.toName, notice.toName.bytes());
  EXPECT_EQ(h.fromName, notice.fromName.bytes());
  EXPECT_EQ(h.subject, notice.subject.bytes());
  // Bytes of a string field after its text are 0.
  for (auto [at, width] : {std::pair{42, 36}, {78, 36}, {114, 73}}) {
    const std::size_t end = static_cast<std::size_t>(at + width);
    // Each field is a length byte at its offset followed by text, so the padding starts at offset
    // + 1 + length. The 10-byte addressee at 42 leaves bytes 53 to 77 to check. The cast keeps a
    // length byte of 0x80 or more from turning negative where char is signed.
    for (std::size_t i = static_cast<std::size_t>(at) + 1 + static_cast<std::uint8_t>(h.raw[at]);
         i < end; ++i) {
      EXPECT_EQ(h.raw[i], '\0') << "header byte " << i;
    }
  }
  ASSERT_EQ(b.toIndexRaw.size(), 1u);
  // The to-index entry equals the header's addressee field in full, with its length byte and
  // padding.
  EXPECT_EQ(b.toIndexRaw[0], h.raw.substr(42, 36));
  EXPECT_EQ(b.textFile.size(), h.blockCount * 256u);
  EXPECT_EQ(b.messageText(h), text + std::string(1, '\0'));
}

TEST_F(HudsonWriterTest, BoardCounterOfBoardOneAndBoardTwoHundred) {
  // The counter of a board lies at 6 + 2 * (board - 1): board 1 at 6, right after the message
  // count, and board 200 at 404, the last word of the 406 bytes. An offset wrong by one board
  // would hit the count or run past the end.
  for (auto [board, offset] : {std::pair{1, 6}, {200, 404}}) {
    // A new base for each board keeps the first round's counts out of the second, so every
    // expected value is 1.
    testing::createEmptyHudsonBase(base);
    state.settings.boardNumber = static_cast<std::uint8_t>(board);
    ASSERT_TRUE(fileNotice(state, notice));
    const std::string info = readFileBytes(file("MSGINFO.BBS"));
    std::string expected(406, '\0');
    expected[2] = 1;  // highest
    expected[4] = 1;  // count
    expected[static_cast<std::size_t>(offset)] = 1;
    EXPECT_EQ(info, expected) << "board " << board;
    EXPECT_EQ(read().index[0].board, board);
  }
}

TEST_F(HudsonWriterTest, PopulatedBaseGetsTheNextNumberAndBlocksAtTheEnd) {
  populate();
  const auto before = snapshot(base);
  ASSERT_TRUE(fileNotice(state, notice));

  const HudsonBase b = read();
  EXPECT_EQ(b.summary.lowest, 5);
  EXPECT_EQ(b.summary.highest, 42);
  EXPECT_EQ(b.summary.count, 31);
  // Starts from the old bytes and changes just three of them, so the comparison also proves that
  // lowest and the counters of the other boards survive.
  std::string expectedInfo = before.at("MSGINFO.BBS");
  expectedInfo[2] = 42;
  expectedInfo[4] = 31;
  expectedInfo[6 + 2 * 6] = static_cast<char>(expectedInfo[6 + 2 * 6] + 1);  // board 7
  EXPECT_EQ(b.infoBytes, expectedInfo);

  // Everything there before is still there; one entry more in each file.
  for (const auto& [name, bytes] : before) {
    // MSGINFO.BBS is changed in place and has been compared in full above; the other four files
    // only grow at the end, so their old bytes must be an exact prefix.
    if (name == "MSGINFO.BBS") continue;
    EXPECT_EQ(readFileBytes(file(name.c_str())).substr(0, bytes.size()), bytes) << name;
  }
  ASSERT_EQ(b.index.size(), 31u);
  // The number follows from the highest (41 + 1), not from the count of 30, which would have given
  // 31.
  EXPECT_EQ(b.index.back().number, 42);
  ASSERT_EQ(b.headers.size(), 31u);
  const auto& h = b.headers.back();
  EXPECT_EQ(h.number, 42);
  // Block numbers count from 0, so 5120 / 256 = 20 old blocks make 20 the first free one.
  EXPECT_EQ(h.firstBlock, 20);
  EXPECT_EQ(b.textFile.size(), 5120u + h.blockCount * 256u);
  EXPECT_EQ(b.messageText(h), noticeText(notice, NodeAddress{7, 1005}) + std::string(1, '\0'));
  EXPECT_EQ(b.toIndex.back(), notice.toName.bytes());
}

TEST_F(HudsonWriterTest, ShortSummaryCountsItsMissingBytesAsZero) {
  // Four bytes hold only lowest 2 and highest 9. The explicit length is needed because the literal
  // contains NULs. Count and board counters are missing, count as 0 and become 1, and the file
  // comes out at its full 406 bytes.
  writeFileBytes(file("MSGINFO.BBS"), std::string("\x02\x00\x09\x00", 4));
  ASSERT_TRUE(fileNotice(state, notice));
  const HudsonBase b = read();
  EXPECT_EQ(b.infoBytes.size(), 406u);
  EXPECT_EQ(b.summary.lowest, 2);
  EXPECT_EQ(b.summary.highest, 10);
  EXPECT_EQ(b.summary.count, 1);
  EXPECT_EQ(b.summary.boards[6], 1);
}

TEST_F(HudsonWriterTest, TwoNoticesGetConsecutiveNumbersAndTheirOwnEntries) {
  const Notice second = makeNotice("Li Si", std::string(1027, 'n'));
  ASSERT_TRUE(fileNotice(state, notice));
  ASSERT_TRUE(fileNotice(state, second));

  const HudsonBase b = read();
  EXPECT_EQ(b.summary.highest, 2);
  EXPECT_EQ(b.summary.count, 2);
  EXPECT_EQ(b.summary.boards[6], 2);
  ASSERT_EQ(b.index.size(), 2u);
  ASSERT_EQ(b.headers.size(), 2u);
  ASSERT_EQ(b.toIndex.size(), 2u);
  EXPECT_EQ(b.index[1].number, 2);
  EXPECT_EQ(b.headers[1].number, 2);
  // The first notice starts at block 0, so the second starts at the block number equal to the
  // first one's block count; a gap or an overlap would fail here.
  EXPECT_EQ(b.headers[1].firstBlock, b.headers[0].blockCount);
  EXPECT_EQ(b.toIndex[0], notice.toName.bytes());
  EXPECT_EQ(b.toIndex[1], "Li Si");
  EXPECT_EQ(b.messageText(b.headers[1]),
            noticeText(second, NodeAddress{7, 1005}) + std::string(1, '\0'));
}

TEST_F(HudsonWriterTest, ToNameLongerThan35IsCutTo35) {
  // The field is 36 bytes wide and its length byte takes one, which leaves 35 for the name.
  const std::string longName(40, 'x');
  ASSERT_TRUE(fileNotice(state, makeNotice(longName, "body")));
  const HudsonBase b = read();
  EXPECT_EQ(b.headers[0].toName, std::string(35, 'x'));
  // Byte 78 is the length byte of the sender, directly behind the addressee. A 40-character name
  // copied without the cut would overwrite it. Both notices leave the sender to makeNotice's
  // default, so the fixture's notice supplies the expected length.
  EXPECT_EQ(static_cast<std::uint8_t>(b.headers[0].raw[78]), notice.fromName.length());
  EXPECT_EQ(b.toIndexRaw[0], std::string(1, '\x23') + std::string(35, 'x'));
}

// Every counter a notice bumps, and the text block number, at the edge of its
// 16 bits: at 65535 the base is full and stays as it was (a counter must
// never roll over to 0); one below, the notice takes the last room.
TEST_F(HudsonWriterTest, FullBaseGetsNoNoticeAndTheLastRoomIsUsed) {
  // Board 7 is the seventh counter, index 6, so its word starts at offset 18.
  const std::size_t board7 = 6 + 2 * 6;
  struct Case {
    const char* what;
    std::uint16_t highest, count, onBoard;
    std::uint64_t textSize;
    bool filed;
  };
  // Each pair puts one counter at its limit and keeps the others low, so only that counter can
  // cause the refusal. In the text rows, 65536 blocks use up numbers 0 to 65535 and the next start
  // would not fit; with 65535 blocks the notice starts at 65535. The header stores the first
  // block's number and a count, so only the start has to fit.
  const Case cases[] = {
      {"highest number", 65535, 0, 0, 0, false},
      {"highest number", 65534, 0, 0, 0, true},
      {"message count", 3, 65535, 0, 0, false},
      {"message count", 3, 65534, 0, 0, true},
      {"board counter", 3, 3, 65535, 0, false},
      {"board counter", 3, 3, 65534, 0, true},
      {"text blocks", 3, 0, 0, 65536ull * 256, false},
      {"text blocks", 3, 0, 0, 65535ull * 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.filed ? ", one below" : ", at the edge"));
    testing::createEmptyHudsonBase(base);
    std::string info(406, '\0');
    auto put = [&](std::size_t at, std::uint16_t value) {
      info[at] = static_cast<char>(value & 0xFF);
      info[at + 1] = static_cast<char>(value >> 8);
    };
    put(2, c.highest);
    put(4, c.count);
    put(board7, c.onBoard);
    writeFileBytes(file("MSGINFO.BBS"), info);
    // Growing the file this way fills it with zeros up to 16 MiB, with no need to build the text
    // in memory.
    std::filesystem::resize_file(file("MSGTXT.BBS"), c.textSize);
    const auto before = snapshot(base);

    EXPECT_EQ(fileNotice(state, notice), c.filed);
    if (c.filed) {
      const HudsonBase b = read();
      EXPECT_EQ(b.headers.at(0).number, static_cast<std::uint16_t>(c.highest + 1));
      EXPECT_EQ(b.headers.at(0).firstBlock, c.textSize / 256);
      // Reads a little-endian word from the raw summary. The bytes go through uint8_t first, since
      // a negative char would set the upper bits of the result.
      const auto word = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b.infoBytes.at(at)) |
                                          static_cast<std::uint8_t>(b.infoBytes.at(at + 1)) << 8);
      };
      EXPECT_EQ(word(4), c.count + 1);
      EXPECT_EQ(word(board7), c.onBoard + 1);
    } else {
      EXPECT_EQ(snapshot(base), before);
    }
  }
}

TEST_F(HudsonWriterTest, WriteFailingHalfWayLeavesTheBaseAsItWas) {
  // The five writes of a notice: MSGINFO, MSGIDX, MSGTXT, MSGHDR, MSGTOIDX.
  for (bool populated : {false, true}) {
    for (int failing = 1; failing <= 5; ++failing) {
      // Each round needs a new base, because the one before ended with a notice filed
      // successfully.
      testing::createEmptyHudsonBase(base);
      if (populated) populate();
      const auto before = snapshot(base);
      files.failWrite(failing);
      EXPECT_FALSE(fileNotice(state, notice)) << "write " << failing;
      // When write 3 fails, MSGINFO and MSGIDX have already been changed, so equality with the
      // snapshot means those changes were taken back, including the growth of the files.
      EXPECT_EQ(snapshot(base), before)
          << "write " << failing << (populated ? " populated" : " fresh");
      files.failWrite(0);

      // The base is usable afterwards: the next notice takes the number.
      ASSERT_TRUE(fileNotice(state, notice));
      // The failed attempt must not use up a number: the retry still gets 41 + 1 = 42 in the
      // populated base and 1 in the fresh one.
      EXPECT_EQ(read().headers.back().number, populated ? 42 : 1);
    }
  }
  EXPECT_TRUE(everyOpenClosed());
}

TEST_F(HudsonWriterTest, MissingFileDropsTheNoticeWithNothingWritten) {
  for (const char* name :
       {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
    testing::createEmptyHudsonBase(base);
    std::filesystem::remove(file(name));
    const auto before = snapshot(base);
    EXPECT_FALSE(fileNotice(state, notice)) << name;
    // The snapshot was taken after the removal, so equality also shows that the missing file was
    // not created.
    EXPECT_EQ(snapshot(base), before) << name;
  }
  // These totals cover all five rounds. Even when the file opened last, MSGTOIDX.BBS, is the
  // missing one, nothing has been written, so the writer needs all five open before it writes.
  EXPECT_EQ(files.writes(), 0);
  EXPECT_EQ(files.creates(), 0);
  EXPECT_TRUE(everyOpenClosed());
}

TEST_F(HudsonWriterTest, FilesInLowerCaseAreFound) {
  for (const char* name :
       {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    std::filesystem::rename(file(name), base + "/" + lower);
  }
  ASSERT_TRUE(fileNotice(state, notice));
  EXPECT_EQ(readFileBytes(base + "/msghdr.bbs").size(), 187u);
  // Still five files: the writer used the lower-case ones and put no upper-case twins beside them.
  EXPECT_EQ(testing::listDirectory(base).size(), 5u);
}

TEST_F(HudsonWriterTest, AccessDeniedOpenIsTriedAgainForAboutTwoSeconds) {
  files.denyOpens("MSGTXT.BBS", 3);
  EXPECT_TRUE(fileNotice(state, notice));
  // One pause follows each refusal, so three refusals make three pauses and the fourth try
  // succeeds.
  EXPECT_EQ(clock.pauses, 3);
  EXPECT_EQ(read().headers.size(), 1u);

  // A file that stays refused: the notice is dropped after about 2 seconds.
  testing::createEmptyHudsonBase(base);
  // The counters add up over the whole test, so the first half's pauses have to be cleared before
  // the second wait is measured.
  clock.pauses = 0;
  clock.pausedMilliseconds = 0;
  files.denyOpens("MSGIDX.BBS", 1000000);
  const int writesBefore = files.writes();
  EXPECT_FALSE(fileNotice(state, notice));
  // The range leaves the length of a single pause open and fixes only the total, which is counted
  // by the test clock.
  EXPECT_GE(clock.pausedMilliseconds, 1000u);
  EXPECT_LE(clock.pausedMilliseconds, 2500u);
  EXPECT_EQ(files.writes(), writesBefore);
  // MSGINFO.BBS is opened before the refused MSGIDX.BBS, yet must still be empty; the next check
  // shows that its handle was closed again.
  EXPECT_EQ(read().infoBytes, "");
  EXPECT_TRUE(everyOpenClosed());
}

// A file that stays refused costs one wait per run, not one per notice: ten
// settled drafts must not hold the run (and its lock) for twenty seconds.
TEST_F(HudsonWriterTest, FileThatStaysRefusedCostsOneWaitPerRun) {
  files.denyOpens("MSGHDR.BBS", 1000000);
  EXPECT_FALSE(fileNotice(state, notice));
  const std::uint64_t oneWait = clock.pausedMilliseconds;
  EXPECT_GE(oneWait, 1000u);
  const int triesOfOneWait = files.openAttempts("MSGHDR.BBS");

  // Nine further notices through the same state must fail without a pause or another try on the
  // refused file, so the refusal has to be remembered between calls.
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(fileNotice(state, notice));

  EXPECT_EQ(clock.pausedMilliseconds, oneWait);
  EXPECT_EQ(files.openAttempts("MSGHDR.BBS"), triesOfOneWait);
  EXPECT_EQ(files.writes(), 0);
  EXPECT_TRUE(everyOpenClosed());
}

TEST_F(HudsonWriterTest, LockOnMsgHdrIsHeldFromTheFirstReadToTheLastFlush) {
  ASSERT_TRUE(fileNotice(state, notice));
  const std::vector<std::string>& trace = files.trace();
  // Gives the position of an event, or the size of the trace if it is missing. The assertion below
  // rules that out for the unlock; a missing lock would make the "after the lock" check fail in
  // the loop.
  auto at = [&](const std::string& event) {
    return std::find(trace.begin(), trace.end(), event) - trace.begin();
  };
  const auto lock = at("lock MSGHDR.BBS");
  const auto unlock = at("unlock MSGHDR.BBS");
  ASSERT_LT(unlock, static_cast<long>(trace.size()));
  std::vector<std::string> opens, inside, closes;
  // Sorts the events into three phases: opens before the lock, closes after the unlock, and
  // everything else strictly between. A read before the lock could see counters that another
  // program is about to change.
  for (long i = 0; i < static_cast<long>(trace.size()); ++i) {
    const std::string& e = trace[static_cast<std::size_t>(i)];
    if (e.rfind("open ", 0) == 0) {
      EXPECT_LT(i, lock);
      opens.push_back(e.substr(5));
    } else if (e.rfind("close ", 0) == 0) {
      EXPECT_GT(i, unlock);
      closes.push_back(e.substr(6));
    } else if (i != lock && i != unlock) {
      EXPECT_GT(i, lock) << e;
      EXPECT_LT(i, unlock) << e;
      inside.push_back(e);
    }
  }
  EXPECT_EQ(opens, (std::vector<std::string>{"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS",
                                             "MSGTXT.BBS", "MSGTOIDX.BBS"}));
  EXPECT_EQ(closes, (std::vector<std::string>{"MSGINFO.BBS", "MSGTOIDX.BBS", "MSGIDX.BBS",
                                              "MSGHDR.BBS", "MSGTXT.BBS"}));
  // Each file needs a sync while the lock is held, so that the next holder of the lock finds the
  // notice complete in all five files.
  for (const std::string& name : opens) {
    EXPECT_NE(std::find(inside.begin(), inside.end(), "sync " + name), inside.end()) << name;
  }
}

TEST_F(HudsonWriterTest, NoLockingCountsAsGrantedAndAnUnusableLockDropsTheNotice) {
  // A file system without locks must not stop notices, so NoLocking goes on as if granted, while
  // Failed drops the notice. The second snapshot already contains the first notice, which has to
  // survive.
  files.answerLocks(platform::LockStatus::NoLocking);
  EXPECT_TRUE(fileNotice(state, notice));
  EXPECT_EQ(read().summary.highest, 1);

  files.answerLocks(platform::LockStatus::Failed);
  const auto before = snapshot(base);
  EXPECT_FALSE(fileNotice(state, notice));
  EXPECT_EQ(snapshot(base), before);
  EXPECT_TRUE(everyOpenClosed());
}

TEST_F(HudsonWriterTest, WaitsWhileAnotherProgramHoldsTheLock) {
  // Another open of MSGHDR.BBS holding byte 0 stands for the BBS.
  platform::PosixFileSystem other;
  platform::FileHandle held = platform::kNoFile;
  // A separate file system object gives the lock a different owner. The file is still empty here,
  // so the locked byte 0 lies past its end, which a lock permits.
  ASSERT_EQ(other.openFile(file("MSGHDR.BBS"), platform::OpenMode::ReadWrite, &held),
            platform::OpenStatus::Opened);
  ASSERT_EQ(other.tryLockByte0(held), platform::LockStatus::Granted);

  bool filed = false;
  std::thread writer([&] { filed = fileNotice(state, notice); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(readFileBytes(file("MSGINFO.BBS")), "") << "written while the lock was held";
  // The lock has to go before the join, since the writer thread is waiting for it. The flag filed
  // is read only after the join, when the thread can no longer write it.
  other.unlockByte0(held);
  writer.join();
  other.closeFile(held);
  EXPECT_TRUE(filed);
  EXPECT_EQ(read().summary.highest, 1);
}

}  // namespace
}  // namespace veskoran
