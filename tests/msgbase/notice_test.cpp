/*
 * Composes notices from drafts and compares their bodies byte for byte with text built here from a
 * readable layout. expectedBody turns a Form and a set of Cells into that text; the template tests
 * give it blank cells, the composing tests filled ones. In the fixture, load puts a draft line and
 * a from-name into loaded and header, and compose hands them to composeNotice together with
 * settings, so load has to run first. Literals with Chinese text or box characters go through
 * legacyText, because the notices hold the system's legacy bytes and not UTF-8.
 */
#include "msgbase/notice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "draft/draft_line.h"
#include "msgbase/notice_templates.h"
#include "support/builders.h"
#include "support/legacy_text.h"
#include "netmail/netmail_header.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::legacyText;

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// resize both pads and cuts: a short value gets spaces at its end, a long one loses its tail, so a
// row keeps its width whatever the cell holds.
std::string padded(std::string bytes, std::size_t width) {
  bytes.resize(width, ' ');
  return bytes;
}

// N is passed as the length, so a zero byte in the array is kept and compared instead of ending
// the string.
template <std::size_t N>
std::string asString(const std::array<std::uint8_t, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

// What the filled cells of a notice show, in the system's bytes: each row
// field is the 43 bytes from its start to the right frame.
struct Cells {
  // A cell left empty shows as spaces. The bank or payee cell may hold a name and an address
  // together.
  std::string bank, remitter, payee;
  std::string amount, fee, net;
  std::string reason;  // return notice: the 36-byte reason
};

enum class Form { Receipt, ReturnNotice };

// The notice as the readable layout describes it, encoded by iconv.
std::string expectedBody(Form form, const Cells& cells) {
  bool receipt = form == Form::Receipt;
  // Box characters take one byte each in the legacy encoding, so a frame row has 1 + 1 + 12 + 1 +
  // 46 + 1 = 62 bytes.
  auto frame = [](const char* left, const char* fill, const char* join, const char* right) {
    return legacyText(std::string(" ") + left + repeat(fill, 12) + join + repeat(fill, 46) + right);
  };
  // Only the label and the frame are encoded here: the field is in legacy bytes already, and a
  // second conversion would garble it. A label has 12 bytes, two for each Chinese character, which
  // gives 2 + 12 + 1 + 3 + 43 + 1 = 62.
  auto valueRow = [](const char* label, const std::string& field) {
    return legacyText(std::string(" ║") + label + "│") + "   " + padded(field, 43) + legacyText("║");
  };
  // Eight columns of digits, seven bytes of currency and 28 spaces fill the same 43 bytes as a
  // value row. The digits stand at the left, so 150 is followed by five spaces.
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
  // Both forms share the 18 lines above. The receipt ends with one more empty line, the return
  // notice with the reason line and an empty one, which makes 19 and 20 lines.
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

// Each reason fills its 36 bytes exactly; this one has 15 characters of two bytes and needs the
// six spaces at its end.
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
    // The expectation above only records the failure, so the loop must be left here: npos + 2
    // wraps round to 1, and the search would start over near the beginning.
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
  // The return template is not blank in this place: it already holds the no-account text before
  // any reason is filled in.
  blankReturn.reason = kNoAccountText;
  EXPECT_EQ(asString(ReturnTemplate), expectedBody(Form::ReturnNotice, blankReturn));
}

TEST(NoticeTemplates, LineLengthsAndLineEnds) {
  // 23 spaces and six two-byte characters make 35; 20 spaces and 18 one-byte bars make 38. The 13
  // table rows follow.
  std::vector<std::size_t> receipt = {0, 35, 38};
  receipt.insert(receipt.end(), 13, 62);
  receipt.insert(receipt.end(), {61, 0, 0});
  // The two empty lines at the end are dropped and replaced by an empty line, the reason line of
  // 11 + 36 = 47 bytes, and another empty line.
  std::vector<std::size_t> returnNotice(receipt.begin(), receipt.end() - 2);
  returnNotice.insert(returnNotice.end(), {0, 47, 0});

  // The receipt's lines add up to 940 bytes, and 19 line ends of two bytes give 978. The reason
  // line with its line end adds 49, hence 1027.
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
  // A kind without a reason of its own falls back to the not-registered text.
  EXPECT_EQ(asString(returnReason('x')), kNotRegisteredText);
  EXPECT_EQ(std::string(NoticeSubject), legacyText("银行汇票通知单"));
}

class ComposeNoticeTest : public ::testing::Test {
 protected:
  // This name and the header's from-name are separate inputs: the first becomes the notice's
  // sender, the second goes into the bank row.
  ComposeNoticeTest() { settings.bankname = CountedString(legacyText("Halvo银行")); }

  // The draft and header as the dispatcher leaves them.
  void load(const testing::DraftSpec& draft, const std::string& fromName) {
    std::string line = testing::buildDraftLine(draft);
    // Exactly kLength bytes are read, so the built line must not be shorter than that.
    std::memcpy(loaded.line.bytes.data(), line.data(), DraftLine::kLength);
    // Both names are taken from the line just copied, so they have to be set again whenever the
    // line changes.
    loaded.payeeName = draftName(&loaded.line.bytes[DraftLine::kPayeeName]);
    loaded.remitterName = draftName(&loaded.line.bytes[DraftLine::kRemitterName]);
    // Bytes after the NUL are not part of the name.
    header.bytes.fill('x');
    std::memcpy(header.bytes.data(), fromName.data(), fromName.size());
    // A name that fills the whole field has no NUL; writing one would change the byte after the
    // field.
    if (fromName.size() < NetmailHeader::kNameField) header.bytes[fromName.size()] = '\0';
  }

  // The notice for the loaded draft, sent by the header's from-name.
  Notice compose() const { return composeNotice(loaded, header.fromName(), settings); }

  Draft loaded;
  NetmailHeader header;
  Settings settings;
};

struct ReceiptCase {
  std::uint32_t amount;
  // The fee is a hundredth of the amount rounded up: 150 gives 2, and 4063231 gives 40633.
  const char* fee;
  const char* net;
};

// Kind S gives a receipt addressed to the payee. The amounts cover the edges of the rounding: 100
// divides exactly, 1 is used up by its fee, and 0 is charged nothing.
TEST_F(ComposeNoticeTest, ReceiptsShowAmountFeeAndNet) {
  const ReceiptCase cases[] = {
      {150, "2", "148"}, {100, "1", "99"}, {1, "1", "0"}, {0, "0", "0"}, {4063231, "40633", "4022598"}};
  for (const ReceiptCase& c : cases) {
    SCOPED_TRACE(c.amount);
    testing::DraftSpec draft;
    draft.kind = 'S';
    draft.payee = "Zhang San";
    draft.remitter = "Li  Si Wu";  // the row shows the field, not the name "Li"
    draft.remitterBank = {7, 1005};
    draft.amount = c.amount;
    load(draft, legacyText("Halvo银行"));

    Notice notice = compose();

    Cells cells;
    cells.bank = legacyText("Halvo银行") + " 6:7/1005";
    cells.remitter = "Li  Si Wu";
    cells.payee = "Zhang San";
    cells.amount = std::to_string(c.amount);
    cells.fee = c.fee;
    cells.net = c.net;
    EXPECT_EQ(notice.body, expectedBody(Form::Receipt, cells));
    EXPECT_EQ(notice.toName.bytes(), "Zhang San");
    EXPECT_EQ(notice.fromName.bytes(), legacyText("Halvo银行"));
    EXPECT_EQ(notice.subject.bytes(), legacyText("银行汇票通知单"));
  }
}

struct ReturnCase {
  char kind;
  const char* bankUtf8;
  std::uint32_t amount;
  // For kind C the fee is the whole amount and nothing is refunded; the other kinds pay the same
  // fee as a receipt.
  const char* fee;
  const char* refund;
  const std::string* reason;
};

TEST_F(ComposeNoticeTest, ReturnNoticesShowFeeRefundAndReasonByKind) {
  const ReturnCase cases[] = {
      {'R', "Halvo银行", 150, "2", "148", &kNoAccountText},
      {'R', "Halvo银行", 0, "0", "0", &kNoAccountText},
      {'C', "Halvo银行", 150, "150", "0", &kAlteredText},
      {'C', "Halvo银行", 1, "1", "0", &kAlteredText},
      {'N', "中央银行", 150, "2", "148", &kNotRegisteredText},
      {'N', "中央银行", 100, "1", "99", &kNotRegisteredText},
      {'Q', "中央银行", 1, "1", "0", &kNotRegisteredText},
  };
  for (const ReturnCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + " " + std::to_string(c.amount));
    testing::DraftSpec draft;
    draft.kind = c.kind;
    draft.payee = "Zhang San  ref 9";  // the counted name is "Zhang San"
    draft.remitter = "Li Si";
    draft.payeeBank = {7, 1005};
    draft.remitterBank = {120, 34};  // exchanged by the return: the payee's bank
    draft.amount = c.amount;
    load(draft, legacyText(c.bankUtf8));

    Notice notice = compose();

    Cells cells;
    cells.bank = legacyText(c.bankUtf8);
    cells.remitter = "Li Si";
    // The return notice puts the address from remitterBank behind the payee's name; payeeBank
    // appears nowhere in it.
    cells.payee = "Zhang San 6:120/34";
    cells.amount = std::to_string(c.amount);
    cells.fee = c.fee;
    cells.net = c.refund;
    cells.reason = *c.reason;
    EXPECT_EQ(notice.body, expectedBody(Form::ReturnNotice, cells));
    EXPECT_EQ(notice.toName.bytes(), "Li Si");
    // The sender stays the bank from the settings, even in the cases whose header names another
    // one.
    EXPECT_EQ(notice.fromName.bytes(), legacyText("Halvo银行"));
    EXPECT_EQ(notice.subject.bytes(), legacyText("银行汇票通知单"));
  }
}

