#include "msgbase/notice_templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/legacy_text.h"

namespace veskoran {
namespace {

using testing::legacyText;

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string padded(std::string bytes, std::size_t width) {
  bytes.resize(width, ' ');
  return bytes;
}

template <std::size_t N>
std::string asString(const std::array<std::uint8_t, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

// What the filled cells of a notice show, in the system's bytes: each row
// field is the 43 bytes from its start to the right frame.
struct Cells {
  std::string bank, remitter, payee;
  std::string amount, fee, net;
  std::string reason;  // return notice: the 36-byte reason
};

enum class Form { Receipt, ReturnNotice };

// The notice as the readable layout describes it, encoded by iconv.
std::string expectedBody(Form form, const Cells& cells) {
  bool receipt = form == Form::Receipt;
  auto frame = [](const char* left, const char* fill, const char* join, const char* right) {
    return legacyText(std::string(" ") + left + repeat(fill, 12) + join + repeat(fill, 46) + right);
  };
  auto valueRow = [](const char* label, const std::string& field) {
    return legacyText(std::string(" ║") + label + "│") + "   " + padded(field, 43) + legacyText("║");
  };
  auto amountRow = [](const char* label, const std::string& digits) {
    return legacyText(std::string(" ║") + label + "│") + "   " + padded(digits, 8) +
           legacyText("MORVA镑") + repeat(" ", 28) + legacyText("║");
  };
  std::string separator = frame("╟", "─", "┼", "╢");
  std::vector<std::string> lines = {
      "",
      repeat(" ", 23) + legacyText(receipt ? "银行汇票收据" : "银行汇票退回"),
      repeat(" ", 20) + legacyText(repeat("═", 18)),
      frame("╔", "═", "╤", "╗"),
      valueRow(receipt ? "  汇款银行  " : "  退款银行  ", cells.bank),
      separator,
      valueRow("  汇 款 人  ", cells.remitter),
      separator,
      valueRow("  收 款 人  ", cells.payee),
      separator,
      amountRow("  汇款金额  ", cells.amount),
      separator,
      amountRow(" 扣除手续费 ", cells.fee),
      separator,
      amountRow(receipt ? "  实收金额  " : "  实退金额  ", cells.net),
      frame("╚", "═", "╧", "╝"),
      legacyText(" 会计:" + repeat(" ", 10) + "出纳:" + repeat(" ", 11) + "记账:" + repeat(" ", 10) +
                 "(收款人记账联)"),
      "",
  };
  if (receipt) {
    lines.push_back("");
  } else {
    lines.push_back(legacyText("退款原因:  ") + cells.reason);
    lines.push_back("");
  }
  std::string body;
  for (const std::string& line : lines) body += line + "\r\n";
  return body;
}

const std::string kNoAccountText = legacyText("对方银行查无此收款人或没有开户      ");
const std::string kAlteredText = legacyText("银行汇款单在途中被人涂改过, 汇票作废");
const std::string kNotRegisteredText = legacyText("查无此收款银行, 或汇出行没有正式注册");

// Splits a body at CR LF; a lone CR or LF inside a line fails the test.
std::vector<std::size_t> lineLengths(const std::string& body) {
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "last line without CR LF";
    if (end == std::string::npos) break;
    std::string line = body.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "line " << lengths.size() + 1;
    lengths.push_back(line.size());
    start = end + 2;
  }
  return lengths;
}

TEST(NoticeTemplates, BytesMatchTheReadableLayout) {
  EXPECT_EQ(asString(ReceiptTemplate), expectedBody(Form::Receipt, {}));
  Cells blankReturn;
  blankReturn.reason = kNoAccountText;
  EXPECT_EQ(asString(ReturnTemplate), expectedBody(Form::ReturnNotice, blankReturn));
}

TEST(NoticeTemplates, LineLengthsAndLineEnds) {
  std::vector<std::size_t> receipt = {0, 35, 38};
  receipt.insert(receipt.end(), 13, 62);
  receipt.insert(receipt.end(), {61, 0, 0});
  std::vector<std::size_t> returnNotice(receipt.begin(), receipt.end() - 2);
  returnNotice.insert(returnNotice.end(), {0, 47, 0});

  EXPECT_EQ(ReceiptTemplate.size(), 978u);
  EXPECT_EQ(ReturnTemplate.size(), 1027u);
  EXPECT_EQ(lineLengths(asString(ReceiptTemplate)), receipt);
  EXPECT_EQ(lineLengths(asString(ReturnTemplate)), returnNotice);
}

TEST(NoticeTemplates, ReasonsAndSubject) {
  EXPECT_EQ(asString(ReturnReasons[0]), kNoAccountText);
  EXPECT_EQ(asString(ReturnReasons[1]), kAlteredText);
  EXPECT_EQ(asString(ReturnReasons[2]), kNotRegisteredText);
  EXPECT_EQ(asString(returnReason('R')), kNoAccountText);
  EXPECT_EQ(asString(returnReason('C')), kAlteredText);
  EXPECT_EQ(asString(returnReason('N')), kNotRegisteredText);
  EXPECT_EQ(asString(returnReason('x')), kNotRegisteredText);
  EXPECT_EQ(std::string(NoticeSubject), legacyText("银行汇票通知单"));
}

}  // namespace
}  // namespace veskoran
