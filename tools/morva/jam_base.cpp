/*
 * Turns the files of a JAM base into entries and text that can be shown. readJamHeaders walks the
 * index, follows each entry's offset into the header file and fills a notice from the fixed fields
 * and the subfields behind them. It keeps the text's offset and length in the entry, and
 * readJamText later uses those to fetch one message's text without loading the others.
 */
#include "morva/jam_base.h"

#include <cstring>

#include "morva/file_io.h"
#include "msgbase/base_file_io.h"
#include "msgbase/jam_writer.h"
#include "text/bytes.h"

namespace veskoran::morva {
namespace {

// The index entry of a message that was deleted.
constexpr std::uint32_t kDeletedEntry = 0xFFFFFFFF;

// Keeps the last two decimal digits, with a leading zero: 7 gives "07".
std::string twoDigits(unsigned value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

// Fills the names and subject from the subfields that follow a header.
void readSubfields(const Bytes& headers, std::size_t from, std::size_t end, StoredNotice* notice) {
  while (from + JamSubfield::kHeaderSize <= end) {
    std::uint16_t id = getU16(&headers[from]);
    std::uint32_t length = getU32(&headers[from + 4]);
    from += JamSubfield::kHeaderSize;
    // Compared with the room left instead of adding to `from`, so a huge length cannot wrap. The
    // names read before a subfield that runs over are kept.
    if (length > end - from) return;
    std::string text(reinterpret_cast<const char*>(&headers[from]), length);
    // A subfield that occurs twice leaves the last one's text; other ids are stepped over.
    if (id == JamSubfield::kSenderName) notice->fromName = text;
    if (id == JamSubfield::kReceiverName) notice->toName = text;
    if (id == JamSubfield::kSubject) notice->subject = text;
    from += length;
  }
}

}  // namespace

std::string jamFilePath(std::string_view basePath, std::size_t file) {
  return std::string(basePath) + std::string(kJamExtensions[file]);
}

bool readJamHeaders(platform::FileSystem& files, std::string_view basePath, std::vector<JamEntry>* entries,
                    std::vector<std::string>* damaged, std::string* problem) {
  Bytes index;
  Bytes headers;
  std::string indexPath = jamFilePath(basePath, kJamIndex);
  std::string headerPath = jamFilePath(basePath, kJamHeaders);
  if (!readWholeFile(files, indexPath, &index, problem)) {
    *problem = indexPath + ": " + *problem;
    return false;
  }
  if (!readWholeFile(files, headerPath, &headers, problem)) {
    *problem = headerPath + ": " + *problem;
    return false;
  }
  // Cleared only once both files are read, so a failed call leaves the caller's entries alone.
  // `*damaged` is not cleared: reports are added to what it holds.
  entries->clear();
  // A partial entry at the end of the index is ignored without a report.
  for (std::size_t at = 0; at + JamIndexEntry::kSize <= index.size(); at += JamIndexEntry::kSize) {
    std::uint32_t offset = getU32(&index[at + 4]);
    if (offset == kDeletedEntry) continue;
    // An offset inside the fixed header at the file's start cannot be a message. The range test
    // must come before the memcmp, which reads the bytes at that offset.
    if (offset < JamFixedHeader::kSize || std::size_t{offset} + JamMessageHeader::kSize > headers.size() ||
        std::memcmp(&headers[offset], kJamSignature.data(), kJamSignature.size()) != 0) {
      damaged->push_back(indexPath + ": entry " + std::to_string(at / JamIndexEntry::kSize + 1) +
                         " points at no message header in " + headerPath);
      continue;
    }
    const std::uint8_t* header = &headers[offset];
    JamEntry entry;
    entry.notice.number = getU32(header + JamMessageHeader::kMessageNumber);
    entry.notice.date = jamDateText(getU32(header + JamMessageHeader::kDateWritten));
    entry.txtOffset = getU32(header + JamMessageHeader::kTxtOffset);
    entry.txtLen = getU32(header + JamMessageHeader::kTxtLen);
    std::size_t subfields = offset + JamMessageHeader::kSize;
    std::size_t subfieldEnd = subfields + getU32(header + JamMessageHeader::kSubfieldLen);
    // Clamped to the file's end, so a subfield length larger than the file does not lead the walk
    // beyond the bytes read.
    readSubfields(headers, subfields, std::min(subfieldEnd, headers.size()), &entry.notice);
    entries->push_back(entry);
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
  Bytes bytes(entry.txtLen);
  std::size_t got = 0;
  // A short read is a failure too, so a message's text is handed back complete or not at all.
  if (!readAt(files, handle, entry.txtOffset, bytes, &got) || got != bytes.size()) {
    *problem = path + ": the text of message " + std::to_string(entry.notice.number) + " runs past its end";
    return false;
  }
  text->assign(bytes.begin(), bytes.end());
  return true;
}

std::string jamDateText(std::uint32_t seconds) {
  // Days since 1970 to the civil date (proleptic Gregorian).
  std::int64_t days = seconds / 86400 + 719468;
  // Days are counted from 1 March of year 0, so that a leap day comes last in its year. An era is
  // 400 years, or 146097 days, after which the calendar repeats.
  std::int64_t era = days / 146097;
  std::int64_t dayOfEra = days - era * 146097;
  // Takes the leap days out before dividing by 365. For 2000-02-29 the era is 4 and the day of the
  // era 146096, which gives (146096 - 100 + 4 - 1) / 365 = 399.
  std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months run from March as 0. Day 365 of that year gives month index 11, day 29 and month 2; as
  // January and February belong to the next civil year, 399 + 1600 + 1 makes 2000.
  std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  unsigned month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  unsigned year = static_cast<unsigned>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  // The seconds within the minute are dropped, not rounded.
  unsigned minutes = seconds % 86400 / 60;
  return std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day) + " " +
         twoDigits(minutes / 60) + ":" + twoDigits(minutes % 60);
}

}  // namespace veskoran::morva
