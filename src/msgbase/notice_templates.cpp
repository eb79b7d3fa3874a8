// The notice templates, assembled at compile time from shared line pieces so
// that every frame line, row and label is written once. The assertions below
// tie the field offsets composition uses to the bytes of the templates.
#include "msgbase/notice_templates.h"

#include "draft/draft_line.h"

namespace veskoran {
namespace {

using namespace notice_frame;

// GB2312 titles, each preceded by 23 blanks.
constexpr std::string_view kReceiptTitle = "\xD2\xF8\xD0\xD0\xBB\xE3\xC6\xB1\xCA\xD5\xBE\xDD";  // 银行汇票收据
constexpr std::string_view kReturnTitle = "\xD2\xF8\xD0\xD0\xBB\xE3\xC6\xB1\xCD\xCB\xBB\xD8";  // 银行汇票退回

// Label cells, 12 bytes each, blanks included.
constexpr std::string_view kRemitterBankLabel = "  \xBB\xE3\xBF\xEE\xD2\xF8\xD0\xD0  ";  // "  汇款银行  "
constexpr std::string_view kRefundBankLabel = "  \xCD\xCB\xBF\xEE\xD2\xF8\xD0\xD0  ";    // "  退款银行  "
constexpr std::string_view kRemitterLabel = "  \xBB\xE3 \xBF\xEE \xC8\xCB  ";            // "  汇 款 人  "
constexpr std::string_view kPayeeLabel = "  \xCA\xD5 \xBF\xEE \xC8\xCB  ";               // "  收 款 人  "
constexpr std::string_view kAmountLabel = "  \xBB\xE3\xBF\xEE\xBD\xF0\xB6\xEE  ";        // "  汇款金额  "
constexpr std::string_view kFeeLabel = " \xBF\xDB\xB3\xFD\xCA\xD6\xD0\xF8\xB7\xD1 ";      // " 扣除手续费 "
constexpr std::string_view kNetLabel = "  \xCA\xB5\xCA\xD5\xBD\xF0\xB6\xEE  ";           // "  实收金额  "
constexpr std::string_view kRefundLabel = "  \xCA\xB5\xCD\xCB\xBD\xF0\xB6\xEE  ";        // "  实退金额  "

// "MORVA镑": the currency sign is GB2312 B0 F7.
constexpr std::string_view kCurrency = "MORVA\xB0\xF7";

// The signature line's words.
constexpr std::string_view kAccountant = "\xBB\xE1\xBC\xC6:";  // 会计:
constexpr std::string_view kCashier = "\xB3\xF6\xC4\xC9:";     // 出纳:
constexpr std::string_view kBookkeeper = "\xBC\xC7\xD5\xCB:";  // 记账:
constexpr std::string_view kPayeeCopy =
    "(\xCA\xD5\xBF\xEE\xC8\xCB\xBC\xC7\xD5\xCB\xC1\xAA)";  // (收款人记账联)

constexpr std::string_view kReasonCaption = "\xCD\xCB\xBF\xEE\xD4\xAD\xD2\xF2:";  // 退款原因:

// The reasons, 36 bytes each.
constexpr std::string_view kNoAccountReason =
    "\xB6\xD4\xB7\xBD\xD2\xF8\xD0\xD0\xB2\xE9\xCE\xDE\xB4\xCB\xCA\xD5\xBF\xEE\xC8\xCB"
    "\xBB\xF2\xC3\xBB\xD3\xD0\xBF\xAA\xBB\xA7      ";  // 对方银行查无此收款人或没有开户, 6 blanks
constexpr std::string_view kAlteredReason =
    "\xD2\xF8\xD0\xD0\xBB\xE3\xBF\xEE\xB5\xA5\xD4\xDA\xCD\xBE\xD6\xD0\xB1\xBB\xC8\xCB"
    "\xCD\xBF\xB8\xC4\xB9\xFD, \xBB\xE3\xC6\xB1\xD7\xF7\xB7\xCF";  // 银行汇款单在途中被人涂改过, 汇票作废
constexpr std::string_view kBankNotRegisteredReason =
    "\xB2\xE9\xCE\xDE\xB4\xCB\xCA\xD5\xBF\xEE\xD2\xF8\xD0\xD0, \xBB\xF2\xBB\xE3\xB3\xF6"
    "\xD0\xD0\xC3\xBB\xD3\xD0\xD5\xFD\xCA\xBD\xD7\xA2\xB2\xE1";  // 查无此收款银行, 或汇出行没有正式注册

constexpr std::size_t kTitleIndent = 23;
constexpr std::size_t kUnderlineIndent = 20;
constexpr std::size_t kUnderlineWidth = 18;
constexpr std::size_t kLabelCellWidth = 12;
constexpr std::size_t kValueCellWidth = 46;
constexpr std::size_t kCurrencyIndent = 11;  // blanks before the currency in an amount cell
constexpr std::size_t kReasonIndent = 2;

constexpr bool allLabelCellsFit() {
  for (std::string_view cell : {kRemitterBankLabel, kRefundBankLabel, kRemitterLabel, kPayeeLabel,
                                kAmountLabel, kFeeLabel, kNetLabel, kRefundLabel}) {
    if (cell.size() != kLabelCellWidth) return false;
  }
  return true;
}
static_assert(allLabelCellsFit());
static_assert(NoticeRow::kMiddleFrame == NoticeRow::kLeftFrame + 1 + kLabelCellWidth &&
              NoticeRow::kRightFrame == NoticeRow::kMiddleFrame + 1 + kValueCellWidth &&
              NoticeRow::kLength == NoticeRow::kRightFrame + 1);
static_assert(kNoAccountReason.size() == kReasonLength && kAlteredReason.size() == kReasonLength &&
              kBankNotRegisteredReason.size() == kReasonLength);

// Appends pieces to a template of N bytes. Writing past N stops compilation.
template <std::size_t N>
struct TemplateBuilder {
  std::array<std::uint8_t, N> bytes{};
  std::size_t size = 0;

