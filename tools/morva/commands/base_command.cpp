// morva base create hudson|jam: an empty message base for the notices.
#include "commands/command_line.h"
#include "commands/commands.h"
#include "message_base/new_base.h"

namespace veskoran::morva {
namespace {

// Makes an empty Hudson or JAM message base from the words of the command line. baseCommand
// accepts exactly one form, create with a kind and a target, and hands the target to
// createHudsonBase or createJamBase. Both answer with false and a reason in `problem`, which
// becomes the error shown; the JAM one is also given the clock.
constexpr char kBaseHelp[] =
    "usage: morva base create hudson DIRECTORY\n"
    "       morva base create jam PATH\n"
    "\n"
    "An empty message base for the bank's notices, as the BBS and the Linux\n"
    "tools accept it.\n"
    "  hudson  MSGINFO.BBS (406 zero bytes), MSGIDX.BBS, MSGHDR.BBS, MSGTXT.BBS\n"
    "          and MSGTOIDX.BBS (empty) in DIRECTORY, made if missing. CONFIG.RA\n"
    "          must name DIRECTORY (morva config-ra).\n"
    "  jam     PATH.jhr with a fresh fixed header, PATH.jdx, PATH.jdt and the\n"
    "          lastread file PATH.jlr (empty), in lower case as jamnntpd and\n"
    "          fidonet-jam open them. Set jampath to PATH (no extension).\n"
    "Nothing is written when any of the files exists.\n";

}  // namespace

int baseCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {}, &arguments, &error)) return tool.usage("base", error);
  if (arguments.help) {
    tool.out << kBaseHelp;
    return kExitDone;
  }
  const Words& positional = arguments.positional;
  // The count is tested first, so the indexes after it are valid. The kind must be one of the two
  // here, because the choice below takes whatever is not hudson for jam.
  if (positional.size() != 3 || positional[0] != "create" ||
      (positional[1] != "hudson" && positional[1] != "jam")) {
    return tool.usage("base", "takes create hudson DIRECTORY or create jam PATH");
  }
  const std::string& target = positional[2];
  std::string problem;
  bool made = positional[1] == "hudson" ? createHudsonBase(tool.files, target, &problem)
                                        : createJamBase(tool.files, tool.clock, target, &problem);
  if (!made) return tool.fail("base create: " + problem);
  tool.out << "created the " << positional[1] << " base " << target << '\n';
  return kExitDone;
}

}  // namespace veskoran::morva
