// morva's bounded reads: a file is handed on in pieces, records whole across
// the ends of pieces, and nothing is read past what the caller needs.
#include "io/file_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/faulty_file_system.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

using morva::Bytes;

// A record of the run history's framing: its 16-bit length, then that many
// bytes.
std::string countedRecord(std::size_t length, char fill) {
  std::string record(2 + length, fill);
  record[0] = static_cast<char>(length & 0xFF);
  record[1] = static_cast<char>(length >> 8);
  return record;
}

// Records of many lengths, up to the largest, so that the ends of pieces
// fall inside their counts and their bodies.
std::string countedRecords(std::size_t total) {
  std::string records;
  for (std::size_t i = 0; records.size() < total; ++i) {
    records += countedRecord(i % 7 == 0 ? 65535 : 1 + (i * 977) % 3000, static_cast<char>('a' + i % 26));
  }
  return records;
}

// Whether `bytes` is a run of whole records.
bool wholeRecords(const Bytes& bytes) {
  std::size_t at = 0;
  while (bytes.size() - at >= 2) at += 2 + (bytes[at] | (bytes[at + 1] << 8));
  return at == bytes.size();
}

class FileIoTest : public ::testing::Test {
 protected:
  // Every run the reader hands on, and what stood in the file.
  std::vector<Bytes> readRecords(const std::string& bytes) {
    writeFileBytes(dir.file("VESKORAN.HIS"), bytes);
    std::vector<Bytes> runs;
    std::string problem;
    EXPECT_TRUE(morva::readCountedRecords(
        watched, dir.file("VESKORAN.HIS"), [&runs](const Bytes& records) { runs.push_back(records); },
        &problem))
        << problem;
    return runs;
  }
  static std::string joined(const std::vector<Bytes>& runs) {
    std::string all;
    for (const Bytes& run : runs) all.append(run.begin(), run.end());
    return all;
  }

  TempDir dir;
  platform::PosixFileSystem files;
  FaultyFileSystem watched{files};
};

TEST_F(FileIoTest, CountedRecordsAreHandedOnWholeAcrossPieces) {
  const std::string records = countedRecords(5 * morva::kReadPiece);
  const std::vector<Bytes> runs = readRecords(records);

  ASSERT_GT(runs.size(), 3u);  // in pieces, not all at once
  for (const Bytes& run : runs) {
    EXPECT_TRUE(wholeRecords(run));
    EXPECT_LE(run.size(), morva::kReadPiece + 2 + 65535);
  }
  EXPECT_TRUE(joined(runs) == records);
}

// A record that counts 0 bytes is no record: what follows it is not read
// (the history's reader stops there too), and a record cut off by the end
// of the file is handed on last, as it stands.
TEST_F(FileIoTest, CountedRecordsStopAtACountOfZeroAndHandOnATornLastRecord) {
  const std::string head = countedRecords(3 * morva::kReadPiece);
  const std::string damaged = head + std::string(2, '\0') + countedRecords(8 * morva::kReadPiece);
  const std::vector<Bytes> runs = readRecords(damaged);
  const std::string read = joined(runs);
  ASSERT_GE(read.size(), head.size() + 2);
  EXPECT_TRUE(read.substr(0, head.size() + 2) == head + std::string(2, '\0'));
  EXPECT_LT(read.size(), head.size() + 2 * morva::kReadPiece);
  EXPECT_LT(watched.reads, 8);  // the pieces up to the damage, not the file's rest

  const std::string torn = head + countedRecord(5000, 'z').substr(0, 3000);
  EXPECT_TRUE(joined(readRecords(torn)) == torn);
}

TEST_F(FileIoTest, WindowsAndHeadsReadOnlyWhatIsAsked) {
  const std::string bytes = std::string(300000, 'x') + "tail";
  writeFileBytes(dir.file("F"), bytes);
  Bytes got;
  std::uint64_t size = 0;
  std::string problem;

  ASSERT_TRUE(morva::readFileWindow(watched, dir.file("F"), 299998, 100, &got, &size, &problem));
  EXPECT_EQ(std::string(got.begin(), got.end()), "xxtail");
  EXPECT_EQ(size, bytes.size());
  ASSERT_TRUE(morva::readFileWindow(watched, dir.file("F"), 400000, 100, &got, &size, &problem));
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(morva::readFileHead(watched, dir.file("F"), 10, &got, nullptr, &problem));
  EXPECT_EQ(std::string(got.begin(), got.end()), "xxxxxxxxxx");
  ASSERT_TRUE(morva::fileSize(watched, dir.file("F"), &size, &problem));
  EXPECT_EQ(size, bytes.size());

  EXPECT_FALSE(morva::readFileHead(watched, dir.file("none"), 10, &got, &size, &problem));
  EXPECT_EQ(problem, "no such file");
  watched.failReads = true;
  EXPECT_FALSE(morva::readFileHead(watched, dir.file("F"), 10, &got, &size, &problem));
  EXPECT_EQ(problem, "cannot be read");
}

// What is read whole is small by nature; a larger file is refused with its
// size, not read.
TEST_F(FileIoTest, WholeFileReadRefusesAFilePastItsLimit) {
  Bytes got;
  std::string problem;
  writeFileBytes(dir.file("SMALL"), std::string(morva::kWholeReadLimit, 's'));
  ASSERT_TRUE(morva::readWholeFile(watched, dir.file("SMALL"), &got, &problem));
  EXPECT_EQ(got.size(), morva::kWholeReadLimit);

  writeFileBytes(dir.file("LARGE"), std::string(morva::kWholeReadLimit + 1, 'l'));
  const int readsBefore = watched.reads;
  EXPECT_FALSE(morva::readWholeFile(watched, dir.file("LARGE"), &got, &problem));
  EXPECT_EQ(problem, "is " + std::to_string(morva::kWholeReadLimit + 1) + " bytes, more than the " +
                         std::to_string(morva::kWholeReadLimit) + " morva reads of it at once");
  EXPECT_TRUE(got.empty());
  EXPECT_LE(watched.reads - readsBefore, static_cast<int>(morva::kWholeReadLimit / morva::kReadPiece));
}

}  // namespace
}  // namespace veskoran::testing
