/*
 * Turns the fixed-size header records and text blocks of a Hudson base into entries for display.
 * The two header readers share decodeHeader: one walks the file in pieces, the other reads just
 * the last whole record. An entry from either gives readHudsonText the first block and block count
 * it needs to fetch the text. Nothing stays open between calls, so an entry describes the base as
 * it was when its header was read.
 */
#include "message_base/hudson_base.h"

#include <algorithm>

#include "io/file_io.h"
#include "msgbase/base_file_io.h"
#include "msgbase/hudson_writer.h"
#include "text/bytes.h"

namespace veskoran::morva {
namespace {

// A counted field: its length byte, at most `capacity`, then the text.
std::string countedField(const std::uint8_t* field, std::size_t capacity) {
  // The length byte comes from the file; the clamp keeps a damaged one from reading into the next
  // field. With capacity 5, a stored 200 gives 5 characters.
  std::size_t length = std::min<std::size_t>(field[0], capacity);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

constexpr std::size_t kTimeCapacity = 5;
constexpr std::size_t kDateCapacity = 8;

}  // namespace

// file indexes kHudsonFileNames and is not checked, so it must be one of that table's positions.
std::string hudsonFilePath(std::string_view directory, std::size_t file) {
  return joinPath(directory, kHudsonFileNames[file].substr(1));  // the name without its leading "\"
}

namespace {

HudsonEntry decodeHeader(const std::uint8_t* record) {
  HudsonEntry entry;
  entry.notice.number = getU16(record + HudsonHeader::kNumber);
  entry.notice.board = record[HudsonHeader::kBoard];
  entry.notice.date = countedField(record + HudsonHeader::kDate, kDateCapacity) + " " +
                      countedField(record + HudsonHeader::kTime, kTimeCapacity);
  entry.notice.toName = countedField(record + HudsonHeader::kToName, HudsonHeader::kNameCapacity);
  entry.notice.fromName = countedField(record + HudsonHeader::kFromName, HudsonHeader::kNameCapacity);
  entry.notice.subject = countedField(record + HudsonHeader::kSubject, HudsonHeader::kSubjectCapacity);
  entry.firstBlock = getU16(record + HudsonHeader::kFirstBlock);
  entry.blockCount = getU16(record + HudsonHeader::kBlockCount);
  return entry;
}

}  // namespace

bool readHudsonHeaders(platform::FileSystem& files, std::string_view directory, const HudsonVisitor& visit,
                       std::string* problem) {
  std::string path = hudsonFilePath(directory, kMsgHdr);
  Bytes held;  // a record cut by the end of a piece
  const bool read = readFileInPieces(
      files, path,
      [&](const std::uint8_t* data, std::size_t size, std::uint64_t) {
        // A piece may end inside a record. If held has two and a half records after this, two are
        // visited and the half waits for the next piece to complete it. A part still left at the
        // end of the file is never visited.
        held.insert(held.end(), data, data + size);
        std::size_t at = 0;
        for (; held.size() - at >= HudsonHeader::kSize; at += HudsonHeader::kSize) {
          if (!visit(decodeHeader(&held[at]))) return false;
        }
        // Erasing once per piece, not once per record, keeps the bytes from being moved again and
        // again.
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
      },
      problem);
  if (!read) *problem = path + ": " + *problem;
  return read;
}

bool readNewestHudsonHeader(platform::FileSystem& files, std::string_view directory, HudsonEntry* entry,
                            bool* found, std::string* problem) {
  *found = false;
  std::string path = hudsonFilePath(directory, kMsgHdr);
  std::uint64_t size = 0;
  Bytes record;
  if (!fileSize(files, path, &size, problem) ||
      (size >= HudsonHeader::kSize &&
       !readFileWindow(files, path, size / HudsonHeader::kSize * HudsonHeader::kSize - HudsonHeader::kSize,
                       HudsonHeader::kSize, &record, nullptr, problem))) {
    *problem = path + ": " + *problem;
    return false;
  }
  // A file with no whole record was never read from, so record is still empty; that is success
  // with *found false. Otherwise the offset was rounded down to whole records, and a part record
  // at the end is passed over.
  if (record.size() < HudsonHeader::kSize) return true;
  *entry = decodeHeader(record.data());
  *found = true;
  return true;
}

bool readHudsonText(platform::FileSystem& files, std::string_view directory, const HudsonEntry& entry,
                    std::string* text, std::string* problem) {
  std::string path = hudsonFilePath(directory, kMsgTxt);
  platform::FileHandle handle;
  if (files.openFile(path, platform::OpenMode::Read, &handle) != platform::OpenStatus::Opened) {
    *problem = path + ": cannot be opened";
    return false;
  }
  FileCloser closer(files, handle);
  // A notice takes a few blocks; a count past what morva reads at once is
  // damage, and only its start is shown.
  const std::size_t blockCount = std::min<std::size_t>(entry.blockCount, kWholeReadLimit / kTextBlockSize);
  Bytes blocks(blockCount * kTextBlockSize);
  std::size_t got = 0;
  // The block number is widened before multiplying so that the offset is worked out in 64 bits. A
  // short read counts as failure, as the blocks would be incomplete.
  if (!readAt(files, handle, std::uint64_t{entry.firstBlock} * kTextBlockSize, blocks, &got) ||
      got != blocks.size()) {
    *problem =
        path + ": the text blocks of message " + std::to_string(entry.notice.number) + " run past its end";
    return false;
  }
  text->clear();
  for (std::size_t at = 0; at < blocks.size(); at += kTextBlockSize) {
    // Each block starts with its own length byte, clamped to the room after it so that the copy
    // stays inside the block.
    std::size_t length = std::min<std::size_t>(blocks[at], kTextBlockRoom);
    text->append(reinterpret_cast<const char*>(&blocks[at + 1]), length);
  }
  // Without a NUL, find gives npos, the largest value, so min keeps the whole text.
  text->resize(std::min(text->size(), text->find('\0')));
  return true;
}

}  // namespace veskoran::morva
