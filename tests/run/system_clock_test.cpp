// The built program reads the machine's local time: frozen here with
// faketime in a zone eight hours east of UTC, so that local time and UTC
// differ and the JAM date (local time taken as if it were UTC) can be told
// from the true epoch seconds.
#include <gtest/gtest.h>

#include "support/bank_node.h"
#include "support/builders.h"
#include "support/jam_base_reader.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMember{7, 1005};
const char kFaketime[] = "/usr/bin/faketime";

int runAtFrozenMoment(const BankNode& bank) {
  return runProgram(kFaketime,
                    {"--exclude-monotonic", "-f", "2003-03-05 09:07:00", bank.directory() + "/veskoran"},
                    {"RA=" + bank.directory(), "TZ=CST-8", "NO_FAKE_STAT=1",
                     // faketime is preloaded ahead of the sanitizers' runtime
                     "ASAN_OPTIONS=verify_asan_link_order=0"},
                    bank.directory());
}

TEST(SystemClock, ReturnsAndNoticesCarryTheLocalMoment) {
  ASSERT_TRUE(fileExists(kFaketime)) << "faketime comes with tools/install_packages.sh";
  TempDir root;
  BankNode bank(root.path(), "a", kMember, {{"Li Si", 500}});
  bank.useJamBase(/*lowerCaseFiles=*/false);
  MessageSpec fromCentral;
  fromCentral.origin = kCentral;
  fromCentral.destination = kMember;
  DraftSpec refund;
  refund.kind = 'R';
  refund.payeeBank = kMember;  // a return exchanged the groups: home is the payee group
  refund.remitterBank = {120, 34};
  bank.deliver("1.MSG", buildDraftMessage(fromCentral, refund));
  DraftSpec unknownPayee;
  unknownPayee.payee = "Nobody";
  unknownPayee.payeeBank = kMember;
  unknownPayee.serial = 2;
  bank.deliver("2.MSG", buildDraftMessage(fromCentral, unknownPayee));

  ASSERT_EQ(runAtFrozenMoment(bank), 0);

  // The return of the draft to nobody is stamped with the local moment in
  // both of its forms.
  std::string returned = readFileBytes(bank.netmailDir() + "2.MSG");
  ASSERT_EQ(returned.size(), 347u);
  EXPECT_EQ(returned.substr(144, 19), "05 Mar 03  09:07:00");
  EXPECT_EQ(messageWord(returned, 176), (2003 - 1980) * 512 + 3 * 32 + 5);
  EXPECT_EQ(messageWord(returned, 178), 9 * 2048 + 7 * 32);

  // The refund's notice is dated 2003-03-05 09:07:00 local time as if it were
  // UTC, not the true epoch seconds of that moment (eight hours earlier).
  JamBase jam = readJamBase(bank.jamPath());
  ASSERT_EQ(jam.index.size(), 1u);
  EXPECT_EQ(jam.messageAt(jam.index[0].hdrOffset).dateWritten, 1046855220u);
  EXPECT_EQ(bank.balance("Li Si"), 500 + 792);
}

}  // namespace
}  // namespace veskoran::testing
