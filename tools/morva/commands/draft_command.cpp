// morva draft: a stored message carrying a kind "S" draft line, addressed to
// the central bank, as the bank's user-side software issues it.
#include <cstdint>
#include <limits>

#include "bank/account_name.h"
#include "bank/draft_writer.h"
#include "bank/issued_serials.h"
#include "bank/ledger_file.h"
#include "bank/message_file.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "config/network.h"
#include "run/run_bank.h"
#include "screen/encoding.h"

namespace veskoran::morva {
namespace {

// The limits and the zone in this text are typed by hand, so a change to kLargestAmount or
// kNetworkZone has to be made here too.
constexpr char kDraftHelp[] =
    "usage: morva draft TARGET --payee NAME --payee-bank NET/NODE\n"
    "                          --remitter NAME --remitter-bank NET/NODE\n"
    "                          --amount N --serial N [--from NAME] [--origin NET/NODE]\n"
    "                          [--debit LEDGER]\n"
    "\n"
    "Writes a netmail message from the remitter to \"Morva Bank\" at the central\n"
    "bank 6:600/1 carrying a draft of kind S, as the bank's user-side software\n"
    "does, with the attribute Private, Local and KillSent: a tosser packs only\n"
    "Local messages and deletes a packed one only when it carries KillSent.\n"
    "TARGET is a FILE.MSG that does not exist yet, or a netmail directory,\n"
    "where the message gets the next free N.msg name (2.msg at the least).\n"
    "  --payee, --remitter    names in UTF-8, stored as GB2312, 1 to 34 bytes,\n"
    "                         no two spaces in a row, none at the end and no\n"
    "                         control character (the rule of morva ledger add)\n"
    "  --payee-bank, --remitter-bank   the two banks, as NET/NODE or 6:NET/NODE\n"
    "                         (zone 6, the network's; any other is refused)\n"
    "  --amount N             whole units, 0 to 4063231\n"
    "  --serial N             the remitter bank's serial number, 0 to 4294967295\n"
    "  --from NAME            the message's from-name, shown as the remitting bank\n"
    "                         on the payee's receipt (default: the remitter)\n"
    "  --origin NET/NODE      the message's origin, NET/NODE or 6:NET/NODE\n"
    "                         (default: the remitter's bank)\n"
    "  --debit LEDGER         take the amount from the remitter's account in this\n"
    "                         account file first, under its byte-0 lock; without\n"
    "                         such an account or enough balance nothing is written.\n"
    "                         The serial is kept in VESKORAN.ISS beside the file\n"
    "                         before the debit, and one the remitter's bank has\n"
    "                         issued a debited draft under before is refused: the\n"
    "                         central bank would drop it as a duplicate\n"
    "Prints the path of the message written.\n";

// The plain line after the draft line, so that a tosser does not take the
// message for an empty netmail.
constexpr char kDraftTextLine[] = "Bank draft";

// Appended to a message's name while it is written.
constexpr char kPendingSuffix[] = ".tmp";

// Every option of this command takes a value. parseArguments refuses a name that is not listed, so
// a new option has to be entered here before the code below can see it.
const std::set<std::string> kDraftOptions = {"payee",  "payee-bank", "remitter", "remitter-bank",
                                             "amount", "serial",     "origin",   "debit",
                                             "from"};

// A from-name: any GB2312 text that fits the header's 36-byte field with its NUL.
bool readFromName(Tool& tool, const Arguments& arguments, std::string* fromName, int* exit) {
  const std::string& given = arguments.option("from");
  // The size is measured after conversion, in GB2312 bytes. With a 36-byte field, 35 bytes pass
  // and 36 are refused, because the last one belongs to the NUL.
  if (!utf8ToGb2312(given, fromName) || fromName->empty() ||
      fromName->size() >= NetmailHeader::kNameField) {
    *exit = tool.fail("draft: --from \"" + given + "\" is not 1 to " +
                      std::to_string(NetmailHeader::kNameField - 1) + " bytes of GB2312");
    return false;
  }
  return true;
}

// Like the other readers here, answers true with the output filled, or false with `*exit` set from
// tool.fail, so that draftCommand can chain them. The option has to be present, since
// Arguments::option throws for a missing name.
bool readName(Tool& tool, const Arguments& arguments, const std::string& option, CountedString* name,
              int* exit) {
  const std::string& given = arguments.option(option);
  const NameFault fault = readUserName(given, name);
  if (fault == NameFault::None) return true;
  *exit = tool.fail("draft: --" + option + " \"" + given + "\" " + nameFaultText(fault, given));
  return false;
}

bool readAddress(Tool& tool, const Arguments& arguments, const std::string& option, NodeAddress* address,
                 int* exit) {
  const std::string& given = arguments.option(option);
  switch (parseZonedAddress(given, address)) {
    case ZonedAddress::Read:
      return true;
    // The address is well formed here, so the complaint is about the zone and not about the
    // notation.
    case ZonedAddress::OtherZone:
      *exit = tool.fail("draft: --" + option + " \"" + given + "\" is not in zone " +
                        std::to_string(kNetworkZone) + ", the zone of every bank of the network");
      return false;
    case ZonedAddress::NotAnAddress:
      break;
  }
  *exit = tool.fail("draft: --" + option + " \"" + given + "\" is not an address NET/NODE or " +
                    std::to_string(kNetworkZone) + ":NET/NODE with numbers up to 65535");
  return false;
}

// `limit` must fit in 32 bits, because the result is narrowed after the check. Both callers keep
// to this, the larger limit being 4294967295.
bool readNumber(Tool& tool, const Arguments& arguments, const std::string& option, std::uint64_t limit,
                std::uint32_t* value, int* exit) {
  std::uint64_t number = 0;
  if (parseUnsigned(arguments.option(option), limit, &number)) {
    *value = static_cast<std::uint32_t>(number);
    return true;
  }
  *exit = tool.fail("draft: --" + option + " \"" + arguments.option(option) +
                    "\" is not a whole number from 0 to " + std::to_string(limit));
  return false;
}

// Builds the body as lines ended by a carriage return: the INTL control line with the destination
// before the origin, the draft line, then the plain text. For an origin of 610/2 the first line
// reads "INTL 6:600/1 6:610/2" after its 0x01 byte.
std::string draftMessageText(NodeAddress origin, const DraftLine& line) {
  std::string text = "\x01INTL " + formatAddress(CentralBankAddress) + " " + formatAddress(origin) + "\r";
  // Appended by length, so that the line's bytes go in unchanged whatever their values.
  text.append(reinterpret_cast<const char*>(line.bytes.data()), line.bytes.size());
  text += '\r';
  text += kDraftTextLine;
  text += '\r';
  // Added as a character, so the terminating NUL counts in the string's size and is passed on with
  // the text.
  text += '\0';
  return text;
}

// Records the draft's serial as issued by the remitter's bank, flushed, or
// refuses one it issued before. Called under the account file's lock and
// before the debit: a serial is never taken twice, and no debit stands
// without its serial on the disk.
bool reserveSerial(Tool& tool, const std::string& ledgerPath, const DraftFields& fields, int* exit) {
  const std::string path = issuedSerialsPath(ledgerPath);
  // The 32-bit serial is split into its low and high halves, low first: 70000 becomes 4464 and 1.
  // The lookup and the record share this one key, so they cannot disagree about the order.
  const DupEntry key{fields.remitterBank, static_cast<std::uint16_t>(fields.serial & 0xFFFFu),
                     static_cast<std::uint16_t>(fields.serial >> 16)};
  std::string problem;
  switch (lookUpIssuedSerial(tool.files, path, key, &problem)) {
    case SerialUse::Fresh:
      break;
    case SerialUse::Used:
      *exit = tool.fail("draft: --serial " + std::to_string(fields.serial) + ": the bank " +
                        formatAddress(fields.remitterBank) + " issued a draft under it before (" + path +
                        "); the central bank would drop this one as a duplicate and its money would be "
                        "lost. Nothing was debited; give a serial not used before");
      return false;
    // A list that cannot be read is treated as a refusal, not as an empty list, since a used
    // serial might otherwise pass for a fresh one.
    case SerialUse::Failed:
      *exit = tool.fail("draft: " + path + ": " + problem +
                        "; without it a used serial cannot be told, so nothing was debited");
      return false;
  }
  // Nothing here takes the record back later, so the serial stays spent even when the debit or the
  // final rename fails, and another try needs a new one.
  if (!recordIssuedSerial(tool.files, path, key, &problem)) {
    *exit = tool.fail("draft: " + path + ": " + problem + "; nothing was debited");
    return false;
  }
  return true;
}

// Takes the amount from the remitter's account. The ledger stays locked
// until the caller lets it go, so that the debit can be put back if the
// message cannot be written.
bool debitRemitter(Tool& tool, LockedLedger& ledger, const std::string& path, const DraftFields& fields,
                   const std::string& remitter, int* exit) {
  std::string problem;
  if (!ledger.open(path, &problem)) {
    *exit = tool.fail("draft: --debit " + path + ": " + problem);
    return false;
  }
  // The lookup uses the name in its stored form, while `remitter` is the text as typed and serves
  // only the messages.
  std::size_t record = ledger.findRecord(fields.remitter);
  if (record == LockedLedger::kNoRecord) {
    *exit = tool.fail("draft: --debit " + path + ": no account \"" + remitter + "\"");
    return false;
  }
  std::uint32_t balance = ledger.balance(record);
  // Compared before subtracting, because the values are unsigned: 50 less 80 would wrap to
  // 4294967266 instead of going negative.
  if (balance < fields.amount) {
    *exit = tool.fail("draft: --debit " + path + ": the balance of \"" + remitter + "\" is " +
                      std::to_string(balance) + ", less than the amount " + std::to_string(fields.amount));
    return false;
  }
  // The header total drops by the same amount as the account, so it needs its own guard against
  // wrapping.
  if (ledger.total() < fields.amount) {
    *exit = tool.fail("draft: --debit " + path + ": the header total " + std::to_string(ledger.total()) +
                      " is less than the amount; the file is damaged");
    return false;
  }
  // Comes after every check on the ledger, so that an unknown account or a short balance does not
  // use up a serial.
  if (!reserveSerial(tool, path, fields, exit)) return false;
  // Account and total change in one call to stay in step: a balance of 500 and a total of 9000
  // become 380 and 8880 for an amount of 120.
  if (!ledger.setBalance(record, balance - fields.amount, ledger.total() - fields.amount)) {
    *exit = tool.fail("draft: --debit " + path + ": cannot be written; the file is left as it was");
    return false;
  }
  return true;
}

}  // namespace

// Checks all input first, then writes the message under its pending name, debits the account if
// asked, and renames the message into place. Each later failure undoes the steps before it as far
// as it can, apart from the recorded serial.
int draftCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, kDraftOptions, &arguments, &error)) return tool.usage("draft", error);
  // Answered before the checks for a target and required options, so that "--help" works alone.
  if (arguments.help) {
    tool.out << kDraftHelp;
    return kExitDone;
  }
  if (arguments.positional.size() != 1) return tool.usage("draft", "takes one TARGET");
  // The readers below fetch these options without asking whether they exist, so a missing one has
  // to be caught here. The optional ones are guarded by has() where they are read.
  for (const char* required : {"payee", "payee-bank", "remitter", "remitter-bank", "amount", "serial"}) {
    if (!arguments.has(required)) return tool.usage("draft", std::string("--") + required + " is missing");
  }

  int exit = kExitFailed;
  DraftFields fields;
  NodeAddress origin;
  // The chain stops at the first reader that fails, so one fault is reported and `exit` holds its
  // code.
  if (!readName(tool, arguments, "payee", &fields.payee, &exit) ||
      !readName(tool, arguments, "remitter", &fields.remitter, &exit) ||
      !readAddress(tool, arguments, "payee-bank", &fields.payeeBank, &exit) ||
      !readAddress(tool, arguments, "remitter-bank", &fields.remitterBank, &exit) ||
      !readNumber(tool, arguments, "amount", kLargestAmount, &fields.amount, &exit) ||
      !readNumber(tool, arguments, "serial", std::numeric_limits<std::uint32_t>::max(), &fields.serial,
                  &exit)) {
    return exit;
  }
  // The default has to wait until the remitter's bank has been read; --origin then replaces it.
  origin = fields.remitterBank;
  if (arguments.has("origin") && !readAddress(tool, arguments, "origin", &origin, &exit)) return exit;
  // The default is the converted remitter name, already in the stored encoding. At 34 bytes at
  // most, it fits the from-name field without a further check.
  std::string fromName(fields.remitter.bytes());
  if (arguments.has("from") && !readFromName(tool, arguments, &fromName, &exit)) return exit;

  const std::string& target = arguments.positional[0];
  std::string path;
  std::string problem;
  if (!chooseMessagePath(tool.files, target, &path, &problem))
    return tool.fail("draft: " + target + ": " + problem);

  MessageAddressing addressing;
  addressing.fromName = fromName;
  addressing.toName = std::string_view(kBankAddressee, kBankAddresseeLength);
  addressing.origin = origin;
  addressing.destination = CentralBankAddress;
  addressing.attribute = NetmailHeader::kPrivate | NetmailHeader::kLocal | NetmailHeader::kKillSent;
  NetmailHeader header = newMessageHeader(addressing, tool.clock.now());
  // The same `origin` goes into the header and the INTL line, so the two agree on where the
  // message comes from.
  Bytes message = messageBytes(header, draftMessageText(origin, issueDraftLine(fields)));

  // The message waits under a name no tosser or bank picks up until the
  // debit stands, so that a debit never goes without its draft: an
  // interrupted run leaves the pending file for the sysop to look at.
  std::string pending = path + kPendingSuffix;
  // A leftover is not overwritten, since it may be the only copy of a draft whose debit already
  // stands.
  if (probePath(tool.files, pending) != PathKind::Missing) {
    return tool.fail("draft: " + pending + ": is left from a draft that did not finish; see to it first");
  }
  // Written before the ledger is touched, so that a full disk or an unwritable directory shows up
  // while the account is still whole.
  if (!writeNewFile(tool.files, pending, message, &problem))
    return tool.fail("draft: " + path + ": " + problem);
  // Declared here and not inside debitRemitter, so that the open ledger outlives the debit and
  // putBack can still reach it after a failed rename.
  LockedLedger ledger(tool.files);
  bool debited = arguments.has("debit");
  // Without --debit neither the ledger nor the list of issued serials is consulted, and the serial
  // is not recorded.
  if (debited &&
      !debitRemitter(tool, ledger, arguments.option("debit"), fields, arguments.option("remitter"), &exit)) {
    // No debit was made, so the pending message has no money behind it and must not stay to block
    // the next run.
    tool.files.deleteFile(pending);
    return exit;
  }
  // This step makes the draft visible under its final name, so it comes after everything that can
  // refuse it.
  if (!tool.files.renameFile(pending, path)) {
    // If the debit cannot be put back, the pending file is kept on purpose: it holds the draft for
    // money already taken, and the message tells the sysop where both are.
    if (debited && !ledger.putBack()) {
      return tool.fail("draft: " + path + ": cannot be put in place; the draft waits in " + pending +
                       " and the debit in " + arguments.option("debit") + " stands");
    }
    // Reached only when no debit stands, either because none was asked for or because it was put
    // back, so the draft can be deleted.
    tool.files.deleteFile(pending);
    return tool.fail("draft: " + path + ": cannot be put in place" +
                     (debited ? "; the debit was put back" : ""));
  }
  tool.out << path << '\n';
  return kExitDone;
}

}  // namespace veskoran::morva
