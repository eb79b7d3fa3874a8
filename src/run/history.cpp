#include "run/history.h"

#include "draft/settled_register.h"
#include "text/bytes.h"

namespace veskoran {

const char kHistoryName[] = "VESKORAN.HIS";
const char kOlderHistoryName[] = "VESKORAN.HI1";

namespace {

class RecordWriter {
 public:
  // The length (two bytes, set by finished()) and the type. The room
  // reserved up front is for GCC 12 at -O3 (the Release build), which takes
  // the appends to a vector that starts with three bytes for writes past
  // its end (-Wstringop-overflow); a longer record still grows as needed.
  explicit RecordWriter(HistoryRecord type) {
    bytes_.reserve(kRecordReserve);
    bytes_.push_back(0);
    bytes_.push_back(0);
    bytes_.push_back(static_cast<std::uint8_t>(type));
  }
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value));
    u8(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  void text(std::string_view value) {
    const std::size_t length = value.size() < 255 ? value.size() : 255;
    u8(static_cast<std::uint8_t>(length));
    bytes_.insert(bytes_.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
  }
  const std::vector<std::uint8_t>& finished() {
    putU16(bytes_.data(), static_cast<std::uint16_t>(bytes_.size() - 2));
    return bytes_;
  }

 private:
  static constexpr std::size_t kRecordReserve = 64;
  std::vector<std::uint8_t> bytes_;
};

class RecordReader {
 public:
  RecordReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() {
    std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  std::uint32_t u32() {
    std::uint32_t low = u16();
    return low | (std::uint32_t{u16()} << 16);
  }
  std::string text() {
    std::size_t length = u8();
    if (length > size_ - at_) length = size_ - at_;
    std::string value(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string historyPath(const RunState& state, const char* name) {
  return std::string(state.settings.bankpath.bytes()) + name;
}

void append(RunState& state, RecordWriter& record) {
  if (state.history == platform::kNoFile) return;
  const std::vector<std::uint8_t>& bytes = record.finished();
  // One write a record, so that a record is never split between two.
  static_cast<void>(state.files().writeFile(state.history, bytes.data(), bytes.size()));
}

// The last path component.
std::string_view baseName(std::string_view path) {
  std::size_t cut = path.size();
  while (cut > 0 && path[cut - 1] != '/' && path[cut - 1] != '\\') --cut;
  return path.substr(cut);
}

}  // namespace

void openHistory(RunState& state) {
  platform::FileSystem& files = state.files();
  const std::string path = historyPath(state, kHistoryName);
  platform::FileHandle handle;
  if (files.openOrCreateFile(path, &handle) != platform::OpenStatus::Opened) return;
  std::uint64_t size = 0;
  if (!files.seekFile(handle, 0, platform::SeekFrom::End, &size)) {
    files.closeFile(handle);
    return;
  }
  if (size >= kHistoryRotateSize) {
    files.closeFile(handle);
    if (!files.renameFile(path, historyPath(state, kOlderHistoryName)) ||
        files.openOrCreateFile(path, &handle) != platform::OpenStatus::Opened) {
      return;
    }
  }
  state.history = handle;
  RecordWriter record(HistoryRecord::RunStart);
  record.u32(state.platform.clock.now().localEpochSeconds);
  record.u8(state.isCentral() ? 1 : 0);
  append(state, record);
}

void recordRecovery(RunState& state, Recovery recovery) {
  if (recovery == Recovery::NothingUnfinished) return;
  RecordWriter record(HistoryRecord::Recovery);
  record.u8(static_cast<std::uint8_t>(recovery));
  append(state, record);
}

void recordOutcome(RunState& state) {
  const MessageOutcome& outcome = state.outcome;
  const DraftLine& line = state.draftLine;
  RecordWriter record(HistoryRecord::Message);
  record.text(baseName(state.messagePath));
  record.u8(line.kind());
  // The bank that issued the draft, whichever way it travels now.
  const NodeAddress issuer = settledKey(line).bank;
  record.u16(issuer.net);
  record.u16(issuer.node);
  record.u32(line.serialLow() | (std::uint32_t{line.serialHigh()} << 16));
  record.u32(line.amount());
  record.u8(static_cast<std::uint8_t>(outcome.kind));
  record.u8(outcome.returnKind);
  record.u16(outcome.sentTo.net);
  record.u16(outcome.sentTo.node);
  record.text(outcome.account.bytes());
  record.u32(outcome.credited);
  record.u8(outcome.noticeFiled ? 1 : 0);
  record.u8(static_cast<std::uint8_t>(outcome.intake));
  append(state, record);
}

void closeHistory(RunState& state, int exitCode) {
  if (state.history == platform::kNoFile) return;
  RecordWriter record(HistoryRecord::RunEnd);
  record.u8(static_cast<std::uint8_t>(exitCode));
  append(state, record);
  static_cast<void>(state.files().syncFile(state.history));
  state.files().closeFile(state.history);
  state.history = platform::kNoFile;
}

std::vector<HistoryEntry> decodeHistory(const std::vector<std::uint8_t>& bytes) {
  std::vector<HistoryEntry> entries;
  std::size_t at = 0;
  while (bytes.size() - at >= 3) {
    const std::size_t length = getU16(bytes.data() + at);
    if (length == 0 || length > bytes.size() - at - 2) break;
    RecordReader in(bytes.data() + at + 2, length);
    at += 2 + length;
    HistoryEntry entry;
    entry.type = static_cast<HistoryRecord>(in.u8());
    switch (entry.type) {
      case HistoryRecord::RunStart:
        entry.time = in.u32();
        entry.central = in.u8() != 0;
        break;
      case HistoryRecord::Recovery:
        entry.recovery = static_cast<Recovery>(in.u8());
        break;
      case HistoryRecord::Message:
        entry.messageName = in.text();
        entry.draftKind = in.u8();
        entry.issuingBank.net = in.u16();
        entry.issuingBank.node = in.u16();
        entry.serial = in.u32();
        entry.amount = in.u32();
        entry.outcome.kind = static_cast<OutcomeKind>(in.u8());
        entry.outcome.returnKind = in.u8();
        entry.outcome.sentTo.net = in.u16();
        entry.outcome.sentTo.node = in.u16();
        entry.outcome.account = CountedString(in.text());
        entry.outcome.credited = in.u32();
        entry.outcome.noticeFiled = in.u8() != 0;
        // Absent from records of earlier versions: read as TakenIn.
        entry.outcome.intake = static_cast<IntakeResult>(in.u8());
        break;
      case HistoryRecord::RunEnd:
        entry.exitCode = in.u8();
        break;
      default:
        continue;  // a record of a later version
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace veskoran
