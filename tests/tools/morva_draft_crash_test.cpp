// `morva draft --debit` stopped at every call that changes a file, in this
// process over the crash model: killed there, and killed with the power
// cut (unflushed writes lost whole or torn). Whatever the stop, a debit
// never stands without its serial recorded, and the sysop who issues the
// draft again under the same serial is refused once the serial is recorded:
// the remitter pays at most once for a serial.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "draft/key_register.h"
#include "draft/ledger.h"
#include "platform/posix_file_system.h"
#include "support/builders.h"
#include "support/crash_file_system.h"
#include "support/test_platform.h"
#include "text/bytes.h"
#include "tool.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

constexpr std::uint32_t kBalance = 1000;
constexpr std::uint32_t kAmount = 300;
constexpr std::uint16_t kSerial = 7;

struct Sandbox {
  TempDir dir;
  std::string ledger = dir.file("bank/BANKINFO.BBS");
  std::string issued = dir.file("bank/VESKORAN.ISS");

  Sandbox() {
    dir.makeDir("bank");
    dir.makeDir("net");
    dir.makeDir("again");
    writeFileBytes(ledger, buildLedger({{kLiSi, kBalance}}, kBalance));
  }

  // Issues the draft into `target` through `files`; the tool's exit code.
  int issue(platform::FileSystem& files, const std::string& target, std::string* err = nullptr) const {
    FixedClock clock(testMoment());
    std::ostringstream out;
    std::ostringstream errors;
    morva::Tool tool{files, clock, out, errors, {}};
    int exitCode = morva::draftCommand(
        tool, {dir.file(target), "--payee", kZhangSanUtf8, "--payee-bank", "120/34", "--remitter",
               kLiSiUtf8, "--remitter-bank", "7/1005", "--amount", std::to_string(kAmount), "--serial",
               std::to_string(kSerial), "--debit", ledger});
    if (err != nullptr) *err = errors.str();
    return exitCode;
  }

  std::string ledgerNow() const { return readFileBytes(ledger); }
  std::uint32_t balance() const {
    std::string bytes = ledgerNow();
    if (bytes.size() < LedgerHeader::kSize + LedgerRecord::kSize) return 0;
    return getU32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + LedgerHeader::kSize +
                  LedgerRecord::kBalance);
  }
  std::string debitedLedger() const {
    return buildLedger({{kLiSi, kBalance - kAmount}}, kBalance - kAmount);
  }
  bool serialRecorded() const {
    if (!fileExists(issued)) return false;
    std::string bytes = readFileBytes(issued);
    auto key = DupEntry{{7, 1005}, kSerial, 0}.encode();
    for (std::size_t at = 0; at + DupEntry::kSize <= bytes.size(); at += DupEntry::kSize) {
      if (bytes.compare(at, DupEntry::kSize, reinterpret_cast<const char*>(key.data()), key.size()) == 0) {
        return true;
      }
    }
    return false;
  }
  // Messages ready for the mailer (a draft still under its pending name is
  // not one).
  std::size_t messagesIn(const std::string& directory) const {
    std::size_t count = 0;
    for (const std::string& name : listDirectory(dir.file(directory))) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") ++count;
    }
    return count;
  }
};

enum class Stop { Killed, PowerCut, TornPowerCut };

const char* stopName(Stop stop) {
  switch (stop) {
    case Stop::Killed:
      return "killed";
    case Stop::PowerCut:
      return "power cut";
    case Stop::TornPowerCut:
      return "torn power cut";
  }
  return "";
}

TEST(MorvaDraftStopped, NoDebitStandsWithoutItsSerialAndTheSerialIsNeverPaidTwice) {
  long calls = 0;
  {
    Sandbox clean;
    platform::PosixFileSystem posix;
    CrashFileSystem files(posix);
    ASSERT_EQ(clean.issue(files, "net"), 0);
    ASSERT_EQ(clean.ledgerNow(), clean.debitedLedger());
    ASSERT_TRUE(clean.serialRecorded());
    calls = files.mutatingCalls();
  }
  ASSERT_GT(calls, 3);

  for (Stop stop : {Stop::Killed, Stop::PowerCut, Stop::TornPowerCut}) {
    for (long n = 1; n <= calls; ++n) {
      Sandbox box;
      platform::PosixFileSystem posix;
      CrashFileSystem files(posix);
      files.crashAt(n);
      box.issue(files, "net");
      ASSERT_TRUE(files.crashed());
      SCOPED_TRACE(std::string(stopName(stop)) + " at call " + std::to_string(n) + ": " + files.faultCall());
      if (stop != Stop::Killed) {
        files.powerCut(box.dir.path(), stop == Stop::PowerCut ? CrashFileSystem::Cut::Whole
                                                              : CrashFileSystem::Cut::Torn);
      }
      files.revive();

      // The record and the header total are two writes: a stop between them
      // leaves the total behind, as with any program that changes the file.
      // The money is the balance.
      const std::string ledger = box.ledgerNow();
      const std::uint32_t balance = box.balance();
      ASSERT_TRUE(balance == kBalance || balance == kBalance - kAmount) << balance;
      const bool debited = balance == kBalance - kAmount;
      const bool recorded = box.serialRecorded();
      if (debited) {
        EXPECT_TRUE(recorded) << "a debit stands whose serial is not recorded";
      }
      EXPECT_LE(box.messagesIn("net"), 1u);

      // The sysop issues the draft again, elsewhere, under the same serial.
      std::string err;
      int again = box.issue(files, "again", &err);
      if (recorded) {
        EXPECT_EQ(again, 1);
        EXPECT_NE(err.find("--serial 7: the bank 6:7/1005 issued a draft under it before"), std::string::npos)
            << err;
        EXPECT_EQ(box.messagesIn("again"), 0u);
        EXPECT_EQ(box.ledgerNow(), ledger);
      } else {
        EXPECT_EQ(again, 0) << err;
        EXPECT_EQ(box.messagesIn("again"), 1u);
        EXPECT_EQ(box.ledgerNow(), box.debitedLedger());
        EXPECT_TRUE(box.serialRecorded());
      }
      // Paid once at most, and a draft for the mailer for each debit made
      // with its message in place.
      EXPECT_LE(box.messagesIn("net") + box.messagesIn("again"), 1u);
    }
  }
}

}  // namespace
}  // namespace veskoran::testing
