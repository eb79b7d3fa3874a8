// What becomes of one bank message, in both roles: every outcome of the
// dispatcher, seen from the files a run leaves behind.
#include <gtest/gtest.h>

#include <optional>

#include "draft/draft_line.h"
#include "netmail/netmail_header.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/hudson_reader.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

// Sends one message through a whole in-process run of a bank and judges the outcome by what is on
// disk afterwards. A row of kCases gives the bank, the message and its draft; the parameterised
// test delivers it as 1.MSG to a bank with two accounts, runs the bank, and holds the netmail
// directory, the log, both balances and the filed notices against the row. The bank's address
// picks the role: kCentral for the central one, the members for the other. A last test sends both
// roles a message without a draft.
constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};
// A draft of kind S that names this address as either bank comes back from the central bank with
// kind N; a returned draft that names it is still forwarded.
constexpr NodeAddress kUnregistered{9, 9};

enum class Fate { Deleted, Returned, Forwarded, Untouched };

struct OutcomeCase {
  const char* name;
  NodeAddress bank;            // the bank that runs
  // Returned rows expect the message back at this address, whatever the draft says: a draft whose
  // remitterBank is 9/9 goes back to kMemberA, which sent it.
  NodeAddress messageOrigin;   // the message's origin in its header
  // 0x0111 is 0x0101 with the FileAttached bit, 0x0010, added.
  std::uint16_t attribute;
  DraftSpec draft;
  Fate fate;
  char kindAfter;              // kind letter in a rewritten message
  NodeAddress sentTo;          // destination of a rewritten message
  const char* label;           // log label written (central role), or nullptr
  const char* creditedName;    // account that gains 99% of the amount, or nullptr
  // Separate from creditedName, because a voided draft of kind C files a notice for the remitter
  // without any credit.
  const char* noticeTo;        // the user a notice is filed for, or nullptr
};

// For kinds R and C payeeBank is the bank the draft is going home to, so draft('R', kMemberA,
// kMemberB) credits the remitter, Li Si, at kMemberA.
DraftSpec draft(char kind, NodeAddress payeeBank, NodeAddress remitterBank, bool goodSum = true,
                const char* payee = "Zhang San") {
  DraftSpec spec;
  spec.kind = kind;
  spec.payee = payee;
  spec.remitter = "Li Si";
  spec.payeeBank = payeeBank;
  spec.remitterBank = remitterBank;
  spec.amount = 200;
  spec.serial = 77;
  spec.correctChecksum = goodSum;
  return spec;
}

// Labels as their GB2312 bytes.
const char kReceived[] = "\xCA\xD5\x20\x20\xBF\xEE\x3A";        // 收  款:
const char kAltered[] = "\xCD\xBF\xB8\xC4\xCD\xCB\x3A";         // 涂改退:
const char kNotRegistered[] = "\xCE\xDE\xD0\xD0\xCD\xCB\x3A";   // 无行退:
const char kNoAccount[] = "\xCE\xDE\x49\x44\xCD\xCB\x3A";       // 无ID退:
const char kForwarded[] = "\xD7\xAA\x20\x20\xBF\xEE\x3A";       // 转  款:

