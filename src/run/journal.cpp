#include "run/journal.h"

#include <algorithm>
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

void putU64(std::uint8_t* p, std::uint64_t value) {
  putU32(p, static_cast<std::uint32_t>(value));
  putU32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t getU64(const std::uint8_t* p) {
  return getU32(p) | (std::uint64_t{getU32(p + 4)} << 32);
}

// The CRC of a header's first 24 bytes and the payload.
std::uint32_t frameCrc(const std::uint8_t* head, const std::uint8_t* payload, std::size_t size);

// Types 1 and 2 are the one-settlement journal of earlier builds, still
// read so that a settlement they left unfinished is completed.
enum FrameType : std::uint8_t {
  kEarlierEntryFrame = 1,
  kEarlierNoticeFrame = 2,
  kEntryFrame = 3,
  kNoticePlacedFrame = 4,
  kCreditDecidedFrame = 5,
};
// The frame of earlier builds: length, CRC.
constexpr std::size_t kEarlierFrameHead = 8;
// This build's: mark, length, batch, sequence, entries, CRC.
constexpr std::uint8_t kFrameMark[4] = {0x56, 0x4A, 0x46, 0x31};  // "VJF1"
constexpr std::size_t kFrameHead = 28;
constexpr std::size_t kFrameCrcAt = 24;
// No frame comes near this; a longer length is a torn or foreign file.
constexpr std::uint32_t kLongestFrame = 1 << 20;
// What is read of a journal: a batch's frames are far shorter.
constexpr std::size_t kLongestJournal = 4 * kLongestFrame;
static_assert(kLongestJournal == kJournalReadLimit);

// A frame's payload: its type, then fields; a text goes with a 32-bit length.
class FrameWriter : public ByteAppender {
 public:
  explicit FrameWriter(std::uint8_t type) : ByteAppender(2048), type_(type) { u8(type); }
  std::uint8_t type() const { return type_; }
  void text(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    raw(value);
  }
  void key(const DupEntry& entry) {
    const auto encoded = entry.encode();
    raw(encoded.data(), encoded.size());
  }
  // The frame at `at`: its header, then the payload.
  std::vector<std::uint8_t> frame(const JournalPosition& at) const {
    const std::vector<std::uint8_t>& payload = bytes();
    const std::size_t head = at.earlierForm ? kEarlierFrameHead : kFrameHead;
    std::vector<std::uint8_t> out(head + payload.size());
    if (!payload.empty()) std::memcpy(out.data() + head, payload.data(), payload.size());
    const auto length = static_cast<std::uint32_t>(payload.size());
    if (at.earlierForm) {
      putU32(out.data(), length);
      putU32(out.data() + 4, crc32(payload.data(), payload.size()));
      return out;
    }
    std::memcpy(out.data(), kFrameMark, sizeof kFrameMark);
    putU32(out.data() + 4, length);
    putU64(out.data() + 8, at.batch);
    putU32(out.data() + 16, at.frames);
    putU32(out.data() + 20, at.entries + (type_ == 3 ? 1 : 0));
    putU32(out.data() + kFrameCrcAt, frameCrc(out.data(), payload.data(), payload.size()));
    return out;
  }
 private:
  std::uint8_t type_;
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

// The head: the mark "VJH1", the number below which a frame is stale, and
// the CRC-32 of its first 28 bytes.
constexpr std::uint8_t kHeadMark[4] = {0x56, 0x4A, 0x48, 0x31};  // "VJH1"
constexpr std::size_t kHeadSize = 32;
constexpr std::size_t kHeadCrcAt = 28;
constexpr std::size_t kFramesAt = kJournalFramesAt;
constexpr std::uint64_t kRoom = kJournalRoom;

std::array<std::uint8_t, kHeadSize> headOf(std::uint64_t floor) {
  std::array<std::uint8_t, kHeadSize> head{};
  std::memcpy(head.data(), kHeadMark, sizeof kHeadMark);
  putU64(head.data() + 4, floor);
  putU32(head.data() + kHeadCrcAt, crc32(head.data(), kHeadCrcAt));
  return head;
}

// A flush of bytes up to `written`: of the data only inside the room this
// run has flushed whole, of the whole file past it (a new size, new room).
bool flushUpTo(FileSystem& files, FileHandle handle, JournalPosition* end, std::uint64_t written) {
  if (written <= end->room) return files.syncFileData(handle);
  if (!files.syncFile(handle)) return false;
  end->size = std::max(end->size, written);
  end->room = end->size;
  return true;
}

bool appendFrame(FileSystem& files, FileHandle handle, JournalPosition* end,
                 const FrameWriter& frame) {
  const std::vector<std::uint8_t> bytes = frame.frame(*end);
  const std::uint64_t written = end->offset + bytes.size();
  if (end->inRoom && written > end->room) {
    // Room not yet flushed in this run: zeros where the file is shorter, up
    // to the next step past the frame, and the head where it does not let
    // this batch's frames count; the frame's full flush then commits them
    // and the size, and the room grows to what the longest batch needs.
    const std::uint64_t target = (written + kRoom - 1) / kRoom * kRoom;
    if (end->size < target) {
      const std::vector<std::uint8_t> zeros(target - end->size, 0);
      if (!files.writeAt(handle, end->size, zeros.data(), zeros.size())) return false;
      end->size = target;
    }
    if (!end->headSound) {
      const auto head = headOf(end->batch);
      if (!files.writeAt(handle, 0, head.data(), head.size())) return false;
      end->headSound = true;
    }
  }
  if (!files.writeAt(handle, end->offset, bytes.data(), bytes.size()) ||
      !(end->inRoom ? flushUpTo(files, handle, end, written) : files.syncFile(handle))) {
    return false;
  }
  end->offset = written;
  end->size = std::max(end->size, written);
  end->highest = std::max(end->highest, end->batch);
  ++end->frames;
  if (frame.type() == kEntryFrame) ++end->entries;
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

std::uint32_t crcOver(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF];
  return crc;
}

std::uint32_t frameCrc(const std::uint8_t* head, const std::uint8_t* payload, std::size_t size) {
  return ~crcOver(crcOver(0xFFFFFFFF, head, kFrameCrcAt), payload, size);
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  return ~crcOver(0xFFFFFFFF, data, size);
}

namespace {

// One frame as its header gives it, checked by its length and CRC.
struct Frame {
  bool earlierForm = false;
  std::uint64_t batch = 0;
  std::uint32_t sequence = 0;
  std::uint32_t entries = 0;
  const std::uint8_t* payload = nullptr;
  std::uint32_t length = 0;
  std::size_t size = 0;  // header and payload
};

bool probeFrame(const std::uint8_t* bytes, std::size_t size, std::size_t at, Frame* frame) {
  if (size - at < kFrameHead || std::memcmp(bytes + at, kFrameMark, sizeof kFrameMark) != 0) {
    return false;
  }
  const std::uint8_t* head = bytes + at;
  const std::uint32_t length = getU32(head + 4);
  if (length == 0 || length > kLongestFrame || length > size - at - kFrameHead) return false;
  if (frameCrc(head, head + kFrameHead, length) != getU32(head + kFrameCrcAt)) return false;
  *frame = Frame{false, getU64(head + 8), getU32(head + 16), getU32(head + 20), head + kFrameHead,
                 length, kFrameHead + length};
  return true;
}

// The candidates of the earlier form are only those whose type it knew, so
// that a search through a frame's bytes checks few CRCs; `budget` bounds the
// bytes it checks, and a search that runs out cannot say that nothing follows.
// A frame read in its place (`anyType`) may be of any type.
bool probeEarlierFrame(const std::uint8_t* bytes, std::size_t size, std::size_t at, Frame* frame,
                       std::size_t* budget, bool anyType = false) {
  if (size - at < kEarlierFrameHead + 1) return false;
  const std::uint32_t length = getU32(bytes + at);
  const std::uint8_t type = bytes[at + kEarlierFrameHead];
  if (length == 0 || length > kLongestFrame || length > size - at - kEarlierFrameHead ||
      (!anyType && (type < kEarlierEntryFrame || type > kCreditDecidedFrame))) {
    return false;
  }
  if (*budget < length) {
    *budget = 0;
    return false;
  }
  *budget -= length;
  const std::uint8_t* payload = bytes + at + kEarlierFrameHead;
  if (crc32(payload, length) != getU32(bytes + at + 4)) return false;
  *frame = Frame{true, 0, 0, 0, payload, length, kEarlierFrameHead + length};
  return true;
}

constexpr std::size_t kSearchBudget = 64 * kLongestFrame;

enum class Following : std::uint8_t { Nothing, Found, CannotTell };

// Whether a readable frame follows `from`: of this build's form and, when
// `batch` is given, of that batch, or with `floor`, of a batch from that
// number on; in a journal of the earlier form (`earlier`), a frame of
// either form.
Following readableAfter(const std::uint8_t* bytes, std::size_t size, std::size_t from,
                        bool earlier, const std::uint64_t* batch, std::size_t* found,
                        const std::uint64_t* floor = nullptr) {
  std::size_t budget = kSearchBudget;
  for (std::size_t at = from; at < size; ++at) {
    Frame frame;
    if (probeFrame(bytes, size, at, &frame) && (batch == nullptr || frame.batch == *batch) &&
        (floor == nullptr || frame.batch >= *floor)) {
      *found = at;
      return Following::Found;
    }
    if (!earlier) continue;
    if (probeEarlierFrame(bytes, size, at, &frame, &budget)) {
      *found = at;
      return Following::Found;
    }
    if (budget == 0) {
      *found = at;
      return Following::CannotTell;
    }
  }
  return Following::Nothing;
}

// The highest batch number of any readable frame from `from` on.
std::uint64_t highestBatch(const std::uint8_t* bytes, std::size_t size, std::size_t from) {
  std::uint64_t highest = 0;
  for (std::size_t at = from; at < size;) {
    Frame frame;
    if (!probeFrame(bytes, size, at, &frame)) {
      ++at;
      continue;
    }
    highest = std::max(highest, frame.batch);
    at += frame.size;
  }
  return highest;
}

enum class Parsed : std::uint8_t { Entry, Notice, Credit, Foreign, Unparsed };

// Reads one frame's payload into `state`: an entry is added, a notice or a
// credit replaces its entry's.
Parsed parseFrame(const Frame& frame, JournalState* state, std::uint32_t* index) {
  const std::uint8_t type = frame.payload[0];
  FrameReader in(frame.payload + 1, frame.length - 1);
  // This build's frames are read to their last byte; those of earlier
  // builds as those builds read them.
  auto whole = [&] { return in.ok() && (frame.earlierForm || in.left() == 0); };
  const bool earlierEntries = !state->entries.empty() && state->entries[0].earlierBuild;
  if (type == kEarlierEntryFrame || type == kEarlierNoticeFrame) {
    if (!frame.earlierForm) return Parsed::Foreign;
  }
  if (type == kEarlierEntryFrame) {
    // The earlier journal held one entry, and only on its own.
    if (!state->entries.empty()) return Parsed::Foreign;
    JournalEntry entry;
    getEntry(in, &entry, true);
    if (!whole()) return Parsed::Unparsed;
    state->entries.push_back(std::move(entry));
    return Parsed::Entry;
  }
  if (type == kEarlierNoticeFrame) {
    if (state->entries.size() != 1 || !earlierEntries) return Parsed::Foreign;
    getEarlierNoticeBegun(in, &state->entries[0]);
    return whole() ? Parsed::Notice : Parsed::Unparsed;
  }
  if (type == kEntryFrame) {
    if (earlierEntries) return Parsed::Foreign;
    JournalEntry entry;
    getEntry(in, &entry, false);
    if (!whole()) return Parsed::Unparsed;
    // An entry of a kind this build does not make is a later version's.
    if (entry.op != JournalOp::Settle && entry.op != JournalOp::Pass && entry.op != JournalOp::Drop) {
      return Parsed::Foreign;
    }
    state->entries.push_back(std::move(entry));
    return Parsed::Entry;
  }
  if (type == kNoticePlacedFrame || type == kCreditDecidedFrame) {
    *index = in.u32();
    if (*index >= state->entries.size()) return Parsed::Unparsed;
    JournalEntry& entry = state->entries[*index];
    if (type == kNoticePlacedFrame) {
      NoticeWrite placement;
      getPlacement(in, &placement);
      if (!whole()) return Parsed::Unparsed;
      entry.placement = std::move(placement);
      entry.hasPlacement = true;
      return Parsed::Notice;
    }
    CreditPlan credit;
    getCredit(in, &credit);
    if (!whole()) return Parsed::Unparsed;
    if (!entry.creditDecided) entry.plannedCredit = entry.credit;
    entry.creditDecided = true;
    entry.credit = credit;
    return Parsed::Credit;
  }
  return Parsed::Foreign;
}

JournalFrameSeen seenOf(const Frame& frame, std::size_t at) {
  JournalFrameSeen seen;
  seen.offset = at;
  seen.batch = frame.batch;
  seen.sequence = frame.sequence;
  seen.entries = frame.entries;
  seen.type = frame.payload[0];
  seen.earlierForm = frame.earlierForm;
  return seen;
}

// For the sysop: every readable frame of a damaged journal, in file order,
// each entry that parses in `entries`.
void collectReadable(const std::uint8_t* bytes, std::size_t size, bool earlier,
                     JournalState* state) {
  state->entries.clear();
  state->frames.clear();
  std::size_t budget = kSearchBudget;
  for (std::size_t at = 0; at < size;) {
    Frame frame;
    if (!probeFrame(bytes, size, at, &frame) &&
        !(earlier && probeEarlierFrame(bytes, size, at, &frame, &budget))) {
      ++at;
      continue;
    }
    JournalFrameSeen seen = seenOf(frame, at);
    const std::size_t before = state->entries.size();
    std::uint32_t index = 0;
    // A notice or a credit for an entry not found before it does not parse.
    const Parsed parsed = parseFrame(frame, state, &index);
    seen.parsed = parsed == Parsed::Entry || parsed == Parsed::Notice || parsed == Parsed::Credit;
    seen.index = index;
    if (parsed == Parsed::Entry) seen.entry = before;
    state->frames.push_back(seen);
    at += frame.size;
  }
}

}  // namespace

JournalRead readJournalBytes(const std::uint8_t* bytes, std::size_t size, JournalState* state) {
  *state = JournalState{};
  JournalPosition& end = state->end;
  end.size = size;
  // An empty journal: the next batch's frames go into room written with them.
  auto emptied = [&] {
    end.inRoom = true;
    end.earlierForm = false;
    end.offset = kFramesAt;
    end.frames = 0;
    end.entries = 0;
    return JournalRead::Read;
  };
  if (size == 0) return emptied();
  // No batch makes a journal this long: what lies past it is not read.
  const bool tooLong = size > kLongestJournal;
  size = std::min(size, kLongestJournal);
  // A journal written in room: the head, then the frames; a head of a later
  // version is not read. One that fails its CRC (cut short by a crash while
  // it was written) says nothing of which frames are stale.
  const bool room = size >= sizeof kHeadMark && std::memcmp(bytes, kHeadMark, 3) == 0;
  if (room && bytes[3] != kHeadMark[3]) return JournalRead::Foreign;
  bool floorKnown = false;
  std::uint64_t floor = 0;
  if (room && size >= kHeadSize && crc32(bytes, kHeadCrcAt) == getU32(bytes + kHeadCrcAt)) {
    floorKnown = true;
    floor = getU64(bytes + 4);
  }
  const bool earlier = !room && (size < sizeof kFrameMark ||
                                 std::memcmp(bytes, kFrameMark, sizeof kFrameMark) != 0);
  // The mark's last byte is the form's: a later one is a later version's.
  if (earlier && size >= sizeof kFrameMark && std::memcmp(bytes, kFrameMark, 3) == 0) {
    return JournalRead::Foreign;
  }
  end.earlierForm = earlier;
  end.inRoom = room;
  end.headSound = floorKnown;
  end.highest = std::max(highestBatch(bytes, size, 0), floorKnown && floor > 0 ? floor - 1 : 0);
  auto damaged = [&](JournalFault fault, std::size_t at) {
    state->fault = fault;
    state->faultFrame = end.frames;
    state->faultOffset = at;
    state->expectedSequence = end.frames;
    state->expectedEntries = end.entries;
    collectReadable(bytes, size, earlier, state);
    return JournalRead::Damaged;
  };
  std::size_t at = room ? kFramesAt : 0;
  std::size_t budget = kSearchBudget;
  while (at < size) {
    Frame frame;
    const bool readable = earlier ? probeEarlierFrame(bytes, size, at, &frame, &budget, true)
                                  : probeFrame(bytes, size, at, &frame);
    // A frame of another batch behind this batch's is stale (the journal was
    // emptied and the cut did not reach the disk, or a longer batch before
    // it left it in the room); in a journal of the earlier form, a frame of
    // this form cannot stand. In the room, a first frame below the head's
    // number is stale too: the journal is empty.
    const bool stale = readable && !earlier &&
                       (end.frames > 0 ? frame.batch != end.batch : floorKnown && frame.batch < floor);
    if (!readable || stale) {
      std::size_t found = 0;
      const std::uint64_t* batch = end.frames > 0 && !earlier ? &end.batch : nullptr;
      // The first place in the room: stale bytes of earlier batches may
      // follow; a frame numbered from the head's on would be this batch's.
      const std::uint64_t* from = end.frames == 0 && floorKnown ? &floor : nullptr;
      // From `at` itself: a frame of this form where the earlier form's failed.
      const Following following = readableAfter(bytes, size, at, earlier, batch, &found, from);
      if (following == Following::Nothing) break;  // the torn tail
      state->followingOffset = found;
      return damaged(stale ? JournalFault::OutOfPlace : JournalFault::Unreadable, at);
    }
    const std::uint8_t type = frame.payload[0];
    if (!earlier) {
      if (end.frames == 0) end.batch = frame.batch;
      const std::uint32_t entries = end.entries + (type == kEntryFrame ? 1 : 0);
      const bool known = type >= kEntryFrame && type <= kCreditDecidedFrame;
      if (known && (frame.sequence != end.frames || frame.entries != entries)) {
        return damaged(JournalFault::OutOfPlace, at);
      }
    }
    std::uint32_t index = 0;
    switch (parseFrame(frame, state, &index)) {
      case Parsed::Entry:
      case Parsed::Notice:
      case Parsed::Credit:
        break;
      case Parsed::Foreign:
        return JournalRead::Foreign;
      case Parsed::Unparsed:
        return damaged(JournalFault::Unparsed, at);
    }
    if (type == kEntryFrame || type == kEarlierEntryFrame) ++end.entries;
    ++end.frames;
    at += frame.size;
  }
  if (tooLong) {
    state->followingOffset = size;
    return damaged(JournalFault::TooLong, at);
  }
  if (end.frames == 0) {
    end.batch = 0;
    return emptied();
  }
  end.offset = at;
  return JournalRead::Read;
}

JournalRead readJournal(FileSystem& files, FileHandle handle, JournalState* state) {
  *state = JournalState{};
  // Read from the start until a short read: a journal in its room, the
  // usual case, costs one call.
  std::vector<std::uint8_t> bytes;
  std::size_t got = 0;
  constexpr std::size_t kPiece = 2 * kRoom;
  for (;;) {
    bytes.resize(got + kPiece);
    std::size_t part = 0;
    if (!files.readAt(handle, got, bytes.data() + got, kPiece, &part)) return JournalRead::Failed;
    got += part;
    if (part < kPiece || got > kLongestJournal) break;
  }
  return readJournalBytes(bytes.data(), got, state);
}

std::uint64_t firstBatchNumber(std::uint32_t now) { return std::uint64_t{now} << 20; }

std::vector<std::size_t> creditEntries(const JournalState& state) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    if (state.entries[i].op == JournalOp::Settle && state.entries[i].hasCredit) indices.push_back(i);
  }
  return indices;
}

