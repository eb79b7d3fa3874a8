// Exactly once for the built program, black box: the scenario of
// support/settlement_network.h with the built `veskoran` in each bank's
// directory; one run is killed by strace (SIGKILL) at its Nth call of one
// mutating system call, for every N that run makes; then the banks run on to
// the end, and money, notices, bases and netmail must be as if nothing had
// happened.
//
// The CI sweep covers the central bank's first run (forwards, returns, the
// duplicate, a settlement) at every mutating call of write, fsync,
// ftruncate, rename and unlink, and every 4th openat. Longer sweeps (see
// tests/scripts/killed_program_sweep.sh):
//   VESKORAN_STRACE_RUNS=all | 1,5,...   which runs of the scenario (1: the
//                                        central bank's first; 2, 3: the
//                                        members'; 4...: the next rounds)
//   VESKORAN_STRACE_STRIDE=K             every Kth N of every system call
//   VESKORAN_STRACE_ONLY=SYSCALL:N       one case
//   VESKORAN_STRACE_SHARDS=1             one test takes every case (the
//                                        CI cuts the cases into kShards)
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "support/settlement_network.h"

namespace veskoran::testing {
namespace {

const std::vector<std::string> kMutatingCalls = {"write", "fsync",  "fdatasync", "ftruncate",
                                                 "rename", "renameat", "renameat2", "unlink",
                                                 "unlinkat", "openat"};

std::string strace() {
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : ",") + word;
  return out;
}

int runPlain(BankNode& node) { return node.runProgram(); }

// Runs the bank's program under strace with `options` in front of it.
int runTraced(BankNode& node, const std::vector<std::string>& options) {
  std::vector<std::string> arguments = options;
  arguments.push_back(node.directory() + "/veskoran");
  return waitForProgram(startProgram(strace(), arguments,
                                     {"RA=" + node.directory(), "TZ=UTC"}, node.directory()));
}

// How often each run of the clean scenario makes each mutating call.
std::vector<std::map<std::string, int>> countCalls() {
  SettlementNetwork network(true);
  std::vector<std::map<std::string, int>> counts;
  std::string log = network.root.file("strace.log");
  clearNetwork(network, [&](BankNode& node) {
    int exitCode = runTraced(node, {"-f", "-qq", "-o", log, "-e", "trace=" + joined(kMutatingCalls)});
    std::map<std::string, int> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      std::size_t start = line.find_first_not_of("0123456789 ");
      std::size_t paren = line.find('(', start);
      if (start == std::string::npos || paren == std::string::npos) continue;
      ++calls[line.substr(start, paren - start)];
    }
    counts.push_back(calls);
    return exitCode;
  });
  return counts;
}

struct Case {
  int run;
  std::string call;
  int n;
};

std::vector<std::string> runCase(const Case& c, std::string* where) {
  SettlementNetwork network(true);
  std::vector<std::string> failures;
  int runs = 0;
  bool killed = false;
  auto run = [&](BankNode& node) {
    ++runs;
    if (runs != c.run) return runPlain(node);
    int exitCode = runTraced(node, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + c.call, "-e",
                                    "inject=" + c.call + ":signal=KILL:when=" + std::to_string(c.n)});
    killed = exitCode == -1;
    *where = "run " + std::to_string(runs) + " of " + SettlementNetwork::bankName(node) + ": " +
             c.call + " #" + std::to_string(c.n) + (killed ? " killed" : " (not reached)");
    return 0;
  };
  auto afterRun = [&](BankNode& node, int exitCode) {
    if (exitCode != 0) {
      failures.push_back("run " + std::to_string(runs) + " of " +
                         SettlementNetwork::bankName(node) + " ended with exit code " +
                         std::to_string(exitCode));
    }
    return true;
  };
  clearNetwork(network, run, afterRun);
  // Every bank once more, so that the killed bank runs again however the
  // mail moved.
  int rounds = clearNetwork(network, runPlain, afterRun);
  if (rounds >= 10) failures.push_back("messages still moving after 10 rounds");
  for (const std::string& failure : network.checkExactlyOnce()) failures.push_back(failure);
  return failures;
}

