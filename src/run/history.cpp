#include "run/history.h"

#include <algorithm>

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

// The length of the record at `bytes` (`left` bytes to the end), or 0 when
// none can be read there: a record cut short at the end (`tornTail`: the
// start of one write), or one of length 0, which no run writes (`damaged`).
std::size_t recordAt(const std::uint8_t* bytes, std::size_t left, HistoryRead* read) {
  const std::size_t length = left >= 2 ? getU16(bytes) : 0;
  if (left < 3 || (length > 0 && length > left - 2)) {
    read->tornTail = true;
    return 0;
  }
  if (length == 0) read->damaged = true;
  return length;
}

std::string historyPath(const RunState& state, const char* name) {
  return std::string(state.settings.bankpath.bytes()) + name;
}

// The last path component.
std::string_view baseName(std::string_view path) {
  std::size_t cut = path.size();
  while (cut > 0 && path[cut - 1] != '/' && path[cut - 1] != '\\') --cut;
  return path.substr(cut);
}

bool writeOut(RunState& state, const std::vector<std::uint8_t>& bytes) {
  if (state.history == platform::kNoFile || bytes.empty()) return true;
  platform::FileSystem& files = state.files();
  // One write a record, so that a record is never split between two; a part
  // of one that failed is cut, and the next goes where it began.
  if (files.writeAt(state.history, state.historyEnd, bytes.data(), bytes.size())) {
    state.historyEnd += bytes.size();
    return true;
  }
  // The record is lost unless the journal still holds its message: the run
  // stops, and the next one records what it completes from there.
  static_cast<void>(files.truncateAt(state.history, state.historyEnd));
  state.halted = true;
  state.historyFailed = true;
  return false;
}

bool write(RunState& state, RecordWriter& record) {
  const std::vector<std::uint8_t>& bytes = record.finished();
  // Behind a rename not yet flushed, the record waits for the batch's end.
  if (state.batch.renamed) {
    state.batch.heldHistory.insert(state.batch.heldHistory.end(), bytes.begin(), bytes.end());
    return true;
  }
  return writeOut(state, bytes);
}

// The failures noted since the last record go first: they concern it.
bool append(RunState& state, RecordWriter& record) {
  if (state.history == platform::kNoFile) return true;
  for (const FailureNote& failure : state.failures.notes) {
    RecordWriter note(HistoryRecord::Failure);
    note.u8(static_cast<std::uint8_t>(failure.step));
    note.text(failure.file);
    note.u32(static_cast<std::uint32_t>(failure.error));
    note.text(failure.error != 0 ? platform::systemErrorText(failure.error) : std::string());
    if (!write(state, note)) return false;
  }
  state.failures.notes.clear();
  return write(state, record);
}

// `size` bytes from `from`, read in pieces.
bool readAll(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t from,
             std::uint64_t size, std::vector<std::uint8_t>* bytes) {
  bytes->resize(static_cast<std::size_t>(size));
  std::size_t at = 0;
  constexpr std::size_t kPiece = 64 * 1024;
  while (at < bytes->size()) {
    std::size_t got = 0;
    const std::size_t want = std::min(kPiece, bytes->size() - at);
    if (!files.readAt(handle, from + at, bytes->data() + at, want, &got) || got == 0) return false;
    at += got;
  }
  return true;
}

// A message record's identity: the message, the draft and its outcome.
std::string messageKey(std::string_view name, NodeAddress issuer, std::uint32_t serial,
                       OutcomeKind kind) {
  return std::string(name.substr(0, 255)) + '\0' + std::to_string(issuer.net) + '/' +
         std::to_string(issuer.node) + '#' + std::to_string(serial) + ':' +
         std::to_string(static_cast<int>(kind));
}

// The message records of the last run that recorded any.
std::vector<std::string> lastRunMessages(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> keys;
  std::size_t last = entries.size();
  while (last > 0 && entries[last - 1].type != HistoryRecord::Message &&
         entries[last - 1].type != HistoryRecord::Recovered) {
    --last;
  }
  for (std::size_t i = last; i > 0 && entries[i - 1].type != HistoryRecord::RunStart; --i) {
    const HistoryEntry& entry = entries[i - 1];
    if (entry.type != HistoryRecord::Message && entry.type != HistoryRecord::Recovered) continue;
    keys.push_back(messageKey(entry.messageName, entry.issuingBank, entry.serial, entry.outcome.kind));
  }
  return keys;
}

