#include "run/history.h"

#include "draft/settled_register.h"
#include "platform/system_error.h"
#include "run/version.h"
#include "text/byte_stream.h"
#include "text/bytes.h"

namespace veskoran {

const char kHistoryName[] = "VESKORAN.HIS";
const char kOlderHistoryName[] = "VESKORAN.HI1";

namespace {

// A record: its 16-bit length (set by finished()), its type, then fields; a
// text goes with a length byte.
class RecordWriter : public ByteAppender {
 public:
  explicit RecordWriter(HistoryRecord type) {
    u16(0);
    u8(static_cast<std::uint8_t>(type));
  }
  void text(std::string_view value) {
    const std::size_t length = value.size() < 255 ? value.size() : 255;
    u8(static_cast<std::uint8_t>(length));
    raw(value.substr(0, length));
  }
  const std::vector<std::uint8_t>& finished() {
    putU16(bytes().data(), static_cast<std::uint16_t>(bytes().size() - 2));
    return bytes();
  }
};

// Reads a record's fields; fields a record of an earlier version lacks read
// as zeros.
class RecordReader : public ByteCursor {
 public:
  using ByteCursor::ByteCursor;
  std::string text() { return ByteCursor::text(u8()); }
};

std::string historyPath(const RunState& state, const char* name) {
  return std::string(state.settings.bankpath.bytes()) + name;
}

void write(RunState& state, RecordWriter& record) {
  const std::vector<std::uint8_t>& bytes = record.finished();
  // One write a record, so that a record is never split between two.
  if (!state.files().writeFile(state.history, bytes.data(), bytes.size())) state.historyFailed = true;
}

// The failures noted since the last record go first: they concern it.
void append(RunState& state, RecordWriter& record) {
  if (state.history == platform::kNoFile) return;
  for (const FailureNote& failure : state.failures) {
    RecordWriter note(HistoryRecord::Failure);
    note.u8(static_cast<std::uint8_t>(failure.step));
    note.text(failure.file);
    note.u32(static_cast<std::uint32_t>(failure.error));
    note.text(failure.error != 0 ? platform::systemErrorText(failure.error) : std::string());
    write(state, note);
  }
  state.failures.clear();
  write(state, record);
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
  if (files.openOrCreateFile(path, &handle) != platform::OpenStatus::Opened) {
    state.historyFailed = true;
    return;
  }
  std::uint64_t size = 0;
  if (!files.seekFile(handle, 0, platform::SeekFrom::End, &size)) {
    files.closeFile(handle);
    state.historyFailed = true;
    return;
  }
  if (size >= kHistoryRotateSize) {
    files.closeFile(handle);
    if (!files.renameFile(path, historyPath(state, kOlderHistoryName)) ||
        files.openOrCreateFile(path, &handle) != platform::OpenStatus::Opened) {
      state.historyFailed = true;
      return;
    }
  }
  state.history = handle;
  RecordWriter record(HistoryRecord::RunStart);
  record.u32(state.platform.clock.now().localEpochSeconds);
  record.u8(state.isCentral() ? 1 : 0);
  record.text(programVersion());
  // Failures noted before the history was open follow the start they belong to.
  std::vector<FailureNote> earlier;
  earlier.swap(state.failures);
  append(state, record);
  state.failures = std::move(earlier);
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
  record.text(outcome.intakeFile);
  record.u32(static_cast<std::uint32_t>(outcome.intakeError));
  record.u8(outcome.notDeleted ? 1 : 0);
  append(state, record);
}

void recordPendingNotice(RunState& state, PendingNoticeEvent event, const Notice& notice) {
  RecordWriter record(HistoryRecord::PendingNotice);
  record.u8(static_cast<std::uint8_t>(event));
  record.text(notice.toName.bytes());
  append(state, record);
}

void closeHistory(RunState& state, int exitCode) {
  if (state.history == platform::kNoFile) return;
  RecordWriter record(HistoryRecord::RunEnd);
  record.u8(static_cast<std::uint8_t>(exitCode));
  append(state, record);
  if (!state.files().syncFile(state.history)) state.historyFailed = true;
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
        // Absent from records of earlier builds: read as empty.
        entry.version = in.text();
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
        entry.outcome.intakeFile = in.text();
        entry.outcome.intakeError = static_cast<int>(in.u32());
        entry.outcome.notDeleted = in.u8() != 0;
        break;
      case HistoryRecord::Failure:
        entry.failure.step = static_cast<FailedStep>(in.u8());
        entry.failure.file = in.text();
        entry.failure.error = static_cast<int>(in.u32());
        entry.errorText = in.text();
        break;
      case HistoryRecord::RunEnd:
        entry.exitCode = in.u8();
        break;
      case HistoryRecord::PendingNotice:
        entry.noticeEvent = static_cast<PendingNoticeEvent>(in.u8());
        entry.noticeTo = in.text();
        break;
      default:
        continue;  // a record of a later version
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace veskoran
