// What a killed run left under one of the bank's scratch names (a rewrite's
// copy, an intake's copy, the kept notices' new file), as a file or as a
// link, run through the built program in a member bank: it keeps nothing
// out, is gone once the next copy of that name is in place, and what a link
// names is never written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "netmail/netmail_header.h"
#include "netmail/rewrite.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMember{7, 1005};
constexpr NodeAddress kRemitterBank{120, 34};
constexpr int kRunSeconds = 20;

enum class Made : std::uint8_t { Rewrite, Intake, KeptNotice };

TEST(ScratchLeftover, KeepsNothingOutAndIsGoneOnceTheNextCopyIsMade) {
  const struct {
    Made made;
    const char* what;
    const char* scratch;  // under the bank's directory
    int exitCode;
  } cases[] = {
      // A draft for no account here goes back to the central bank.
      {Made::Rewrite, "a return", "netmail/VESKORAN.RWT", 0},
      {Made::Intake, "a file attach", "bank/VESKORAN.TMP", 0},
      // The notice of a settlement finds no message base and is kept.
      {Made::KeptNotice, "a notice kept", "bank/VESKORAN.NT$", 4},
  };
  for (const auto& c : cases) {
    for (bool asLink : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (asLink ? ", a link left" : ", a copy left"));
      TempDir root;
      BankNode node(root.path(), "m", kMember, {{"Zhang San", 100}});
      const std::string in = node.directory() + "/in/";
      std::filesystem::create_directories(in);
      node.useSecfile(in);
      const std::string scratch = node.directory() + "/" + c.scratch;
      const std::string victim = root.file("victim");
      writeFileBytes(victim, "untouched");
      if (asLink) {
        ASSERT_EQ(::symlink(victim.c_str(), scratch.c_str()), 0);
      } else {
        writeFileBytes(scratch, "half a copy");
      }
      switch (c.made) {
        case Made::Rewrite:
          node.deliverForwardedDraft("Nobody", 5, kCentral, kRemitterBank);
          break;
        case Made::Intake: {
          writeFileBytes(in + "RATES.ZIP", "rates");
          MessageSpec attach;
          attach.origin = kCentral;
          attach.destination = kMember;
          attach.attribute = 0x0191;  // Private, FileAttached, KillSent, Local
          attach.subject = "RATES.ZIP";
          node.deliver("2.MSG", buildMessage(attach));
          break;
        }
        case Made::KeptNotice:
          std::filesystem::remove(node.messageBaseDir() + "/MSGHDR.BBS");
          node.deliverForwardedDraft("Zhang San", 5, kCentral, kRemitterBank);
          break;
      }

      EXPECT_EQ(waitForProgramWithin(node.startProgram(), kRunSeconds), c.exitCode);

      struct stat info;
      EXPECT_NE(::lstat(scratch.c_str(), &info), 0) << "left under the scratch name";
      EXPECT_EQ(readFileBytes(victim), "untouched");
      switch (c.made) {
        case Made::Rewrite: {
          EXPECT_EQ(node.netmailFiles(), std::vector<std::string>{"5.MSG"});
          const std::string returned = readFileBytes(node.netmailDir() + "5.MSG");
          EXPECT_EQ(returned.size(), kRewrittenMessageSize);
          if (returned.size() == kRewrittenMessageSize) {
            EXPECT_EQ(messageWord(returned, NetmailHeader::kAttribute), NetmailHeader::kRewrittenAttribute);
          }
          break;
        }
        case Made::Intake:
          EXPECT_EQ(readFileBytes(node.bankDir() + "RATES.ZIP"), "rates");
          EXPECT_FALSE(fileExists(in + "RATES.ZIP"));
          EXPECT_EQ(node.netmailFiles(), std::vector<std::string>{});
          break;
        case Made::KeptNotice:
          EXPECT_NE(readFileBytes(node.bankDir() + "VESKORAN.NTC"), "");
          EXPECT_EQ(node.netmailFiles(), std::vector<std::string>{});
          break;
      }
    }
  }
}

}  // namespace
}  // namespace veskoran::testing
