#include "draft/journal.h"

#include <array>
#include <cstring>
#include <vector>

#include "netmail/central_log.h"
#include "text/byte_stream.h"
#include "text/bytes.h"

namespace veskoran {

const char kJournalName[] = "VESKORAN.JNL";

namespace {

using platform::FileHandle;
using platform::FileSystem;

// Types 1 and 2 are the one-settlement journal of earlier builds, still
// read so that a settlement they left unfinished is completed.
enum FrameType : std::uint8_t {
  kEarlierEntryFrame = 1,
  kEarlierNoticeFrame = 2,
  kEntryFrame = 3,
  kNoticePlacedFrame = 4,
  kCreditDecidedFrame = 5,
};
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

void putCredit(FrameWriter& out, const CreditPlan& credit) {
  out.u64(credit.recordOffset);
  out.raw(credit.recordBefore.data(), credit.recordBefore.size());
  out.raw(credit.recordAfter.data(), credit.recordAfter.size());
  out.u32(credit.totalBefore);
  out.u32(credit.totalAfter);
}

void getCredit(FrameReader& in, CreditPlan* credit) {
  credit->recordOffset = in.u64();
  in.raw(credit->recordBefore.data(), credit->recordBefore.size());
  in.raw(credit->recordAfter.data(), credit->recordAfter.size());
  credit->totalBefore = in.u32();
  credit->totalAfter = in.u32();
}

std::string_view asText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> asBytes(const std::string& text) {
  return {text.begin(), text.end()};
}

void putPlacement(FrameWriter& out, const NoticeWrite& placement) {
  out.u8(placement.fileCount);
  for (std::uint64_t size : placement.sizesBefore) out.u64(size);
  out.u8(placement.startFile);
  out.text(asText(placement.startBytes));
  out.u32(static_cast<std::uint32_t>(placement.regions.size()));
  for (const RegionWrite& region : placement.regions) {
    out.u8(region.file);
    out.u64(region.offset);
    out.text(asText(region.bytes));
  }
}

void getPlacement(FrameReader& in, NoticeWrite* placement) {
  placement->fileCount = in.u8();
  for (std::uint64_t& size : placement->sizesBefore) size = in.u64();
  placement->startFile = in.u8();
  placement->startBytes = asBytes(in.text());
  const std::uint32_t count = in.u32();
  placement->regions.clear();
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    RegionWrite region;
    region.file = in.u8();
    region.offset = in.u64();
    region.bytes = asBytes(in.text());
    placement->regions.push_back(std::move(region));
  }
  bool sound = placement->fileCount <= NoticeWrite::kMaxFiles &&
               placement->startFile < placement->fileCount;
  for (const RegionWrite& region : placement->regions) sound = sound && region.file < placement->fileCount;
  if (!sound) placement->fileCount = 0;  // refused by the redo as another kind of base
}

void putEntry(FrameWriter& out, const JournalEntry& entry) {
  out.u8(static_cast<std::uint8_t>(entry.op));
  out.text(entry.messagePath);
  out.text(entry.messageHead);
  out.u8(entry.hasSettledKey);
  out.key(entry.settledKey);
  out.u8(entry.hasTransitKey);
  out.key(entry.transitKey);
  out.u8(entry.hasCredit);
  putCredit(out, entry.credit);
  out.text(entry.logEntry);
  out.u64(entry.logOffset);
  out.u8(entry.hasNotice);
  out.text(entry.notice.toName.bytes());
  out.text(entry.notice.fromName.bytes());
  out.text(entry.notice.subject.bytes());
  out.text(entry.notice.body);
  out.u8(entry.hasPlacement);
  if (entry.hasPlacement) putPlacement(out, entry.placement);
  out.u8(entry.noticeDeferred);
}

// The earlier journal's "notice begun": the base before the notice.
void getEarlierNoticeBegun(FrameReader& in, JournalEntry* entry) {
  NoticeWrite& base = entry->earlierBase;
  base.fileCount = in.u8();
  for (std::size_t i = 0; i < NoticeWrite::kMaxFiles; ++i) {
    base.sizesBefore[i] = in.u64();
    entry->earlierSizesAfter[i] = in.u64();
  }
  base.startFile = in.u8();
  base.startBytes = asBytes(in.text());
  if (base.fileCount > NoticeWrite::kMaxFiles || base.startFile >= base.fileCount) base.fileCount = 0;
  entry->earlierNoticeBegun = true;
}

// An entry; one of the earlier one-settlement journal (`earlier`) has the
// same fields up to the notice's text, without the log offset and the
// notice's writes.
void getEntry(FrameReader& in, JournalEntry* entry, bool earlier) {
  entry->op = static_cast<JournalOp>(in.u8());
  entry->messagePath = in.text();
  entry->messageHead = in.text();
  entry->hasSettledKey = in.u8() != 0;
  entry->settledKey = in.key();
  entry->hasTransitKey = in.u8() != 0;
  entry->transitKey = in.key();
  entry->hasCredit = in.u8() != 0;
  getCredit(in, &entry->credit);
  entry->logEntry = in.text();
  entry->logOffset = earlier ? kAtLogEnd : in.u64();  // an earlier entry's is not known
  entry->hasNotice = in.u8() != 0;
  entry->notice.toName = CountedString(in.text());
  entry->notice.fromName = CountedString(in.text());
  entry->notice.subject = CountedString(in.text());
  entry->notice.body = in.text();
  if (earlier) {
    entry->earlierBuild = true;
    entry->noticeDeferred = entry->hasNotice;
    return;
  }
  entry->hasPlacement = in.u8() != 0;
  if (entry->hasPlacement) getPlacement(in, &entry->placement);
  entry->noticeDeferred = in.u8() != 0;
}

bool appendFrame(FileSystem& files, FileHandle handle, std::uint64_t* end,
                 const FrameWriter& frame) {
  const std::vector<std::uint8_t> bytes = frame.frame();
  if (!files.writeAt(handle, *end, bytes.data(), bytes.size()) || !files.syncFile(handle)) {
    return false;
  }
  *end += bytes.size();
  return true;
}

}  // namespace

