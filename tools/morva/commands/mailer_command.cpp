// morva mailer: the stand-in mailer of a demonstration network. It delivers
// the netmail messages waiting in each node's directory to the directory of
// the node they are addressed to, as a mailer and tosser would between them.
#include <string>
#include <vector>

#include "bank/message_file.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "io/file_io.h"
#include "netmail/netmail_header.h"

namespace veskoran::morva {
namespace {

constexpr char kMailerHelp[] =
    "usage: morva mailer NET/NODE=DIR [NET/NODE=DIR ...]\n"
    "\n"
    "The stand-in mailer: every *.MSG in each DIR whose destination is another\n"
    "of the listed nodes is moved into that node's DIR under its next free N.msg\n"
    "name, delivered as a mailer would (the Local and KillSent bits cleared,\n"
    "everything else kept). Messages for the node itself or for unlisted nodes\n"
    "stay. Prints one line per move and \"moved N\".\n";

struct Node {
  NodeAddress address;
  std::string directory;
};

const Node* findNode(const std::vector<Node>& nodes, NodeAddress address) {
  for (const Node& node : nodes) {
    if (node.address == address) return &node;
  }
  return nullptr;
}

enum class Delivery : std::uint8_t { Stays, Moved, Failed };

// Writes the message at `source` to a new file `target` under `header`,
// piece by piece, and flushes it; on any failure the new file is removed.
bool copyMessage(platform::FileSystem& files, const std::string& source, const std::string& target,
                 const NetmailHeader& header) {
  platform::FileHandle in;
  if (files.openFile(source, platform::OpenMode::Read, &in) != platform::OpenStatus::Opened) return false;
  FileCloser closeIn(files, in);
  platform::FileHandle out;
  if (files.createFile(target, &out) != platform::OpenStatus::Opened) return false;
  bool written = true;
  const bool read = readInPieces(files, in, [&](const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    Bytes piece(data, data + size);
    for (std::uint64_t at = offset; at < offset + size && at < NetmailHeader::kSize; ++at) {
      piece[static_cast<std::size_t>(at - offset)] = header.bytes[static_cast<std::size_t>(at)];
    }
    written = files.writeAt(out, offset, piece.data(), piece.size());
    return written;
  });
  written = read && written && files.syncFile(out);
  files.closeFile(out);
  if (!written) files.deleteFile(target);
  return written;
}

// Moves one message when it is addressed to another listed node. The copy is
// written and flushed before the original goes; a copy whose original cannot
// be deleted is taken back, so that no message is delivered twice.
Delivery deliver(Tool& tool, const std::vector<Node>& nodes, const Node& from, const std::string& name) {
  std::string source = joinPath(from.directory, name);
  Bytes bytes;
  std::string problem;
  if (!readFileHead(tool.files, source, NetmailHeader::kSize, &bytes, nullptr, &problem)) {
    tool.err << "morva: mailer: " << source << ": " << problem << '\n';
    return Delivery::Failed;
  }
  if (bytes.size() < NetmailHeader::kSize) return Delivery::Stays;  // not a message
  NetmailHeader header;
  std::copy(bytes.begin(), bytes.begin() + NetmailHeader::kSize, header.bytes.begin());
  const Node* to = findNode(nodes, header.destination());
  if (to == nullptr || to == &from) return Delivery::Stays;

  header.setWord(
      NetmailHeader::kAttribute,
      static_cast<std::uint16_t>(header.attribute() & ~(NetmailHeader::kLocal | NetmailHeader::kKillSent)));
  std::string targetName = nextMessageName(tool.files, to->directory);
  std::string target = joinPath(to->directory, targetName);
  if (!copyMessage(tool.files, source, target, header)) {
    tool.err << "morva: mailer: " << target << ": cannot be written\n";
    return Delivery::Failed;
  }
  if (!tool.files.deleteFile(source)) {
    tool.files.deleteFile(target);
    tool.err << "morva: mailer: " << source << ": cannot be deleted; not delivered\n";
    return Delivery::Failed;
  }
  tool.out << formatAddress(from.address) << ' ' << name << " -> " << formatAddress(to->address) << ' '
           << targetName << '\n';
  return Delivery::Moved;
}

}  // namespace

int mailerCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {}, &arguments, &error)) return tool.usage("mailer", error);
  if (arguments.help) {
    tool.out << kMailerHelp;
    return kExitDone;
  }
  if (arguments.positional.empty()) return tool.usage("mailer", "needs at least one NET/NODE=DIR");
  std::vector<Node> nodes;
  for (const std::string& word : arguments.positional) {
    std::size_t equals = word.find('=');
    Node node;
    if (equals == std::string::npos || equals + 1 == word.size() ||
        !parseNodeAddress(std::string_view(word).substr(0, equals), &node.address)) {
      return tool.fail("mailer: \"" + word + "\" is not NET/NODE=DIR");
    }
    node.directory = word.substr(equals + 1);
    if (findNode(nodes, node.address) != nullptr) {
      return tool.fail("mailer: node " + formatAddress(node.address) + " is listed twice");
    }
    if (probePath(tool.files, node.directory) != PathKind::NotAFile) {
      return tool.fail("mailer: " + node.directory + ": no such directory");
    }
    nodes.push_back(node);
  }

  unsigned moved = 0;
  bool failed = false;
  for (const Node& node : nodes) {
    for (const std::string& name : tool.files.findFiles(joinPath(node.directory, "*.MSG"))) {
      Delivery delivery = deliver(tool, nodes, node, name);
      if (delivery == Delivery::Moved) ++moved;
      if (delivery == Delivery::Failed) failed = true;
    }
  }
  tool.out << "moved " << moved << '\n';
  return failed ? kExitFailed : kExitDone;
}

}  // namespace veskoran::morva
