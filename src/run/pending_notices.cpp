/*
 * Keeps notices that are still unfiled in one file of the bank directory, each record a length, a
 * CRC and a payload, until a later call names them as filed. updatePendingNotices reads the whole
 * file, changes the list in memory and has replacePending put the new list in its place. A 64-bit
 * identity ties the copies of one notice together: pendingEntry stores it in a journal entry, and
 * keptNoticeOf gets it back from there, so the two must agree on its form.
 */
#include "run/pending_notices.h"

#include <algorithm>

#include "platform/failure_note.h"
#include "platform/scratch_file.h"
#include "run/history.h"
#include "text/byte_stream.h"
#include "text/bytes.h"

namespace veskoran {

const char kPendingNoticesName[] = "VESKORAN.NTC";

namespace {

constexpr char kScratchName[] = "VESKORAN.NT$";
// Both the length and the CRC cover the payload alone, so the next record starts at this head's
// six bytes plus the length.
constexpr std::size_t kRecordHead = 2 + 4;  // length, CRC

std::uint32_t crcOf(std::string_view bytes) {
  return crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The length has one byte, so a longer text is cut to its first 255 bytes. The count written is
// that of the cut text, which keeps the fields after it in step for the reader.
void putText(ByteAppender& out, std::string_view text) {
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  out.u8(static_cast<std::uint8_t>(length));
  out.raw(text.substr(0, length));
}

// The payload is built apart because its length and CRC stand before it. Names of 3 and 4 bytes, a
// subject of 5 and a body of 20 give 8 + 4 + 5 + 6 + 2 + 20 = 45 bytes, a record of 51.
// decodeRecords must read the fields in this same order.
void putRecord(ByteAppender& file, const KeptNotice& kept) {
  const Notice& notice = kept.notice;
  ByteAppender payload;
  payload.u64(kept.identity);
  putText(payload, notice.toName.bytes());
  putText(payload, notice.fromName.bytes());
  putText(payload, notice.subject.bytes());
  payload.u16(static_cast<std::uint16_t>(notice.body.size()));
  payload.raw(notice.body);
  const std::vector<std::uint8_t>& bytes = payload.bytes();
  file.u16(static_cast<std::uint16_t>(bytes.size()));
  file.u32(crc32(bytes.data(), bytes.size()));
  file.raw(bytes.data(), bytes.size());
}

// The records up to the first that does not hold (the file is replaced
// whole, so one that does not hold is damage, and what follows it is not
// read).
std::vector<KeptNotice> decodeRecords(const std::vector<std::uint8_t>& bytes) {
  std::vector<KeptNotice> notices;
  std::size_t at = 0;
  while (bytes.size() - at >= kRecordHead) {
    const std::size_t length = getU16(bytes.data() + at);
    // Checked before the CRC so that crc32 stays inside the buffer: with 46 bytes left, a length
    // of 40 holds and 41 ends the reading. It also keeps `at` from passing the end, where the
    // unsigned subtractions would wrap.
    if (length > bytes.size() - at - kRecordHead) break;
    const std::uint8_t* payload = bytes.data() + at + kRecordHead;
    if (crc32(payload, length) != getU32(bytes.data() + at + 2)) break;
    ByteCursor in(payload, length);
    KeptNotice kept;
    kept.identity = in.u64();
    Notice& notice = kept.notice;
    notice.toName = CountedString(in.text(in.u8()));
    notice.fromName = CountedString(in.text(in.u8()));
    notice.subject = CountedString(in.text(in.u8()));
    notice.body = in.text(in.u16());
    notices.push_back(kept);
    at += kRecordHead + length;
  }
  return notices;
}

std::string bankFile(const RunState& state, const char* name) {
  return std::string(state.settings.bankpath.bytes()) + name;
}

// Replaces the file by `notices` (none: the file goes).
bool replacePending(RunState& state, const std::vector<KeptNotice>& notices) {
  platform::FileSystem& files = state.files();
  const std::string path = pendingNoticesPath(state);
  const std::string directory(state.settings.bankpath.bytes());
  // updatePendingNotices comes here with an empty list only after taking out the last record, so a
  // file was there to delete.
  if (notices.empty()) {
    if (!files.deleteFile(path)) {
      noteFailure(state, FailedStep::Delete, path);
      return false;
    }
  } else {
    ByteAppender content;
    for (const KeptNotice& notice : notices) putRecord(content, notice);
    const std::string scratch = bankFile(state, kScratchName);
    // A copy a stopped run left under the scratch name is removed as this
    // one is made.
    platform::FileHandle file;
    FailedStep failed = FailedStep::Create;
    if (!createScratchAnew(files, scratch, ScratchName::AsWritten, &file, &failed)) {
      noteFailure(state, failed, scratch);
      return false;
    }
    bool written = files.writeFile(file, content.bytes().data(), content.bytes().size());
    if (!written) noteFailure(state, FailedStep::Write, scratch);
    // The flush must come before the rename, or a power loss could leave the name on a file whose
    // bytes never reached the disk. Up to the rename the old list stands untouched.
    if (written && !files.syncFile(file)) {
      noteFailure(state, FailedStep::Flush, scratch);
      written = false;
    }
    files.closeFile(file);
    if (written && !files.renameFile(scratch, path)) {
      noteFailure(state, FailedStep::Rename, path);
      written = false;
    }
    if (!written) {
      static_cast<void>(files.deleteScratchFile(scratch));
      return false;
    }
  }
  // The delete or rename is itself a change to the directory and needs its own flush. When this
  // fails the new list already stands under the name, so false does not mean that the old one is
  // still there.
  if (!files.syncDirectory(directory)) {
    noteFailure(state, FailedStep::Flush, directory);
    return false;
  }
  return true;
}

}  // namespace

std::string pendingNoticesPath(const RunState& state) { return bankFile(state, kPendingNoticesName); }

bool filesKeptNotice(const RunState& state, const JournalEntry& entry) {
  return entry.messagePath == pendingNoticesPath(state);
}

KeptNotice keptNoticeOf(const RunState& state, const JournalEntry& entry) {
  KeptNotice kept;
  kept.notice = entry.notice;
  if (filesKeptNotice(state, entry)) {
    if (entry.messageHead.size() == 8) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.messageHead.data());
      kept.identity = getU32(bytes) | (std::uint64_t{getU32(bytes + 4)} << 32);
    }
  } else {
    // The same path and message bytes give the same identity in a later run, by which a notice
    // already kept is recognised. CRCs of 0x12 for the path and 0x34 for the head make
    // 0x0000001200000034.
    kept.identity = (std::uint64_t{crcOf(entry.messagePath)} << 32) | crcOf(entry.messageHead);
  }
  return kept;
}

