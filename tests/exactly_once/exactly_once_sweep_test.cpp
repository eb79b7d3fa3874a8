// Exactly once across a killed run, a power cut and a failing disk. The
// scenario of support/settlement_network.h runs in this process over
// CrashFileSystem; the fault strikes at the Nth mutating call,
// for every N the scenario makes. Then every bank runs again on a healthy
// file system, with the mailer in between, until no message moves, and the
// end state must be as if nothing had happened.
//
// A failing case prints its N, the call it struck and each property that did
// not hold; the end of each sweep prints which properties failed at which N.
// Each sweep is cut into kShards tests (shard s takes N = s+1, s+1+kShards,
// ...), so that CTest runs them side by side.
//   VESKORAN_SWEEP_ONLY=N      run one case only (in shard 0)
//   VESKORAN_SWEEP_SHARDS=1    shard 0 takes every N, the others nothing: one
//                              summary for the whole sweep
//   VESKORAN_SWEEP_STRIDE=K    every Kth N (a quicker look)
//   VESKORAN_SWEEP_LOG=1       print every mutating call of the clean run by N
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "support/crash_file_system.h"
#include "support/settlement_network.h"

namespace veskoran::testing {
namespace {

// PowerCutAfterRun: the Nth run of the scenario ends normally, then the
// power goes before the kernel has written back what the run did not flush.
enum class Fault { Kill, PowerCut, TornPowerCut, DiskFailure, PowerCutAfterRun };

const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::Kill: return "kill";
    case Fault::PowerCut: return "power cut";
    case Fault::TornPowerCut: return "torn power cut";
    case Fault::DiskFailure: return "disk failure";
    case Fault::PowerCutAfterRun: return "power cut after a run";
  }
  return "?";
}

long environmentNumber(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atol(value) : otherwise;
}

struct CaseResult {
  std::string where;  // "run 4 (6:120/34): write b/bank/BANKINFO.BBS"
  std::vector<std::string> failures;
};

// Every mutating call (or every run) of the scenario cleared without a fault.
long countMutatingCalls(int* runCount = nullptr) {
  SettlementNetwork network(false);
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  int runs = 0;
  bool print = environmentNumber("VESKORAN_SWEEP_LOG", 0) != 0;
  clearNetwork(network, [&](BankNode& node) {
    long first = files.mutatingCalls();
    int exitCode = node.runInProcess(files);
    ++runs;
    for (long n = first; print && n < files.mutatingCalls(); ++n) {
      std::cout << "N=" << n + 1 << " run " << runs << " of " << SettlementNetwork::bankName(node)
                << ": " << network.shortPath(files.mutatingLog()[static_cast<std::size_t>(n)])
                << "\n";
    }
    return exitCode;
  });
  if (runCount != nullptr) *runCount = runs;
  return files.mutatingCalls();
}

CaseResult runCase(Fault fault, long n) {
  SettlementNetwork network(false);
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  if (fault == Fault::DiskFailure) {
    files.failAt(n);
  } else if (fault != Fault::PowerCutAfterRun) {
    files.crashAt(n);
  }
  CaseResult result;
  int runs = 0;
  bool faultSeen = false;
  BankNode* struck = nullptr;
  auto runOnce = [&](BankNode& node) {
    ++runs;
    // Everything before this run is on the disk: a power cut loses only
    // what the run in progress did not flush.
    if (!files.crashed()) files.checkpoint();
    try {
      return node.runInProcess(files);
    } catch (const StuckRun& stuck) {
      files.abandonHandles();
      result.failures.push_back("run " + std::to_string(runs) + " of " +
                                SettlementNetwork::bankName(node) + " stuck: " + stuck.what());
      return -1;
    }
  };
  auto afterRun = [&](BankNode& node, int exitCode) {
    std::string run = "run " + std::to_string(runs) + " of " + SettlementNetwork::bankName(node);
    if (fault == Fault::PowerCutAfterRun && !faultSeen && runs == n) {
      faultSeen = true;
      struck = &node;
      result.where = run + " ended with exit code " + std::to_string(exitCode) + ", then the power cut";
      return false;
    }
    bool struckNow = !faultSeen && (files.crashed() || files.failed());
    if (struckNow) {
      faultSeen = true;
      struck = &node;
      result.where = run + ": " + network.shortPath(files.faultCall());
      if (fault != Fault::DiskFailure) return false;  // the process is dead
      result.where += ", exit code " + std::to_string(exitCode);
      // 0: the message was completed; 4: left as it arrived; 3: the settled
      // register or the journal could not be opened, nothing was settled
      // (the end state below shows whether that holds).
      if (exitCode != 0 && exitCode != 3 && exitCode != 4) {
        result.failures.push_back("the run that met the failure ended with exit code " +
                                  std::to_string(exitCode) + ", expected 0, 3 or 4");
      }
      return true;
    }
    if (exitCode != 0) {
      result.failures.push_back(run + (faultSeen ? " (after the fault)" : " (before the fault)") +
                                " ended with exit code " + std::to_string(exitCode));
    }
    return true;
  };
  clearNetwork(network, runOnce, afterRun);

  if (fault == Fault::PowerCutAfterRun && struck != nullptr) files.powerCut(struck->directory());
  if (files.crashed() && struck != nullptr) {
    if (fault == Fault::PowerCut) files.powerCut(struck->directory());
    if (fault == Fault::TornPowerCut) files.powerCut(struck->directory(), CrashFileSystem::Cut::Torn);
  }
  files.revive();
  // Every bank runs again on a healthy disk until nothing moves.
  int rounds = clearNetwork(network, runOnce, afterRun);
  if (rounds >= 10) result.failures.push_back("messages still moving after 10 rounds");
  for (const std::string& failure : network.checkExactlyOnce()) {
    result.failures.push_back(failure);
  }
  return result;
}

