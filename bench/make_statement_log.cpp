// Builds a central bank's directory for bench/statement_bench.sh: a log of
// LINES draft lines (a run header every 100), in the bytes the run writes
// (netmail/central_log.h: the run's own logEntry and header pieces), and a
// history of the last runs written by the run's own history writer, about a
// megabyte, whose messages agree with the log's lines.
//
//   bench_statement_log DIR LINES
//
// The bank is DIR/central: vesk.CFG beside where the program goes, bank/
// with BANKINFO.BBS and VESKORAN.HIS, VESKORAN.LOG. Runs by hand, not in CI.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "netmail/central_log.h"
#include "netmail/central_log_layout.h"
#include "run/history.h"
#include "run/run_operations.h"
#include "support/builders.h"
#include "support/test_platform.h"
#include "text/forms.h"

namespace {

using namespace veskoran;
using namespace veskoran::testing;

constexpr std::size_t kLinesPerRun = 100;
constexpr std::size_t kRunsInHistory = 250;
const NodeAddress kBanks[] = {{7, 1005}, {120, 34}, {600, 1}, {11, 2}, {42, 17}};

// What the draft of line `i` of a run became, with the kind it arrived with.
struct Made {
  StatusLabel label;
  OutcomeKind outcome;
  char kind;
  char returnKind;
};
Made madeOf(std::size_t i) {
  switch (i % 20) {
    case 0:
      return {StatusLabel::Received, OutcomeKind::Settled, 'S', 0};
    case 1:
      return {StatusLabel::Duplicate, OutcomeKind::Duplicate, 'S', 0};
    case 2:
      return {StatusLabel::NoAccount, OutcomeKind::Returned, 'R', 'R'};
    case 3:
      return {StatusLabel::Forwarded, OutcomeKind::Forwarded, 'R', 0};  // a return on its way home
    case 4:
      return {StatusLabel::Altered, OutcomeKind::Returned, 'C', 'C'};
    default:
      return {StatusLabel::Forwarded, OutcomeKind::Forwarded, 'S', 0};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_statement_log DIR LINES\n");
    return 2;
  }
  const std::string directory = std::string(argv[1]) + "/central";
  const std::size_t lines = std::strtoull(argv[2], nullptr, 10);
  std::filesystem::create_directories(directory + "/bank");
  writeFileBytes(directory + "/vesk.CFG", buildConfig({{"address", "6:600/1"},
                                                       {"netmail", "netmail/"},
                                                       {"bankpath", "bank/"},
                                                       {"bankname", "Hub"},
                                                       {"hudson", "1"}}));
  writeFileBytes(directory + "/bank/BANKINFO.BBS", buildLedger({{"Qian Qi", 50}}, 50));

  TestPlatform tp;
  FixedClock& clock = tp.clock;
  RunState state(tp.platform);
  state.role = Role::Central;
  state.settings.bankpath = CountedString(directory + "/bank/");
  std::FILE* log = std::fopen((directory + "/" + kCentralLogName).c_str(), "wb");
  if (log == nullptr) return 1;
  const std::size_t runs = (lines + kLinesPerRun - 1) / kLinesPerRun;
  std::uint32_t serial = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    // A run an hour, from 1 January 2001.
    const std::time_t when = 978307200 + static_cast<std::time_t>(run) * 3600;
    std::tm parts{};
    gmtime_r(&when, &parts);
    clock.set(makeMoment(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                         parts.tm_sec));
    const bool historied = run + kRunsInHistory >= runs;
    if (historied) openHistory(state);
    std::string text(kLogLineEnd);
    text += kLogRunMark;
    std::uint8_t date[kFtsDateLength];
    putFtsDate(date, clock.now());
    text.append(reinterpret_cast<const char*>(date), kFtsDateLength);
    text += kLogLineEnd;
    for (std::size_t i = 0; i < kLinesPerRun && run * kLinesPerRun + i < lines; ++i) {
      const Made made = madeOf(i);
      const NodeAddress remitterBank = kBanks[(run + i) % 5], payeeBank = kBanks[(run + 3 * i + 1) % 5];
      DraftSpec spec;
      spec.kind = made.kind;
      spec.payee = "\xD5\xC5\xC8\xFD";  // 张三
      spec.remitter = "\xC0\xEE\xCB\xC4";  // 李四
      spec.payeeBank = made.label == StatusLabel::Received ? NodeAddress{600, 1} : payeeBank;
      spec.remitterBank = remitterBank;
      spec.amount = static_cast<std::uint32_t>(100 + (run * 37 + i * 11) % 5000);
      spec.serial = made.label == StatusLabel::Duplicate ? serial : ++serial;
      const std::string line = buildDraftLine(spec);
      std::memcpy(state.draft.line.bytes.data(), line.data(), DraftLine::kLength);
      buildLogLine(state);
      text += logEntry(state, made.label);
      if (!historied) continue;
      if (made.returnKind != 0) {
        // A return is recorded after its rewrite: kind set, groups exchanged.
        DraftSpec returned = spec;
        returned.kind = made.returnKind;
        std::swap(returned.payeeBank, returned.remitterBank);
        const std::string back = buildDraftLine(returned);
        std::memcpy(state.draft.line.bytes.data(), back.data(), DraftLine::kLength);
      }
      state.message.path = std::to_string(i + 1) + ".msg";
      state.outcome = MessageOutcome{};
      state.outcome.kind = made.outcome;
      state.outcome.returnKind = static_cast<std::uint8_t>(made.returnKind);
      state.outcome.sentTo = made.outcome == OutcomeKind::Forwarded ? spec.payeeBank : spec.remitterBank;
      if (made.outcome == OutcomeKind::Settled) {
        state.outcome.account = CountedString(spec.payee);
        state.outcome.credited = static_cast<std::uint32_t>(std::uint64_t{spec.amount} * 99 / 100);
      }
      recordOutcome(state);
    }
    if (historied) closeHistory(state, 0);
    if (std::fwrite(text.data(), 1, text.size(), log) != text.size()) return 1;
  }
  if (std::fclose(log) != 0) return 1;
  std::printf("%s\n", directory.c_str());
  return 0;
}