constexpr int kShards = 4;

class ExactlyOnceProgram : public ::testing::TestWithParam<int> {};

TEST_P(ExactlyOnceProgram, KilledAtEveryMutatingSystemCallOfARun) {
  const char* shardsSetting = std::getenv("VESKORAN_STRACE_SHARDS");
  int shards = shardsSetting != nullptr ? std::max(1, std::atoi(shardsSetting)) : kShards;
  int shard = GetParam();
  if (shard >= shards) GTEST_SKIP() << "nothing in this shard";
  if (strace().empty()) GTEST_SKIP() << "strace is not installed (tools/install_packages.sh)";
  auto start = std::chrono::steady_clock::now();
  std::vector<std::map<std::string, int>> counts = countCalls();
  ASSERT_FALSE(counts.empty());

  const char* runsSetting = std::getenv("VESKORAN_STRACE_RUNS");
  const char* strideSetting = std::getenv("VESKORAN_STRACE_STRIDE");
  const char* onlySetting = std::getenv("VESKORAN_STRACE_ONLY");
  bool ci = runsSetting == nullptr && strideSetting == nullptr;
  std::vector<int> runs;
  if (runsSetting == nullptr) {
    runs = {1};
  } else if (std::string(runsSetting) == "all") {
    for (std::size_t r = 1; r <= counts.size(); ++r) runs.push_back(static_cast<int>(r));
  } else {
    std::stringstream list(runsSetting);
    for (std::string item; std::getline(list, item, ',');) runs.push_back(std::atoi(item.c_str()));
  }
  int stride = strideSetting != nullptr ? std::max(1, std::atoi(strideSetting)) : 1;

  std::vector<Case> cases;
  for (int run : runs) {
    if (run < 1 || run > static_cast<int>(counts.size())) continue;
    for (const auto& [call, count] : counts[run - 1]) {
      int step = ci && call == "openat" ? 4 : stride;
      for (int n = 1; n <= count; n += step) cases.push_back({run, call, n});
    }
  }
  if (onlySetting != nullptr) {
    std::string only = onlySetting;
    std::size_t colon = only.find(':');
    int run = runs.empty() ? 1 : runs.front();
    cases = {{run, only.substr(0, colon), std::atoi(only.c_str() + colon + 1)}};
  }

  if (onlySetting != nullptr && shard != 0) GTEST_SKIP() << "the one case runs in shard 0";
  std::vector<Case> mine;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (onlySetting != nullptr || static_cast<int>(i % shards) == shard) mine.push_back(cases[i]);
  }
  cases = mine;

  int failed = 0;
  std::map<std::string, std::vector<std::string>> byFailure;
  for (const Case& c : cases) {
    std::string where;
    std::vector<std::string> failures = runCase(c, &where);
    if (failures.empty()) continue;
    ++failed;
    std::cout << "killed program [" << where << "]\n";
    for (const std::string& failure : failures) {
      std::cout << "    " << failure << "\n";
      byFailure[failure].push_back("run " + std::to_string(c.run) + " " + c.call + "#" +
                                   std::to_string(c.n));
    }
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "== killed program (shard " << shard + 1 << " of " << shards << "): " << failed << " of " << cases.size() << " cases failed ("
            << seconds << " s)\n";
  for (const auto& [failure, where] : byFailure) {
    std::cout << "   " << failure << "  at " << joined(where) << "\n";
  }
  EXPECT_EQ(failed, 0) << failed << " of " << cases.size()
                       << " killed runs do not settle exactly once (details above)";
}

}  // namespace
}  // namespace veskoran::testing

namespace veskoran::testing {
namespace {
INSTANTIATE_TEST_SUITE_P(Shard, ExactlyOnceProgram, ::testing::Range(0, kShards));
}  // namespace
}  // namespace veskoran::testing
