/*
 * Checks how a notice is added to a JAM message base: the .JHR file with a 1024-byte fixed header
 * and the message headers, the .JDT text and the .JDX index. A separate bitwise CRC first confirms
 * jamUserCrc, which the index tests then rely on. The other tests build a base in a temporary
 * directory, call fileNotice and read the files back through readJamBase or as raw bytes. Limits,
 * failed writes, refused opens and the lock are tested by comparing the base before and after, or
 * by the events and counts the fixture's files object records.
 */
#include "msgbase/jam_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "msgbase/message_base.h"
#include "msgbase/message_base_fixture.h"
#include "support/jam_base_reader.h"

namespace veskoran {
namespace {

using testing::JamBase;
using testing::JamMessage;
using testing::makeNotice;
using testing::readFileBytes;
using testing::readJamBase;
using testing::writeFileBytes;

// The CRC worked bit by bit, as a check on the table the writer uses.
std::uint32_t bitwiseJamCrc(std::string_view name) {
  // Starts with all bits set, so an empty name gives 0xFFFFFFFF.
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : name) {
    auto v = static_cast<std::uint8_t>(c);
    // Folds only ASCII capitals, 'A' 0x41 to 'a' 0x61. A locale-aware tolower could also change
    // bytes from 0x80 up, which belong to multi-byte characters in the names.
    if (v >= 'A' && v <= 'Z') v = static_cast<std::uint8_t>(v | 0x20);
    crc ^= v;
    // Takes the byte lowest bit first: each step shifts right and applies the reflected CRC-32
    // polynomial when the bit shifted out was 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  // Returned without the inversion that ordinary CRC-32 ends with.
  return crc;
}

std::uint32_t crcOf(std::string_view name) { return jamUserCrc(CountedString(name)); }

TEST(JamUserCrcTest, KnownValuesCaseFoldingAndEveryByteValue) {
  EXPECT_EQ(crcOf(""), 0xFFFFFFFFu);
  // The CRC-32 of "123456789" is 0xCBF43926; JAM leaves out the final inversion.
  EXPECT_EQ(crcOf("123456789"), 0x340BC6D9u);
  // Names that differ only in ASCII case must give the same CRC, so a reader can look up its user
  // however the name was typed.
  EXPECT_EQ(crcOf("ZHANG San"), crcOf("zhang san"));
  // Bytes from 0x80 up stay as they are: 0xC1 is not folded to 0xE1.
  EXPECT_NE(crcOf("\xC1\xDA"), crcOf("\xE1\xFA"));
  // Runs from 255 down to 0, and the first 255 bytes leave out only the final 0. Comparing them
  // with the bitwise result exercises the table far more widely than names in plain letters would.
  std::string every(256, '\0');
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<char>(255 - i);
  EXPECT_EQ(crcOf(every.substr(0, 255)), bitwiseJamCrc(every.substr(0, 255)));
  EXPECT_EQ(crcOf("\xD5\xC5\xC8\xFD Zhang"), bitwiseJamCrc("\xD5\xC5\xC8\xFD Zhang"));
}

class JamWriterTest : public testing::MessageBaseFixture {
 protected:
  // jamPath is a stem without extension, and the three files are reached by adding .JHR, .JDT or
  // .JDX. The directory must exist before the empty files are created.
  JamWriterTest() : jamPath(dir.file("jam/notices")) {
    std::filesystem::create_directories(dir.file("jam"));
    testing::createEmptyJamBase(jamPath);
    testing::useJamBase(&state, jamPath);
  }

  std::string file(const char* extension) const { return jamPath + extension; }
  JamBase read() const { return readJamBase(jamPath); }
  std::string baseDirectory() const { return dir.file("jam"); }

  // Lays a value out lowest byte first, the byte order of the numbers in a JAM file; u32(58) gives
  // the bytes 3A 00 00 00.
  static std::string u32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
  }