// Drafts that arrive as S and fail a test go back under a new kind: C for a bad checksum or, at a
// member, an origin other than the central bank; N for an unregistered bank; R for an unknown
// payee. Drafts that arrive as R or C are not sent back again: they are forwarded, or deleted with
// or without a credit and a notice.
const OutcomeCase kCases[] = {
    // Central role.
    {"CentralForwardsDraftToPayeeBank", kCentral, kMemberA, 0x0101, draft('S', kMemberB, kMemberA),
     Fate::Forwarded, 'S', kMemberB, kForwarded, nullptr, nullptr},
    {"CentralReturnsAlteredDraft", kCentral, kMemberA, 0x0101, draft('S', kMemberB, kMemberA, false),
     Fate::Returned, 'C', kMemberA, kAltered, nullptr, nullptr},
    {"CentralReturnsDraftFromUnregisteredBank", kCentral, kMemberA, 0x0101,
     draft('S', kMemberB, kUnregistered), Fate::Returned, 'N', kMemberA, kNotRegistered, nullptr, nullptr},
    {"CentralReturnsDraftToUnregisteredBank", kCentral, kMemberA, 0x0101,
     draft('S', kUnregistered, kMemberA), Fate::Returned, 'N', kMemberA, kNotRegistered, nullptr, nullptr},
    {"CentralSettlesForItsOwnUser", kCentral, kMemberA, 0x0101, draft('S', kCentral, kMemberA),
     Fate::Deleted, 0, {}, kReceived, "Zhang San", "Zhang San"},
    {"CentralReturnsDraftForUnknownOwnUser", kCentral, kMemberA, 0x0101,
     draft('S', kCentral, kMemberA, true, "Nobody"), Fate::Returned, 'R', kMemberA, kNoAccount,
     nullptr, nullptr},
    {"CentralForwardsReturnedDraftHome", kCentral, kMemberB, 0x0101, draft('R', kMemberA, kMemberB),
     Fate::Forwarded, 'R', kMemberA, kForwarded, nullptr, nullptr},
    {"CentralForwardsAlteredReturnWithoutTests", kCentral, kMemberB, 0x0101,
     draft('C', kMemberA, kUnregistered, false), Fate::Forwarded, 'C', kMemberA, kForwarded, nullptr, nullptr},
    {"CentralRefundsItsOwnUser", kCentral, kMemberB, 0x0101, draft('R', kCentral, kMemberB),
     Fate::Deleted, 0, {}, kReceived, "Li Si", "Li Si"},
    {"CentralDeletesUntrustedReturnForItself", kCentral, kMemberB, 0x0101,
     draft('R', kCentral, kMemberB, false), Fate::Deleted, 0, {}, nullptr, nullptr, nullptr},
    // Member role.
    {"MemberSettlesDraftFromCentral", kMemberB, kCentral, 0x0101, draft('S', kMemberB, kMemberA),
     Fate::Deleted, 0, {}, nullptr, "Zhang San", "Zhang San"},
    {"MemberReturnsDraftForUnknownPayee", kMemberB, kCentral, 0x0101,
     draft('S', kMemberB, kMemberA, true, "Nobody"), Fate::Returned, 'R', kCentral, nullptr, nullptr, nullptr},
    {"MemberReturnsDraftNotFromCentralAsAltered", kMemberB, kMemberA, 0x0101,
     draft('S', kMemberB, kMemberA), Fate::Returned, 'C', kMemberA, nullptr, nullptr, nullptr},
    {"MemberReturnsAlteredDraft", kMemberB, kCentral, 0x0101, draft('S', kMemberB, kMemberA, false),
     Fate::Returned, 'C', kCentral, nullptr, nullptr, nullptr},
    {"MemberRefundsReturnedDraft", kMemberA, kCentral, 0x0101, draft('R', kMemberA, kMemberB),
     Fate::Deleted, 0, {}, nullptr, "Li Si", "Li Si"},
    {"MemberClosesVoidedDraftWithoutCredit", kMemberA, kCentral, 0x0101,
     draft('C', kMemberA, kMemberB), Fate::Deleted, 0, {}, nullptr, nullptr, "Li Si"},
    {"MemberDeletesUntrustedReturnForItself", kMemberA, kCentral, 0x0101,
     draft('R', kMemberA, kMemberB, false), Fate::Deleted, 0, {}, nullptr, nullptr, nullptr},
    {"MemberForwardsUntrustedReturnForOtherBank", kMemberA, kCentral, 0x0101,
     draft('R', kMemberB, kMemberA, false), Fate::Forwarded, 'R', kMemberB, nullptr, nullptr, nullptr},
    {"MemberTakesInFileAttachInsteadOfDraft", kMemberB, kCentral, 0x0111,
     draft('S', kMemberB, kMemberA), Fate::Deleted, 0, {}, nullptr, nullptr, nullptr},
    {"MemberNotifiesRemitterOfVoidedAlteredReturn", kMemberA, kCentral, 0x0101,
     draft('C', kMemberA, kMemberB, false), Fate::Deleted, 0, {}, nullptr, nullptr, "Li Si"},
};

class DispatchOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(DispatchOutcome, LeavesTheFilesAsTheOutcomeSays) {
  const OutcomeCase& c = GetParam();
  TempDir root;
  BankNode bank(root.path(), "bank", c.bank, {{"Zhang San", 1000}, {"Li Si", 500}});
  MessageSpec message;
  message.origin = c.messageOrigin;
  message.destination = c.bank;
  message.attribute = c.attribute;
  message.subject = "RATES.ZIP";
  bank.deliver("1.MSG", buildDraftMessage(message, c.draft));
  platform::PosixFileSystem files;

