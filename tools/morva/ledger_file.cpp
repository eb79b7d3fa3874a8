/*
 * Reads, creates and changes an account file made of a fixed header, with a format word and a
 * total, and records of one size after it. decodeLedger is the lenient reader: it takes the bytes
 * as they are and reports damage in its result. LockedLedger is the strict one: open must succeed
 * first, and the handle, lock and in-memory image it sets up then serve the other methods. A
 * change edits the image, writes the record and the header through, and on failure puts back the
 * image saved at open.
 */
#include "morva/ledger_file.h"

#include <algorithm>
#include <cstring>

#include "draft/ledger.h"
#include "morva/screen_forms.h"
#include "text/bytes.h"

namespace veskoran::morva {

using platform::OpenStatus;

// Only input shorter than the header returns false, with contents untouched. An unexpected format
// word or trailing bytes are passed on for the caller to judge.
bool decodeLedger(const Bytes& bytes, LedgerContents* contents) {
  if (bytes.size() < LedgerHeader::kSize) return false;
  contents->formatWord = getU16(&bytes[LedgerHeader::kFormatWord]);
  contents->total = getU32(&bytes[LedgerHeader::kTotal]);
  contents->accounts.clear();
  std::size_t offset = LedgerHeader::kSize;
  for (; offset + LedgerRecord::kSize <= bytes.size(); offset += LedgerRecord::kSize) {
    const std::uint8_t* record = &bytes[offset];
    std::size_t length = std::min<std::size_t>(record[0], kLongestAccountName);
    LedgerAccount account;
    account.name = CountedString(std::string_view(reinterpret_cast<const char*>(record + 1), length));
    account.balance = getU32(record + LedgerRecord::kBalance);
    // The stored length is tested before clamping, so a record whose length byte is too big fails
    // even when its check byte agrees.
    account.checkHolds =
        record[0] <= kLongestAccountName && record[LedgerRecord::kCheckByte] == recordCheckByte(record);
    contents->accounts.push_back(account);
  }
  // offset now stands past the last whole record: a header, two records and 5 more bytes leave 5
  // here.
  contents->trailingBytes = bytes.size() - offset;
  return true;
}

bool createLedger(platform::FileSystem& files, const std::string& path, std::string* problem) {
  if (probePath(files, path) != PathKind::Missing) {
    *problem = "already exists; an account file is never written over";
    return false;
  }
  Bytes header(LedgerHeader::kSize, 0);
  putU16(&header[LedgerHeader::kFormatWord], LedgerHeader::kFormat);
  putU32(&header[LedgerHeader::kTotal], 0);
  return writeNewFile(files, path, header, problem);
}

// Unlocking needs the handle, so it comes before the close. Nothing is saved here, since a change
// writes itself out when it is made.
LockedLedger::~LockedLedger() {
  if (handle_ == platform::kNoFile) return;
  if (locked_) unlockLedger(files_, handle_);
  files_.closeFile(handle_);
}

// The lock comes before the read, so the image is taken under it. A failure after the file is
// opened leaves the handle to the destructor.
bool LockedLedger::open(std::string_view path, std::string* problem) {
  OpenStatus status = files_.openFile(path, platform::OpenMode::ReadWrite, &handle_);
  if (status != OpenStatus::Opened) {
    handle_ = platform::kNoFile;
    *problem = status == OpenStatus::NotFound       ? "no such file"
               : status == OpenStatus::AccessDenied ? "cannot be opened for writing"
                                                    : "not a regular file";
    return false;
  }
  if (!lockLedger(files_, handle_)) {
    *problem = "cannot be locked";
    return false;
  }
  locked_ = true;
  if (!files_.seekFile(handle_, 0, platform::SeekFrom::Start, nullptr) ||
      !readToEnd(files_, handle_, &bytes_)) {
    *problem = "cannot be read";
    return false;
  }
  if (bytes_.size() < LedgerHeader::kSize) {
    *problem = "is shorter than its " + std::to_string(LedgerHeader::kSize) + "-byte header";
    return false;
  }
  std::uint16_t format = getU16(&bytes_[LedgerHeader::kFormatWord]);
  if (format != LedgerHeader::kFormat) {
    *problem = "has the format word " + hex16(format) + ", not " + hex16(LedgerHeader::kFormat);
    return false;
  }
  std::size_t piece = (bytes_.size() - LedgerHeader::kSize) % LedgerRecord::kSize;
  if (piece != 0) {
    *problem = "ends in a piece of " + std::to_string(piece) + " bytes that is no whole record";
    return false;
  }
  original_ = bytes_;
  return true;
}

std::size_t LockedLedger::recordOffset(std::size_t record) {
  return LedgerHeader::kSize + record * LedgerRecord::kSize;
}

std::size_t LockedLedger::findRecord(const CountedString& name) const {
  std::size_t count = (bytes_.size() - LedgerHeader::kSize) / LedgerRecord::kSize;
  for (std::size_t record = 0; record < count; ++record) {
    if (recordNameMatches(&bytes_[recordOffset(record)], name)) return record;
  }
  return kNoRecord;
}

std::uint32_t LockedLedger::total() const { return getU32(&bytes_[LedgerHeader::kTotal]); }

std::uint32_t LockedLedger::balance(std::size_t record) const {
  return getU32(&bytes_[recordOffset(record) + LedgerRecord::kBalance]);
}

// A name is cut at kLongestAccountName. newTotal is stored as given, and a name already in the
// file is not looked for, so both are the caller's work.
bool LockedLedger::appendAccount(const CountedString& name, std::uint32_t balance, std::uint32_t newTotal) {
  std::size_t record = (bytes_.size() - LedgerHeader::kSize) / LedgerRecord::kSize;
  bytes_.resize(bytes_.size() + LedgerRecord::kSize, 0);
  // Taken after the resize, which may move the buffer.
  std::uint8_t* fields = recordAt(record);
  std::size_t length = std::min<std::size_t>(name.length(), kLongestAccountName);
  fields[LedgerRecord::kName] = static_cast<std::uint8_t>(length);
  std::memcpy(fields + LedgerRecord::kName + 1, name.data(), length);
  putU32(fields + LedgerRecord::kBalance, balance);
  fields[LedgerRecord::kCheckByte] = recordCheckByte(fields);
  putU32(&bytes_[LedgerHeader::kTotal], newTotal);
  if (writeChange(recordOffset(record))) return true;
  putBack();
  return false;
}

bool LockedLedger::setBalance(std::size_t record, std::uint32_t newBalance, std::uint32_t newTotal) {
  std::uint8_t* fields = recordAt(record);
  putU32(fields + LedgerRecord::kBalance, newBalance);
  fields[LedgerRecord::kCheckByte] = recordCheckByte(fields);
  putU32(&bytes_[LedgerHeader::kTotal], newTotal);
  if (writeChange(recordOffset(record))) return true;
  putBack();
  return false;
}

// The record goes out before the header and the first failure stops the rest, so a new total is
// never written ahead of its record.
bool LockedLedger::writeChange(std::size_t recordOffset) {
  return writeAt(files_, handle_, recordOffset, &bytes_[recordOffset], LedgerRecord::kSize) &&
         writeAt(files_, handle_, 0, bytes_.data(), LedgerHeader::kSize) && files_.syncFile(handle_);
}

// Writes the whole saved image, then truncates right after it, which takes off an appended record.
bool LockedLedger::putBack() {
  bytes_ = original_;
  return writeAt(files_, handle_, 0, bytes_.data(), bytes_.size()) && files_.truncateHere(handle_) &&
         files_.syncFile(handle_);
}

}  // namespace veskoran::morva