  // A base with 12 index entries while ActiveMsgs says 10 (two deleted).
  void populate() {
    std::string fixed(1024, '\0');
    // Filler in the reserved part, from byte 24 up, shows whether the writer preserves bytes it
    // has no use for.
    for (std::size_t i = 24; i < fixed.size(); ++i) fixed[i] = static_cast<char>(i % 11);
    // Six 4-byte fields: signature, creation date, ModCounter 57, ActiveMsgs 10, password CRC and
    // BaseMsgNum 3. The values all differ, so a mix-up of two fields is visible. The signature
    // needs its explicit length because it ends in a NUL.
    fixed.replace(
        0, 24,
        std::string("JAM\0", 4) + u32(1000000000) + u32(57) + u32(10) + u32(0x12345678) + u32(3));
    // 3000 bytes stand for old message headers. They are not parseable, and the next header has to
    // start at 1024 + 3000 = 4024.
    writeFileBytes(file(".JHR"), fixed + std::string(3000, 'h'));
    writeFileBytes(file(".JDT"), std::string(7777, 't'));
    writeFileBytes(file(".JDX"), std::string(12 * 8, 'x'));
  }

  const std::string jamPath;
  const Notice notice = makeNotice("\xD5\xC5\xC8\xFD Zhang", std::string(978, 'r'));
};

TEST_F(JamWriterTest, FirstNoticeInAFreshBase) {
  ASSERT_TRUE(fileNotice(state, notice));
  const JamBase b = read();
  // The test clock stands still, so the creation date and the date written can be compared
  // exactly.
  const std::uint32_t now = testing::testMoment().localEpochSeconds;

  EXPECT_EQ(b.fixed.signature, std::string("JAM\0", 4));
  EXPECT_EQ(b.fixed.dateCreated, now);
  EXPECT_EQ(b.fixed.modCounter, 1u);
  EXPECT_EQ(b.fixed.activeMsgs, 1u);
  // 0xFFFFFFFF is the CRC of an empty string, so it stands for no password; the message's own CRC
  // fields use it in the same way.
  EXPECT_EQ(b.fixed.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(b.fixed.baseMsgNum, 1u);
  // The 1000 bytes after the six fields must be zero in a header made from nothing.
  EXPECT_EQ(b.headerFile.substr(24, 1000), std::string(1000, '\0'));

  ASSERT_EQ(b.index.size(), 1u);
  // The first message header comes directly after the fixed header.
  EXPECT_EQ(b.index[0].hdrOffset, 1024u);
  EXPECT_EQ(b.index[0].userCrc, crcOf(notice.toName.bytes()));

  const std::string text = noticeText(notice, NodeAddress{7, 1005});
  const JamMessage m = b.messageAt(1024);
  ASSERT_TRUE(m.present);
  EXPECT_EQ(m.signature, std::string("JAM\0", 4));
  EXPECT_EQ(m.revision, 1);
  EXPECT_EQ(m.reservedWord, 0);
  // Four subfields with 8 bytes of heading each make 32; then come the 8 characters of the address
  // "6:7/1005", the two names and the 14-byte subject.
  EXPECT_EQ(m.subfieldLen, 32u + 8 + notice.fromName.length() + notice.toName.length() + 14);
  EXPECT_EQ(m.timesRead, 0u);
  EXPECT_EQ(m.msgIdCrc, 0xFFFFFFFFu);
  EXPECT_EQ(m.replyCrc, 0xFFFFFFFFu);
  EXPECT_EQ(m.replyTo, 0u);
  EXPECT_EQ(m.reply1st, 0u);
  EXPECT_EQ(m.replyNext, 0u);
  EXPECT_EQ(m.dateWritten, now);
  EXPECT_EQ(m.dateReceived, 0u);
  EXPECT_EQ(m.dateProcessed, 0u);
  EXPECT_EQ(m.messageNumber, 1u);
  EXPECT_EQ(m.attribute, 0x01000005u);
  EXPECT_EQ(m.attribute2, 0u);
  EXPECT_EQ(m.txtOffset, 0u);
  EXPECT_EQ(m.txtLen, text.size());
  EXPECT_EQ(m.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(m.cost, 0u);
  using Subfields = std::vector<std::pair<std::uint16_t, std::string>>;
  // The order is checked as well as the contents: address, sender, addressee, subject.
  EXPECT_EQ(m.subfields, (Subfields{{0, "6:7/1005"},
                                    {2, std::string(notice.fromName.bytes())},
                                    {3, std::string(notice.toName.bytes())},
                                    {6, std::string(notice.subject.bytes())}}));
  EXPECT_TRUE(m.hiIdsZero);
  // A message header is 76 fixed bytes plus its subfields, and nothing may follow, because the
  // next header is placed at the end of the file.
  EXPECT_EQ(b.headerFile.size(), 1024u + 76 + m.subfieldLen);
  // The text is stored as it is, without a closing NUL; its length is kept in the header.
  EXPECT_EQ(b.textFile, text);
}

TEST_F(JamWriterTest, SecondNoticeFollowsTheFirst) {
  const Notice second = makeNotice("Li Si", std::string(1027, 'n'));
  ASSERT_TRUE(fileNotice(state, notice));
  ASSERT_TRUE(fileNotice(state, second));
  const JamBase b = read();
  EXPECT_EQ(b.fixed.modCounter, 2u);
  EXPECT_EQ(b.fixed.activeMsgs, 2u);
  ASSERT_EQ(b.index.size(), 2u);
  const JamMessage first = b.messageAt(b.index[0].hdrOffset);
  // Headers lie end to end, so the second begins where the first one's 76 bytes and subfields
  // stop.
  EXPECT_EQ(b.index[1].hdrOffset, 1024u + 76 + first.subfieldLen);
  const JamMessage m = b.messageAt(b.index[1].hdrOffset);
  EXPECT_EQ(m.messageNumber, 2u);
  EXPECT_EQ(m.txtOffset, noticeText(notice, NodeAddress{7, 1005}).size());
  EXPECT_EQ(m.text, noticeText(second, NodeAddress{7, 1005}));
  // The lower-case spelling is deliberate: the index entry for "Li Si" has to match it through the
  // case folding.
  EXPECT_EQ(b.index[1].userCrc, crcOf("li si"));
}

TEST_F(JamWriterTest, SubfieldLenOfEightEightNineAndTheSubject) {
  ASSERT_TRUE(fileNotice(state, makeNotice("Zhang San", "text", "BankName")));
  // Worked by hand: 32 for four subfield headings, 8 for the address, 8 for the sender, 9 for the
  // addressee and 14 for the subject make 71.
  EXPECT_EQ(read().messageAt(1024).subfieldLen, 71u);
}

TEST_F(JamWriterTest, PopulatedBaseNumbersFromActiveMsgsAndKeepsEverythingElse) {
  populate();
  const std::string oldHeaders = readFileBytes(file(".JHR"));
  const std::string oldText = readFileBytes(file(".JDT"));
  const std::string oldIndex = readFileBytes(file(".JDX"));
  ASSERT_TRUE(fileNotice(state, notice));

  const JamBase b = read();
  EXPECT_EQ(b.fixed.modCounter, 58u);
  EXPECT_EQ(b.fixed.activeMsgs, 11u);
  std::string expectedFixed = oldHeaders.substr(0, 1024);
  // ModCounter and ActiveMsgs are neighbours at bytes 8 to 15, so one replacement covers both. The
  // rest of the fixed header, with the creation date, BaseMsgNum and filler, must stay the same.
  expectedFixed.replace(8, 8, u32(58) + u32(11));
  EXPECT_EQ(b.headerFile.substr(0, 1024), expectedFixed);
  EXPECT_EQ(b.headerFile.substr(1024, 3000), oldHeaders.substr(1024));
  EXPECT_EQ(b.textFile.substr(0, oldText.size()), oldText);
  EXPECT_EQ(b.indexFile.substr(0, oldIndex.size()), oldIndex);
  // The index grows from 12 to 13 entries although only 11 messages are active, since the entries
  // of deleted messages keep their places.
  ASSERT_EQ(b.index.size(), 13u);
  EXPECT_EQ(b.index[12].hdrOffset, oldHeaders.size());
  const JamMessage m = b.messageAt(b.index[12].hdrOffset);
  // The number is ActiveMsgs + 1 = 11; neither the 12 index entries nor BaseMsgNum 3 enter into
  // it.
  EXPECT_EQ(m.messageNumber, 11u);
  EXPECT_EQ(m.txtOffset, oldText.size());
  EXPECT_EQ(m.text, noticeText(notice, NodeAddress{7, 1005}));
}

TEST_F(JamWriterTest, ShortHeaderFileGetsTheRestOfAFreshHeader) {
  // The bytes it has are kept; the rest come from a fresh header.
  writeFileBytes(file(".JHR"), std::string("JAM\0\x01\x02", 6));
  ASSERT_TRUE(fileNotice(state, notice));
  const JamBase b = read();
  const std::uint32_t now = testing::testMoment().localEpochSeconds;
  EXPECT_EQ(b.headerFile.substr(0, 6), std::string("JAM\0\x01\x02", 6));
  // The date is therefore mixed: the upper half comes from the clock, and the lower half is the
  // kept bytes 01 02, read as 0x0201.
  EXPECT_EQ(b.fixed.dateCreated >> 16, now >> 16);
  EXPECT_EQ(b.fixed.dateCreated & 0xFFFF, 0x0201u);
  EXPECT_EQ(b.fixed.modCounter, 1u);
  EXPECT_EQ(b.fixed.activeMsgs, 1u);
  EXPECT_EQ(b.fixed.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(b.fixed.baseMsgNum, 1u);
  // The fixed header must have been filled up to 1024 bytes before the message header was placed,
  // or this offset would fall inside it.
  EXPECT_EQ(b.index.at(0).hdrOffset, 1024u);
  EXPECT_EQ(b.messageAt(1024).messageNumber, 1u);
}

TEST_F(JamWriterTest, FullCountersGetNoNoticeAndTheLastRoomIsUsed) {
  struct Case {
    std::uint32_t modCounter, activeMsgs;
    bool filed;
  };
  // Either counter at its maximum is enough to refuse the notice, since adding 1 would wrap to 0.
  // At 0xFFFFFFFE both can still take one step, and the message gets the last number, 0xFFFFFFFF.
  for (Case c : {Case{0xFFFFFFFF, 5, false}, Case{5, 0xFFFFFFFF, false},
                 Case{0xFFFFFFFE, 0xFFFFFFFE, true}}) {
    testing::createEmptyJamBase(jamPath);
    std::string fixed(1024, '\0');
    fixed.replace(0, 24,
                  std::string("JAM\0", 4) + u32(0) + u32(c.modCounter) + u32(c.activeMsgs) +
                      u32(0xFFFFFFFF) + u32(1));
    writeFileBytes(file(".JHR"), fixed);
    const auto before = snapshot(baseDirectory());
    EXPECT_EQ(fileNotice(state, notice), c.filed);
    if (c.filed) {
      EXPECT_EQ(read().messageAt(1024).messageNumber, 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(snapshot(baseDirectory()), before);
    }
  }
}

// Offsets in a JAM base are 32-bit. A .JDT or .JHR file that has grown to
// 4 GiB (sparse here) takes no notice, since a cut offset would point into
// another message; just below, the notice's offsets are exact.
TEST_F(JamWriterTest, OffsetsThatWouldPassFourGibibytesCountAsFull) {
  constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  // 64 KiB below the limit leaves ample room for this notice's header and text, so their ends stay
  // under 4 GiB too.
  constexpr std::uint64_t kBelow = k4GiB - 65536;
  struct Case {
    const char* what;
    std::uint64_t textSize, headerSize;
    bool filed;
  };
  // It is the end that counts, not only the start: at 4 GiB - 16 the offset itself would still fit
  // in 32 bits, but a header alone needs at least 76 bytes.
  const Case cases[] = {
      {"text file at 4 GiB", k4GiB, 1024, false},
      {"text that would end past 4 GiB", k4GiB - 16, 1024, false},
      {"header file at 4 GiB", 0, k4GiB, false},
      {"header that would end past 4 GiB", 0, k4GiB - 16, false},
      {"text file just below", kBelow, 1024, true},
      {"header file just below", 0, kBelow, true},
  };
  // Reads only a small piece, because loading a 4 GiB file whole, as the snapshot comparisons
  // elsewhere do, is out of the question. At the end of the file the result is shorter than asked
  // for.
  auto bytesAt = [](const std::string& path, std::uint64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes.substr(0, static_cast<std::size_t>(in.gcount()));
  };
  // Puts a little-endian 32-bit number together from its highest byte down; at() throws if the
  // bytes read were too few.
  auto word = [](const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::createEmptyJamBase(jamPath);
    // Growing the empty file leaves a fixed header of 1024 zero bytes, so both counters are 0 and
    // only the sizes can cause a refusal.
    std::filesystem::resize_file(file(".JHR"), std::max<std::uint64_t>(c.headerSize, 1024));
    std::filesystem::resize_file(file(".JDT"), c.textSize);
    const std::string fixedBefore = bytesAt(file(".JHR"), 0, 1024);

    EXPECT_EQ(fileNotice(state, notice), c.filed);

    if (!c.filed) {
      // Sizes and the fixed header stand in for a full comparison: a refused notice may neither
      // lengthen a file nor move a counter.
      EXPECT_EQ(std::filesystem::file_size(file(".JDT")), c.textSize);
      EXPECT_EQ(std::filesystem::file_size(file(".JHR")), std::max<std::uint64_t>(c.headerSize, 1024));
      EXPECT_EQ(std::filesystem::file_size(file(".JDX")), 0u);
      EXPECT_EQ(bytesAt(file(".JHR"), 0, 1024), fixedBefore);
      continue;
    }
    const std::string index = readFileBytes(file(".JDX"));
    ASSERT_EQ(index.size(), 8u);
    const std::uint64_t headerAt = std::max<std::uint64_t>(c.headerSize, 1024);
    // An index entry is the CRC followed by the header offset at byte 4. The expected value is 64
    // bits wide, so an offset cut to 32 bits would not match a larger one.
    EXPECT_EQ(word(index, 4), headerAt);
    const std::string header = bytesAt(file(".JHR"), headerAt, 76);
    ASSERT_EQ(header.substr(0, 4), std::string("JAM\0", 4));
    EXPECT_EQ(word(header, 60), c.textSize);  // TxtOffset
    // Offset 64 holds the text length; the text file must have grown by exactly that much.
    EXPECT_EQ(std::filesystem::file_size(file(".JDT")), c.textSize + word(header, 64));
  }
}

TEST_F(JamWriterTest, WriteFailingHalfWayLeavesTheBaseAsItWas) {
  // The four writes of a notice: fixed header, text, message header, index.
  for (bool populated : {false, true}) {
    for (int failing = 1; failing <= 4; ++failing) {
      testing::createEmptyJamBase(jamPath);
      if (populated) populate();
      const auto before = snapshot(baseDirectory());
      files.failWrite(failing);
      EXPECT_FALSE(fileNotice(state, notice)) << "write " << failing;
      // When write 4 fails, the fixed header, the text and the message header are already in
      // place, so all three have to be undone.
      EXPECT_EQ(snapshot(baseDirectory()), before)
          << "write " << failing << (populated ? " populated" : " fresh");
      files.failWrite(0);
      ASSERT_TRUE(fileNotice(state, notice));
      // Only the retry is counted: 10 + 1 in the populated base and 1 in the fresh one. A counter
      // left raised by the failed attempt would give one more.
      EXPECT_EQ(read().fixed.activeMsgs, populated ? 11u : 1u);
    }
  }
  EXPECT_TRUE(everyOpenClosed());
}

TEST_F(JamWriterTest, MissingOrRefusedFileDropsTheNoticeAtOnce) {
  for (const char* extension : {".JDX", ".JHR", ".JDT"}) {
    testing::createEmptyJamBase(jamPath);
    std::filesystem::remove(file(extension));
    const auto before = snapshot(baseDirectory());
    EXPECT_FALSE(fileNotice(state, notice)) << extension;
    EXPECT_EQ(snapshot(baseDirectory()), before) << extension;

    testing::createEmptyJamBase(jamPath);
    // Only one open is refused, so a second try would succeed. That the notice is dropped all the
    // same shows that JAM files are not retried, unlike those of the Hudson writer.
    files.denyOpens(std::string("notices") + extension, 1);
    EXPECT_FALSE(fileNotice(state, notice)) << extension << " refused";
    EXPECT_EQ(read().headerFile, "");
  }
  // Totals over all six attempts: no waiting, and nothing written or created, whichever of the
  // three files was the trouble.
  EXPECT_EQ(clock.pauses, 0);
  EXPECT_EQ(files.writes(), 0);
  EXPECT_EQ(files.creates(), 0);
  EXPECT_TRUE(everyOpenClosed());
}

TEST_F(JamWriterTest, LockOnTheHeaderFileIsHeldFromTheFirstReadToTheLastFlush) {
  ASSERT_TRUE(fileNotice(state, notice));
  const std::vector<std::string>& trace = files.trace();
  const auto lock = std::find(trace.begin(), trace.end(), "lock NOTICES.JHR");
  const auto unlock = std::find(trace.begin(), trace.end(), "unlock NOTICES.JHR");
  // Both positions have to be valid and in order before they serve as range limits below; a
  // missing lock would equal end() and fail here.
  ASSERT_LT(lock, unlock);
  ASSERT_NE(unlock, trace.end());
  // Exactly the three opens come before the lock, so nothing is read from the base without it. The
  // trace gives the names in upper case although the path is lower case.
  EXPECT_EQ(std::vector<std::string>(trace.begin(), lock),
            (std::vector<std::string>{"open NOTICES.JDX", "open NOTICES.JHR", "open NOTICES.JDT"}));
  EXPECT_EQ(
      std::vector<std::string>(unlock + 1, trace.end()),
      (std::vector<std::string>{"close NOTICES.JDX", "close NOTICES.JHR", "close NOTICES.JDT"}));
  const std::vector<std::string> inside(lock + 1, unlock);
  // Each file must be synced before the unlock, so another program that gets the lock next does
  // not find an index entry whose header or text is still on its way.
  for (const char* synced : {"sync NOTICES.JDX", "sync NOTICES.JHR", "sync NOTICES.JDT"}) {
    EXPECT_NE(std::find(inside.begin(), inside.end(), synced), inside.end()) << synced;
  }
}

TEST_F(JamWriterTest, WaitsWhileAnotherProgramHoldsTheLock) {
  platform::PosixFileSystem other;
  platform::FileHandle held = platform::kNoFile;
  // A second file system object plays the other program and locks byte 0 of the header file, the
  // same byte the writer asks for.
  ASSERT_EQ(other.openFile(file(".JHR"), platform::OpenMode::ReadWrite, &held),
            platform::OpenStatus::Opened);
  ASSERT_EQ(other.tryLockByte0(held), platform::LockStatus::Granted);

  bool filed = false;
  std::thread writer([&] { filed = fileNotice(state, notice); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The fixed header is the first thing the writer writes, so an empty .JHR shows that it is still
  // waiting.
  EXPECT_EQ(readFileBytes(file(".JHR")), "") << "written while the lock was held";
  // Released before the join, as the thread cannot finish while the lock is held; filed is read
  // only once the thread has ended.
  other.unlockByte0(held);
  writer.join();
  other.closeFile(held);
  EXPECT_TRUE(filed);
  EXPECT_EQ(read().fixed.activeMsgs, 1u);
}

}  // namespace
}  // namespace veskoran
