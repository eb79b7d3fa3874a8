// An account file the bank cannot use, in both roles: what becomes of each
// kind of bank message does not depend on where it comes in the scan. Every
// draft that needs a credit waits as it arrived, one that needs nothing of
// the file ends as ever, and the run ends with exit code 4 exactly when a
// draft was left waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "draft/draft_line.h"
#include "draft/key_register.h"
#include "platform/posix_file_system.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/hudson_reader.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};
constexpr NodeAddress kUnregistered{9, 9};
constexpr std::uint32_t kAmount = 100;
constexpr long long kNet = 99;  // what a credit of kAmount adds

enum class Fate {
  Waits,     // left byte for byte as it arrived
  Closed,    // deleted, a notice filed, nothing credited
  Deleted,   // deleted, no notice
  Returned,  // rewritten as a return
  Forwarded, // rewritten as a forward
};

struct Message {
  const char* label;
  char kind;
  NodeAddress payeeBank;
  NodeAddress remitterBank;
  std::uint32_t serial;
  Fate fate;
  bool goodSum = true;
  const char* payee = "Zhang San";
  NodeAddress origin = kCentral;
  bool creditedOnceMended = false;  // a waiting draft that the mended file credits
};

struct Role {
  const char* label;
  NodeAddress bank;
  std::vector<Message> messages;
  // Keys already in the registers: the settled register, and (central role)
  // the duplicate register.
  std::vector<DupEntry> settled;
  std::vector<DupEntry> passed;
};

const Role kMember{
    "Member",
    kMemberB,
    {
        {"S", 'S', kMemberB, kMemberA, 1, Fate::Waits, true, "Zhang San", kCentral, true},
        // The file cannot tell whether the payee has an account: it waits too.
        {"SForNobody", 'S', kMemberB, kMemberA, 2, Fate::Waits, true, "Nobody"},
        {"RefundR", 'R', kMemberB, kMemberA, 3, Fate::Waits, true, "Zhang San", kCentral, true},
        {"RefundN", 'N', kMemberB, kMemberA, 4, Fate::Waits, true, "Zhang San", kCentral, true},
        {"VoidedC", 'C', kMemberB, kMemberA, 5, Fate::Closed},
        {"VoidedCBadSum", 'C', kMemberB, kMemberA, 6, Fate::Closed, false},
        {"RBadSum", 'R', kMemberB, kMemberA, 7, Fate::Deleted, false},
        {"SBadSum", 'S', kMemberB, kMemberA, 8, Fate::Returned, false},
        {"SNotFromCentral", 'S', kMemberB, kMemberA, 9, Fate::Returned, true, "Zhang San", kMemberA},
        {"SSettledBefore", 'S', kMemberB, kMemberA, 10, Fate::Deleted},
    },
    {DupEntry{kMemberA, 10, 0}},
    {},
};

const Role kCentralRole{
    "Central",
    kCentral,
    {
        {"S", 'S', kCentral, kMemberA, 1, Fate::Waits, true, "Zhang San", kMemberA, true},
        {"RefundR", 'R', kCentral, kMemberA, 2, Fate::Waits, true, "Zhang San", kMemberA, true},
        {"RefundN", 'N', kCentral, kMemberA, 3, Fate::Waits, true, "Zhang San", kMemberA, true},
        {"VoidedC", 'C', kCentral, kMemberA, 4, Fate::Closed, true, "Zhang San", kMemberA},
        {"SForMember", 'S', kMemberB, kMemberA, 5, Fate::Forwarded, true, "Zhang San", kMemberA},
        {"SFromUnregistered", 'S', kCentral, kUnregistered, 6, Fate::Returned, true, "Zhang San",
         kMemberA},
        {"SPassedBefore", 'S', kMemberB, kMemberA, 7, Fate::Deleted, true, "Zhang San", kMemberA},
        {"SSettledBefore", 'S', kCentral, kMemberA, 8, Fate::Deleted, true, "Zhang San", kMemberA},
    },
    {DupEntry{kMemberA, 8, 0}},
    {DupEntry{kMemberA, 7, 0}},
};

struct Unusable {
  const char* label;
  std::string ledger;
};

