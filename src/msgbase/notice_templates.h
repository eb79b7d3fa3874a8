// The fixed bytes of a notice: the receipt and return notice tables, the
// reasons a return notice gives, and the subject. Chinese text is GB2312, the
// frame is code page 437, lines end in CR LF. Composition copies a template
// and writes into the fields named here; nothing else of it changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "msgbase/notice.h"

namespace veskoran {

// Code page 437 frame characters of the tables, one byte each.
namespace notice_frame {
constexpr std::string_view kDoubleHorizontal = "\xCD";  // ═
constexpr std::string_view kDoubleVertical = "\xBA";    // ║
constexpr std::string_view kTopLeft = "\xC9";           // ╔
constexpr std::string_view kTopRight = "\xBB";          // ╗
constexpr std::string_view kBottomLeft = "\xC8";        // ╚
constexpr std::string_view kBottomRight = "\xBC";       // ╝
constexpr std::string_view kTopJoin = "\xD1";           // ╤
constexpr std::string_view kBottomJoin = "\xCF";        // ╧
constexpr std::string_view kLeftJoin = "\xC7";          // ╟
constexpr std::string_view kRightJoin = "\xB6";         // ╢
constexpr std::string_view kSingleHorizontal = "\xC4";  // ─
constexpr std::string_view kSingleVertical = "\xB3";    // │
constexpr std::string_view kCross = "\xC5";             // ┼
constexpr std::array<std::string_view, 13> kAll = {
    kDoubleHorizontal, kDoubleVertical, kTopLeft,  kTopRight,  kBottomLeft,       kBottomRight,
    kTopJoin,          kBottomJoin,     kLeftJoin, kRightJoin, kSingleHorizontal, kSingleVertical,
    kCross};
}  // namespace notice_frame

// A table row (lines 5 to 15): a blank, "║", the 12-byte label cell, "│",
// the 46-byte value cell, "║", then CR LF. Outside these three frame bytes a
// row is GB2312 text.
struct NoticeRow {
  static constexpr std::size_t kLeftFrame = 1;
  static constexpr std::size_t kMiddleFrame = 14;
  static constexpr std::size_t kRightFrame = 61;
  static constexpr std::size_t kLength = 62;  // before the CR LF
};

// Offsets of the filled fields from the first byte of a body. Every row's
// field starts at line byte 18, the fourth byte of its value cell.
struct NoticeField {
  static constexpr std::size_t kBankRow = 161;      // line 5
  static constexpr std::size_t kRemitterRow = 289;  // line 7
  static constexpr std::size_t kPayeeRow = 417;     // line 9
  static constexpr std::size_t kAmount = 545;       // line 11
  static constexpr std::size_t kFee = 673;          // line 13
  static constexpr std::size_t kNet = 801;          // line 15: net sum or refund
  static constexpr std::size_t kReason = 987;       // return notice line 19, line byte 11

  // From a row's field start to the right frame.
  static constexpr std::size_t kRowRoom = 43;
  // Blanks cleared before writing.
  static constexpr std::size_t kBankRowCleared = 36;
  static constexpr std::size_t kPayeeRowCleared = 40;
  static constexpr std::size_t kNumberCleared = 8;
};

using ReceiptBytes = std::array<std::uint8_t, kReceiptLength>;
using ReturnNoticeBytes = std::array<std::uint8_t, kReturnNoticeLength>;

// 19 lines; the bank, remitter, payee, amount, fee and net rows.
extern const ReceiptBytes ReceiptTemplate;
// 20 lines; as the receipt with its own title, bank and refund labels, and a
// reason line holding the first reason.
extern const ReturnNoticeBytes ReturnTemplate;

constexpr std::size_t kReasonLength = 36;
using ReasonText = std::array<std::uint8_t, kReasonLength>;

// In the order of the kinds "R", "C", "N".
extern const std::array<ReasonText, 3> ReturnReasons;

// The reason for a returned draft's kind: "R" and "C" their own, any other
// letter the "N" text.
const ReasonText& returnReason(std::uint8_t kind);

// The subject of every notice, 14 bytes.
extern const std::string_view NoticeSubject;

}  // namespace veskoran