  ASSERT_EQ(bank.runInProcess(files), 0);

  std::vector<std::string> left = bank.netmailFiles();
  switch (c.fate) {
    case Fate::Deleted:
      EXPECT_TRUE(left.empty());
      break;
    case Fate::Untouched:
      ASSERT_EQ(left.size(), 1u);
      break;
    case Fate::Returned:
    case Fate::Forwarded: {
      ASSERT_EQ(left.size(), 1u);
      std::string rewritten = readFileBytes(bank.netmailDir() + left[0]);
      // 190 bytes of header and the 157 bytes of text read below make 347.
      ASSERT_EQ(rewritten.size(), 347u);
      // The stored message header keeps net and node apart: destination node at 166 and net at
      // 174, origin node at 168 and net at 172.
      EXPECT_EQ((NodeAddress{messageWord(rewritten, 174), messageWord(rewritten, 166)}), c.sentTo);
      NodeAddress origin{messageWord(rewritten, 172), messageWord(rewritten, 168)};
      // A forwarded message carries the central bank's address even when a member forwards it; a
      // returned one carries the address of the bank that ran.
      EXPECT_EQ(origin, c.fate == Fate::Forwarded ? kCentral : c.bank);
      DraftLine line;
      ASSERT_NE(readDraftLine(reinterpret_cast<const std::uint8_t*>(rewritten.data()) + 190, 157, &line),
                DraftCheck::NoLine);
      EXPECT_EQ(line.kind(), c.kindAfter);
      break;
    }
  }

  std::string log = readFileBytes(bank.logFile());
  if (c.bank == kCentral) {
    std::size_t lines = 0;
    // The search starts at 2 to pass over a CR LF that opens the log, and at + 2 steps past each
    // pair counted.
    for (std::size_t at = log.find("\r\n", 2); at != std::string::npos; at = log.find("\r\n", at + 2)) {
      ++lines;
    }
    // The run header ends with one CR LF; a labelled draft adds one line.
    EXPECT_EQ(lines, c.label ? 2u : 1u) << log;
    if (c.label) {
      EXPECT_NE(log.find(c.label), std::string::npos);
    }
  } else {
    EXPECT_FALSE(fileExists(bank.logFile()));
  }

  long long payeeGain = bank.balance("Zhang San") - 1000;
  long long remitterGain = bank.balance("Li Si") - 500;
  // 99% of 200 is 198. Both accounts are checked in every row, so a credit to the wrong one fails
  // too.
  EXPECT_EQ(payeeGain, c.creditedName && std::string(c.creditedName) == "Zhang San" ? 198 : 0);
  EXPECT_EQ(remitterGain, c.creditedName && std::string(c.creditedName) == "Li Si" ? 198 : 0);

  HudsonBase notices = readHudsonBase(bank.messageBaseDir());
  if (c.noticeTo) {
    ASSERT_EQ(notices.headers.size(), 1u);
    EXPECT_EQ(notices.headers[0].toName, c.noticeTo);
  } else {
    EXPECT_TRUE(notices.headers.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BothRoles, DispatchOutcome, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& param) {
                           // GoogleTest takes only letters, digits and underscores in a test name,
                           // and each must be unique.
                           return std::string(param.param.name);
                         });

TEST(Dispatch, MessageWithoutDraftLineIsLeftAlone) {
  TempDir root;
  // Both banks share one root, and the net in the directory name keeps them apart: b600 and b120.
  for (NodeAddress address : {kCentral, kMemberB}) {
    BankNode bank(root.path(), "b" + std::to_string(address.net), address, {});
    MessageSpec message;
    message.origin = kCentral;
    message.destination = address;
    // The NUL is added as a counted string, because a literal would end at it.
    message.text = "Hello, bank.\r" + std::string(1, '\0');
    std::string bytes = buildMessage(message);
    bank.deliver("1.MSG", bytes);
    platform::PosixFileSystem files;
    ASSERT_EQ(bank.runInProcess(files), 0);
    // Comparing every byte also catches a run that only changes a flag in the header.
    EXPECT_EQ(readFileBytes(bank.netmailDir() + "1.MSG"), bytes);
  }
}

}  // namespace
}  // namespace veskoran::testing