// The failure with its numbers and names taken out, so that cases failing
// the same way are counted together.
std::string failureKind(const std::string& failure) {
  // Numbers become "#", but not those of an address (6:7/1005) or a draft
  // (7/1005#3).
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto joins = [](char c) { return c == ':' || c == '/' || c == '#'; };
  std::string kind;
  for (std::size_t i = 0; i < failure.size();) {
    if (!isDigit(failure[i])) {
      kind += failure[i++];
      continue;
    }
    std::size_t end = i;
    while (end < failure.size() && isDigit(failure[end])) ++end;
    bool partOfAddress =
        (i > 0 && joins(failure[i - 1])) || (end < failure.size() && joins(failure[end]));
    kind += partOfAddress ? failure.substr(i, end - i) : "#";
    i = end;
  }
  std::size_t left = kind.find(" left (");
  if (left != std::string::npos) kind = kind.substr(0, left + 5);
  return kind;
}

std::string ranges(const std::vector<long>& numbers) {
  std::ostringstream out;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (i > 0) out << ",";
    out << numbers[i];
    if (j > i) out << "-" << numbers[j];
    i = j + 1;
  }
  return out.str();
}

constexpr long kShards = 4;

void sweep(Fault fault, long shard) {
  auto start = std::chrono::steady_clock::now();
  long only = environmentNumber("VESKORAN_SWEEP_ONLY", 0);
  long shards = std::max(1L, environmentNumber("VESKORAN_SWEEP_SHARDS", kShards));
  if (fault == Fault::PowerCutAfterRun) shards = 1;  // a dozen cases
  if (shard >= shards || (only > 0 && shard != 0)) GTEST_SKIP() << "nothing in this shard";
  int runCount = 0;
  long total = countMutatingCalls(&runCount);
  if (fault == Fault::PowerCutAfterRun) total = runCount;
  ASSERT_GT(total, 0);
  long stride = std::max(1L, environmentNumber("VESKORAN_SWEEP_STRIDE", 1)) * shards;
  std::map<std::string, std::vector<long>> byKind;
  long cases = 0, failed = 0;
  for (long n = only > 0 ? only : shard + 1; n <= (only > 0 ? only : total); n += stride) {
    ++cases;
    CaseResult result = runCase(fault, n);
    if (result.failures.empty()) continue;
    ++failed;
    std::cout << faultName(fault) << " N=" << n << " [" << result.where << "]\n";
    std::set<std::string> kinds;
    for (const std::string& failure : result.failures) {
      std::cout << "    " << failure << "\n";
      kinds.insert(failureKind(failure));
    }
    for (const std::string& kind : kinds) byKind[kind].push_back(n);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "== " << faultName(fault) << " (shard " << shard + 1 << " of " << shards
            << "): " << failed << " of " << cases
            << " cases failed (N from 1 to " << total << ", " << seconds
            << " s)\n";
  for (const auto& [kind, numbers] : byKind) {
    std::cout << "   " << kind << "  at N=" << ranges(numbers) << "\n";
  }
  EXPECT_EQ(failed, 0) << failed << " of " << cases << " " << faultName(fault)
                       << " cases do not settle exactly once (details above)";
}

class ExactlyOnce : public ::testing::TestWithParam<long> {};

TEST_P(ExactlyOnce, KillAtEveryMutatingCall) { sweep(Fault::Kill, GetParam()); }
TEST_P(ExactlyOnce, PowerCutAtEveryMutatingCall) { sweep(Fault::PowerCut, GetParam()); }
TEST_P(ExactlyOnce, TornPowerCutAtEveryMutatingCall) { sweep(Fault::TornPowerCut, GetParam()); }
TEST_P(ExactlyOnce, DiskFailureAtEveryMutatingCall) { sweep(Fault::DiskFailure, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Shard, ExactlyOnce, ::testing::Range(0L, kShards));

// N counts runs here (VESKORAN_SWEEP_ONLY=N too).
TEST(ExactlyOnceAfterRun, PowerCutAfterEveryRun) { sweep(Fault::PowerCutAfterRun, 0); }

}  // namespace
}  // namespace veskoran::testing
