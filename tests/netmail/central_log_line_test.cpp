// The log read back by the rules it is written by: every line the run writes
// reads back as its fields, and anything else is refused whole.
#include "netmail/central_log_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/builders.h"
#include "support/legacy_text.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::buildDraftLine;
using testing::DraftSpec;
using testing::legacyText;

// The line needs at least two bytes: with fewer, the subtraction wraps and substr throws. A wrong
// ending only records a failure, and two bytes are cut all the same.
std::string withoutLineEnd(std::string line) {
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  line.resize(line.size() - 2);
  return line;
}

// Each of the four drafts is written under each of the six labels, 24 lines in all, and must come
// back with the same label, names, banks and amount.
TEST(CentralLogLineTest, EveryEntryTheRunWritesReadsBackAsItsDraft) {
  testing::TestPlatform tp;
  CentralLog centralLog;
  DraftLine draftLine;
  DraftSpec chinese;
  chinese.payee = legacyText("张三");
  chinese.remitter = legacyText("李四");
  DraftSpec zeros;
  zeros.payeeBank = {0, 0};
  zeros.remitterBank = {0, 0};
  zeros.amount = 0;
  DraftSpec widest;
  widest.payee = std::string(34, 'P');
  // The line then holds two arrows. A reader that split at the last one would take x for the
  // remitter and count the rest to the payee, so the position of the marks has to be judged from
  // the payee's end.
  widest.remitter = "R(6:1/2)<-x";  // a name holding the line's own marks
  widest.payeeBank = {65535, 65535};
  widest.remitterBank = {65535, 65535};
  widest.amount = 4063231;
  DraftSpec spaced;
  spaced.payee = "Wang Xiao Ming";
  // An empty name is still an entry: the bracket follows the arrow at once, and the name must read
  // back as empty, not as damage.
  spaced.remitter = "";
  const StatusLabel labels[] = {StatusLabel::Received,          StatusLabel::Altered,   StatusLabel::Duplicate,
                                StatusLabel::BankNotRegistered, StatusLabel::NoAccount, StatusLabel::Forwarded};
  const DraftSpec specs[] = {chinese, zeros, widest, spaced};
  for (const DraftSpec& spec : specs) {
    for (StatusLabel label : labels) {
      const std::string line = buildDraftLine(spec);
      std::memcpy(draftLine.bytes.data(), line.data(), DraftLine::kLength);
      buildLogLine(centralLog, draftLine);
      LogEntry read;  // its names are views into `written`
      platform::Moment unused;
      // The string needs a name of its own that lives through the checks below; views into a
      // temporary would dangle after the call. readLogLine expects the line without its CR LF.
      const std::string written = withoutLineEnd(logEntry(centralLog, label));
      ASSERT_EQ(readLogLine(written, &read, &unused), LogLineKind::Entry)
          << spec.payee;
      EXPECT_EQ(read.label, label);
      EXPECT_EQ(read.payeeName, spec.payee);
      EXPECT_EQ(read.remitterName, spec.remitter);
      EXPECT_EQ(read.payeeBank, spec.payeeBank);
      EXPECT_EQ(read.remitterBank, spec.remitterBank);
      EXPECT_EQ(read.amount, spec.amount);
    }
  }
}