const std::vector<AccountSpec> kAccounts = {{"Zhang San", 1000}, {"Li Si", 500}};

std::vector<Unusable> unusableLedgers() {
  return {{"ForeignFormat", buildLedger(kAccounts, 1500, 0x0103)},
          {"ShorterThanItsHeader", std::string("\x02\x01\x00", 3)}};
}

// Hands the scan the messages in the order the test chooses, as readdir(3)
// may hand them out in any order.
class OrderedScan : public platform::PosixFileSystem {
 public:
  explicit OrderedScan(std::vector<std::string> order) : order_(std::move(order)) {}
  void visitFiles(std::string_view pattern, const VisitName& visit) override {
    std::vector<std::string> listed;
    platform::PosixFileSystem::visitFiles(pattern, [&](std::string_view name) { listed.emplace_back(name); });
    std::sort(listed.begin(), listed.end(), [this](const std::string& a, const std::string& b) {
      return rank(a) < rank(b);
    });
    for (const std::string& name : listed) visit(name);
  }

 private:
  std::size_t rank(const std::string& name) const {
    return static_cast<std::size_t>(std::find(order_.begin(), order_.end(), name) - order_.begin());
  }
  std::vector<std::string> order_;
};

std::string messageName(std::size_t index) { return std::to_string(index + 1) + ".MSG"; }

std::string messageBytes(const Role& role, const Message& m) {
  DraftSpec draft;
  draft.kind = m.kind;
  draft.payee = m.payee;
  draft.remitter = "Li Si";
  draft.payeeBank = m.payeeBank;
  draft.remitterBank = m.remitterBank;
  draft.amount = kAmount;
  draft.serial = m.serial;
  draft.correctChecksum = m.goodSum;
  MessageSpec message;
  message.origin = m.origin;
  message.destination = role.bank;
  return buildDraftMessage(message, draft);
}

void writeKeys(const std::string& path, const std::vector<DupEntry>& keys) {
  std::string bytes;
  for (const DupEntry& key : keys) {
    auto encoded = key.encode();
    bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  }
  if (!bytes.empty()) writeFileBytes(path, bytes);
}

// The orders of the scan: every rotation of the messages and of their
// reverse, so that each message comes first once and each pair comes in both
// orders.
std::vector<std::vector<std::size_t>> scanOrders(std::size_t count) {
  std::vector<std::size_t> forward(count);
  for (std::size_t i = 0; i < count; ++i) forward[i] = i;
  std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  std::vector<std::vector<std::size_t>> orders;
  for (const std::vector<std::size_t>* base : {&forward, &backward}) {
    for (std::size_t shift = 0; shift < count; ++shift) {
      std::vector<std::size_t> order(*base);
      std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shift), order.end());
      orders.push_back(order);
    }
  }
  return orders;
}

std::string describe(const Role& role, const std::vector<std::size_t>& order) {
  std::string text = "scan order:";
  for (std::size_t i : order) text += std::string(" ") + role.messages[i].label;
  return text;
}

// One run of the bank over the messages at `indices`, scanned in that order.
struct Scene {
  TempDir root;
  BankNode bank;
  std::vector<std::string> arrived;  // by message index; empty when not delivered

  Scene(const Role& role, const std::string& ledger, const std::vector<std::size_t>& indices)
      : bank(root.path(), "bank", role.bank, kAccounts, false), arrived(role.messages.size()) {
    writeFileBytes(bank.ledgerFile(), ledger);
    writeKeys(bank.bankDir() + "VESKORAN.SET", role.settled);
    writeKeys(bank.directory() + "/VESKORAN.DUP", role.passed);
    for (std::size_t i : indices) {
      arrived[i] = messageBytes(role, role.messages[i]);
      bank.deliver(messageName(i), arrived[i]);
    }
  }

  int run(const std::vector<std::size_t>& order) {
    std::vector<std::string> names;
    for (std::size_t i : order) names.push_back(messageName(i));
    OrderedScan files(names);
    return bank.runInProcess(files);
  }
};

