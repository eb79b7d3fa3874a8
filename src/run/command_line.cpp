/*
 * Turns the arguments into a request, and a request into the texts and exit code that answer it.
 * Both steps only compute: nothing here prints, exits or starts a run, so the caller has to write
 * out `out` and `err` and return `exitCode`. Anything but no argument or exactly one known option
 * becomes Usage, so a mistyped call cannot clear messages.
 */
#include "run/command_line.h"

#include <string_view>

#include "run/version.h"

namespace veskoran {
namespace {

// Shares its number with the unusable configuration file in kHelp; the text on standard error
// tells the two apart.
constexpr int kUsageExitCode = 2;

constexpr char kHelp[] =
    "usage: veskoran\n"
    "       veskoran --help | --version\n"
    "\n"
    "The clearing program of the bank. Without arguments it makes one run: it\n"
    "reads the configuration beside the program's path (vesk.CFG beside\n"
    "veskoran, also when that is a link to the installed program), clears each\n"
    "message to \"Morva Bank\" at this system in the netmail directory, and\n"
    "exits. Start it from the bank's directory, in the mail event between the\n"
    "toss and the scan. It prints nothing; its exit code is its report:\n"
    "  0  done\n"
    "  1  CONFIG.RA missing or unusable             morva check\n"
    "  2  configuration file missing or unusable    morva check\n"
    "  3  VESKORAN.SET or VESKORAN.JNL cannot be opened in the bank directory\n"
    "                                               morva check\n"
    "  4  not everything could be settled           morva history, morva check\n"
    "With an argument it clears nothing. See veskoran(8) and morva(1).\n";

constexpr char kUsage[] =
    "usage: veskoran   (no arguments: one clearing run; veskoran --help tells more)\n";

}  // namespace

ProgramRequest readCommandLine(int argc, const char* const* argv) {
  // An argc of 0, from a caller that passed an empty argv, counts as no arguments too.
  if (argc <= 1) return ProgramRequest::Run;
  // Options are not combined: `--help --version` makes argc 3 and ends as Usage.
  if (argc == 2 && argv[1] != nullptr) {
    const std::string_view argument(argv[1]);
    if (argument == "--help") return ProgramRequest::Help;
    if (argument == "--version") return ProgramRequest::Version;
  }
  return ProgramRequest::Usage;
}

CommandLineAnswer answerCommandLine(ProgramRequest request) {
  CommandLineAnswer answer;
  switch (request) {
    case ProgramRequest::Run:
      break;
    case ProgramRequest::Help:
      answer.out = kHelp;
      break;
    case ProgramRequest::Version:
      answer.out = "veskoran " + std::string(programVersion()) + "\n";
      break;
    case ProgramRequest::Usage:
      answer.err = kUsage;
      answer.exitCode = kUsageExitCode;
      break;
  }
  return answer;
}

}  // namespace veskoran
