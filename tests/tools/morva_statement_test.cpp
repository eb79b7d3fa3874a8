// morva statement over the three-bank network after it has cleared: the
// statements against the drafts the network issued and the balances they
// left, and --check clean on the network and naming exactly what was
// changed by hand in a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "draft/ledger.h"
#include "platform/system_clock.h"
#include "run/history.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/captured_run.h"
#include "support/settlement_network.h"
#include "support/test_platform.h"
#include "text/bytes.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

using Record = std::vector<std::string>;

// Today as the runs date their drafts (local time).
std::string isoDay() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// RFC 4180 records: quoted fields, doubled quotes, CR LF ends.
std::vector<Record> parseCsv(const std::string& text) {
  std::vector<Record> records;
  Record record;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      ++i;
    } else if (c == '\r' || c == '\n') {
      ADD_FAILURE() << "a bare CR or LF outside quotes at byte " << i;
      return records;
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(field.empty() && record.empty()) << "the last record does not end with CR LF";
  return records;
}

// The network of the exactly-once scenario, cleared by the built program in
// rounds until no message moves.
class StatementNetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    network = new SettlementNetwork(true);
    rounds = clearNetwork(*network, [](BankNode& node) { return node.runProgram(); });
  }
  static void TearDownTestSuite() {
    delete network;
    network = nullptr;
  }

  CapturedRun statement(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"statement"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runCaptured(kMorva, words, {}, network->root.path());
  }

  // A copy of the whole network whose configurations name the copy's own
  // directories, as a sysop collecting them makes them.
  std::string copyNetwork() {
    const std::string copy = scratch.path() + "/copy";
    std::filesystem::copy(network->root.path(), copy, std::filesystem::copy_options::recursive);
    for (const BankNode* node : network->nodes) {
      const std::string config = copy + node->directory().substr(network->root.path().size()) + "/vesk.CFG";
      std::string text = readFileBytes(config);
      for (std::size_t at; (at = text.find(network->root.path())) != std::string::npos;) {
        text.replace(at, network->root.path().size(), copy);
      }
      writeFileBytes(config, text);
    }
    return copy;
  }
  static std::string in(const std::string& copy, const BankNode& node) {
    return copy + node.directory().substr(network->root.path().size());
  }

  static SettlementNetwork* network;
  static int rounds;
  TempDir scratch;
};

SettlementNetwork* StatementNetworkTest::network = nullptr;
int StatementNetworkTest::rounds = 0;

