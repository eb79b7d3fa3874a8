#include "netmail/central_log.h"

#include <array>

#include "netmail/central_log_layout.h"
#include "platform/failure_note.h"
#include "text/forms.h"

namespace veskoran {
namespace {

// In the order of StatusLabel. GB2312; the gaps in the first and last are two
// ASCII spaces, so that every label is seven bytes wide.
constexpr std::uint8_t kStatusLabels[6][kStatusLabelLength] = {
    {0xCA, 0xD5, 0x20, 0x20, 0xBF, 0xEE, 0x3A},  // "收  款:" received
    {0xCD, 0xBF, 0xB8, 0xC4, 0xCD, 0xCB, 0x3A},  // "涂改退:" altered, returned
    {0xD6, 0xD8, 0xB8, 0xB4, 0xC9, 0xBE, 0x3A},  // "重复删:" duplicate, deleted
    {0xCE, 0xDE, 0xD0, 0xD0, 0xCD, 0xCB, 0x3A},  // "无行退:" no such bank, returned
    {0xCE, 0xDE, 0x49, 0x44, 0xCD, 0xCB, 0x3A},  // "无ID退:" no such account, returned
    {0xD7, 0xAA, 0x20, 0x20, 0xBF, 0xEE, 0x3A},  // "转  款:" forwarded
};

// The pieces of the text, shared with the log's readers.
constexpr const char* kLineEnd = kLogLineEnd;
constexpr const char* kRunMark = kLogRunMark;
constexpr const char* kOpenAddress = kLogOpenAddress;
constexpr const char* kArrow = kLogArrow;
constexpr const char* kBeforeAmount = kLogBeforeAmount;
constexpr const char* kCurrencySign = kLogCurrencySign;

void appendBytes(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  out.append(reinterpret_cast<const char*>(bytes), count);
}

void appendDecimal(std::string& out, std::uint32_t value) {
  std::array<std::uint8_t, 10> digits{};
  std::uint8_t* end = putDecimal32(digits.data(), value);
  appendBytes(out, digits.data(), static_cast<std::size_t>(end - digits.data()));
}

// "name(6:net/node"
void appendParty(std::string& out, const std::uint8_t* nameField, NodeAddress bank) {
  CountedString name = draftName(nameField);
  out.append(name.bytes());
  out.append(kOpenAddress);
  appendDecimal(out, bank.net);
  out.push_back('/');
  appendDecimal(out, bank.node);
}

}  // namespace

const char kCentralLogName[] = "VESKORAN.LOG";

const std::uint8_t* statusLabelBytes(StatusLabel label) {
  return kStatusLabels[static_cast<std::size_t>(label)];
}

namespace {

// The longest single write to the log: a line with its label is at most 119
// bytes, the run header 27. A crash can leave a fragment of one such write
// at the end, never more.
constexpr std::size_t kLongestWrite = 128;

// Where the log's whole lines end: past its last CR LF when the bytes after
// it are shorter than one write (a fragment a power cut left), else its
// size. Text after the last line end that is longer than any write the run
// makes is not a fragment of one, and is kept.
bool wholeLinesEnd(platform::FileSystem& files, platform::FileHandle file, std::uint64_t size,
                   std::uint64_t* end) {
  *end = size;
  const std::uint64_t from = size > kLongestWrite ? size - kLongestWrite : 0;
  std::array<char, kLongestWrite> tail{};
  std::size_t got = 0;
  if (!files.readAt(file, from, tail.data(), static_cast<std::size_t>(size - from), &got) ||
      got != size - from) {
    return false;
  }
  if (got >= 2 && tail[got - 2] == '\r' && tail[got - 1] == '\n') return true;
  for (std::size_t at = got; at >= 2; --at) {
    if (tail[at - 2] == '\r' && tail[at - 1] == '\n') {
      *end = from + at;
      return true;
    }
  }
  if (size == 1 && tail[0] == '\r') *end = 0;  // the first header's first byte
  return true;
}

}  // namespace

bool openLogForAppend(platform::FileSystem& files, CentralLog& log, FailureNotes& failures) {
  log.logFile = platform::kNoFile;
  platform::FileHandle file;
  // Never emptied: an existing log that cannot be opened keeps what it holds.
  // One made now stays only once its directory is flushed.
  platform::OpenStatus status = files.openFile(kCentralLogName, platform::OpenMode::ReadWrite, &file);
  if (status == platform::OpenStatus::NotFound) {
    if (files.createMissingFile(kCentralLogName, &file) != platform::OpenStatus::Opened) {
      noteFailure(failures, files, FailedStep::Create, kCentralLogName);
      return false;
    }
    if (!files.syncDirectory("")) {
      noteFailure(failures, files, FailedStep::Flush, ".");
      files.closeFile(file);
      return false;
    }
    status = platform::OpenStatus::Opened;
  }
  if (status != platform::OpenStatus::Opened) {
    noteFailure(failures, files, FailedStep::Open, kCentralLogName);
    return false;
  }
  // Writing anywhere but at the end would overwrite earlier runs.
  std::uint64_t size = 0;
  std::uint64_t end = 0;
  if (!files.seekFile(file, 0, platform::SeekFrom::End, &size) ||
      !wholeLinesEnd(files, file, size, &end) || (end != size && !files.truncateAt(file, end))) {
    noteFailure(failures, files, FailedStep::Write, kCentralLogName);
    files.closeFile(file);
    return false;
  }
  log.logFile = file;
  log.logEnd = end;
  log.unflushed = end != size;
  return true;
}

bool appendRunHeader(platform::FileSystem& files, platform::Clock& clock, CentralLog& log,
                     FailureNotes& failures) {
  std::string header(kLineEnd);
  header.append(kRunMark);
  std::array<std::uint8_t, kFtsDateLength> date{};
  putFtsDate(date.data(), clock.now());
  appendBytes(header, date.data(), date.size());
  header.append(kLineEnd);
  return writeLogEntry(files, log, failures, header);
}

bool openLog(platform::FileSystem& files, platform::Clock& clock, CentralLog& log,
             FailureNotes& failures) {
  if (!openLogForAppend(files, log, failures)) return false;
  static_cast<void>(appendRunHeader(files, clock, log, failures));  // noted where it failed
  return true;
}

bool flushLog(platform::FileSystem& files, CentralLog& log) {
  if (log.logFile == platform::kNoFile) return true;
  if (!files.syncFile(log.logFile)) return false;
  log.unflushed = false;
  return true;
}

bool closeLog(platform::FileSystem& files, CentralLog& log, FailureNotes& failures) {
  if (log.logFile == platform::kNoFile) return true;
  bool flushed = true;
  if (log.unflushed && !files.syncFile(log.logFile)) {
    noteFailure(failures, files, FailedStep::Flush, kCentralLogName);
    flushed = false;
  }
  files.closeFile(log.logFile);
  log.logFile = platform::kNoFile;
  return flushed;
}

void buildLogLine(CentralLog& log, const DraftLine& line) {
  std::string& text = log.logLine;
  text.clear();
  appendParty(text, &line.bytes[DraftLine::kPayeeName], line.payeeBank());
  text.append(kArrow);
  appendParty(text, &line.bytes[DraftLine::kRemitterName], line.remitterBank());
  text.append(kBeforeAmount);
  appendDecimal(text, line.amount());
  text.append(kCurrencySign);
  text.append(kLineEnd);
}

std::string logEntry(const CentralLog& log, StatusLabel label) {
  std::string entry;
  appendBytes(entry, statusLabelBytes(label), kStatusLabelLength);
  entry.append(log.logLine);
  return entry;
}

bool writeLogLine(platform::FileSystem& files, CentralLog& log, FailureNotes& failures,
                  StatusLabel label) {
  return writeLogEntry(files, log, failures, logEntry(log, label));
}

bool writeLogEntry(platform::FileSystem& files, CentralLog& log, FailureNotes& failures,
                   std::string_view entry) {
  // One write, so that a line is never split by a failure between pieces.
  if (log.logFile != platform::kNoFile) log.unflushed = true;
  if (log.logFile != platform::kNoFile &&
      files.writeAt(log.logFile, log.logEnd, entry.data(), entry.size())) {
    log.logEnd += entry.size();
    return true;
  }
  // A part may have gone: cut it, so that the log holds whole lines only
  // (the next run cuts it should this fail too).
  if (log.logFile != platform::kNoFile) {
    noteFailure(failures, files, FailedStep::Write, kCentralLogName);
    static_cast<void>(files.truncateAt(log.logFile, log.logEnd));
  }
  return false;
}

bool appendLogEntryOnce(platform::FileSystem& files, CentralLog& log, FailureNotes& failures,
                        std::string_view entry, std::uint64_t offset) {
  if (log.logFile == platform::kNoFile) return false;
  const std::uint64_t size = log.logEnd;
  if (offset == kAtLogEnd) offset = size >= entry.size() ? size - entry.size() : size;
  if (offset + entry.size() <= size) {
    std::string there(entry.size(), '\0');
    std::size_t got = 0;
    if (!files.readAt(log.logFile, offset, there.data(), there.size(), &got)) return false;
    if (got == there.size() && there == entry) return true;
  }
  return writeLogEntry(files, log, failures, entry);
}

}  // namespace veskoran
