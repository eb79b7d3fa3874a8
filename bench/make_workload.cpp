// Builds one bank directory for bench/run_bench.sh, with the test builders
// (the same bytes the tests and `morva draft` write):
//
//   bench_workload DIR empty              a member bank, nothing in its netmail
//   bench_workload DIR scan N             N messages for other people
//   bench_workload DIR settle N A         a member with A accounts and N drafts
//                                         from the central bank to settle
//   bench_workload DIR forward N          the central bank with N drafts to pass on
//   ... --grown                           VESKORAN.SET and VESKORAN.DUP already
//                                         hold 1,000,000 entries
//
// The bank is DIR/bank: vesk.CFG beside where the program goes
// (DIR/bank/veskoran), CONFIG.RA (found through RA=DIR/bank), netmail/,
// bank/BANKINFO.BBS and an empty Hudson base (board 1) in msgbase/, every
// path in the settings relative to DIR/bank, so that the directory can be
// copied and run anywhere (in it, as the program's current directory). It
// prints the bank's directory. Runs by hand, not in CI.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "draft/key_register.h"
#include "support/bank_node.h"
#include "support/builders.h"

namespace {

using veskoran::DupEntry;
using veskoran::NodeAddress;
using namespace veskoran::testing;

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMember{120, 34};
constexpr NodeAddress kOtherMember{7, 1005};
constexpr std::size_t kGrownEntries = 1000000;

std::string accountName(std::size_t i) { return "Account " + std::to_string(i); }

std::string messageName(std::size_t i) { return std::to_string(i + 1) + ".msg"; }

// Entries of banks that the drafts never name (net 1), so the registers are
// searched through and never match.
std::string grownRegister() {
  std::string bytes;
  bytes.reserve(kGrownEntries * DupEntry::kSize);
  for (std::size_t i = 0; i < kGrownEntries; ++i) {
    DupEntry entry{{1, static_cast<std::uint16_t>(i / 65536)}, static_cast<std::uint16_t>(i % 65536),
                   0};
    auto encoded = entry.encode();
    bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  }
  return bytes;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_workload DIR empty|scan N|settle N A|forward N [--grown]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string root = argv[1];
  std::string kind = argv[2];
  std::vector<std::string> rest(argv + 3, argv + argc);
  bool grown = false;
  if (!rest.empty() && rest.back() == "--grown") {
    grown = true;
    rest.pop_back();
  }
  auto number = [&](std::size_t at) -> std::size_t {
    return at < rest.size() ? std::strtoull(rest[at].c_str(), nullptr, 10) : 0;
  };

  NodeAddress own = kind == "forward" ? kCentral : kMember;
  std::vector<AccountSpec> accounts;
  std::size_t accountCount = kind == "settle" ? number(1) : 1;
  accounts.reserve(accountCount);
  for (std::size_t i = 0; i < accountCount; ++i) accounts.push_back({accountName(i), 1000});
  BankNode bank(root, "bank", own, accounts);
  // Paths relative to the bank's directory (where the program runs), so that
  // the bench can copy the bank anywhere.
  writeFileBytes(bank.directory() + "/vesk.CFG",
                 buildConfig({{"address", "6:" + std::to_string(own.net) + "/" + std::to_string(own.node)},
                              {"netmail", "netmail/"},
                              {"bankpath", "bank/"},
                              {"bankname", "bank"},
                              {"hudson", "1"},
                              {"jampath", ""}}));
  writeFileBytes(bank.directory() + "/CONFIG.RA", buildConfigRa("msgbase"));

  std::size_t count = number(0);
  if (kind == "empty") {
  } else if (kind == "scan") {
    // Netmail for people at this node, as a tosser leaves it: header and a
    // short text, none for the bank.
    MessageSpec spec;
    spec.toName = "Wang Wu";
    spec.destination = own;
    spec.text = "\x01INTL 6:120/34 6:7/1005\rHello, the meeting is on Friday.\r" +
                std::string(120, '.') + "\r" + std::string(1, '\0');
    std::string bytes = buildMessage(spec);
    for (std::size_t i = 0; i < count; ++i) bank.deliver(messageName(i), bytes);
  } else if (kind == "settle" || kind == "forward") {
    for (std::size_t i = 0; i < count; ++i) {
      MessageSpec message;
      DraftSpec draft;
      draft.serial = static_cast<std::uint32_t>(i + 1);
      draft.amount = 100;
      draft.remitter = "Remitter";
      draft.remitterBank = kOtherMember;
      draft.payeeBank = kMember;
      if (kind == "settle") {
        message.origin = kCentral;  // passed on by the central bank
        message.destination = kMember;
        draft.payee = accountName(accountCount > 0 ? (i * 7919) % accountCount : 0);
      } else {
        message.origin = kOtherMember;
        message.destination = kCentral;
        draft.payee = accountName(i);
      }
      bank.deliver(messageName(i), buildDraftMessage(message, draft));
    }
  } else {
    return usage();
  }
  if (grown) {
    std::string bytes = grownRegister();
    writeFileBytes(bank.bankDir() + "VESKORAN.SET", bytes);  // beside the ledger
    writeFileBytes(bank.directory() + "/VESKORAN.DUP", bytes);
  }
  std::printf("%s\n", bank.directory().c_str());
  return 0;
}