// A bank row or payee row longer than its 43 bytes is cut at the frame.
TEST_F(ComposeNoticeTest, OverlongRowsAreCutAtTheFrame) {
  const std::string longBank(35, 'B');
  const std::string longPayee(34, 'P');

  testing::DraftSpec receipt;
  receipt.kind = 'S';
  receipt.remitterBank = {65535, 65535};
  receipt.amount = 150;
  load(receipt, longBank);
  Notice notice = compose();
  Cells cells;
  // The address with its leading space has 14 bytes, so 35 + 14 = 49 is cut to 43 and the row ends
  // after 6:65535, before the slash.
  cells.bank = (longBank + " 6:65535/65535").substr(0, 43);
  cells.remitter = receipt.remitter;
  cells.payee = receipt.payee;
  cells.amount = "150";
  cells.fee = "2";
  cells.net = "148";
  EXPECT_EQ(notice.body, expectedBody(Form::Receipt, cells));

  // The copy keeps the bank numbers and the amount, so the amount, fee and net cells set above
  // still hold.
  testing::DraftSpec returned = receipt;
  returned.kind = 'R';
  returned.payee = longPayee;
  load(returned, longBank);
  notice = compose();
  // Here the bank row shows the name alone, which fits. The payee row has 34 + 14 = 48 bytes and
  // is cut right after the slash.
  cells.bank = longBank;
  cells.payee = (longPayee + " 6:65535/65535").substr(0, 43);
  cells.reason = kNoAccountText;
  EXPECT_EQ(notice.body, expectedBody(Form::ReturnNotice, cells));
}

