/*
 * Splits a notice into lines at CR and converts each to UTF-8 by the kind of line it is.
 * noticeTextForScreen cuts the lines, lineForScreen picks the conversion, and GB2312 takes what
 * the earlier tests turn away.
 */
#include "screen/notice_screen.h"

#include <algorithm>

#include "msgbase/notice_templates.h"
#include "screen/encoding.h"

namespace veskoran::morva {
namespace {

constexpr char kKludgeMark = '\x01';
constexpr char kKludgeShown[] = "^A";

bool isFrameByte(char c) {
  return std::any_of(notice_frame::kAll.begin(), notice_frame::kAll.end(),
                     [c](std::string_view frame) { return frame[0] == c; });
}

bool isFrameLine(std::string_view line) {
  bool anyFrame = false;
  for (char c : line) {
    if (isFrameByte(c)) {
      anyFrame = true;
    } else if (c != ' ') {
      return false;
    }
  }
  // A blank or empty line holds no frame byte and so does not count as a frame line.
  return anyFrame;
}

bool isTableRow(std::string_view line) {
  return line.size() == NoticeRow::kLength && isFrameByte(line[NoticeRow::kLeftFrame]) &&
         isFrameByte(line[NoticeRow::kMiddleFrame]) && isFrameByte(line[NoticeRow::kRightFrame]);
}

std::string tableRowForScreen(std::string_view line) {
  std::string shown;
  std::size_t from = 0;
  // The positions must ascend, since frame - from is unsigned and each field starts just after the
  // frame before it.
  for (std::size_t frame : {NoticeRow::kLeftFrame, NoticeRow::kMiddleFrame, NoticeRow::kRightFrame}) {
    shown += gb2312ToUtf8(line.substr(from, frame - from));
    shown += cp437ToUtf8(line.substr(frame, 1));
    from = frame + 1;
  }
  return shown;
}

std::string lineForScreen(std::string_view line) {
  if (!line.empty() && line[0] == kKludgeMark) return kKludgeShown + gb2312ToUtf8(line.substr(1));
  if (isFrameLine(line)) return cp437ToUtf8(line);
  if (isTableRow(line)) return tableRowForScreen(line);
  return gb2312ToUtf8(line);
}

}  // namespace

std::string noticeTextForScreen(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    std::size_t end = text.find('\r');
    std::string_view line = text.substr(0, end);
    shown += lineForScreen(line);
    shown += '\n';
    // Text without a final CR still gets its last line, because substr with npos takes the rest.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    if (!text.empty() && text[0] == '\n') text.remove_prefix(1);
  }
  return shown;
}

}  // namespace veskoran::morva
