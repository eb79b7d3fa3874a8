/*
 * Reads the account file as a stream, creates an empty one, and changes one under its lock.
 * readLedger passes the accounts to callbacks and takes no lock. A change goes through a
 * LockedLedger: open first, then findRecord, then setBalance on the record found or appendAccount.
 * The object keeps two sets of bytes: header_ and record_ are what gets written, while
 * originalHeader_, originalRecord_ and originalSize_ are what was read. putBack restores the file
 * from the second set, after a failed write or when the caller withdraws a change.
 */
#include "bank/ledger_file.h"

#include <algorithm>
#include <cstring>

#include "draft/ledger.h"
#include "screen/screen_forms.h"
#include "text/bytes.h"

namespace veskoran::morva {

using platform::OpenStatus;

namespace {

// The length byte comes from the file, so it is cut to the name field before it is used as a
// length. A record whose length byte was too large still yields a name, but its checkHolds is
// false even if the check byte matches.
LedgerAccount decodeAccount(const std::uint8_t* record) {
  std::size_t length = std::min<std::size_t>(record[0], kLongestAccountName);
  LedgerAccount account;
  account.name = CountedString(std::string_view(reinterpret_cast<const char*>(record + 1), length));
  account.balance = getU32(record + LedgerRecord::kBalance);
  account.checkHolds =
      record[0] <= kLongestAccountName && record[LedgerRecord::kCheckByte] == recordCheckByte(record);
  return account;
}

}  // namespace

LedgerRead readLedger(platform::FileSystem& files, std::string_view path,
                      const std::function<void(const LedgerCount&)>& header,
                      const std::function<void(const LedgerAccount&)>& account, LedgerCount* count,
                      std::string* problem) {
  *count = LedgerCount{};
  Bytes held;  // the header, then a record cut by the end of a piece
  bool headerRead = false;
  const bool read = readFileInPieces(
      files, path,
      [&](const std::uint8_t* data, std::size_t size, std::uint64_t) {
        // Each piece is joined to what the last one left over, so a record split between two
        // pieces is decoded from contiguous bytes.
        held.insert(held.end(), data, data + size);
        std::size_t at = 0;
        if (!headerRead) {
          if (held.size() < LedgerHeader::kSize) return true;
          count->formatWord = getU16(&held[LedgerHeader::kFormatWord]);
          count->total = getU32(&held[LedgerHeader::kTotal]);
          header(*count);
          headerRead = true;
          // Records start right after the header in this piece only. In later pieces the header
          // has already been erased from `held`, so `at` starts at 0.
          at = LedgerHeader::kSize;
        }
        for (; held.size() - at >= LedgerRecord::kSize; at += LedgerRecord::kSize) {
          account(decodeAccount(&held[at]));
          ++count->accounts;
        }
        // What stays is less than one record. This bounds `held` by a piece and a fragment, and at
        // the end of the file the fragment's size is the trailing byte count.
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
      },
      problem);
  // The callbacks may have run before the failure, so a caller that gets Failed can already have
  // seen the header and some accounts.
  if (!read) return LedgerRead::Failed;
  if (!headerRead) return LedgerRead::Short;
  count->trailingBytes = held.size();
  return LedgerRead::Read;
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

LockedLedger::~LockedLedger() {
  if (handle_ == platform::kNoFile) return;
  // Opening can succeed and locking fail, so the lock has its own flag. The unlock needs the
  // handle and so comes before the close.
  if (locked_) unlockLedger(files_, handle_);
  files_.closeFile(handle_);
}

bool LockedLedger::open(std::string_view path, std::string* problem) {
  OpenStatus status = files_.openFile(path, platform::OpenMode::ReadWrite, &handle_);
  if (status != OpenStatus::Opened) {
    // Marks that there is nothing to close, which is what the destructor tests.
    handle_ = platform::kNoFile;
    *problem = status == OpenStatus::NotFound       ? "no such file"
               : status == OpenStatus::AccessDenied ? "cannot be opened for writing"
                                                    : "not a regular file";
    return false;
  }
  // The lock is taken before the size and header are read; otherwise a clearing run could change
  // the total between the reading and the locking, and its credit would be overwritten.
  if (!lockLedger(files_, handle_)) {
    *problem = "cannot be locked";
    return false;
  }
  // Set at once, so that each refusal below can simply return and leave the unlocking to the
  // destructor.
  locked_ = true;
  header_.assign(LedgerHeader::kSize, 0);
  std::size_t got = 0;
  if (!files_.seekFile(handle_, 0, platform::SeekFrom::End, &originalSize_) ||
      !files_.readAt(handle_, 0, header_.data(), header_.size(), &got)) {
    *problem = "cannot be read";
    return false;
  }
  // The size test also keeps the unsigned subtractions here and in findRecord from wrapping.
  if (originalSize_ < LedgerHeader::kSize || got < LedgerHeader::kSize) {
    *problem = "is shorter than its " + std::to_string(LedgerHeader::kSize) + "-byte header";
    return false;
  }
  std::uint16_t format = getU16(&header_[LedgerHeader::kFormatWord]);
  if (format != LedgerHeader::kFormat) {
    *problem = "has the format word " + hex16(format) + ", not " + hex16(LedgerHeader::kFormat);
    return false;
  }
  // A header, two whole records and 3 more bytes give 3 here, and the file is refused. A remainder
  // of 0 makes originalSize_ a record boundary, the place where appendAccount writes.
  std::uint64_t piece = (originalSize_ - LedgerHeader::kSize) % LedgerRecord::kSize;
  if (piece != 0) {
    *problem = "ends in a piece of " + std::to_string(piece) + " bytes that is no whole record";
    return false;
  }
  originalHeader_ = header_;
  return true;
}

std::uint64_t LockedLedger::recordOffset(std::size_t record) {
  // The index is widened first, so that the product is computed in 64 bits even where std::size_t
  // has 32.
  return LedgerHeader::kSize + std::uint64_t{record} * LedgerRecord::kSize;
}

// Scans from the first record and keeps a copy of the match, the record that balance and
// setBalance then work on. A search without a match leaves the record found earlier in place.
std::size_t LockedLedger::findRecord(const CountedString& name) {
  // Whole records at a time, as many as a piece holds.
  constexpr std::size_t kRecordsRead = kReadPiece / LedgerRecord::kSize;
  const std::uint64_t count = (originalSize_ - LedgerHeader::kSize) / LedgerRecord::kSize;
  Bytes records(kRecordsRead * LedgerRecord::kSize);
  for (std::uint64_t first = 0; first < count; first += kRecordsRead) {
    // The last round asks only for what is left: with 3 records to go it reads 3, so a short read
    // can be told from the end of the file.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kRecordsRead, count - first));
    std::size_t got = 0;
    if (!files_.readAt(handle_, recordOffset(static_cast<std::size_t>(first)), records.data(),
                       wanted * LedgerRecord::kSize, &got) ||
        got != wanted * LedgerRecord::kSize) {
      // kNoRecord alone would look like an account that does not exist, and the caller might
      // append a second one. The flag makes appendAccount and setBalance refuse from here on.
      unreadable_ = true;
      return kNoRecord;
    }
    for (std::size_t k = 0; k < wanted; ++k) {
      const std::uint8_t* record = &records[k * LedgerRecord::kSize];
      if (!recordNameMatches(record, name)) continue;
      found_ = static_cast<std::size_t>(first + k);
      originalRecord_.assign(record, record + LedgerRecord::kSize);
      record_ = originalRecord_;
      return found_;
    }
  }
  return kNoRecord;
}

// Taken from the header in memory, so it gives the new total after a change and the old one after
// putBack.
std::uint32_t LockedLedger::total() const { return getU32(&header_[LedgerHeader::kTotal]); }

std::uint32_t LockedLedger::balance(std::size_t record) const {
  if (record != found_) return 0;
  return getU32(&record_[LedgerRecord::kBalance]);
}

bool LockedLedger::appendAccount(const CountedString& name, std::uint32_t balance, std::uint32_t newTotal) {
  if (unreadable_) return false;
  Bytes fields(LedgerRecord::kSize, 0);
  // A longer name is cut, and the length byte counts the cut name, so the record stays consistent
  // in itself.
  std::size_t length = std::min<std::size_t>(name.length(), kLongestAccountName);
  fields[LedgerRecord::kName] = static_cast<std::uint8_t>(length);
  std::memcpy(fields.data() + LedgerRecord::kName + 1, name.data(), length);
  putU32(&fields[LedgerRecord::kBalance], balance);
  // Computed after the name and the balance are in place, since it is derived from the record's
  // bytes.
  fields[LedgerRecord::kCheckByte] = recordCheckByte(fields.data());
  putU32(&header_[LedgerHeader::kTotal], newTotal);
  if (writeChange(originalSize_, fields)) return true;
  putBack();
  return false;
}

bool LockedLedger::setBalance(std::size_t record, std::uint32_t newBalance, std::uint32_t newTotal) {
  if (unreadable_ || record != found_) return false;
  putU32(&record_[LedgerRecord::kBalance], newBalance);
  record_[LedgerRecord::kCheckByte] = recordCheckByte(record_.data());
  putU32(&header_[LedgerHeader::kTotal], newTotal);
  // Set before the write, because a write that fails may have changed part of the record already,
  // and putBack restores the record only when this is set.
  changedRecord_ = true;
  if (writeChange(recordOffset(record), record_)) return true;
  putBack();
  return false;
}

// Stops at the first failure, so the header does not get a new total when the record could not be
// written. One flush at the end covers both.
bool LockedLedger::writeChange(std::uint64_t offset, const Bytes& record) {
  return writeAt(files_, handle_, offset, record.data(), record.size()) &&
         writeAt(files_, handle_, 0, header_.data(), header_.size()) && files_.syncFile(handle_);
}

// Works after a failed write as well as after a change that succeeded, since the original bytes
// are kept in both cases.
bool LockedLedger::putBack() {
  header_ = originalHeader_;
  bool back = writeAt(files_, handle_, 0, header_.data(), header_.size());
  if (changedRecord_) {
    record_ = originalRecord_;
    // `back` stands last so that the record is written even when restoring the header failed.
    back = writeAt(files_, handle_, recordOffset(found_), record_.data(), record_.size()) && back;
    changedRecord_ = false;
  }
  // Cutting to the original size removes an appended record; after setBalance the size is already
  // right. The cut is tried even if a write failed, but the flush, and so a true result, needs
  // every step before it to have succeeded.
  return files_.truncateAt(handle_, originalSize_) && back && files_.syncFile(handle_);
}

}  // namespace veskoran::morva