// Every field is cleared before it is written: a short notice after a long
// one shows nothing of the long one.
TEST_F(ComposeNoticeTest, SecondNoticeCarriesNothingOfTheFirst) {
  // One kind for each form, since each is filled from its own template.
  for (char kind : {'S', 'N'}) {
    SCOPED_TRACE(kind);
    testing::DraftSpec longDraft;
    longDraft.kind = kind;
    longDraft.payee = std::string(34, 'P');
    longDraft.remitter = std::string(36, 'R');
    longDraft.remitterBank = {65535, 65535};
    longDraft.amount = 4063231;  // the largest the draft line can carry
    load(longDraft, std::string(35, 'B'));
    Notice first = compose();
    // Seven digits leave one of the eight columns free, hence the space. The check makes sure that
    // the first notice really held a long value.
    EXPECT_NE(first.body.find("4063231 MORVA"), std::string::npos);

    testing::DraftSpec shortDraft;
    shortDraft.kind = kind;
    shortDraft.payee = "A";
    shortDraft.remitter = "C";
    shortDraft.remitterBank = {1, 2};
    shortDraft.amount = 1;
    load(shortDraft, "B");
    Notice second = compose();

    Cells cells;
    cells.remitter = "C";
    cells.amount = "1";
    cells.fee = "1";
    cells.net = "0";
    // The address belongs to the bank row in a receipt and to the payee row in a return notice.
    if (kind == 'S') {
      cells.bank = "B 6:1/2";
      cells.payee = "A";
      EXPECT_EQ(second.body, expectedBody(Form::Receipt, cells));
    } else {
      cells.bank = "B";
      cells.payee = "A 6:1/2";
      cells.reason = kNotRegisteredText;
      EXPECT_EQ(second.body, expectedBody(Form::ReturnNotice, cells));
    }
  }
}

}  // namespace
}  // namespace veskoran
