// morva attach: a file attach from the central bank to a member bank, the
// way the central bank sends its files.
#include "bank/message_file.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "config/network.h"
#include "run/run_bank.h"

namespace veskoran::morva {
namespace {

// Writes one netmail message that carries a file from the central bank to a member bank.
// attachCommand tests the command line, the address, the length of the file name and the file
// itself before it chooses a path, so a refused argument leaves nothing behind. The header is then
// built from a MessageAddressing and the clock, turned into bytes and written as a new file. On
// success the path is printed, which lets a script pick up the name chosen in a directory.
constexpr char kAttachHelp[] =
    "usage: morva attach TARGET --to NET/NODE FILE\n"
    "\n"
    "Writes a file attach from the central bank 6:600/1 to \"Morva Bank\" at\n"
    "NET/NODE: attribute FileAttached, Private, Local and KillSent, subject FILE\n"
    "exactly as given (at most 71 bytes; the file must exist), empty text.\n"
    "TARGET is a FILE.MSG that does not exist yet, or a netmail directory, where\n"
    "the message gets the next free N.msg name. Prints the path of the message\n"
    "written.\n";

// The sender of the central bank's attaches.
constexpr char kAttachFromName[] = "Morva Bank";

}  // namespace

int attachCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {"to"}, &arguments, &error)) return tool.usage("attach", error);
  if (arguments.help) {
    tool.out << kAttachHelp;
    return kExitDone;
  }
  if (arguments.positional.size() != 2) return tool.usage("attach", "takes TARGET and FILE");
  if (!arguments.has("to")) return tool.usage("attach", "--to is missing");
  NodeAddress destination;
  if (!parseNodeAddress(arguments.option("to"), &destination)) {
    return tool.fail("attach: --to \"" + arguments.option("to") +
                     "\" is not an address NET/NODE with numbers up to 65535");
  }
  const std::string& target = arguments.positional[0];
  const std::string& file = arguments.positional[1];
  // One byte of the field is kept free, so the comparison is >= and not >: a field of 72 bytes
  // takes names of 1 to 71.
  if (file.empty() || file.size() >= NetmailHeader::kSubjectField) {
    return tool.fail("attach: " + file + ": the subject holds 1 to " +
                     std::to_string(NetmailHeader::kSubjectField - 1) + " bytes of a file name");
  }
  if (probePath(tool.files, file) != PathKind::File)
    return tool.fail("attach: " + file + ": no such file to attach");

  std::string path;
  std::string problem;
  if (!chooseMessagePath(tool.files, target, &path, &problem))
    return tool.fail("attach: " + target + ": " + problem);
  MessageAddressing addressing;
  addressing.fromName = kAttachFromName;
  addressing.toName = std::string_view(kBankAddressee, kBankAddresseeLength);
  addressing.subject = file;
  addressing.origin = CentralBankAddress;
  addressing.destination = destination;
  addressing.attribute =
      NetmailHeader::kFileAttached | NetmailHeader::kPrivate | NetmailHeader::kLocal | NetmailHeader::kKillSent;
  // The text is a single NUL. Its length is given because a string_view made from the literal
  // alone would stop at the NUL and be empty.
  Bytes message = messageBytes(newMessageHeader(addressing, tool.clock.now()), std::string_view("\0", 1));
  if (!writeNewFile(tool.files, path, message, &problem))
    return tool.fail("attach: " + path + ": " + problem);
  tool.out << path << '\n';
  return kExitDone;
}

}  // namespace veskoran::morva
