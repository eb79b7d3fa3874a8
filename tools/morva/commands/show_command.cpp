// morva show: a stored message's header and the draft line in its text, as
// the clearing program reads them.
#include <string>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "draft/draft_line.h"
#include "io/file_io.h"
#include "netmail/message.h"
#include "netmail/netmail_header.h"
#include "screen/encoding.h"
#include "screen/screen_forms.h"
#include "text/forms.h"

namespace veskoran::morva {
namespace {

// Prints the header fields of one stored netmail message and, when its text holds one, the draft
// line with its checksum result. The command reads a bounded head of the file, copies the
// fixed-size header out of it and passes the bytes after it to the draft line reader. Helpers turn
// the attribute word, the date field and the draft line into text. The length check must come
// before the header copy and the subtractions, which rely on a complete header being there.
constexpr char kShowHelp[] =
    "usage: morva show FILE.MSG\n"
    "\n"
    "Shows a stored netmail message: from, to, subject, date, origin,\n"
    "destination and attribute flags, and the draft line in the first 1024\n"
    "bytes of its text (what the bank reads): kind, payee, remitter, both banks,\n"
    "amount, serial number and whether the checksum holds; or \"no draft line\".\n"
    "A returned draft (any kind but S) carries its two bank groups exchanged,\n"
    "so that it travels back: its banks are shown as \"returned to\" (the\n"
    "remitter's bank) and \"payee's bank\".\n";

// One attribute bit and the word printed for it.
struct AttributeName {
  std::uint16_t bit;
  const char* name;
};

// FTS-0001 attribute bits.
constexpr AttributeName kAttributeNames[] = {
    {NetmailHeader::kPrivate, "Private"},
    {0x0002, "Crash"},
    {0x0004, "Received"},
    {0x0008, "Sent"},
    {NetmailHeader::kFileAttached, "FileAttached"},
    {0x0020, "InTransit"},
    {0x0040, "Orphan"},
    {NetmailHeader::kKillSent, "KillSent"},
    {NetmailHeader::kLocal, "Local"},
    {0x0200, "HoldForPickup"},
    {0x0400, "Unused"},
    {0x0800, "FileRequest"},
    {0x1000, "ReturnReceiptRequest"},
    {0x2000, "IsReturnReceipt"},
    {0x4000, "AuditRequest"},
    {0x8000, "FileUpdateRequest"},
};

// Gives the hex value followed by the names of the set bits in table order: 0x0006 adds " Crash
// Received". A value of 0 gives the hex alone.
std::string attributeText(std::uint16_t attribute) {
  std::string text = hex16(attribute);
  for (const AttributeName& entry : kAttributeNames) {
    if ((attribute & entry.bit) != 0) text += std::string(" ") + entry.name;
  }
  return text;
}

// The date text field: the 19-character FTS-0001 text and its NUL.
std::string_view dateText(const NetmailHeader& header) {
  // The view returned points into the header's own bytes, so it must not outlive the header.
  const char* start = reinterpret_cast<const char*>(&header.bytes[NetmailHeader::kDateText]);
  // The bound is inclusive, so with a length of 19 the indices 0 to 19 are tested. A field without
  // a NUL therefore yields 20 characters and the scan does not run into the next field.
  std::size_t length = 0;
  while (length <= static_cast<std::size_t>(kFtsDateLength) && start[length] != '\0') ++length;
  return {start, length};
}

// Expects a line that was found: the caller handles NoLine itself. The fields are printed even
// when the checksum fails, so that a damaged line can still be inspected.
void showDraftLine(Tool& tool, const DraftLine& line, DraftCheck check) {
  std::uint8_t kind = line.kind();
  // A printable ASCII kind is shown as its character, 0x53 as S. Others, such as 0x1B or 0x7F, are
  // shown in hex, so that no control byte reaches the terminal.
  std::string kindText = kind >= 0x20 && kind < 0x7F ? std::string(1, static_cast<char>(kind)) : hex16(kind);
  // A return exchanges the bank groups (draft_line.h): the payee bank's place
  // then holds the remitter's bank, where the return goes, and the remitter
  // bank's place the payee's bank.
  bool returned = kind != DraftKind::kInTransit;
  // The labels change with `returned`, but the order of the fields does not: payeeBank() is
  // printed after the payee in both cases, under the name of what it then holds.
  tool.out << "draft line:\n"
           << "  kind:          " << kindText << " (" << draftKindMeaning(kind) << ")\n"
           << "  payee:         " << gb2312ToUtf8(draftName(&line.bytes[DraftLine::kPayeeName]).bytes())
           << '\n'
           << (returned ? "  returned to:   " : "  payee bank:    ") << formatAddress(line.payeeBank())
           << (returned ? " (the remitter's bank)\n" : "\n")
           << "  remitter:      " << gb2312ToUtf8(draftName(&line.bytes[DraftLine::kRemitterName]).bytes())
           << '\n'
           << (returned ? "  payee's bank:  " : "  remitter bank: ") << formatAddress(line.remitterBank())
           << '\n'
           << "  amount:        " << line.amount() << '\n'
           << "  serial:        " << line.serial() << '\n'
           << "  checksum:      " << (check == DraftCheck::GoodSum ? "holds" : "does NOT hold") << '\n';
}

}  // namespace

int showCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {}, &arguments, &error)) return tool.usage("show", error);
  if (arguments.help) {
    tool.out << kShowHelp;
    return kExitDone;
  }
  if (arguments.positional.size() != 1) return tool.usage("show", "takes one FILE.MSG");
  const std::string& path = arguments.positional[0];
  // The header and as much text as the run reads (its draft line lies
  // there), whatever the file's size.
  Bytes bytes;
  // The size of the whole file, whereas `bytes` stops at the read limit; the two differ for a long
  // message.
  std::uint64_t size = 0;
  std::string problem;
  if (!readFileHead(tool.files, path, NetmailHeader::kSize + Message::kTextLimit, &bytes, &size, &problem)) {
    return tool.fail("show: " + path + ": " + problem);
  }
  // Without this check the copy below would read past the buffer, and the unsigned subtractions
  // would wrap round to huge lengths. A file of exactly the header's size passes, with a text of 0
  // bytes.
  if (bytes.size() < NetmailHeader::kSize) {
    return tool.fail("show: " + path + ": is " + std::to_string(bytes.size()) + " bytes, shorter than the " +
                     std::to_string(NetmailHeader::kSize) + "-byte message header");
  }
  NetmailHeader header;
  std::copy(bytes.begin(), bytes.begin() + NetmailHeader::kSize, header.bytes.begin());
  // Counted from the file's size, not from what was read: a message with 5000 bytes of text is
  // reported as 5000, though the draft line is sought in the first 1024.
  const std::uint64_t textLength = size - NetmailHeader::kSize;
  tool.out << "file:          " << path << '\n'
           << "from:          " << gb2312ToUtf8(header.fromName()) << '\n'
           << "to:            " << gb2312ToUtf8(header.toName()) << '\n'
           << "subject:       " << gb2312ToUtf8(header.subject()) << '\n'
           << "date:          " << gb2312ToUtf8(dateText(header)) << '\n'
           << "origin:        " << formatAddress(header.origin()) << '\n'
           << "destination:   " << formatAddress(header.destination()) << '\n'
           << "attribute:     " << attributeText(header.attribute()) << '\n'
           << "text:          " << textLength << " bytes\n";

  DraftLine line;
  // The number of text bytes really in the buffer. Using textLength here would send the reader
  // beyond the buffer's end on a long message.
  const std::size_t searched = bytes.size() - NetmailHeader::kSize;
  DraftCheck check = readDraftLine(bytes.data() + NetmailHeader::kSize, searched, &line);
  if (check == DraftCheck::NoLine) {
    tool.out << "no draft line\n";
  } else {
    showDraftLine(tool, line, check);
  }
  // A missing draft line or a checksum that does not hold is a finding to show, not a failure, so
  // the exit code is the same for both.
  return kExitDone;
}

}  // namespace veskoran::morva