  constexpr TemplateBuilder& text(std::string_view piece) {
    for (char c : piece) bytes[size++] = static_cast<std::uint8_t>(c);
    return *this;
  }
  constexpr TemplateBuilder& repeat(std::string_view piece, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) text(piece);
    return *this;
  }
  constexpr TemplateBuilder& blanks(std::size_t count) { return repeat(" ", count); }
  constexpr TemplateBuilder& endLine() { return text("\r\n"); }

  // A frame line: blank, left corner, the label cell's width of fill, the
  // join, the value cell's width of fill, right corner.
  constexpr TemplateBuilder& frameLine(std::string_view left, std::string_view fill,
                                       std::string_view join, std::string_view right) {
    return blanks(1).text(left).repeat(fill, kLabelCellWidth).text(join)
        .repeat(fill, kValueCellWidth).text(right).endLine();
  }
  constexpr TemplateBuilder& separator() {
    return frameLine(kLeftJoin, kSingleHorizontal, kCross, kRightJoin);
  }
  constexpr TemplateBuilder& valueRow(std::string_view label) {
    return blanks(1).text(kDoubleVertical).text(label).text(kSingleVertical)
        .blanks(kValueCellWidth).text(kDoubleVertical).endLine();
  }
  constexpr TemplateBuilder& amountRow(std::string_view label) {
    return blanks(1).text(kDoubleVertical).text(label).text(kSingleVertical)
        .blanks(kCurrencyIndent).text(kCurrency)
        .blanks(kValueCellWidth - kCurrencyIndent - kCurrency.size())
        .text(kDoubleVertical).endLine();
  }

