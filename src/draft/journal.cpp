#include "draft/journal.h"

#include <cstring>
#include <vector>

#include "text/byte_stream.h"
#include "text/bytes.h"

namespace veskoran {

const char kJournalName[] = "VESKORAN.JNL";

namespace {

using platform::FileHandle;
using platform::FileSystem;
using platform::SeekFrom;

enum FrameType : std::uint8_t { kEntryFrame = 1, kNoticeBegunFrame = 2 };
constexpr std::size_t kFrameHead = 8;  // length, CRC
// No frame comes near this; a longer length is a torn or foreign file.
constexpr std::uint32_t kLongestFrame = 1 << 20;

// A frame's payload: its type, then fields; a text goes with a 32-bit length.
class FrameWriter : public ByteAppender {
 public:
  explicit FrameWriter(std::uint8_t type) : ByteAppender(2048) { u8(type); }
  void text(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    raw(value);
  }
  void key(const DupEntry& entry) {
    const auto encoded = entry.encode();
    raw(encoded.data(), encoded.size());
  }
  // The frame: length, CRC, payload.
  std::vector<std::uint8_t> frame() const {
    const std::vector<std::uint8_t>& payload = bytes();
    std::vector<std::uint8_t> out(kFrameHead + payload.size());
    putU32(out.data(), static_cast<std::uint32_t>(payload.size()));
    putU32(out.data() + 4, crc32(payload.data(), payload.size()));
    if (!payload.empty()) std::memcpy(out.data() + kFrameHead, payload.data(), payload.size());
    return out;
  }
};

// Reads a payload's fields back; one that runs past its end spoils the frame.
class FrameReader : public ByteCursor {
 public:
  using ByteCursor::ByteCursor;
  bool ok() const { return whole(); }
  std::string text() { return ByteCursor::text(u32()); }
  DupEntry key() {
    std::uint8_t b[DupEntry::kSize] = {};
    raw(b, sizeof b);
    return DupEntry{{getU16(b), getU16(b + 2)}, getU16(b + 4), getU16(b + 6)};
  }
};

void putEntry(FrameWriter& out, const JournalEntry& entry) {
  out.u8(static_cast<std::uint8_t>(entry.op));
  out.text(entry.messagePath);
  out.text(entry.messageHead);
  out.u8(entry.hasSettledKey);
  out.key(entry.settledKey);
  out.u8(entry.hasTransitKey);
  out.key(entry.transitKey);
  out.u8(entry.hasCredit);
  out.u64(entry.credit.recordOffset);
  out.raw(entry.credit.recordBefore.data(), entry.credit.recordBefore.size());
  out.raw(entry.credit.recordAfter.data(), entry.credit.recordAfter.size());
  out.u32(entry.credit.totalBefore);
  out.u32(entry.credit.totalAfter);
  out.text(entry.logEntry);
  out.u8(entry.hasNotice);
  out.text(entry.notice.toName.bytes());
  out.text(entry.notice.fromName.bytes());
  out.text(entry.notice.subject.bytes());
  out.text(entry.notice.body);
}

void getEntry(FrameReader& in, JournalEntry* entry) {
  entry->op = static_cast<JournalOp>(in.u8());
  entry->messagePath = in.text();
  entry->messageHead = in.text();
  entry->hasSettledKey = in.u8() != 0;
  entry->settledKey = in.key();
  entry->hasTransitKey = in.u8() != 0;
  entry->transitKey = in.key();
  entry->hasCredit = in.u8() != 0;
  entry->credit.recordOffset = in.u64();
  in.raw(entry->credit.recordBefore.data(), entry->credit.recordBefore.size());
  in.raw(entry->credit.recordAfter.data(), entry->credit.recordAfter.size());
  entry->credit.totalBefore = in.u32();
  entry->credit.totalAfter = in.u32();
  entry->logEntry = in.text();
  entry->hasNotice = in.u8() != 0;
  entry->notice.toName = CountedString(in.text());
  entry->notice.fromName = CountedString(in.text());
  entry->notice.subject = CountedString(in.text());
  entry->notice.body = in.text();
}

void putBase(FrameWriter& out, const BaseSnapshot& base) {
  out.u8(base.fileCount);
  for (std::size_t i = 0; i < BaseSnapshot::kMaxFiles; ++i) {
    out.u64(base.sizesBefore[i]);
    out.u64(base.sizesAfter[i]);
  }
  out.u8(base.startFile);
  out.text(std::string_view(reinterpret_cast<const char*>(base.startBytes.data()),
                            base.startBytes.size()));
}

void getBase(FrameReader& in, BaseSnapshot* base) {
  base->fileCount = in.u8();
  for (std::size_t i = 0; i < BaseSnapshot::kMaxFiles; ++i) {
    base->sizesBefore[i] = in.u64();
    base->sizesAfter[i] = in.u64();
  }
  base->startFile = in.u8();
  std::string start = in.text();
  base->startBytes.assign(start.begin(), start.end());
  if (base->fileCount > BaseSnapshot::kMaxFiles || base->startFile >= base->fileCount) {
    base->fileCount = 0;
  }
}

bool appendFrame(FileSystem& files, FileHandle handle, const FrameWriter& frame) {
  const std::vector<std::uint8_t> bytes = frame.frame();
  return files.seekFile(handle, 0, SeekFrom::End, nullptr) &&
         files.writeFile(handle, bytes.data(), bytes.size()) && files.syncFile(handle);
}

}  // namespace

bool flushJournal(FileSystem& files, FileHandle handle) { return files.syncFile(handle); }

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

JournalRead readJournal(FileSystem& files, FileHandle handle, JournalState* state) {
  *state = JournalState{};
  // Read from the start until a short read: an empty journal, the usual
  // case, costs one call.
  std::vector<std::uint8_t> bytes;
  std::size_t got = 0;
  constexpr std::size_t kPiece = 64 * 1024;
  for (;;) {
    bytes.resize(got + kPiece);
    std::size_t part = 0;
    if (!files.readAt(handle, got, bytes.data() + got, kPiece, &part)) return JournalRead::Failed;
    got += part;
    if (part < kPiece || got >= 4 * kLongestFrame) break;
  }

  std::size_t at = 0;
  while (got - at >= kFrameHead) {
    const std::uint32_t length = getU32(bytes.data() + at);
    const std::uint32_t crc = getU32(bytes.data() + at + 4);
    if (length == 0 || length > kLongestFrame || length > got - at - kFrameHead) break;
    const std::uint8_t* payload = bytes.data() + at + kFrameHead;
    if (crc32(payload, length) != crc) break;
    FrameReader in(payload + 1, length - 1);
    if (payload[0] == kEntryFrame && !state->open) {
      getEntry(in, &state->entry);
      if (!in.ok()) break;
      state->open = true;
    } else if (payload[0] == kNoticeBegunFrame && state->open) {
      getBase(in, &state->noticeBase);
      if (!in.ok()) break;
      state->noticeBegun = true;
    } else {
      break;
    }
    at += kFrameHead + length;
  }
  return JournalRead::Read;
}

bool writeJournalEntry(FileSystem& files, FileHandle handle, const JournalEntry& entry) {
  FrameWriter frame(kEntryFrame);
  putEntry(frame, entry);
  // An entry starts the journal afresh; one flush covers the cut and the write.
  const std::vector<std::uint8_t> bytes = frame.frame();
  return files.truncateAt(handle, 0) && files.writeAt(handle, 0, bytes.data(), bytes.size()) &&
         files.syncFile(handle);
}

bool writeNoticeBegun(FileSystem& files, FileHandle handle, const BaseSnapshot& base) {
  FrameWriter frame(kNoticeBegunFrame);
  putBase(frame, base);
  return appendFrame(files, handle, frame);
}

bool clearJournal(FileSystem& files, FileHandle handle) {
  // Not flushed here: every step before it is on the disk and safe to
  // repeat. The next entry's flush covers the cut, and so does the one at the
  // end of the run (flushJournal).
  return files.truncateAt(handle, 0);
}

}  // namespace veskoran
