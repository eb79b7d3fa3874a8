// The pieces of morva statement on their own: the log read in pieces of a
// fixed size, whatever falls across their edges, and the tables for the
// terminal and for a spreadsheet.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bank/log_reader.h"
#include "netmail/central_log.h"
#include "statement/statement_table.h"
#include "support/builders.h"
#include "support/legacy_text.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

using morva::LogLineRead;

TEST(CentralLogReaderTest, LinesAcrossTheReadsEdgesReadWhole) {
  TestPlatform tp;
  CentralLog centralLog;
  DraftLine draftLine;
  // Some 300 KB: lines of every length from the shortest on, so that the
  // 64 KiB reads end at every place within a line; a foreign line of 1000
  // bytes in the middle and a line cut off at the end.
  std::string log = "\r\n--- 05 Mar 03  09:07:00\r\n";
  std::vector<DraftSpec> specs;
  const std::size_t foreignAt = 3000;
  for (std::size_t i = 0; i < 6000; ++i) {
    if (i == foreignAt) log += std::string(1000, 'x') + "\r\n";
    DraftSpec spec;
    spec.payee = std::string(1 + i % 34, 'P');
    spec.remitter = legacyText("李四");
    spec.amount = static_cast<std::uint32_t>(i);
    specs.push_back(spec);
    const std::string line = buildDraftLine(spec);
    std::memcpy(draftLine.bytes.data(), line.data(), DraftLine::kLength);
    buildLogLine(centralLog, draftLine);
    log += logEntry(centralLog, i % 2 == 0 ? StatusLabel::Forwarded : StatusLabel::Received);
  }
  log += logEntry(centralLog, StatusLabel::Forwarded).substr(0, 30);
  const std::string path = tp.dir.file("VESKORAN.LOG");
  writeFileBytes(path, log);

  std::size_t entries = 0, number = 0;
  std::vector<std::uint64_t> damaged;
  bool cutOff = false;
  std::string problem;
  ASSERT_TRUE(morva::readCentralLog(
      tp.files, path,
      [&](const LogLineRead& read) {
        EXPECT_EQ(read.number, ++number);
        if (read.kind == LogLineKind::Damaged) {
          damaged.push_back(read.number);
          cutOff = read.cutOff;
          return;
        }
        if (read.kind != LogLineKind::Entry) return;
        const DraftSpec& spec = specs[entries++];
        EXPECT_EQ(read.entry.payeeName, spec.payee);
        EXPECT_EQ(read.entry.remitterName, spec.remitter);
        EXPECT_EQ(read.entry.amount, spec.amount);
      },
      &problem));
  EXPECT_EQ(entries, specs.size());
  // The blank line, the header, 3000 entries, then the foreign line.
  EXPECT_EQ(damaged, (std::vector<std::uint64_t>{2 + foreignAt + 1, 2 + specs.size() + 2}));
  EXPECT_TRUE(cutOff);

  EXPECT_FALSE(morva::readCentralLog(tp.files, tp.dir.file("NONE.LOG"), [](const LogLineRead&) {}, &problem));
  EXPECT_EQ(problem, "no such file");
}

TEST(StatementTableTest, ColumnsAlignByTheirWidthOnTheScreen) {
  morva::Table table{"Accounts", {"account", "balance"}, {false, true}, {}};
  table.rows = {{"\xE5\xBC\xA0\xE4\xB8\x89", "892"},  // 张三: two characters, four places
                {"Zhang San", "5"},
                {"Li", "1000000"}};
  std::ostringstream out;
  morva::writeTextTable(out, table);
  std::istringstream lines(out.str());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Accounts");
  std::vector<std::size_t> widths;
  while (std::getline(lines, line) && !line.empty()) widths.push_back(morva::displayWidth(line));
  ASSERT_EQ(widths.size(), 5u);  // names, rule, three rows
  for (std::size_t width : widths) EXPECT_EQ(width, widths[0]) << out.str();
  EXPECT_NE(out.str().find("\xE5\xBC\xA0\xE4\xB8\x89           892\n"), std::string::npos) << out.str();
}

TEST(StatementTableTest, CsvQuotesWhatNeedsIt) {
  std::ostringstream out;
  morva::writeCsvRow(out, {"plain", "a,b", "say \"hi\"", "two\r\nlines", ""});
  EXPECT_EQ(out.str(), "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",\r\n");
}

}  // namespace
}  // namespace veskoran::testing
