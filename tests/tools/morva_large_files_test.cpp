// morva over files larger than one piece of its reads: what it shows is the
// whole file's, as if it had been read at once, across the ends of pieces.
// (Its memory and time over files of gigabytes: bench/morva_bench.sh.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/builders.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

constexpr std::size_t kPiece = 64 * 1024;  // what morva reads at a time

// A line end split by the end of a piece, and a stretch without line ends
// (a damaged log) longer than morva holds, of two-byte characters that start
// one byte off so that the stretch is cut inside one: every line end becomes
// the terminal's and every character arrives whole.
TEST_F(MorvaTest, LogIsShownWholeAcrossPieces) {
  std::string log = std::string(kPiece - 1, 'a') + "\r\n";
  std::string shown = std::string(kPiece - 1, 'a') + "\n";
  log += "x";
  shown += "x";
  for (int i = 0; i < 400000; ++i) {
    log += kLiSi;
    shown += kLiSiUtf8;
  }
  log += "\r\nlast\r";  // a CR without its LF stays
  shown += "\nlast\r";
  write("VESKORAN.LOG", log);

  CapturedRun run = morva({"log", "VESKORAN.LOG"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out == shown) << "shown " << run.out.size() << " bytes, expected " << shown.size();
}

// "1970-01-01 HH:MM:SS" for a time of day in seconds.
std::string dayTime(unsigned seconds) {
  auto two = [](unsigned value) {
    return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
  };
  return "1970-01-01 " + two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

// A history of many pieces: every record is shown, in order, none twice.
TEST_F(MorvaTest, HistoryIsShownWholeAcrossPieces) {
  std::filesystem::create_directories(path("bank"));
  std::string history;
  std::string shown;
  for (unsigned i = 0; i < 30000; ++i) {
    // A run's start (time, member role) and its end, exit code 0.
    const char start[] = {6, 0, 1, static_cast<char>(i & 0xFF), static_cast<char>(i >> 8), 0, 0, 0};
    history.append(start, sizeof start);
    history.append("\x02\x00\x04\x00", 4);
    // One line an event, each beginning with the start of its run.
    shown += dayTime(i) + "  run started (member bank)\n" + dayTime(i) + "  run ended with exit code 0\n";
  }
  ASSERT_GT(history.size(), 3 * kPiece);
  write("bank/VESKORAN.HIS", history);

  CapturedRun run = morva({"history", "bank"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out == shown) << "shown " << run.out.size() << " bytes, expected " << shown.size();
}

// An account file of many pieces, its records cut by their ends: listed and
// checked account by account.
TEST_F(MorvaTest, LedgerIsListedWholeAcrossPieces) {
  std::vector<AccountSpec> accounts;
  std::string listed;
  std::uint32_t total = 0;
  for (unsigned i = 0; i < 5000; ++i) {
    accounts.push_back({"User " + std::to_string(i), i});
    total += i;
    std::string balance = std::to_string(i);
    listed += std::string(10 - balance.size(), ' ') + balance + "  ok     User " + std::to_string(i) + "\n";
  }
  const std::string ledger = buildLedger(accounts, total);
  ASSERT_GT(ledger.size(), 3 * kPiece);
  write("BANKINFO.BBS", ledger);

  CapturedRun run = morva({"ledger", "list", "BANKINFO.BBS"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out == "BANKINFO.BBS: format word 0x0102, total " + std::to_string(total) +
                             "\n   balance  check  name\n" + listed + "5000 accounts\n");
}

// Changes to an account file of many pieces find the account wherever it
// lies, and change only it and the total.
TEST_F(MorvaTest, LedgerChangesFindAccountsPastTheFirstPiece) {
  std::vector<AccountSpec> accounts;
  std::uint32_t total = 0;
  for (unsigned i = 0; i < 5000; ++i) {
    accounts.push_back({"User " + std::to_string(i), i});
    total += i;
  }
  write("BANKINFO.BBS", buildLedger(accounts, total));

  CapturedRun again = morva({"ledger", "add", "BANKINFO.BBS", "User 4999", "1"});
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.err.find("already holds an account"), std::string::npos) << again.err;
  ASSERT_EQ(morva({"ledger", "add", "BANKINFO.BBS", "Newcomer", "5"}).exitCode, 0);
  accounts.push_back({"Newcomer", 5});
  total += 5;
  EXPECT_TRUE(read("BANKINFO.BBS") == buildLedger(accounts, total));

  CapturedRun debit = morva({"draft", "d.msg", "--payee", kZhangSanUtf8, "--payee-bank", "120/34", "--remitter",
                             "User 4000", "--remitter-bank", "7/1005", "--amount", "100", "--serial", "1",
                             "--debit", "BANKINFO.BBS"});
  ASSERT_EQ(debit.exitCode, 0) << debit.err;
  accounts[4000].balance -= 100;
  EXPECT_TRUE(read("BANKINFO.BBS") == buildLedger(accounts, total - 100));
}

// A message of a gigabyte (sparse: it costs no disk): its header and draft
// line are shown and its size told, from the header and the text the run
// reads.
TEST_F(MorvaTest, ShowReadsOnlyTheStartOfALargeMessage) {
  ASSERT_EQ(morva({"draft", "d.msg", "--payee", kZhangSanUtf8, "--payee-bank", "120/34", "--remitter",
                   kLiSiUtf8, "--remitter-bank", "7/1005", "--amount", "800", "--serial", "1"})
                .exitCode,
            0);
  const std::string small = morva({"show", "d.msg"}).out;
  std::filesystem::resize_file(path("d.msg"), std::uintmax_t{1} << 30);

  CapturedRun run = morva({"show", "d.msg"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string told = "text:          " + std::to_string((std::uint64_t{1} << 30) - 190) + " bytes\n";
  EXPECT_NE(run.out.find(told), std::string::npos) << run.out;
  // All else as the message of its real size shows it.
  const std::size_t at = small.find("text:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(run.out.substr(0, at), small.substr(0, at));
  EXPECT_EQ(run.out.substr(run.out.find('\n', at)), small.substr(small.find('\n', at)));
}

}  // namespace
}  // namespace veskoran::testing
