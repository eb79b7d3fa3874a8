#include "netmail/central_log.h"

#include <array>

#include "netmail/central_log_layout.h"
#include "run/failure_note.h"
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

void openLog(RunState& state) {
  platform::FileSystem& files = state.files();
  state.logFile = platform::kNoFile;
  platform::FileHandle file;
  // Never emptied: an existing log that cannot be opened keeps what it holds.
  if (files.openOrCreateFile(kCentralLogName, &file) != platform::OpenStatus::Opened) {
    noteFailure(state, FailedStep::Open, kCentralLogName);
    return;
  }
  // Writing anywhere but at the end would overwrite earlier runs.
  if (!files.seekFile(file, 0, platform::SeekFrom::End, &state.logEnd)) {
    files.closeFile(file);
    return;
  }
  state.logFile = file;

  std::string header(kLineEnd);
  header.append(kRunMark);
  std::array<std::uint8_t, kFtsDateLength> date{};
  putFtsDate(date.data(), state.platform.clock.now());
  appendBytes(header, date.data(), date.size());
  header.append(kLineEnd);
  if (files.writeFile(state.logFile, header.data(), header.size())) {
    state.logEnd += header.size();
  } else {
    noteFailure(state, FailedStep::Write, kCentralLogName);
  }
}

bool flushLog(RunState& state) {
  return state.logFile == platform::kNoFile || state.files().syncFile(state.logFile);
}

void closeLog(RunState& state) {
  if (state.logFile == platform::kNoFile) return;
  if (!state.files().syncFile(state.logFile)) noteFailure(state, FailedStep::Flush, kCentralLogName);
  state.files().closeFile(state.logFile);
  state.logFile = platform::kNoFile;
}

void buildLogLine(RunState& state) {
  const DraftLine& line = state.draftLine;
  std::string& text = state.logLine;
  text.clear();
  appendParty(text, &line.bytes[DraftLine::kPayeeName], line.payeeBank());
  text.append(kArrow);
  appendParty(text, &line.bytes[DraftLine::kRemitterName], line.remitterBank());
  text.append(kBeforeAmount);
  appendDecimal(text, line.amount());
  text.append(kCurrencySign);
  text.append(kLineEnd);
}

std::string logEntry(const RunState& state, StatusLabel label) {
  std::string entry;
  appendBytes(entry, statusLabelBytes(label), kStatusLabelLength);
  entry.append(state.logLine);
  return entry;
}

void writeLogLine(RunState& state, StatusLabel label) { writeLogEntry(state, logEntry(state, label)); }

void writeLogEntry(RunState& state, std::string_view entry) {
  if (!state.isCentral() || state.logFile == platform::kNoFile) return;
  // One write, so that a line is never split by a failure between pieces.
  if (state.files().writeFile(state.logFile, entry.data(), entry.size())) {
    state.logEnd += entry.size();
  } else {
    noteFailure(state, FailedStep::Write, kCentralLogName);
  }
}

bool appendLogEntryOnce(RunState& state, std::string_view entry, std::uint64_t offset) {
  platform::FileSystem& files = state.files();
  platform::FileHandle file;
  if (files.openOrCreateFile(kCentralLogName, &file) != platform::OpenStatus::Opened) return false;
  std::string there(entry.size(), '\0');
  std::size_t got = 0;
  std::uint64_t size = 0;
  bool done = files.seekFile(file, 0, platform::SeekFrom::End, &size);
  if (offset == kAtLogEnd) offset = size >= entry.size() ? size - entry.size() : size;
  done = done && files.readAt(file, offset, there.data(), there.size(), &got);
  if (done && !(got == there.size() && there == entry)) {
    done = files.writeAt(file, size, entry.data(), entry.size()) && files.syncFile(file);
  }
  files.closeFile(file);
  return done;
}

}  // namespace veskoran
