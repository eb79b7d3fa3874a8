// The fixed text forms in which numbers and moments reach the system's files:
// decimal text, the FTS-0001 date text, DOS packed date and time words, and
// the Hudson time and date strings. All plain ASCII.
//
// Each writer puts its characters at `out` and returns the position after the
// last one, so pieces chain without counting. None writes an end mark. The
// caller provides the room: 5 bytes for a 16-bit number, 10 for a 32-bit one,
// 19 for the date text, 6 and 9 (length byte included) for the Hudson forms.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace veskoran {

using platform::Moment;

std::uint8_t* putDecimal16(std::uint8_t* out, std::uint16_t value);
std::uint8_t* putDecimal32(std::uint8_t* out, std::uint32_t value);

// "DD Mon YY  HH:MM:SS", 19 characters.
constexpr int kFtsDateLength = 19;
std::uint8_t* putFtsDate(std::uint8_t* out, const Moment& moment);
// Reads the 19 characters back, localEpochSeconds included. The two-digit
// year is taken as 1980 to 2079 (the DOS dates' range). False, with `*moment`
// unchanged, for text that is not that form or not a date of the calendar.
bool readFtsDate(const std::uint8_t* text, Moment* moment);

std::uint16_t packDosDate(const Moment& moment);
std::uint16_t packDosTime(const Moment& moment);

// Counted "HH:MM" (length byte 5) and "MM-DD-YY" (length byte 8).
std::uint8_t* putHudsonTime(std::uint8_t* out, const Moment& moment);
std::uint8_t* putHudsonDate(std::uint8_t* out, const Moment& moment);

}  // namespace veskoran