// Where the message records of the last run that recorded any lie: from
// its run start to the end of its last message record.
struct LastRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Walks the records' lengths only, a piece at a time: where the whole
// records end, what is wrong past them, and where the last run's message
// records lie. Memory stays at one piece whatever the history's size.
bool walkHistory(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t size,
                 HistoryRead* read, LastRun* lastRun) {
  // A record is at most 2 + 65535 bytes: a piece always holds one whole.
  constexpr std::size_t kPiece = 128 * 1024;
  // No larger than the history: a new one costs no allocation at all.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size)));
  std::uint64_t pieceStart = 0;
  std::size_t pieceLength = 0;
  std::uint64_t runStart = 0;
  std::uint64_t at = 0;
  while (at < size) {
    const std::uint64_t left = size - at;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, 2 + 0xFFFF));
    if (at < pieceStart || at + wanted > pieceStart + pieceLength) {
      pieceStart = at;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, left));
      if (!files.readAt(handle, at, piece.data(), want, &pieceLength) || pieceLength != want) return false;
    }
    const std::uint8_t* record = piece.data() + (at - pieceStart);
    const std::size_t length = recordAt(record, static_cast<std::size_t>(left), read);
    if (length == 0) break;
    const auto type = static_cast<HistoryRecord>(record[2]);
    if (type == HistoryRecord::RunStart) runStart = at;
    at += 2 + length;
    if (type == HistoryRecord::Message || type == HistoryRecord::Recovered) *lastRun = {runStart, at};
    read->wholeEnd = at;
  }
  return true;
}

// The last run's records are read back for the recovery only up to this
// size (a run of some 300,000 messages).
constexpr std::uint64_t kLongestRead = std::uint64_t{16} << 20;

// Opens the history and finds where its whole records end, cutting away a
// record that a power cut left cut short, and what the last run that
// recorded messages recorded of them.
// `knownMissing`: the name was just looked for and found nowhere, so it is
// made without a second search. One made here stays only once its directory
// is flushed: the caller does that.
bool openAtWholeEnd(platform::FileSystem& files, const std::string& path, bool knownMissing,
                    platform::FileHandle* handle, std::uint64_t* end,
                    std::vector<std::string>* lastRun) {
  platform::OpenStatus status = knownMissing
                                    ? platform::OpenStatus::NotFound
                                    : files.openFile(path, platform::OpenMode::ReadWrite, handle);
  if (status == platform::OpenStatus::NotFound) {
    status = files.createMissingFile(path, handle);
  }
  if (status != platform::OpenStatus::Opened) return false;
  std::uint64_t size = 0;
  HistoryRead read;
  LastRun last;
  bool opened = files.seekFile(*handle, 0, platform::SeekFrom::End, &size) &&
                walkHistory(files, *handle, size, &read, &last);
  *end = size;
  if (opened && last.end > last.start && last.end - last.start <= kLongestRead) {
    std::vector<std::uint8_t> bytes;
    opened = readAll(files, *handle, last.start, last.end - last.start, &bytes);
    *lastRun = lastRunMessages(readHistory(bytes).entries);
  }
  if (opened && read.tornTail) {
    *end = read.wholeEnd;
    opened = files.truncateAt(*handle, *end);
  }
  if (!opened) files.closeFile(*handle);
  return opened;
}

void putMessage(RecordWriter& record, std::string_view messagePath, const DraftLine& line,
                const MessageOutcome& outcome) {
  record.text(baseName(messagePath));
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
}

}  // namespace