bool appendJournalEntry(FileSystem& files, FileHandle handle, JournalPosition* end,
                        const JournalEntry& entry) {
  FrameWriter frame(kEntryFrame);
  putEntry(frame, entry);
  return appendFrame(files, handle, end, frame);
}

bool appendNoticePlaced(FileSystem& files, FileHandle handle, JournalPosition* end,
                        std::uint32_t index, const NoticeWrite& placement) {
  FrameWriter frame(kNoticePlacedFrame);
  frame.u32(index);
  putPlacement(frame, placement);
  return appendFrame(files, handle, end, frame);
}

bool appendCreditDecided(FileSystem& files, FileHandle handle, JournalPosition* end,
                         std::uint32_t index, const CreditPlan& credit) {
  FrameWriter frame(kCreditDecidedFrame);
  frame.u32(index);
  putCredit(frame, credit);
  return appendFrame(files, handle, end, frame);
}

bool clearJournal(FileSystem& files, FileHandle handle, JournalPosition* end, bool* flushLater) {
  JournalPosition next;
  next.inRoom = true;
  next.offset = kFramesAt;
  next.size = end->size;
  next.room = end->room;
  next.highest = std::max(end->batch, end->highest);
  next.batch = next.highest + 1;
  *flushLater = false;
  if (!end->inRoom) {
    // A journal of an earlier build is cut, as it would have done; not
    // flushed here: everything its entries describe is on the disk and
    // safe to repeat, and the next entry's full flush covers the cut, as
    // does the one at the end of the run (flushJournal). Its room is
    // written with the next batch's first frame.
    if (!files.truncateAt(handle, 0)) return false;
    next.size = 0;
    next.room = 0;
    *end = next;
    *flushLater = true;
    return true;
  }
  // The head's new number makes every frame of the batch stale. Flushed at
  // once, so that no frame of the next batch reaches the disk before it.
  const auto head = headOf(next.batch);
  if (!files.writeAt(handle, 0, head.data(), head.size()) ||
      !flushUpTo(files, handle, &next, head.size())) {
    return false;
  }
  next.headSound = true;
  *end = next;
  return true;
}

}  // namespace veskoran
