/*
 * Reads a JAM base by way of its index: an index entry gives the offset of a message header, and
 * the header gives the names, date and the place of the text. HeaderFile keeps the header file
 * open for both header readers and tells a bad offset from a failed read, because the first is
 * passed over and the second ends the call. One reader walks the index forward in pieces, the
 * other searches backward from its end. readJamText later uses the offset and length kept in the
 * entry.
 */
#include "message_base/jam_base.h"

#include <algorithm>
#include <cstring>

#include "io/file_io.h"
#include "msgbase/base_file_io.h"
#include "msgbase/jam_writer.h"
#include "text/bytes.h"

namespace veskoran::morva {
namespace {

// The index entry of a message that was deleted.
constexpr std::uint32_t kDeletedEntry = 0xFFFFFFFF;

// Gives the last two digits only: 7 becomes "07" and 123 becomes "23".
std::string twoDigits(unsigned value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

// The most of a message header's subfields read: the names and the subject
// a notice carries are far shorter.
constexpr std::size_t kSubfieldsRead = 16 * 1024;

// Fills the names and subject from the subfields that follow a header.
void readSubfields(const Bytes& headers, std::size_t from, std::size_t end, StoredNotice* notice) {
  // The loop condition ensures that from is at most end after the step over the subfield header,
  // so end - from below cannot wrap. A subfield that claims more than what is left ends the walk,
  // and those already read are kept. If an id occurs twice, the later text replaces the earlier.
  while (from + JamSubfield::kHeaderSize <= end) {
    std::uint16_t id = getU16(&headers[from]);
    std::uint32_t length = getU32(&headers[from + 4]);
    from += JamSubfield::kHeaderSize;
    if (length > end - from) return;
    std::string text(reinterpret_cast<const char*>(&headers[from]), length);
    if (id == JamSubfield::kSenderName) notice->fromName = text;
    if (id == JamSubfield::kReceiverName) notice->toName = text;
    if (id == JamSubfield::kSubject) notice->subject = text;
    from += length;
  }
}

// The header file, open, for the messages the index names one at a time.
class HeaderFile {
 public:
  // Owns the handle from open until destruction; open must succeed before entryAt is called.
  // Copying is ruled out because two destructors would close the same handle.
  HeaderFile(platform::FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~HeaderFile() {
    if (handle_ != platform::kNoFile) files_.closeFile(handle_);
  }
  HeaderFile(const HeaderFile&) = delete;
  HeaderFile& operator=(const HeaderFile&) = delete;

  bool open(std::string* problem) {
    // The size is taken once here, and entryAt checks its offsets against it.
    if (!fileSize(files_, path_, &size_, problem)) {
      *problem = path_ + ": " + *problem;
      return false;
    }
    if (files_.openFile(path_, platform::OpenMode::Read, &handle_) != platform::OpenStatus::Opened) {
      *problem = path_ + ": cannot be read";
      return false;
    }
    return true;
  }

  // The message header at `offset` with its subfields; false (and `*read`
  // true) when the offset names none, `*read` false when the file fails.
  bool entryAt(std::uint32_t offset, JamEntry* entry, bool* read) {
    *read = true;
    // An offset inside the file's fixed header cannot name a message. The sum is made in 64 bits,
    // since an offset near the 32-bit limit would otherwise wrap to a small number and pass.
    if (offset < JamFixedHeader::kSize || std::uint64_t{offset} + JamMessageHeader::kSize > size_) {
      return false;
    }
    // How long the subfields are is known only once the header is read, so one read takes the
    // header and up to kSubfieldsRead bytes more, or less near the end of the file.
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(JamMessageHeader::kSize + kSubfieldsRead, size_ - offset));
    Bytes bytes(wanted);
    std::size_t got = 0;
    if (!readAt(files_, handle_, offset, bytes, &got)) {
      *read = false;
      return false;
    }
    bytes.resize(got);
    // A short read is accepted as long as the message header itself is whole. Nothing is written
    // to entry before this test, so an entry that fails here leaves the caller's unchanged.
    if (got < JamMessageHeader::kSize ||
        std::memcmp(bytes.data(), kJamSignature.data(), kJamSignature.size()) != 0) {
      return false;
    }
    const std::uint8_t* header = bytes.data();
    entry->notice.number = getU32(header + JamMessageHeader::kMessageNumber);
    entry->notice.date = jamDateText(getU32(header + JamMessageHeader::kDateWritten));
    entry->txtOffset = getU32(header + JamMessageHeader::kTxtOffset);
    entry->txtLen = getU32(header + JamMessageHeader::kTxtLen);
    // The stored length may reach past what was read, so the end is worked out in 64 bits and then
    // held to the bytes at hand. A subfield cut by that limit is left out whole.
    const std::uint64_t subfieldEnd =
        std::uint64_t{JamMessageHeader::kSize} + getU32(header + JamMessageHeader::kSubfieldLen);
    readSubfields(bytes, JamMessageHeader::kSize,
                  static_cast<std::size_t>(std::min<std::uint64_t>(subfieldEnd, bytes.size())), &entry->notice);
    return true;
  }

 private:
  platform::FileSystem& files_;
  std::string path_;
  platform::FileHandle handle_ = platform::kNoFile;
  std::uint64_t size_ = 0;
};

std::string pointsAtNothing(const std::string& indexPath, std::uint64_t number, const std::string& headerPath) {
  return indexPath + ": entry " + std::to_string(number) + " points at no message header in " + headerPath;
}

}  // namespace

// The extension is joined to the base path just as kJamExtensions spells it, with no separator.
// file is not checked.
std::string jamFilePath(std::string_view basePath, std::size_t file) {
  return std::string(basePath) + std::string(kJamExtensions[file]);
}

bool readJamHeaders(platform::FileSystem& files, std::string_view basePath, const JamVisitor& visit,
                    const JamDamage& damaged, std::string* problem) {
  std::string indexPath = jamFilePath(basePath, kJamIndex);
  std::string headerPath = jamFilePath(basePath, kJamHeaders);
  std::uint64_t indexSize = 0;
  if (!fileSize(files, indexPath, &indexSize, problem)) {
    *problem = indexPath + ": " + *problem;
    return false;
  }
  HeaderFile headers(files, headerPath);
  if (!headers.open(problem)) return false;
  Bytes held;  // an index entry cut by the end of a piece
  std::uint64_t number = 0;
  // The callback returns false both when visit stops and when the header file fails. This flag
  // carries the second case out, so that it is reported against the header file and not the index.
  bool headersRead = true;
  const bool read = readFileInPieces(
      files, indexPath,
      [&](const std::uint8_t* data, std::size_t size, std::uint64_t) {
        held.insert(held.end(), data, data + size);
        std::size_t at = 0;
        for (; held.size() - at >= JamIndexEntry::kSize; at += JamIndexEntry::kSize) {
          // Counted before any entry is skipped, so a damage report gives the position in the
          // index, starting at 1: after two deleted entries, the next is entry 3.
          ++number;
          const std::uint32_t offset = getU32(&held[at + 4]);
          if (offset == kDeletedEntry) continue;
          JamEntry entry;
          if (!headers.entryAt(offset, &entry, &headersRead)) {
            if (!headersRead) return false;
            damaged(pointsAtNothing(indexPath, number, headerPath));
            continue;
          }
          if (!visit(entry)) return false;
        }
        // Drops the entries dealt with and keeps the start of a cut one for the next piece.
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
      },
      problem);
  if (!read) {
    *problem = indexPath + ": " + *problem;
    return false;
  }
  if (!headersRead) {
    *problem = headerPath + ": cannot be read";
    return false;
  }
  return true;
}

bool readNewestJamHeader(platform::FileSystem& files, std::string_view basePath, JamEntry* entry,
                         bool* found, std::string* problem) {
  *found = false;
  std::string indexPath = jamFilePath(basePath, kJamIndex);
  HeaderFile headers(files, jamFilePath(basePath, kJamHeaders));
  if (!headers.open(problem)) return false;
  std::uint64_t size = 0;
  if (!fileSize(files, indexPath, &size, problem)) {
    *problem = indexPath + ": " + *problem;
    return false;
  }
  // The last entries, newest first, up to a piece of the index: the newest
  // message is at its end (a base whose last piece names none has no newest
  // message to show).
  const std::uint64_t end = size / JamIndexEntry::kSize * JamIndexEntry::kSize;
  // Rounded down to whole entries, like end, so that start also falls between two entries. If an
  // entry were 8 bytes and the index 20, end would be 16 and the 4 odd bytes would be ignored.
  const std::uint64_t piece = kReadPiece / JamIndexEntry::kSize * JamIndexEntry::kSize;
  // The min keeps an index shorter than a piece from wrapping below zero; start is then 0.
  const std::uint64_t start = end - std::min(end, piece);
  Bytes index;
  if (!readFileWindow(files, indexPath, start, static_cast<std::size_t>(end - start), &index, nullptr,
                      problem)) {
    *problem = indexPath + ": " + *problem;
    return false;
  }
  // at marks the end of the entry being looked at, not its start, so the loop can stop at 0
  // without the unsigned value wrapping. An entry that points at no header is passed over without
  // a report here, and the search goes on to the one before it.
  for (std::size_t at = index.size() / JamIndexEntry::kSize * JamIndexEntry::kSize; at > 0;
       at -= JamIndexEntry::kSize) {
    const std::uint32_t offset = getU32(&index[at - JamIndexEntry::kSize + 4]);
    if (offset == kDeletedEntry) continue;
    bool read = true;
    if (headers.entryAt(offset, entry, &read)) {
      *found = true;
      return true;
    }
    if (!read) {
      *problem = "a message header cannot be read";
      return false;
    }
  }
  return true;
}

bool readJamText(platform::FileSystem& files, std::string_view basePath, const JamEntry& entry,
                 std::string* text, std::string* problem) {
  std::string path = jamFilePath(basePath, kJamText);
  platform::FileHandle handle;
  if (files.openFile(path, platform::OpenMode::Read, &handle) != platform::OpenStatus::Opened) {
    *problem = path + ": cannot be opened";
    return false;
  }
  FileCloser closer(files, handle);
  // A notice's text is short; a length past what morva reads at once is
  // damage, and only its start is shown.
  Bytes bytes(std::min<std::size_t>(entry.txtLen, kWholeReadLimit));
  std::size_t got = 0;
  // Asking for more than the file holds shows up as a short read, which fails rather than giving
  // part of a text. Unlike the Hudson text, the length alone marks the end and no NUL is looked
  // for.
  if (!readAt(files, handle, entry.txtOffset, bytes, &got) || got != bytes.size()) {
    *problem = path + ": the text of message " + std::to_string(entry.notice.number) + " runs past its end";
    return false;
  }
  text->assign(bytes.begin(), bytes.end());
  return true;
}

// Counts years from 1 March, so that a leap day is the last day of its year and needs no special
// case. 719468 is the number of days from 1 March of year 0 to 1 January 1970, and 146097 the days
// in 400 years. For 951782400: day 11016 becomes 730484, era 4, dayOfEra 146096, yearOfEra 399,
// dayOfYear 365, monthIndex 11, which gives "2000-02-29 00:00".
std::string jamDateText(std::uint32_t seconds) {
  // Days since 1970 to the civil date (proleptic Gregorian).
  std::int64_t days = seconds / 86400 + 719468;
  std::int64_t era = days / 146097;
  std::int64_t dayOfEra = days - era * 146097;
  // The corrections take out the leap days passed so far, so that the division by 365 does not
  // reach the next year too early.
  std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  // Months from March run in a 153-day pattern of five, so (153 * monthIndex + 2) / 5 is the
  // number of days before the month: 337 for monthIndex 11, and 365 - 337 + 1 is the 29th.
  unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  unsigned month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  // January and February belong to the March-based year before, so they get one more.
  unsigned year = static_cast<unsigned>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  unsigned minutes = seconds % 86400 / 60;
  return std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day) + " " +
         twoDigits(minutes / 60) + ":" + twoDigits(minutes % 60);
}

}  // namespace veskoran::morva
