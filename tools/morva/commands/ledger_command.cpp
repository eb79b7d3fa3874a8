// morva ledger create|add|list: the account file as the bank's user-side
// software keeps it.
#include <cstdint>
#include <limits>

#include "bank/account_name.h"
#include "bank/ledger_file.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "draft/ledger.h"
#include "screen/encoding.h"
#include "screen/screen_forms.h"

namespace veskoran::morva {
namespace {

// Makes, extends and prints an account file from the command line. ledgerCommand takes the first
// word as the action and removes it, so that the three action functions see only their own
// operands. addCommand checks the name and balance before it opens anything, then uses one
// LockedLedger for the search, the new total and the append. listCommand prints from callbacks
// while the file is being read, so part of a list may stand on the screen before a failure is
// reported.
constexpr char kLedgerHelp[] =
    "usage: morva ledger create FILE\n"
    "       morva ledger add FILE NAME [BALANCE]\n"
    "       morva ledger list FILE\n"
    "\n"
    "The account file (BANKINFO.BBS) of a bank.\n"
    "  create  writes a new file holding only its header: format word 0x0102,\n"
    "          total 0. An existing file is never written over.\n"
    "  add     appends an account NAME with BALANCE whole units (default 0),\n"
    "          under the file's byte-0 lock; the header total grows by BALANCE.\n"
    "          NAME is given in UTF-8 and stored as GB2312, and follows the rule\n"
    "          of a name in a draft, so that a draft can reach the account: 1 to\n"
    "          34 bytes, no two spaces in a row, none at the end and no control\n"
    "          character. A name that is already there is refused.\n"
    "  list    shows the format word, the header total and every account with\n"
    "          its balance and whether its check byte holds.\n";

// Does not look at the path itself: createLedger reports what stands in the way, and its text is
// passed on with the path in front.
int createCommand(Tool& tool, const Arguments& arguments) {
  if (arguments.positional.size() != 1) return tool.usage("ledger", "create takes one FILE");
  const std::string& path = arguments.positional[0];
  std::string problem;
  if (!createLedger(tool.files, path, &problem)) return tool.fail("ledger create: " + path + ": " + problem);
  tool.out << "created " << path << '\n';
  return kExitDone;
}

int addCommand(Tool& tool, const Arguments& arguments) {
  const Words& words = arguments.positional;
  if (words.size() != 2 && words.size() != 3) return tool.usage("ledger", "add takes FILE NAME [BALANCE]");
  const std::string& path = words[0];
  CountedString account;
  // Turns the name into the form kept in the file, and that form is used for both the search and
  // the append. Messages repeat the words as they were typed.
  const NameFault fault = readUserName(words[1], &account);
  if (fault != NameFault::None) {
    return tool.fail("ledger add: account name \"" + words[1] + "\" " + nameFaultText(fault, words[1]));
  }
  std::uint64_t balance = 0;
  // A balance left out skips the parse and stays 0. The limit is the largest 32-bit value, which
  // is what makes the narrowing cast at the append lossless.
  if (words.size() == 3 && !parseUnsigned(words[2], std::numeric_limits<std::uint32_t>::max(), &balance)) {
    return tool.fail("ledger add: balance \"" + words[2] + "\" is not a whole number from 0 to 4294967295");
  }
  LockedLedger ledger(tool.files);
  std::string problem;
  if (!ledger.open(path, &problem)) return tool.fail("ledger add: " + path + ": " + problem);
  // Searched through the same open ledger that appends later, so the answer still holds when the
  // account is written.
  if (ledger.findRecord(account) != LockedLedger::kNoRecord) {
    return tool.fail("ledger add: " + path + ": already holds an account \"" + words[1] + "\"");
  }
  // Widened before the addition: a total of 4294967295 and a balance of 1 give 4294967296, which
  // the next test refuses, where a 32-bit sum would wrap to 0.
  std::uint64_t total = std::uint64_t{ledger.total()} + balance;
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    return tool.fail("ledger add: " + path + ": the header total would pass 4294967295");
  }
  // The new account and the new header total go in together, which keeps the total in step with
  // the balance added.
  if (!ledger.appendAccount(account, static_cast<std::uint32_t>(balance),
                            static_cast<std::uint32_t>(total))) {
    return tool.fail("ledger add: " + path + ": cannot be written; the file is left as it was");
  }
  tool.out << "added " << words[1] << " with " << balance << " to " << path << '\n';
  return kExitDone;
}

int listCommand(Tool& tool, const Arguments& arguments) {
  if (arguments.positional.size() != 1) return tool.usage("ledger", "list takes one FILE");
  const std::string& path = arguments.positional[0];
  std::string problem;
  LedgerCount count;
  // Account by account as the file is read.
  const LedgerRead read = readLedger(
      tool.files, path,
      [&](const LedgerCount& header) {
        tool.out << path << ": format word " << hex16(header.formatWord);
        // An unexpected format word is only remarked on; the accounts are listed all the same, so
        // that the file can still be looked at.
        if (header.formatWord != LedgerHeader::kFormat) tool.out << " (not 0x0102: no credit will change it)";
        tool.out << ", total " << header.total << '\n';
        tool.out << "   balance  check  name\n";
      },
      [&](const LedgerAccount& account) {
        // A record whose check byte does not hold is marked and the list goes on; it does not
        // change the exit code.
        tool.out << rightAligned(std::to_string(account.balance), 10) << "  "
                 << (account.checkHolds ? "ok   " : "BAD  ") << "  " << gb2312ToUtf8(account.name.bytes())
                 << '\n';
      },
      &count, &problem);
  if (read == LedgerRead::Failed) return tool.fail("ledger list: " + path + ": " + problem);
  // Told apart from a failed read, since the file could be read but ends before its header does.
  if (read == LedgerRead::Short) {
    return tool.fail("ledger list: " + path + ": is shorter than its " + std::to_string(LedgerHeader::kSize) +
                     "-byte header");
  }
  tool.out << count.accounts << (count.accounts == 1 ? " account" : " accounts");
  if (count.trailingBytes != 0) tool.out << ", and a piece of " << count.trailingBytes << " bytes after them";
  tool.out << '\n';
  return kExitDone;
}

}  // namespace

int ledgerCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {}, &arguments, &error)) return tool.usage("ledger", error);
  if (arguments.help) {
    tool.out << kLedgerHelp;
    return kExitDone;
  }
  // Has to come before the first word is taken, because front() on an empty list is undefined.
  if (arguments.positional.empty()) return tool.usage("ledger", "needs create, add or list");
  // A copy and not a reference, since the erase below moves the remaining words down and would
  // change what a reference shows.
  std::string action = arguments.positional.front();
  arguments.positional.erase(arguments.positional.begin());
  if (action == "create") return createCommand(tool, arguments);
  if (action == "add") return addCommand(tool, arguments);
  if (action == "list") return listCommand(tool, arguments);
  return tool.usage("ledger", "unknown action \"" + action + "\"");
}

}  // namespace veskoran::morva