bool flushJournal(FileSystem& files, FileHandle handle) { return files.syncFile(handle); }

namespace {

// The CRC-32 table, one entry per byte value: an entry of a few kilobytes is
// checked a byte at a time instead of a bit at a time.
constexpr std::array<std::uint32_t, 256> crcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t value = 0; value < 256; ++value) {
    std::uint32_t crc = value;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    table[value] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = crcTable();

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF];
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
    if (payload[0] == kEarlierEntryFrame) {
      // The earlier journal held one entry, and only on its own.
      if (!state->entries.empty()) return JournalRead::Foreign;
      JournalEntry entry;
      getEntry(in, &entry, true);
      if (!in.ok()) break;
      state->entries.push_back(std::move(entry));
    } else if (payload[0] == kEarlierNoticeFrame) {
      if (state->entries.size() != 1 || !state->entries[0].earlierBuild) return JournalRead::Foreign;
      getEarlierNoticeBegun(in, &state->entries[0]);
      if (!in.ok()) break;
    } else if (payload[0] == kEntryFrame) {
      if (!state->entries.empty() && state->entries[0].earlierBuild) return JournalRead::Foreign;
      JournalEntry entry;
      getEntry(in, &entry, false);
      if (!in.ok()) break;
      state->entries.push_back(std::move(entry));
    } else if (payload[0] == kNoticePlacedFrame || payload[0] == kCreditDecidedFrame) {
      const std::uint32_t index = in.u32();
      if (index >= state->entries.size()) break;
      JournalEntry& entry = state->entries[index];
      if (payload[0] == kNoticePlacedFrame) {
        NoticeWrite placement;
        getPlacement(in, &placement);
        if (!in.ok()) break;
        entry.placement = std::move(placement);
        entry.hasPlacement = true;
      } else {
        CreditPlan credit;
        getCredit(in, &credit);
        if (!in.ok()) break;
        entry.credit = credit;
      }
    } else {
      return JournalRead::Foreign;
    }
    at += kFrameHead + length;
  }
  state->end = at;
  return JournalRead::Read;
}

std::vector<std::size_t> creditEntries(const JournalState& state) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    if (state.entries[i].op == JournalOp::Settle && state.entries[i].hasCredit) indices.push_back(i);
  }
  return indices;
}

bool appendJournalEntry(FileSystem& files, FileHandle handle, std::uint64_t* end,
                        const JournalEntry& entry) {
  FrameWriter frame(kEntryFrame);
  putEntry(frame, entry);
  return appendFrame(files, handle, end, frame);
}

bool appendNoticePlaced(FileSystem& files, FileHandle handle, std::uint64_t* end,
                        std::uint32_t index, const NoticeWrite& placement) {
  FrameWriter frame(kNoticePlacedFrame);
  frame.u32(index);
  putPlacement(frame, placement);
  return appendFrame(files, handle, end, frame);
}

bool appendCreditDecided(FileSystem& files, FileHandle handle, std::uint64_t* end,
                         std::uint32_t index, const CreditPlan& credit) {
  FrameWriter frame(kCreditDecidedFrame);
  frame.u32(index);
  putCredit(frame, credit);
  return appendFrame(files, handle, end, frame);
}

bool clearJournal(FileSystem& files, FileHandle handle) {
  // Not flushed here: everything the entries describe is on the disk and
  // safe to repeat. The next entry's flush covers the cut, and so does the
  // one at the end of the run (flushJournal).
  return files.truncateAt(handle, 0);
}

}  // namespace veskoran