JournalEntry pendingEntry(const RunState& state, const KeptNotice& kept) {
  JournalEntry entry;
  entry.op = JournalOp::Pass;  // no message: nothing to delete or log
  // The path of the notices file stands where a message's path would, and is the mark
  // filesKeptNotice looks for.
  entry.messagePath = pendingNoticesPath(state);
  std::uint8_t identity[8];
  // Low half first, as keptNoticeOf reads it; it takes the identity only from a head of exactly
  // these eight bytes.
  putU32(identity, static_cast<std::uint32_t>(kept.identity));
  putU32(identity + 4, static_cast<std::uint32_t>(kept.identity >> 32));
  entry.messageHead.assign(reinterpret_cast<const char*>(identity), sizeof identity);
  entry.hasNotice = true;
  entry.notice = kept.notice;
  return entry;
}

// No file means no notices and is a success. After a failed read the list stays empty and the
// answer is false, so that updatePendingNotices never replaces the file with a part of it.
bool readPendingNotices(RunState& state, std::vector<KeptNotice>* notices) {
  platform::FileSystem& files = state.files();
  notices->clear();
  const std::string path = pendingNoticesPath(state);
  platform::FileHandle file;
  switch (files.openFile(path, platform::OpenMode::Read, &file)) {
    case platform::OpenStatus::Opened:
      break;
    case platform::OpenStatus::NotFound:
      return true;
    default:
      noteFailure(state, FailedStep::Open, path);
      return false;
  }
  std::vector<std::uint8_t> bytes;
  std::uint64_t offset = 0;
  bool read = true;
  for (;;) {
    std::uint8_t piece[4096];
    std::size_t got = 0;
    read = files.readAt(file, offset, piece, sizeof piece, &got);
    if (!read || got == 0) break;
    bytes.insert(bytes.end(), piece, piece + got);
    offset += got;
  }
  if (!read) noteFailure(state, FailedStep::Read, path);
  files.closeFile(file);
  if (read) *notices = decodeRecords(bytes);
  return read;
}

bool updatePendingNotices(RunState& state, const std::vector<KeptNotice>& unfiled,
                          const std::vector<KeptNotice>& filed) {
  if (unfiled.empty() && filed.empty()) return true;
  std::vector<KeptNotice> pending;
  if (!readPendingNotices(state, &pending)) return false;
  auto find = [&pending](const KeptNotice& notice) {
    return std::find_if(pending.begin(), pending.end(),
                        [&](const KeptNotice& other) { return other.identity == notice.identity; });
  };
  // These point into the caller's lists, not into `pending`, whose elements move as records are
  // erased and added.
  std::vector<const KeptNotice*> takenOut, kept;
  // Filed notices go out before unfiled ones come in, so one named in both lists ends up kept.
  for (const KeptNotice& notice : filed) {
    auto found = find(notice);
    if (found == pending.end()) continue;  // taken out before
    pending.erase(found);
    takenOut.push_back(&notice);
  }
  for (const KeptNotice& notice : unfiled) {
    if (find(notice) != pending.end()) continue;  // kept before
    pending.push_back(notice);
    kept.push_back(&notice);
  }
  if (takenOut.empty() && kept.empty()) return true;
  if (!replacePending(state, pending)) return false;
  // The history is written only once the file has been replaced and flushed; a failure above
  // records nothing.
  for (const KeptNotice* notice : kept) recordPendingNotice(state, PendingNoticeEvent::Kept, notice->notice);
  for (const KeptNotice* notice : takenOut) {
    recordPendingNotice(state, PendingNoticeEvent::Filed, notice->notice);
  }
  return true;
}

}  // namespace veskoran
