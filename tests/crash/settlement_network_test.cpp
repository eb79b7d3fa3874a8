// The exactly-once scenario without faults: every draft reaches its outcome
// and every check of the end state holds, so that a failing sweep case
// shows the fault, not the scenario.
#include "support/settlement_network.h"

#include <gtest/gtest.h>

#include "netmail/central_log.h"
#include "support/crash_file_system.h"

namespace veskoran::testing {
namespace {

TEST(SettlementNetwork, CleanRunReachesEveryOutcomeOnce) {
  SettlementNetwork network(false);
  std::vector<std::string> before = network.checkExactlyOnce();
  EXPECT_FALSE(before.empty()) << "the checks must see the drafts still to clear";

  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  int rounds = clearNetwork(network, [&](BankNode& node) {
    int exitCode = node.runInProcess(files);
    EXPECT_EQ(exitCode, 0) << SettlementNetwork::bankName(node);
    return exitCode;
  });
  EXPECT_LT(rounds, 10);
  std::vector<std::string> failures = network.checkExactlyOnce();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_GT(files.mutatingCalls(), 0);

  // The sweeps hold the log to the lines of this run: one of every label.
  const std::string log = readFileBytes(network.central.logFile());
  for (int label = 0; label < 6; ++label) {
    const std::string bytes(reinterpret_cast<const char*>(statusLabelBytes(static_cast<StatusLabel>(label))),
                            kStatusLabelLength);
    EXPECT_NE(log.find("\r\n" + bytes), std::string::npos) << "no line labelled " << label;
  }
}

}  // namespace
}  // namespace veskoran::testing