void expectFates(const Role& role, Scene& scene, const std::vector<std::size_t>& indices,
                 const std::string& ledger, int exitCode, const std::string& where) {
  bool anyWaits = false;
  std::size_t closed = 0;
  for (std::size_t i : indices) {
    const Message& m = role.messages[i];
    const std::string path = scene.bank.netmailDir() + messageName(i);
    SCOPED_TRACE(std::string(m.label) + ", " + where);
    switch (m.fate) {
      case Fate::Waits:
        anyWaits = true;
        EXPECT_EQ(readFileBytes(path), scene.arrived[i]);
        break;
      case Fate::Closed:
        ++closed;
        EXPECT_FALSE(fileExists(path));
        break;
      case Fate::Deleted:
        EXPECT_FALSE(fileExists(path));
        break;
      case Fate::Returned:
      case Fate::Forwarded: {
        ASSERT_TRUE(fileExists(path));
        std::string rewritten = readFileBytes(path);
        ASSERT_EQ(rewritten.size(), 347u);
        NodeAddress origin{messageWord(rewritten, 172), messageWord(rewritten, 168)};
        EXPECT_EQ(origin, m.fate == Fate::Forwarded ? kCentral : role.bank);
        break;
      }
    }
  }
  SCOPED_TRACE(where);
  EXPECT_EQ(exitCode, anyWaits ? 4 : 0);
  EXPECT_EQ(readFileBytes(scene.bank.ledgerFile()), ledger);
  HudsonBase notices = readHudsonBase(scene.bank.messageBaseDir());
  EXPECT_EQ(notices.headers.size(), closed);
  for (const auto& header : notices.headers) EXPECT_EQ(header.toName, "Li Si");
}

class UnusableLedger : public ::testing::TestWithParam<Role> {};

TEST_P(UnusableLedger, EachMessageAloneEndsAsItsKindSays) {
  const Role& role = GetParam();
  for (const Unusable& ledger : unusableLedgers()) {
    for (std::size_t i = 0; i < role.messages.size(); ++i) {
      Scene scene(role, ledger.ledger, {i});
      int exitCode = scene.run({i});
      expectFates(role, scene, {i}, ledger.ledger, exitCode, std::string(ledger.label) + ", alone");
    }
  }
}

TEST_P(UnusableLedger, FateOfEachMessageDoesNotDependOnTheScanOrder) {
  const Role& role = GetParam();
  std::vector<std::size_t> all(role.messages.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  for (const Unusable& ledger : unusableLedgers()) {
    for (const std::vector<std::size_t>& order : scanOrders(all.size())) {
      Scene scene(role, ledger.ledger, all);
      int exitCode = scene.run(order);
      expectFates(role, scene, all, ledger.ledger, exitCode,
                  std::string(ledger.label) + ", " + describe(role, order));
    }
  }
}

// Once the sysop mends the file, the next run settles what waited, each
// credit once.
TEST_P(UnusableLedger, WaitingDraftsAreSettledOnceTheFileIsMended) {
  const Role& role = GetParam();
  std::vector<std::size_t> all(role.messages.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  Scene scene(role, unusableLedgers()[0].ledger, all);
  ASSERT_EQ(scene.run(all), 4);

  writeFileBytes(scene.bank.ledgerFile(), buildLedger(kAccounts, 1500));
  ASSERT_EQ(scene.run(all), 0);
  long long credits = 0;
  for (std::size_t i : all) {
    const Message& m = role.messages[i];
    if (m.fate != Fate::Waits) continue;
    SCOPED_TRACE(m.label);
    const std::string path = scene.bank.netmailDir() + messageName(i);
    EXPECT_TRUE(!fileExists(path) || readFileBytes(path) != scene.arrived[i]);
    if (m.creditedOnceMended) ++credits;
  }
  EXPECT_EQ(scene.bank.balance("Zhang San") + scene.bank.balance("Li Si"), 1500 + credits * kNet);
  ASSERT_EQ(scene.run(all), 0);
  EXPECT_EQ(scene.bank.balance("Zhang San") + scene.bank.balance("Li Si"), 1500 + credits * kNet);
}

INSTANTIATE_TEST_SUITE_P(BothRoles, UnusableLedger, ::testing::Values(kMember, kCentralRole),
                         [](const ::testing::TestParamInfo<Role>& param) {
                           return std::string(param.param.label);
                         });

}  // namespace
}  // namespace veskoran::testing
