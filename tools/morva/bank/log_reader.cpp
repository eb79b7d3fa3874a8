/*
 * Reads the log in chunks and cuts it into lines at each LF. readCentralLog feeds the chunks to a
 * LineSplitter, which classifies each line with readLogLine and calls the visitor. A line that
 * spans chunks is gathered in line_, up to a limit, so memory does not grow with the log or with a
 * line. finish must follow the last chunk, because only then is an unended piece known to be cut
 * off.
 */
#include "bank/log_reader.h"

#include <cstring>
#include <vector>

namespace veskoran::morva {
namespace {

constexpr std::size_t kChunk = 1 << 16;
// The run's lines are at most 119 bytes; a longer one is not the run's, and
// only this much of it is kept to be shown.
constexpr std::size_t kLongestLine = 256;

class LineSplitter {
 public:
  explicit LineSplitter(const LogLineVisit& visit) : visit_(visit) {}

  void take(const char* bytes, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
      const char* end = static_cast<const char*>(std::memchr(bytes + at, '\n', size - at));
      const std::size_t upTo = end == nullptr ? size : static_cast<std::size_t>(end - bytes);
      if (end != nullptr && line_.empty() && !overlong_ && upTo - at <= kLongestLine) {
        // A whole line within the piece read: looked at where it lies.
        finishLine(std::string_view(bytes + at, upTo - at), false);
      } else {
        keep(bytes + at, upTo - at);
        if (end == nullptr) return;
        finishLine(line_, false);
      }
      at = upTo + 1;
    }
  }

  // The log's end: a piece after the last LF is a line cut off.
  void finish() {
    if (!line_.empty() || overlong_) finishLine(line_, true);
  }

 private:
  void keep(const char* bytes, std::size_t size) {
    // Room for 256 bytes and the CR. A line of 300 bytes leaves 257 here and sets overlong_, which
    // makes it Damaged; the rest is dropped.
    const std::size_t room = kLongestLine + 1 - line_.size();
    if (size > room) {
      overlong_ = true;
      size = room;
    }
    line_.append(bytes, size);
  }

  void finishLine(std::string_view text, bool atEnd) {
    // One object serves all lines. entry and runStart are not cleared here and may hold an earlier
    // line's values, so a visitor has to go by `kind`.
    LogLineRead& read = read_;
    read.number = ++number_;
    read.cutOff = false;
    read.text = {};
    // A line must end in CR LF. One with a bare LF becomes Damaged but not cutOff; a last piece
    // without LF is cutOff even if it ends in CR.
    const bool ended = !atEnd && !text.empty() && text.back() == '\r';
    if (ended) text.remove_suffix(1);
    if (ended && !overlong_) {
      read.kind = readLogLine(text, &read.entry, &read.runStart);
    } else {
      read.kind = LogLineKind::Damaged;
      read.cutOff = atEnd;
    }
    if (read.kind == LogLineKind::Damaged) read.text = text.substr(0, kLongestLine);
    visit_(read);
    // Cleared only after the visit, because the views handed to the visitor may point into line_.
    line_.clear();
    overlong_ = false;
  }

  const LogLineVisit& visit_;
  LogLineRead read_;
  std::string line_;
  bool overlong_ = false;
  std::uint64_t number_ = 0;
};

}  // namespace

bool readCentralLog(platform::FileSystem& files, const std::string& path, const LogLineVisit& visit,
                    std::string* problem) {
  platform::FileHandle handle;
  switch (files.openFile(path, platform::OpenMode::Read, &handle)) {
    case platform::OpenStatus::Opened:
      break;
    case platform::OpenStatus::NotFound:
      *problem = "no such file";
      return false;
    case platform::OpenStatus::AccessDenied:
      *problem = "permission denied";
      return false;
    case platform::OpenStatus::Failed:
      *problem = "not a regular file";
      return false;
  }
  LineSplitter lines(visit);
  std::vector<char> chunk(kChunk);
  std::uint64_t offset = 0;
  bool read = true;
  for (;;) {
    std::size_t got = 0;
    if (!files.readAt(handle, offset, chunk.data(), chunk.size(), &got)) {
      read = false;
      *problem = "cannot be read at byte " + std::to_string(offset);
      break;
    }
    // The end is where a read brings nothing, not a size taken beforehand, so lines appended
    // during the reading are read too.
    if (got == 0) break;
    lines.take(chunk.data(), got);
    offset += got;
  }
  files.closeFile(handle);
  // After a failed read the piece held is not the log's end, and reporting it as a cut-off line
  // would be wrong.
  if (read) lines.finish();
  return read;
}

}  // namespace veskoran::morva
