// What a run reports when a change fails. The scenario of
// support/settlement_network.h runs over CrashFileSystem, and the Nth
// mutating call fails once with ENOSPC (a full disk) or EIO (a failing one),
// for every N the scenario makes; then the banks run on, healthy, until no
// message moves. After every run, its history and the central log are held
// against the files:
//   - the run that met the failure ends with exit code 3 or 4, never 0;
//   - its history names the failure: a record with a file and the system's
//     words for the injected error (unless the failed call was the
//     history's own);
//   - no message is recorded as deleted that is still there, or as forwarded
//     or returned that is not rewritten so, and one left as it arrived is
//     there;
//   - the log gains no line for an outcome the history does not record as
//     done.
// A failing case prints its N, the call it struck and what did not hold.
//   VESKORAN_SWEEP_ONLY=N      one case only (in shard 0)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "netmail/central_log.h"
#include "run/history.h"
#include "support/crash_file_system.h"
#include "support/settlement_network.h"
#include "text/bytes.h"

namespace veskoran::testing {
namespace {

long environmentNumber(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atol(value) : otherwise;
}

std::vector<HistoryEntry> historyOf(const BankNode& node) {
  const std::string path = node.bankDir() + kHistoryName;
  if (!std::filesystem::exists(path)) return {};
  const std::string bytes = readFileBytes(path);
  return decodeHistory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::size_t runsIn(const std::vector<HistoryEntry>& entries) {
  std::size_t runs = 0;
  for (const HistoryEntry& entry : entries) runs += entry.type == HistoryRecord::RunStart ? 1 : 0;
  return runs;
}

// The records of the run that ended last, when it is the one after `runsBefore`.
std::vector<HistoryEntry> lastRunOf(const BankNode& node, std::size_t runsBefore) {
  std::vector<HistoryEntry> entries = historyOf(node);
  if (runsIn(entries) != runsBefore + 1) return {};
  std::size_t start = entries.size();
  while (start > 0 && entries[start - 1].type != HistoryRecord::RunStart) --start;
  return std::vector<HistoryEntry>(entries.begin() + static_cast<long>(start) - 1, entries.end());
}

std::uint64_t sizeOf(const std::string& path) {
  return std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
}

// What a node's history and log held before a run.
struct Before {
  std::size_t runs = 0;
  std::uint64_t logSize = 0;
};

bool deletes(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Settled:
    case OutcomeKind::AlreadySettled:
    case OutcomeKind::Duplicate:
    case OutcomeKind::Voided:
    case OutcomeKind::TakenIn:
    case OutcomeKind::AttachRefused:
      return true;
    default:
      return false;
  }
}

// The label a central bank logs for an outcome done; none for the rest.
std::string labelOf(const MessageOutcome& outcome) {
  auto bytes = [](StatusLabel label) {
    return std::string(reinterpret_cast<const char*>(statusLabelBytes(label)), kStatusLabelLength);
  };
  switch (outcome.kind) {
    case OutcomeKind::Settled:
      return bytes(StatusLabel::Received);
    case OutcomeKind::Forwarded:
      return bytes(StatusLabel::Forwarded);
    case OutcomeKind::Duplicate:
      return bytes(StatusLabel::Duplicate);
    case OutcomeKind::Returned:
      return bytes(outcome.returnKind == 'C'   ? StatusLabel::Altered
                   : outcome.returnKind == 'N' ? StatusLabel::BankNotRegistered
                                               : StatusLabel::NoAccount);
    default:
      return "";
  }
}

// The labels of the lines the log gained after the run header it gained.
std::map<std::string, int> lastRunLabels(const BankNode& node, std::uint64_t sizeBefore) {
  std::map<std::string, int> labels;
  if (!std::filesystem::exists(node.logFile())) return labels;
  const std::string whole = readFileBytes(node.logFile());
  if (whole.size() <= sizeBefore) return labels;
  const std::string log = whole.substr(sizeBefore);
  const std::size_t header = log.find("\r\n--- ");
  if (header == std::string::npos) return labels;
  std::size_t at = log.find("\r\n", header + 2);
  while (at != std::string::npos && at + 2 < log.size()) {
    const std::size_t end = log.find("\r\n", at + 2);
    const std::string line = log.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    if (line.size() >= kStatusLabelLength) ++labels[line.substr(0, kStatusLabelLength)];
    at = end;
  }
  return labels;
}

// What the run's history and the log say, held against the files.
// `historyStruck`: the failure hit a write of the history itself, so a
// record of this run may be missing (the journal keeps its message for the
// next run to record); the log is then not held against the history.
void checkReports(const BankNode& node, const Before& before, const std::string& run,
                  std::vector<std::string>* failures, bool historyStruck = false) {
  const std::vector<HistoryEntry> entries = lastRunOf(node, before.runs);
  if (entries.empty() || entries.back().type != HistoryRecord::RunEnd) return;  // history not written
  std::map<std::string, int> done;
  for (const HistoryEntry& entry : entries) {
    if (entry.type != HistoryRecord::Message && entry.type != HistoryRecord::Recovered) continue;
    // A message completed from the journal may have moved on since (a
    // forward the mailer took, a name used again): only its label counts.
    if (entry.type == HistoryRecord::Recovered) {
      const std::string label = labelOf(entry.outcome);
      if (!label.empty()) ++done[label];
      continue;
    }
    const std::string path = node.netmailDir() + entry.messageName;
    const bool there = std::filesystem::exists(path);
    const MessageOutcome& outcome = entry.outcome;
    if (deletes(outcome.kind) && there != outcome.notDeleted) {
      failures->push_back(run + ": " + entry.messageName + " recorded as " +
                          (outcome.notDeleted ? "not deleted" : "deleted") + " but " +
                          (there ? "is there" : "is gone"));
    }
    if (outcome.kind == OutcomeKind::Forwarded || outcome.kind == OutcomeKind::Returned) {
      const std::string bytes = there ? readFileBytes(path) : std::string();
      if (bytes.size() != 347 || getU16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 174) !=
                                     outcome.sentTo.net) {
        failures->push_back(run + ": " + entry.messageName + " recorded as rewritten but is not");
      }
    }
    if (outcome.kind == OutcomeKind::NotHandled && !there) {
      failures->push_back(run + ": " + entry.messageName + " recorded as left but is gone");
    }
    const std::string label = labelOf(outcome);
    if (!label.empty()) ++done[label];
  }
  for (const auto& [label, count] : lastRunLabels(node, before.logSize)) {
    if (count > done[label] && !historyStruck) {
      failures->push_back(run + ": the log has " + std::to_string(count) + " lines of a label the history records " +
                          std::to_string(done[label]) + " times done");
    }
  }
}

// Whether the failure struck the history itself: one of its writes, or the
// flush of its directory right after the history was made (it then cannot
// be opened, and nothing can be recorded in it). `n` is the failing call.
bool struckHistory(const CrashFileSystem& files, long n) {
  if (files.faultCall().find(kHistoryName) != std::string::npos) return true;
  const std::vector<std::string>& calls = files.mutatingLog();
  return n >= 2 && static_cast<std::size_t>(n) <= calls.size() &&
         calls[static_cast<std::size_t>(n) - 1].rfind("sync directory ", 0) == 0 &&
         calls[static_cast<std::size_t>(n) - 2].find(kHistoryName) != std::string::npos;
}

long countMutatingCalls() {
  SettlementNetwork network(false);
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  clearNetwork(network, [&](BankNode& node) { return node.runInProcess(files); });
  return files.mutatingCalls();
}

std::vector<std::string> runCase(int error, long n, std::string* where) {
  SettlementNetwork network(false);
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  files.failAt(n);
  files.failError = error;
  std::vector<std::string> failures;
  int runs = 0;
  bool struck = false;
  Before before;
  auto runOnce = [&](BankNode& node) {
    before = Before{runsIn(historyOf(node)), sizeOf(node.logFile())};
    return node.runInProcess(files);
  };
  auto afterRun = [&](BankNode& node, int exitCode) {
    const std::string run = "run " + std::to_string(++runs) + " of " + SettlementNetwork::bankName(node);
    checkReports(node, before, run, &failures, !struck && files.failed() && struckHistory(files, n));
    if (struck || !files.failed()) {
      if (exitCode != 0 && struck) failures.push_back(run + " (after the fault) ended with " + std::to_string(exitCode));
      return true;
    }
    struck = true;
    *where = run + ": " + network.shortPath(files.faultCall()) + ", exit code " + std::to_string(exitCode);
    // An open for writing that failed changed nothing; when the run needed
    // the file no more (the message base, opened for a notice of a draft
    // that then went back for want of an account) or opened it again for
    // the next step, everything was done, and the run may end normally.
    bool everythingDone = files.faultCall().rfind("open ", 0) == 0;
    for (const HistoryEntry& entry : lastRunOf(node, before.runs)) {
      everythingDone = everythingDone && entry.type != HistoryRecord::Failure &&
                       !(entry.type == HistoryRecord::Message &&
                         (entry.outcome.kind == OutcomeKind::NotHandled ||
                          entry.outcome.kind == OutcomeKind::Unfinished || entry.outcome.notDeleted));
    }
    if (exitCode != 3 && exitCode != 4 && !(exitCode == 0 && everythingDone)) {
      failures.push_back(run + " met the failure and ended with exit code " + std::to_string(exitCode));
    }
    const bool onHistory = struckHistory(files, n);
    bool named = onHistory || (exitCode == 0 && everythingDone);
    for (const HistoryEntry& entry : lastRunOf(node, before.runs)) {
      named = named || (entry.type == HistoryRecord::Failure && !entry.failure.file.empty() &&
                        entry.errorText == std::strerror(error));
    }
    if (!named) failures.push_back(run + ": no failure named with its file and \"" + std::strerror(error) + "\"");
    files.revive();
    return true;
  };
  clearNetwork(network, runOnce, afterRun);
  return failures;
}

// The run that completes what a killed run left meets a failure too: the
// bank is killed at the first write of an account file, and the run after
// it fails at each of its mutating calls in turn.
struct KilledRun {
  long call = 0;          // the mutating call that kills it
  std::size_t node = 0;   // which bank, in the network's order
};

KilledRun firstLedgerWrite() {
  SettlementNetwork network(false);
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  KilledRun killed;
  clearNetwork(network, [&](BankNode& node) {
    const long first = files.mutatingCalls();
    const int exitCode = node.runInProcess(files);
    for (long n = first; killed.call == 0 && n < files.mutatingCalls(); ++n) {
      const std::string& call = files.mutatingLog()[static_cast<std::size_t>(n)];
      if (call.rfind("write ", 0) == 0 && call.find("BANKINFO.BBS") != std::string::npos) {
        killed.call = n + 1;
        for (std::size_t i = 0; i < network.nodes.size(); ++i) killed.node = network.nodes[i] == &node ? i : killed.node;
      }
    }
    return exitCode;
  });
  return killed;
}

// Kills the bank as `killed` says; the next run of that bank then meets a
// failure at its `m`th mutating call (0: none). What does not hold.
std::vector<std::string> recoveryCase(const KilledRun& killed, long m, long* recoveryCalls) {
  SettlementNetwork network(false);
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  files.crashAt(killed.call);
  clearNetwork(network, [&](BankNode& node) { return node.runInProcess(files); },
               [&](BankNode&, int) { return !files.crashed(); });
  files.revive();
  BankNode& node = *network.nodes[killed.node];
  const long start = files.mutatingCalls();
  if (m > 0) files.failAt(start + m);
  files.failError = ENOSPC;
  const Before before{runsIn(historyOf(node)), sizeOf(node.logFile())};
  const int exitCode = node.runInProcess(files);
  *recoveryCalls = files.mutatingCalls() - start;
  std::vector<std::string> failures;
  const std::string run = "the run after the kill";
  checkReports(node, before, run, &failures,
               files.failed() && files.faultCall().find(kHistoryName) != std::string::npos);
  if (!files.failed()) return failures;
  const std::vector<HistoryEntry> entries = lastRunOf(node, before.runs);
  bool named = files.faultCall().find(kHistoryName) != std::string::npos;
  for (const HistoryEntry& entry : entries) {
    named = named || (entry.type == HistoryRecord::Failure && !entry.failure.file.empty() &&
                      entry.errorText == std::strerror(ENOSPC));
  }
  if (exitCode == 0 && files.faultCall().rfind("open ", 0) != 0) {
    failures.push_back(run + " met " + network.shortPath(files.faultCall()) + " and ended with 0");
  }
  if (exitCode != 0 && !named) {
    failures.push_back(run + " met " + network.shortPath(files.faultCall()) + " and names no failure");
  }
  return failures;
}

TEST(FailedRecoveryReport, NamesTheFailureAndEndsTheRunWithACodeOtherThanZero) {
  const KilledRun killed = firstLedgerWrite();
  ASSERT_GT(killed.call, 0);
  long calls = 0;
  ASSERT_TRUE(recoveryCase(killed, 0, &calls).empty());
  ASSERT_GT(calls, 0);
  long failed = 0;
  for (long m = 1; m <= calls; ++m) {
    long ignored = 0;
    const std::vector<std::string> failures = recoveryCase(killed, m, &ignored);
    if (failures.empty()) continue;
    ++failed;
    std::cout << "M=" << m << "\n";
    for (const std::string& failure : failures) std::cout << "    " << failure << "\n";
  }
  EXPECT_EQ(failed, 0) << failed << " of " << calls << " cases (details above)";
}

constexpr long kShards = 4;

class FailedChangeReport : public ::testing::TestWithParam<std::tuple<int, long>> {};

TEST_P(FailedChangeReport, IsTrueAndEndsTheRunWithACodeOtherThanZero) {
  const auto [error, shard] = GetParam();
  const long only = environmentNumber("VESKORAN_SWEEP_ONLY", 0);
  if (only > 0 && shard != 0) GTEST_SKIP() << "nothing in this shard";
  const long total = countMutatingCalls();
  ASSERT_GT(total, 0);
  long failed = 0, cases = 0;
  for (long n = only > 0 ? only : shard + 1; n <= (only > 0 ? only : total); n += kShards) {
    ++cases;
    std::string where;
    const std::vector<std::string> failures = runCase(error, n, &where);
    if (failures.empty()) continue;
    ++failed;
    std::cout << std::strerror(error) << " N=" << n << " [" << where << "]\n";
    for (const std::string& failure : failures) std::cout << "    " << failure << "\n";
  }
  EXPECT_EQ(failed, 0) << failed << " of " << cases << " cases report what did not happen (details above)";
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedChangeReport,
                         ::testing::Combine(::testing::Values(ENOSPC, EIO), ::testing::Range(0L, kShards)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param) == ENOSPC ? "DiskFull" : "DiskFailing") +
                                  "_" + std::to_string(std::get<1>(param.param));
                         });

}  // namespace
}  // namespace veskoran::testing
