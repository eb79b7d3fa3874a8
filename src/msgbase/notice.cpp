// Composing a notice: a fresh copy of the receipt or return template, filled
// in from the draft line, its names and the name of the bank that sent it.
#include "msgbase/notice.h"

#include <algorithm>
#include <cstring>

#include "draft/account.h"
#include "msgbase/notice_templates.h"
#include "text/forms.h"

namespace veskoran {
namespace {

// Between a bank's name and its address.
constexpr std::string_view kZoneMark = " 6:";

// Writes into one field of a body, never past its room: what does not fit is
// cut at the field's end, so the frame and the line end stay.
class FieldWriter {
 public:
  FieldWriter(std::uint8_t* start, std::size_t room) : at_(start), end_(start + room) {}

  FieldWriter& bytes(const std::uint8_t* data, std::size_t length) {
    std::size_t fits = std::min(length, static_cast<std::size_t>(end_ - at_));
    std::memcpy(at_, data, fits);
    at_ += fits;
    return *this;
  }
  FieldWriter& text(std::string_view piece) {
    return bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
  }
  FieldWriter& decimal(std::uint32_t value) {
    std::uint8_t digits[10];
    return bytes(digits, static_cast<std::size_t>(putDecimal32(digits, value) - digits));
  }
  FieldWriter& address(NodeAddress bank) {
    return text(kZoneMark).decimal(bank.net).text("/").decimal(bank.node);
  }

 private:
  std::uint8_t* at_;
  std::uint8_t* end_;
};

void clearField(std::uint8_t* body, std::size_t offset, std::size_t count) {
  std::memset(body + offset, ' ', count);
}

// A row field cleared first and written from its start within the row.
FieldWriter rowField(std::uint8_t* body, std::size_t offset, std::size_t cleared) {
  clearField(body, offset, cleared);
  return FieldWriter(body + offset, NoticeField::kRowRoom);
}

void writeNumber(std::uint8_t* body, std::size_t offset, std::uint32_t value) {
  clearField(body, offset, NoticeField::kNumberCleared);
  FieldWriter(body + offset, NoticeField::kNumberCleared).decimal(value);
}

// A 36-byte name field of the draft line, blanks and all.
void copyDraftField(std::uint8_t* body, std::size_t offset, const DraftLine& draft,
                    std::size_t field) {
  std::memcpy(body + offset, draft.bytes.data() + field, DraftLine::kNameField);
}

std::string bodyText(const std::uint8_t* body, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(body), length);
}

std::string composeReceipt(const Draft& state, std::string_view senderName) {
  const DraftLine& draft = state.line;
  ReceiptBytes copy = ReceiptTemplate;
  std::uint8_t* body = copy.data();

  rowField(body, NoticeField::kBankRow, NoticeField::kBankRowCleared)
      .text(senderName)
      .address(draft.remitterBank());
  copyDraftField(body, NoticeField::kRemitterRow, draft, DraftLine::kRemitterName);
  copyDraftField(body, NoticeField::kPayeeRow, draft, DraftLine::kPayeeName);

  std::uint32_t amount = draft.amount();
  std::uint32_t net = netOfFee(amount);
  writeNumber(body, NoticeField::kAmount, amount);
  writeNumber(body, NoticeField::kNet, net);
  writeNumber(body, NoticeField::kFee, amount - net);
  return bodyText(body, copy.size());
}

std::string composeReturnNotice(const Draft& state, std::string_view senderName) {
  const DraftLine& draft = state.line;
  ReturnNoticeBytes copy = ReturnTemplate;
  std::uint8_t* body = copy.data();

  // The returning bank's name as it put it into the message.
  rowField(body, NoticeField::kBankRow, NoticeField::kBankRowCleared).text(senderName);
  copyDraftField(body, NoticeField::kRemitterRow, draft, DraftLine::kRemitterName);
  // The return exchanged the bank groups: offsets 85..90 hold the payee's bank.
  rowField(body, NoticeField::kPayeeRow, NoticeField::kPayeeRowCleared)
      .bytes(state.payeeName.data(), state.payeeName.length())
      .address(draft.remitterBank());

  std::uint32_t amount = draft.amount();
  writeNumber(body, NoticeField::kAmount, amount);
  if (draft.kind() == DraftKind::kAltered) {
    // A void draft refunds nothing.
    writeNumber(body, NoticeField::kFee, amount);
    writeNumber(body, NoticeField::kNet, 0);
  } else {
    std::uint32_t refund = netOfFee(amount);
    writeNumber(body, NoticeField::kNet, refund);
    writeNumber(body, NoticeField::kFee, amount - refund);
  }
  const ReasonText& reason = returnReason(draft.kind());
  std::memcpy(body + NoticeField::kReason, reason.data(), reason.size());
  return bodyText(body, copy.size());
}

}  // namespace

Notice composeNotice(const Draft& state, std::string_view senderName, const Settings& settings) {
  Notice notice;
  if (state.line.kind() == DraftKind::kInTransit) {
    notice.toName = state.payeeName;
    notice.body = composeReceipt(state, senderName);
  } else {
    notice.toName = state.remitterName;
    notice.body = composeReturnNotice(state, senderName);
  }
  notice.fromName = settings.bankname;
  notice.subject = CountedString(NoticeSubject);
  return notice;
}

}  // namespace veskoran