// The header shows only two digits of the year, so 99 must read back as 1999 and 03 and 24 as
// years after 2000. The last moment is a leap day, which must be accepted in 2024.
TEST(CentralLogLineTest, RunHeaderReadsBackAsTheMomentItWasWrittenAt) {
  const platform::Moment moments[] = {testing::makeMoment(2003, 3, 5, 9, 7, 0),
                                      testing::makeMoment(1999, 12, 31, 23, 59, 59),
                                      testing::makeMoment(2024, 2, 29, 0, 0, 1)};
  for (const platform::Moment& moment : moments) {
    testing::TestPlatform tp;
    tp.clock.set(moment);
    // openLog uses a bare file name, so the test has to stand in the temporary directory while the
    // log is written. getcwd allocates the buffer here, and it is freed once the way back is done.
    char* here = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(tp.dir.path().c_str()), 0);
    CentralLog centralLog;
    FailureNotes failures;
    ASSERT_TRUE(openLog(tp.files, tp.clock, centralLog, failures));
    static_cast<void>(closeLog(tp.files, centralLog, failures));
    ASSERT_EQ(::chdir(here), 0);
    std::free(here);
    const std::string log = testing::readFileBytes(tp.dir.file(kCentralLogName));
    // A new log begins with an empty line; its two bytes are skipped below to reach the header.
    ASSERT_EQ(log.substr(0, 2), "\r\n");
    LogEntry unused;
    platform::Moment read;
    EXPECT_EQ(readLogLine("", &unused, &read), LogLineKind::Blank);
    ASSERT_EQ(readLogLine(withoutLineEnd(log.substr(2)), &unused, &read), LogLineKind::RunHeader);
    EXPECT_EQ(read.year, moment.year);
    EXPECT_EQ(read.month, moment.month);
    EXPECT_EQ(read.day, moment.day);
    EXPECT_EQ(read.hour, moment.hour);
    EXPECT_EQ(read.second, moment.second);
    // The header holds no such count, so the reader must work it out from the date and time it has
    // read, the minute included.
    EXPECT_EQ(read.localEpochSeconds, moment.localEpochSeconds);
  }
}

TEST(CentralLogLineTest, LinesOfNoFormAreDamagedNotGuessed) {
  const std::string forwarded = legacyText("转  款:");
  const std::string sign = legacyText("镑");
  // The pattern for most of the cases below, which change one thing in it or cut it short. It ends
  // with the currency sign, so an amount that lost its last digit and the sign cannot pass for a
  // smaller one.
  const std::string good = forwarded + "Zhang San(6:120/34)<-Li Si(6:7/1005) 800" + sign;
  const struct {
    const char* label;
    // The numbers lie one past their limits: 65536 for a net, 4294967296 for 32 bits, 35 bytes for
    // a name. The unknown label has the usual seven bytes, so its content and not its length must
    // refuse it.
    std::string line;
  } cases[] = {
      {"cut in the amount", forwarded + "Zhang San(6:120/34)<-Li Si(6:7/1005) 80"},
      {"cut in a bank", forwarded + "Zhang San(6:120/34)<-Li Si(6:7/10"},
      {"cut in the label", good.substr(0, 5)},
      {"unknown label", "XXXXXXXZhang San(6:120/34)<-Li Si(6:7/1005) 800" + sign},
      {"a sysop's note", "checked by the sysop, all fine"},
      {"leading zero in a number", forwarded + "Zhang San(6:120/034)<-Li Si(6:7/1005) 800" + sign},
      {"net past 65535", forwarded + "Zhang San(6:65536/34)<-Li Si(6:7/1005) 800" + sign},
      {"amount past 32 bits", forwarded + "Zhang San(6:120/34)<-Li Si(6:7/1005) 4294967296" + sign},
      {"another zone", forwarded + "Zhang San(2:120/34)<-Li Si(6:7/1005) 800" + sign},
      {"bytes after the sign", good + " "},
      {"name past 34 bytes", forwarded + std::string(35, 'P') + "(6:120/34)<-Li Si(6:7/1005) 800" + sign},
      {"header with a bad date", "--- 32 Mar 03  09:07:00"},
      {"header with no date", "--- "},
      {"header with a bad month", "--- 05 Mat 03  09:07:00"},
      {"header on a day 2003 had not", "--- 29 Feb 03  09:07:00"},
  };
  for (const auto& c : cases) {
    LogEntry entry;
    platform::Moment moment;
    EXPECT_EQ(readLogLine(c.line, &entry, &moment), LogLineKind::Damaged) << c.label;
  }
  // The unchanged line must still be accepted; otherwise the refusals above could come from a
  // fault in the pattern itself.
  LogEntry entry;
  platform::Moment moment;
  EXPECT_EQ(readLogLine(good, &entry, &moment), LogLineKind::Entry);
}

}  // namespace
}  // namespace veskoran
