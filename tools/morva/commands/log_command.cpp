// morva log: the central log, VESKORAN.LOG, for the terminal.
#include "commands/command_line.h"
#include "commands/commands.h"
#include "io/file_io.h"
#include "screen/encoding.h"

namespace veskoran::morva {
namespace {

constexpr char kLogHelp[] =
    "usage: morva log FILE\n"
    "\n"
    "Shows the central bank's log (VESKORAN.LOG) with its GB2312 text in UTF-8\n"
    "and its CR LF line ends as the terminal's.\n";

// How much of `text` ends after a whole character: a byte from 0x80 up
// begins a two-byte one.
std::size_t wholeCharacters(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t width = static_cast<unsigned char>(text[at]) >= 0x80 ? 2 : 1;
    if (at + width > text.size()) break;
    at += width;
  }
  return at;
}

}  // namespace

int logCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {}, &arguments, &error)) return tool.usage("log", error);
  if (arguments.help) {
    tool.out << kLogHelp;
    return kExitDone;
  }
  if (arguments.positional.size() != 1) return tool.usage("log", "takes one FILE");
  const std::string& path = arguments.positional[0];
  std::string problem;
  // Piece by piece; each is shown up to its last whole line, so that no
  // line end (CR LF) or two-byte character is split between two.
  std::string text;
  bool crBefore = false;
  const bool read = readFileInPieces(
      tool.files, path,
      [&](const std::uint8_t* data, std::size_t size, std::uint64_t) {
        const std::size_t held = text.size();  // holds no line end
        for (std::size_t i = 0; i < size; ++i) {
          const char c = static_cast<char>(data[i]);
          if (crBefore && c != '\n') text += '\r';
          crBefore = c == '\r';
          if (!crBefore) text += c;
        }
        std::size_t shown = std::string_view(text).substr(held).rfind('\n');
        shown = shown == std::string::npos ? 0 : held + shown + 1;
        // A log without line ends (damage) is shown in pieces all the same,
        // each ending after a whole character.
        if (shown == 0 && text.size() >= kWholeReadLimit) shown = wholeCharacters(text);
        if (shown > 0) {
          tool.out << gb2312ToUtf8(std::string_view(text).substr(0, shown));
          text.erase(0, shown);
        }
        return true;
      },
      &problem);
  if (!read) return tool.fail("log: " + path + ": " + problem);
  if (crBefore) text += '\r';
  tool.out << gb2312ToUtf8(text);
  return kExitDone;
}

}  // namespace veskoran::morva