  // Lines 1 to 17, shared by both notices but for the title and two labels.
  constexpr TemplateBuilder& table(std::string_view title, std::string_view bankLabel,
                                   std::string_view netLabel) {
    endLine();
    blanks(kTitleIndent).text(title).endLine();
    blanks(kUnderlineIndent).repeat(kDoubleHorizontal, kUnderlineWidth).endLine();
    frameLine(kTopLeft, kDoubleHorizontal, kTopJoin, kTopRight);
    valueRow(bankLabel).separator();
    valueRow(kRemitterLabel).separator();
    valueRow(kPayeeLabel).separator();
    amountRow(kAmountLabel).separator();
    amountRow(kFeeLabel).separator();
    amountRow(netLabel);
    frameLine(kBottomLeft, kDoubleHorizontal, kBottomJoin, kBottomRight);
    return blanks(1).text(kAccountant).blanks(10).text(kCashier).blanks(11).text(kBookkeeper)
        .blanks(10).text(kPayeeCopy).endLine();
  }
};

constexpr TemplateBuilder<kReceiptLength> buildReceipt() {
  TemplateBuilder<kReceiptLength> b;
  b.table(kReceiptTitle, kRemitterBankLabel, kNetLabel).endLine().endLine();
  return b;
}

constexpr TemplateBuilder<kReturnNoticeLength> buildReturnNotice() {
  TemplateBuilder<kReturnNoticeLength> b;
  b.table(kReturnTitle, kRefundBankLabel, kRefundLabel).endLine();
  b.text(kReasonCaption).blanks(kReasonIndent).text(kNoAccountReason).endLine();
  b.endLine();
  return b;
}

constexpr auto kReceipt = buildReceipt();
constexpr auto kReturnNotice = buildReturnNotice();
static_assert(kReceipt.size == kReceiptLength);
static_assert(kReturnNotice.size == kReturnNoticeLength);

// The offset of the first byte of line `number` (from 1).
template <std::size_t N>
constexpr std::size_t lineStart(const std::array<std::uint8_t, N>& body, int number) {
  std::size_t at = 0;
  for (int line = 1; line < number; ++line) {
    while (body[at] != '\r') ++at;
    at += 2;
  }
  return at;
}

constexpr std::size_t kRowFieldColumn = 18;
constexpr std::size_t kReasonColumn = kReasonCaption.size() + kReasonIndent;

// A row field starts where the template says and ends, kRowRoom bytes on,
// at the right frame.
template <std::size_t N>
constexpr bool rowFieldAt(const std::array<std::uint8_t, N>& body, int line, std::size_t offset) {
  return offset == lineStart(body, line) + kRowFieldColumn &&
         body[offset + NoticeField::kRowRoom] == static_cast<std::uint8_t>(kDoubleVertical[0]) &&
         body[offset + NoticeField::kRowRoom + 1] == '\r';
}

// A number field's cleared blanks are followed by the currency.
template <std::size_t N>
constexpr bool numberFieldAt(const std::array<std::uint8_t, N>& body, int line, std::size_t offset) {
  return rowFieldAt(body, line, offset) && body[offset + NoticeField::kNumberCleared - 1] == ' ' &&
         body[offset + NoticeField::kNumberCleared] == 'M';
}

template <std::size_t N>
constexpr bool sharedFieldsAt(const std::array<std::uint8_t, N>& body) {
  return rowFieldAt(body, 5, NoticeField::kBankRow) && rowFieldAt(body, 7, NoticeField::kRemitterRow) &&
         rowFieldAt(body, 9, NoticeField::kPayeeRow) && numberFieldAt(body, 11, NoticeField::kAmount) &&
         numberFieldAt(body, 13, NoticeField::kFee) && numberFieldAt(body, 15, NoticeField::kNet);
}

// Lines 5 to 15 of both tables are rows with their frame where NoticeRow
// says; readers of a notice rely on it.
template <std::size_t N>
constexpr bool rowFramesAt(const std::array<std::uint8_t, N>& body) {
  for (int line = 5; line <= 15; line += 2) {
    std::size_t at = lineStart(body, line);
    if (body[at + NoticeRow::kLeftFrame] != static_cast<std::uint8_t>(kDoubleVertical[0]) ||
        body[at + NoticeRow::kMiddleFrame] != static_cast<std::uint8_t>(kSingleVertical[0]) ||
        body[at + NoticeRow::kRightFrame] != static_cast<std::uint8_t>(kDoubleVertical[0]) ||
        body[at + NoticeRow::kLength] != '\r') {
      return false;
    }
  }
  return true;
}

static_assert(rowFramesAt(kReceipt.bytes) && rowFramesAt(kReturnNotice.bytes));
static_assert(sharedFieldsAt(kReceipt.bytes));
static_assert(sharedFieldsAt(kReturnNotice.bytes));
static_assert(NoticeField::kReason == lineStart(kReturnNotice.bytes, 19) + kReasonColumn &&
              NoticeField::kReason + kReasonLength + 2 == lineStart(kReturnNotice.bytes, 20));
static_assert(NoticeField::kPayeeRowCleared <= NoticeField::kRowRoom &&
              NoticeField::kBankRowCleared <= NoticeField::kRowRoom);

constexpr ReasonText toReasonText(std::string_view text) {
  ReasonText bytes{};
  for (std::size_t i = 0; i < kReasonLength; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return bytes;
}

}  // namespace

constexpr ReceiptBytes ReceiptTemplate = kReceipt.bytes;
constexpr ReturnNoticeBytes ReturnTemplate = kReturnNotice.bytes;

constexpr std::array<ReasonText, 3> ReturnReasons = {
    toReasonText(kNoAccountReason), toReasonText(kAlteredReason),
    toReasonText(kBankNotRegisteredReason)};

const ReasonText& returnReason(std::uint8_t kind) {
  if (kind == DraftKind::kNoAccount) return ReturnReasons[0];
  if (kind == DraftKind::kAltered) return ReturnReasons[1];
  return ReturnReasons[2];
}

constexpr std::string_view NoticeSubject = "\xD2\xF8\xD0\xD0\xBB\xE3\xC6\xB1\xCD\xA8\xD6\xAA\xB5\xA5";  // 银行汇票通知单
static_assert(NoticeSubject.size() == 14);

}  // namespace veskoran