TEST_F(StatementNetworkTest, CentralStatementGivesEachDraftItsOutcomeAndThePositionsBalance) {
  ASSERT_TRUE(network->checkExactlyOnce().empty());
  ASSERT_GE(rounds, 3);  // drafts, their returns, the returns' way home
  CapturedRun run = statement({network->central.directory(), "--csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<Record> records = parseCsv(run.out);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], (Record{"section", "bank", "direction", "counterpart", "outcome", "drafts", "amount", "fee"}));

  // What each bank's users sent, by the drafts the scenario issued: serial,
  // amount and the fee of the credit each leads to (1% of it, rounded up).
  const std::set<Record> sent = {
      // 1 (800), 2 (300), 12 (50)
      {"6:7/1005", "6:120/34", "forwarded", "3", "1150", "12"},
      // 2 had no payee: returned by 120/34 and refunded at home
      {"6:7/1005", "6:120/34", "returned by the payee's bank, no such account (R)", "1", "300", "3"},
      // 10, altered on its way to 120/34: void, nothing credited
      {"6:7/1005", "6:120/34", "returned by the payee's bank, altered (C)", "1", "90", "0"},
      {"6:7/1005", "6:120/34", "dropped as a duplicate", "1", "800", "0"},           // 6, a copy of 1
      {"6:7/1005", "6:120/34", "refused at the central bank, altered (C)", "1", "60", "0"},  // 4
      {"6:7/1005", "6:9/9", "refused at the central bank, bank not registered (N)", "1", "100", "1"},  // 3
      {"6:7/1005", "6:600/1", "settled at the central bank", "1", "200", "2"},                         // 5
      {"6:7/1005", "6:600/1", "refused at the central bank, no such account (R)", "1", "150", "2"},    // 9
      {"6:120/34", "6:7/1005", "forwarded", "2", "900", "9"},                                          // 7, 8
      {"6:120/34", "6:7/1005", "returned by the payee's bank, no such account (R)", "1", "500", "5"},  // 8
  };
  std::set<Record> sentFound, receivedFound;
  std::map<std::pair<std::string, std::string>, std::string> positions;
  std::map<std::string, long long> againstNetwork;
  std::string sum;
  for (const Record& record : records) {
    ASSERT_EQ(record.size(), 8u);
    if (record[0] == "drafts" && record[2] == "sent to") {
      sentFound.insert({record[1], record[3], record[4], record[5], record[6], record[7]});
    } else if (record[0] == "drafts") {
      EXPECT_EQ(record[2], "received from");
      receivedFound.insert({record[3], record[1], record[4], record[5], record[6], record[7]});
    } else if (record[0] == "position" && record[3] == "network") {
      againstNetwork[record[1]] = std::stoll(record[6]);
    } else if (record[0] == "position") {
      positions[{record[1], record[3]}] = record[6];
    } else if (record[0] == "sum of positions") {
      sum = record[6];
    }
  }
  EXPECT_EQ(sentFound, sent);
  EXPECT_EQ(receivedFound, sent);  // each draft once from its sender, once at its payee's bank
  // 7/1005 owes 120/34 the drafts that reached it and stayed (1, 12, and 10
  // whose return alone passed the central bank) less 7, which 120/34 owes.
  EXPECT_EQ((positions[{"6:7/1005", "6:120/34"}]), "-360");
  EXPECT_EQ((positions[{"6:120/34", "6:7/1005"}]), "+360");
  EXPECT_EQ((positions[{"6:600/1", "6:7/1005"}]), "+200");
  EXPECT_EQ(againstNetwork["6:7/1005"], -560);
  EXPECT_EQ(againstNetwork["6:120/34"], 360);
  EXPECT_EQ(againstNetwork["6:600/1"], 200);
  EXPECT_EQ(sum, "0");

  // The same in words for the terminal.
  CapturedRun text = statement({network->central.directory()});
  ASSERT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("the net positions sum to 0: they balance"), std::string::npos) << text.out;
}

TEST_F(StatementNetworkTest, PeriodsSplitTheLogByTheRunsDates) {
  const std::string day = isoDay();
  CapturedRun before = statement({network->central.directory(), "--until", "2000-01-01", "--csv"});
  ASSERT_EQ(before.exitCode, 0) << before.err;
  for (const Record& record : parseCsv(before.out)) EXPECT_NE(record[0], "drafts");
  CapturedRun today = statement({network->central.directory(), "--since", day, "--until", day, "--csv"});
  CapturedRun all = statement({network->central.directory(), "--csv"});
  EXPECT_EQ(today.out, all.out);
  EXPECT_EQ(statement({network->central.directory(), "--since", "2026-02-30"}).exitCode, 2);

  // A member's period before the credits: they all came after it, so its
  // closing balances are the ones before them.
  CapturedRun member = statement({network->memberB.directory(), "--until", "2000-01-01", "--csv"});
  ASSERT_EQ(member.exitCode, 0) << member.out;
  std::map<std::string, std::string> closing;
  for (const Record& record : parseCsv(member.out)) {
    EXPECT_NE(record[1], "movement");
    if (record[1] == "closing") closing[record[0]] = record[9];
  }
  EXPECT_EQ(closing, (std::map<std::string, std::string>{{"Chen Qi", "400"}, {"Zhang San", "100"}}));
}

TEST_F(StatementNetworkTest, MemberStatementsWorkBackToTheOpeningBalances) {
  struct Movement {
    std::string account, serial, kind, bank, amount, fee, credited;
  };
  const struct {
    const BankNode* node;
    std::map<std::string, std::pair<long long, long long>> balances;  // opening, closing
    std::vector<Movement> movements;
  } banks[] = {
      {&network->memberB,
       {{"Zhang San", {100, 941}}, {"Chen Qi", {400, 895}}},
       {{"Zhang San", "1", "credit", "6:7/1005", "800", "8", "792"},
        {"Zhang San", "8", "credit", "6:7/1005", "50", "1", "49"},
        {"Chen Qi", "2", "refund", "6:120/34", "500", "5", "495"}}},
      {&network->memberA,
       {{"Li Si", {1000, 1396}},
        {"Wang Wu", {500, 797}},
        {"Sun Ba", {300, 399}},
        {"Ma Liu", {200, 200}},
        {"He Jiu", {100, 248}},
        {"Gao Shi", {100, 100}}},
       {{"Li Si", "1", "credit", "6:120/34", "400", "4", "396"},
        {"Wang Wu", "2", "refund", "6:7/1005", "300", "3", "297"},
        {"Sun Ba", "3", "refund", "6:7/1005", "100", "1", "99"},
        {"He Jiu", "6", "refund", "6:7/1005", "150", "2", "148"}}},
  };
  for (const auto& bank : banks) {
    CapturedRun run = statement({bank.node->directory(), "--csv"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<Record> records = parseCsv(run.out);
    ASSERT_FALSE(records.empty());
    std::map<std::string, std::pair<long long, long long>> balances;
    std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, std::string>>
        found, expected;
    std::map<std::string, long long> running;
    for (std::size_t i = 1; i < records.size(); ++i) {
      const Record& r = records[i];
      ASSERT_EQ(r.size(), 11u);
      if (r[1] == "opening") {
        balances[r[0]].first = std::stoll(r[9]);
        running[r[0]] = std::stoll(r[9]);
      } else if (r[1] == "closing") {
        balances[r[0]].second = std::stoll(r[9]);
        EXPECT_EQ(running[r[0]], std::stoll(r[9])) << r[0];  // opening plus the movements
        EXPECT_EQ(r[10], "") << r[0];                          // no difference
      } else {
        EXPECT_EQ(r[1], "movement");
        running[r[0]] += std::stoll(r[8]);
        EXPECT_EQ(std::stoll(r[9]), running[r[0]]) << "balance after, " << r[0];
        found.emplace_back(r[0], r[3], r[4], r[5], r[6], r[7], r[8]);
      }
    }
    for (const Movement& m : bank.movements) {
      expected.emplace_back(m.account, m.serial, m.kind, m.bank, m.amount, m.fee, m.credited);
    }
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << SettlementNetwork::bankName(*bank.node);
    EXPECT_EQ(balances, bank.balances) << SettlementNetwork::bankName(*bank.node);
    for (const auto& [name, figures] : bank.balances) EXPECT_EQ(bank.node->balance(name), figures.second) << name;
  }
}

TEST_F(StatementNetworkTest, CheckFindsTheNetworkClean) {
  CapturedRun run = statement({"--check", network->central.directory(), network->memberA.directory(),
                               network->memberB.directory(), "--csv"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::map<std::string, std::pair<std::string, std::string>> figures;
  for (const Record& record : parseCsv(run.out)) {
    EXPECT_NE(record[0], "mismatch") << record[4];
    if (record[0] == "figure") figures[record[4]] = {record[5], record[6]};
  }
  // 1 and 12 settled at 120/34, 7 at 7/1005; 2 and 8 returned.
  EXPECT_EQ(figures["forwarded by the central bank"].first, "5");
  EXPECT_EQ(figures["  settled at the payee's bank"].first, "3");
  EXPECT_EQ(figures["  returned"].first, "2");
  // 1 to 5, 7 to 9 and 12 reached the central bank; 10 entered at 120/34.
  EXPECT_EQ(figures["drafts issued, debited from their remitters"], std::make_pair(std::string("9"), std::string("2560")));
  // The balances before the drafts, worked back from the files alone: the
  // scenario's accounts, set up already debited (2200 at 7/1005, 500 at
  // 120/34, 50 at the central bank), and the 2560 debited.
  EXPECT_EQ(figures["balances before the drafts (now less that move)"].second, "5310");
}

std::string withoutLine(const std::string& log, const std::string& containing, int* removed) {
  std::istringstream lines(log);
  std::string out, line;
  while (std::getline(lines, line)) {
    if (line.find(containing) != std::string::npos) {
      ++*removed;
      continue;
    }
    out += line + "\n";
  }
  return out;
}

TEST_F(StatementNetworkTest, CheckNamesTheDraftWhoseLogLineWasRemoved) {
  const std::string copy = copyNetwork();
  const std::string log = in(copy, network->central) + "/VESKORAN.LOG";
  int removed = 0;
  // Draft 7's forward: 400 from Chen Qi at 120/34 to Li Si at 7/1005.
  writeFileBytes(log, withoutLine(readFileBytes(log), "Li Si(6:7/1005)<-Chen Qi(6:120/34) 400", &removed));
  ASSERT_EQ(removed, 1);
  CapturedRun run = statement({"--check", in(copy, network->central), in(copy, network->memberA),
                               in(copy, network->memberB), "--csv"});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<Record> mismatches;
  for (const Record& record : parseCsv(run.out)) {
    if (record[0] == "mismatch") mismatches.push_back(record);
  }
  ASSERT_EQ(mismatches.size(), 1u) << run.out;
  EXPECT_EQ(mismatches[0][1], "1");
  EXPECT_EQ(mismatches[0][2], "6:120/34");
  EXPECT_EQ(mismatches[0][3], "6:7/1005");
  EXPECT_NE(mismatches[0][4].find("credit of 396 to Li Si has no draft in the central log"), std::string::npos);
}

// Appends a run to a copied bank's history, through the run's own writer,
// that credited a draft the central bank never saw; now, after the runs
// that cleared the network.
void appendForgedCredit(const std::string& bankDirectory, const platform::Moment& when) {
  TestPlatform tp;
  tp.clock.set(when);
  RunState state(tp.platform);
  state.settings.bankpath = CountedString(bankDirectory);
  state.role = Role::Member;
  openHistory(state);
  ASSERT_NE(state.history, platform::kNoFile);
  DraftSpec forged;
  forged.serial = 77;
  forged.amount = 1000;
  const std::string line = buildDraftLine(forged);
  std::memcpy(state.draft.line.bytes.data(), line.data(), DraftLine::kLength);
  state.message.path = "m99.msg";
  state.outcome.kind = OutcomeKind::Settled;
  state.outcome.account = CountedString("Zhang San");
  state.outcome.credited = 990;
  state.outcome.noticeFiled = true;
  recordOutcome(state);
  closeHistory(state, 0);
}

TEST_F(StatementNetworkTest, CheckNamesACreditNoDraftOfTheLogMade) {
  const std::string copy = copyNetwork();
  appendForgedCredit(in(copy, network->memberB) + "/bank/", platform::SystemClock().now());
  CapturedRun run = statement({"--check", in(copy, network->central), in(copy, network->memberA),
                               in(copy, network->memberB)});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("1 mismatch\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("77  6:7/1005   6:120/34  its credit of 990 to Zhang San has no draft in the central log"),
            std::string::npos)
      << run.out;
}

TEST_F(StatementNetworkTest, ACreditOlderThanTheCentralHistoryIsCountedNotReconciled) {
  // The central history keeps its last two megabytes of runs: a credit from
  // before them cannot be paired with a serial, and is not called a mismatch.
  const std::string copy = copyNetwork();
  appendForgedCredit(in(copy, network->memberB) + "/bank/", testMoment());
  CapturedRun run = statement({"--check", in(copy, network->central), in(copy, network->memberA),
                               in(copy, network->memberB), "--csv"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  bool counted = false;
  for (const Record& record : parseCsv(run.out)) {
    EXPECT_NE(record[0], "mismatch");
    counted = counted || (record[4] == "credits older than the central history, not found in the log (not reconciled)" &&
                          record[5] == "1");
  }
  EXPECT_TRUE(counted) << run.out;
}

TEST_F(StatementNetworkTest, ACreditAddedToALedgerByHandShowsInTheStatementsAndTheCheck) {
  const std::string copy = copyNetwork();
  const std::string ledger = in(copy, network->memberB) + "/bank/BANKINFO.BBS";
  std::string bytes = readFileBytes(ledger);
  // Zhang San is the first record: 792 more, as if draft 1 were credited
  // again by an editor that knows neither the check byte nor the total.
  auto* balance = reinterpret_cast<std::uint8_t*>(&bytes[LedgerHeader::kSize + LedgerRecord::kBalance]);
  putU32(balance, getU32(balance) + 792);
  writeFileBytes(ledger, bytes);

  CapturedRun check = statement({"--check", in(copy, network->central), in(copy, network->memberA),
                                 in(copy, network->memberB), "--csv"});
  EXPECT_EQ(check.exitCode, 1);
  std::vector<std::string> what;
  for (const Record& record : parseCsv(check.out)) {
    if (record[0] == "mismatch") {
      EXPECT_EQ(record[3], "6:120/34");
      what.push_back(record[4]);
    }
  }
  EXPECT_EQ(what, (std::vector<std::string>{
                      "BANKINFO.BBS: the check byte of Zhang San does not hold: its record was changed outside the clearing",
                      "BANKINFO.BBS: the balances sum to 2628, the header total is 1836"}));

  CapturedRun member = statement({in(copy, network->memberB)});
  EXPECT_EQ(member.exitCode, 1);
  EXPECT_NE(member.out.find("its check byte does not hold"), std::string::npos) << member.out;
  EXPECT_NE(member.out.find("the header total 1836 differs from the balances' sum 2628 by -792"), std::string::npos)
      << member.out;
}

// A big bank's account file, far larger than any piece the tool reads at a
// time: the statement and the check read it through and find the same
// figures, the added accounts' balances matched by the header's total.
TEST_F(StatementNetworkTest, ABankWithManyAccountsIsReadThrough) {
  const std::string copy = copyNetwork();
  const std::string ledger = in(copy, network->memberB) + "/bank/BANKINFO.BBS";
  const std::string bytes = readFileBytes(ledger);
  std::vector<AccountSpec> more;
  std::uint32_t added = 0;
  for (int i = 0; i < 30000; ++i) {
    more.push_back({"Holder " + std::to_string(i), static_cast<std::uint32_t>(i % 7)});
    added += static_cast<std::uint32_t>(i % 7);
  }
  const std::string extra = buildLedger(more).substr(LedgerHeader::kSize);
  std::string grown = bytes + extra;
  ASSERT_GT(grown.size(), std::size_t{1} << 20);
  auto* total = reinterpret_cast<std::uint8_t*>(&grown[LedgerHeader::kTotal]);
  putU32(total, getU32(total) + added);
  writeFileBytes(ledger, grown);

  CapturedRun member = statement({in(copy, network->memberB), "--csv"});
  EXPECT_EQ(member.exitCode, 0) << member.err << member.out;
  EXPECT_NE(member.out.find("Zhang San"), std::string::npos) << member.out.substr(0, 2000);
  CapturedRun check = statement({"--check", in(copy, network->central), in(copy, network->memberA),
                                 in(copy, network->memberB)});
  EXPECT_EQ(check.exitCode, 0) << check.err << check.out;
}

// An account file grown past a megabyte with empty records (a file
// extended with zeros, as a damaged disk or truncate leaves it), with a
// second account of a credited name before them: read through record by
// record, the statement takes the first account of the name, as the
// clearing credits it, adds the empty records as one account without a
// name, and --check finds the balances still match the header's total.
TEST_F(StatementNetworkTest, AnAccountFileGrownWithEmptyRecordsIsReadThrough) {
  const std::string copy = copyNetwork();
  const std::string member = in(copy, network->memberB);
  const std::string ledger = member + "/bank/BANKINFO.BBS";
  CapturedRun before = statement({member, "--csv"});
  ASSERT_EQ(before.exitCode, 0) << before.err << before.out;
  std::string bytes = readFileBytes(ledger);
  ASSERT_NE(bytes.find("Zhang San"), std::string::npos);
  bytes += buildLedger({{"Zhang San", 500}}).substr(LedgerHeader::kSize);
  auto* total = reinterpret_cast<std::uint8_t*>(&bytes[LedgerHeader::kTotal]);
  putU32(total, getU32(total) + 500);
  writeFileBytes(ledger, bytes);
  const std::size_t empty = (std::size_t{4} << 20) / LedgerRecord::kSize;
  std::filesystem::resize_file(ledger, bytes.size() + empty * LedgerRecord::kSize);

  CapturedRun after = statement({member, "--csv"});
  ASSERT_EQ(after.exitCode, 0) << after.err << after.out.substr(0, 2000);
  std::vector<Record> named;
  std::vector<Record> unnamed;
  for (const Record& record : parseCsv(after.out)) {
    (record[0].empty() ? unnamed : named).push_back(record);
  }
  EXPECT_EQ(named, parseCsv(before.out));
  EXPECT_EQ(unnamed, (std::vector<Record>{{"", "opening", "", "", "", "", "", "", "", "0", ""},
                                          {"", "closing", "", "", "", "", "", "", "", "0", ""}}));
  CapturedRun check = statement({"--check", in(copy, network->central), in(copy, network->memberA), member});
  EXPECT_EQ(check.exitCode, 0) << check.err << check.out;
}

TEST_F(StatementNetworkTest, DamagedLogLinesAreNamedAndSkipped) {
  const std::string copy = copyNetwork();
  const std::string log = in(copy, network->central) + "/VESKORAN.LOG";
  const std::string clean = statement({in(copy, network->central), "--csv"}).out;
  std::string bytes = readFileBytes(log);
  const std::size_t lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  bytes += "checked by the sysop\r\n";
  bytes += std::string(300, 'x') + "\r\n";
  bytes += bytes.substr(bytes.find("\r\n", 30) + 2, 20);  // a line cut off by a power cut
  writeFileBytes(log, bytes);
  CapturedRun run = statement({in(copy, network->central), "--csv"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, clean);  // nothing of them is guessed into the figures
  const std::string name = log + " line ";
  EXPECT_EQ(run.err, "morva: statement: " + name + std::to_string(lines + 1) + ": not a line of the run's: skipped\n" +
                         "morva: statement: " + name + std::to_string(lines + 2) + ": not a line of the run's: skipped\n" +
                         "morva: statement: " + name + std::to_string(lines + 3) + ": cut off at the log's end: skipped\n");
}

TEST_F(StatementNetworkTest, RefusesWhatItCannotReadAndWrongCommandLines) {
  const std::string member = network->memberA.directory();
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {{}, 2, "takes one BANKDIR"},
      {{member, member}, 2, "takes one BANKDIR"},
      {{"--check"}, 2, "--check takes the banks' directories"},
      {{member, "--since", "yesterday"}, 2, "--since needs a date"},
      {{member, "--until", "2026-13-01"}, 2, "--until needs a date"},
      {{"--check", member, "--since", "2026-01-01"}, 2, "takes no period"},
      {{member, "--frobnicate"}, 2, "unknown option --frobnicate"},
      {{scratch.path()}, 1, scratch.path() + "/vesk.CFG: no configuration a run would accept"},
      {{"--check", member}, 1, "none of the directories is the central bank's"},
  };
  for (const auto& c : cases) {
    CapturedRun run = statement(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  CapturedRun help = statement({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: morva statement BANKDIR", 0), 0u);
}

}  // namespace
}  // namespace veskoran::testing