bool openHistory(RunState& state) {
  platform::FileSystem& files = state.files();
  const std::string path = historyPath(state, kHistoryName);
  const std::string directory(state.settings.bankpath.bytes());
  platform::FileHandle handle;
  std::uint64_t size = 0;
  const bool knownMissing = state.historyFoundMissing;
  state.historyFoundMissing = false;
  if (!openAtWholeEnd(files, path, knownMissing, &handle, &size, &state.lastRunMessages)) {
    noteFailure(state, FailedStep::Open, path);
    state.historyFailed = true;
    return false;
  }
  if (size >= kHistoryRotateSize) {
    files.closeFile(handle);
    size = 0;
    std::vector<std::string> none;
    if (!files.renameFile(path, historyPath(state, kOlderHistoryName)) ||
        !openAtWholeEnd(files, path, false, &handle, &size, &none)) {
      noteFailure(state, FailedStep::Rename, path);
      state.historyFailed = true;
      return false;
    }
  }
  // One flush of the bank directory for every file made there: the settled
  // register and the journal (by this run), the history, renamed or made now.
  // A history without a record is taken as made now too: a run stopped
  // before its first record may have left the bank's files unflushed, and
  // the run after it makes none of them. Nothing relies on any of them
  // before this flush (the journal holds no entry, the history no record),
  // and a history with a record stands only after it.
  if (size == 0 || state.settled.created) {
    if (!files.syncDirectory(directory)) {
      noteFailure(state, FailedStep::Flush, directory);
      files.closeFile(handle);
      state.historyFailed = true;
      state.bankFilesUnflushed = true;
      return false;
    }
    state.settled.created = false;
  }
  state.history = handle;
  state.historyEnd = size;
  // Best effort: a disk without room now is the run's to report as it writes.
  static_cast<void>(files.reserveRoom(handle, size, kHistoryReserve));
  RecordWriter record(HistoryRecord::RunStart);
  record.u32(state.platform.clock.now().localEpochSeconds);
  record.u8(state.isCentral() ? 1 : 0);
  record.text(programVersion());
  // Failures noted before the history was open follow the start they belong to.
  std::vector<FailureNote> earlier;
  earlier.swap(state.failures.notes);
  const bool started = append(state, record);
  state.failures.notes = std::move(earlier);
  return started;
}

void recordRecovery(RunState& state, Recovery recovery) {
  if (recovery == Recovery::NothingUnfinished) return;
  RecordWriter record(HistoryRecord::Recovery);
  record.u8(static_cast<std::uint8_t>(recovery));
  append(state, record);
}

void recordOutcome(RunState& state) {
  RecordWriter record(HistoryRecord::Message);
  putMessage(record, state.message.path, state.draft.line, state.outcome);
  append(state, record);
}

void recordPendingNotice(RunState& state, PendingNoticeEvent event, const Notice& notice) {
  RecordWriter record(HistoryRecord::PendingNotice);
  record.u8(static_cast<std::uint8_t>(event));
  record.text(notice.toName.bytes());
  append(state, record);
}

bool recordRecoveredMessages(RunState& state, const std::vector<RecoveredMessage>& messages) {
  if (state.history == platform::kNoFile || messages.empty()) return true;
  bool any = false;
  for (const RecoveredMessage& message : messages) {
    // The run that began it recorded it once it was carried out: not twice.
    const DraftLine& line = message.draftLine;
    const std::string key =
        messageKey(baseName(message.messagePath), settledKey(line).bank,
                   line.serialLow() | (std::uint32_t{line.serialHigh()} << 16), message.outcome.kind);
    if (std::find(state.lastRunMessages.begin(), state.lastRunMessages.end(), key) !=
        state.lastRunMessages.end()) {
      continue;
    }
    any = true;
    RecordWriter record(HistoryRecord::Recovered);
    putMessage(record, message.messagePath, message.draftLine, message.outcome);
    if (!append(state, record)) return false;
  }
  return !any || flushHistory(state);
}

bool writeHeldHistory(RunState& state) {
  const bool written = writeOut(state, state.batch.heldHistory);
  state.batch.heldHistory.clear();
  return written;
}

bool flushHistory(RunState& state) {
  return state.history == platform::kNoFile || state.files().syncFile(state.history);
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

HistoryRead readHistory(const std::vector<std::uint8_t>& bytes) {
  HistoryRead read;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = recordAt(bytes.data() + at, bytes.size() - at, &read);
    if (length == 0) break;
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
      case HistoryRecord::Recovered:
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
        ++read.laterRecords;  // a record of a later version
        read.wholeEnd = at;
        continue;
    }
    read.entries.push_back(entry);
    read.wholeEnd = at;
  }
  return read;
}

std::vector<HistoryEntry> decodeHistory(const std::vector<std::uint8_t>& bytes) {
  return readHistory(bytes).entries;
}

}  // namespace veskoran
