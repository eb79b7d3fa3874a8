// morva config-ra: a CONFIG.RA naming the Hudson message base directory, for
// a bank set up without the BBS (the demonstration, the tests). The clearing
// program reads nothing else of the file.
#include "commands/command_line.h"
#include "commands/commands.h"
#include "config/message_base_location.h"
#include "io/file_io.h"

namespace veskoran::morva {
namespace {

// The size, offset and length in this text are typed by hand and have to follow the constants used
// below.
constexpr char kConfigRaHelp[] =
    "usage: morva config-ra FILE DIRECTORY\n"
    "\n"
    "Writes FILE as a CONFIG.RA of 1092 bytes, all zero but for the Hudson\n"
    "message base DIRECTORY (as given, at most 96 bytes, no trailing separator\n"
    "needed) in the counted field at offset 995, where the clearing program\n"
    "looks for it. An existing FILE is never written over.\n";

}  // namespace

int configRaCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  // With no value options listed, a word such as "--force" is refused as unknown.
  if (!parseArguments(words, {}, &arguments, &error)) return tool.usage("config-ra", error);
  if (arguments.help) {
    tool.out << kConfigRaHelp;
    return kExitDone;
  }
  if (arguments.positional.size() != 2) return tool.usage("config-ra", "takes FILE and DIRECTORY");
  const std::string& path = arguments.positional[0];
  const std::string& directory = arguments.positional[1];
  // The length has to fit the field's capacity, and an empty directory would leave a count of
  // zero.
  if (directory.empty() || directory.size() > kMessageBasePathCapacity) {
    return tool.fail("config-ra: " + path + ": the directory \"" + directory + "\" is not 1 to " +
                     std::to_string(kMessageBasePathCapacity) + " bytes");
  }
  // Anything already at the path stops the command, a directory as much as a file.
  if (probePath(tool.files, path) != PathKind::Missing) {
    return tool.fail("config-ra: " + path + ": already exists");
  }
  Bytes bytes(kConfigRaShortest, 0);
  // The count byte comes first and the text right after it: with the offset 995, the six bytes of
  // "C:\MSG" put 6 at 995 and the letters at 996 to 1001. The rest stays zero from the fill.
  bytes[kConfigRaPathOffset] = static_cast<std::uint8_t>(directory.size());
  std::copy(directory.begin(), directory.end(), bytes.begin() + kConfigRaPathOffset + 1);
  std::string problem;
  if (!writeNewFile(tool.files, path, bytes, &problem)) return tool.fail("config-ra: " + path + ": " + problem);
  tool.out << "wrote " << path << "\n";
  return kExitDone;
}

}  // namespace veskoran::morva
