// morva log: the central log, VESKORAN.LOG, for the terminal.
#include "morva/command_line.h"
#include "morva/commands.h"
#include "morva/encoding.h"
#include "morva/file_io.h"

namespace veskoran::morva {
namespace {

constexpr char kLogHelp[] =
    "usage: morva log FILE\n"
    "\n"
    "Shows the central bank's log (VESKORAN.LOG) with its GB2312 text in UTF-8\n"
    "and its CR LF line ends as the terminal's.\n";

}  // namespace

// The file is held in memory whole and converted in one call, so no character is split between two
// conversions.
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
  Bytes bytes;
  std::string problem;
  if (!readWholeFile(tool.files, path, &bytes, &problem)) return tool.fail("log: " + path + ": " + problem);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Only a CR directly before an LF is dropped: "A CR LF" becomes "A LF", while a lone CR, or
    // one as the last byte, stays. GB2312 text uses bytes above 0x7F for its two-byte characters,
    // so this cannot cut one in half.
    bool lineEnd = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
    if (!lineEnd) text += static_cast<char>(bytes[i]);
  }
  tool.out << gb2312ToUtf8(text);
  return kExitDone;
}

}  // namespace veskoran::morva
