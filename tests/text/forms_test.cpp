// Decimal text, the FTS-0001 date text, DOS packed words and the Hudson time
// and date.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/test_platform.h"
#include "text/forms.h"

namespace veskoran {
namespace {

using testing::makeMoment;

// No text expected below contains this byte, so a stray character or a closing zero shows up
// against it.
constexpr std::uint8_t kUntouched = 0xEE;

// Runs a writer on a buffer filled with a mark, checks that it wrote exactly
// up to the position it returned, and gives what it wrote.
template <typename Writer>
std::string written(Writer writer) {
  // The longest text expected here is the 19-byte FTS date, which leaves 13 marked bytes after it
  // to catch an overrun.
  std::array<std::uint8_t, 32> buffer;
  buffer.fill(kUntouched);
  std::uint8_t* end = writer(buffer.data());
  auto count = static_cast<std::size_t>(end - buffer.data());
  EXPECT_LE(count, buffer.size());
  for (std::size_t i = count; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kUntouched) << "written past the returned position at " << i;
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()), count);
}

// Zero must still give one digit, the zeros inside 1005 and after 100 must stay, and 65535 is the
// largest value the type holds.
TEST(Decimal, SixteenBitValues) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {10, "10"}, {100, "100"}, {1005, "1005"}, {10000, "10000"}, {65535, "65535"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(written([&](std::uint8_t* out) { return putDecimal16(out, value); }), text);
  }
}

// 65536 is the first value past sixteen bits, 4063231 (0x3DFFFF) has a low word of all ones, and
// the last is the type's largest.
TEST(Decimal, ThirtyTwoBitValues) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "0"},          {10, "10"},
      {10000, "10000"},  {65536, "65536"},
      {10000000, "10000000"}, {4063231, "4063231"},
      {1000000000, "1000000000"}, {4294967295u, "4294967295"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(written([&](std::uint8_t* out) { return putDecimal32(out, value); }), text);
  }
}

// Each writer returns the place for the next byte: three digits, the slash and two digits make six
// bytes, with no terminator between them to overwrite.
TEST(Decimal, PiecesChainWithoutCounting) {
  std::string line = written([](std::uint8_t* out) {
    out = putDecimal16(out, 120);
    *out++ = '/';
    return putDecimal16(out, 34);
  });
  EXPECT_EQ(line, "120/34");
}

// Days, hours, minutes and seconds below ten get a leading zero, and the year keeps its last two
// digits, so 2000 gives 00. Two spaces stand before the time.
TEST(FtsDate, LaysOutDayMonthYearAndTime) {
  const std::pair<platform::Moment, const char*> cases[] = {
      {makeMoment(1996, 9, 2, 12, 0, 0), "02 Sep 96  12:00:00"},
      {makeMoment(2003, 6, 30, 23, 59, 59), "30 Jun 03  23:59:59"},
      {makeMoment(2003, 7, 1, 0, 0, 0), "01 Jul 03  00:00:00"},
      {makeMoment(2005, 1, 9, 8, 7, 6), "09 Jan 05  08:07:06"},
      {makeMoment(1999, 12, 31, 23, 59, 59), "31 Dec 99  23:59:59"},
      {makeMoment(2000, 2, 29, 10, 5, 1), "29 Feb 00  10:05:01"},
  };
  for (const auto& [moment, text] : cases) {
    EXPECT_EQ(written([&](std::uint8_t* out) { return putFtsDate(out, moment); }), text);
  }
}

struct Packed {
  unsigned high, middle, low;  // the three bit fields, highest first
};

// Seven bits of years, four of month, five of day. 2003-12-31 is 23 * 512 + 12 * 32 + 31 = 12191,
// which comes apart again as 23, 12 and 31.
Packed dateFields(std::uint16_t word) {
  unsigned w = word;
  return {w >> 9, (w >> 5) & 15u, w & 31u};
}

// Five bits of hour, six of minute, five of half seconds.
Packed timeFields(std::uint16_t word) {
  unsigned w = word;
  return {w >> 11, (w >> 5) & 63u, w & 31u};
}

TEST(DosWords, PackDateAndTimeIntoTheirBitFields) {
  // Years count from 1980, so this one is 0, while month and day count from 1.
  Packed date = dateFields(packDosDate(makeMoment(1980, 1, 1, 0, 0, 0)));
  EXPECT_EQ(date.high, 0u);
  EXPECT_EQ(date.middle, 1u);
  EXPECT_EQ(date.low, 1u);
  date = dateFields(packDosDate(makeMoment(2003, 12, 31, 0, 0, 0)));
  EXPECT_EQ(date.high, 23u);
  EXPECT_EQ(date.middle, 12u);
  EXPECT_EQ(date.low, 31u);

  Packed time = timeFields(packDosTime(makeMoment(2003, 1, 1, 23, 59, 59)));
  // Five bits end at 31, so seconds are stored halved: 59 becomes 29.
  EXPECT_EQ(time.high, 23u);
  EXPECT_EQ(time.middle, 59u);
  EXPECT_EQ(time.low, 29u);
  // An odd second packs like the even second before it.
  EXPECT_EQ(packDosTime(makeMoment(2003, 1, 1, 9, 7, 31)), packDosTime(makeMoment(2003, 1, 1, 9, 7, 30)));
  // The next even second must move on: 31 packs as 15 and 32 as 16.
  EXPECT_NE(packDosTime(makeMoment(2003, 1, 1, 9, 7, 32)), packDosTime(makeMoment(2003, 1, 1, 9, 7, 31)));
}

// The first byte is the length of the text, 8 for a date and 5 for a time. It stands in a literal
// of its own because a hex escape would take the digits after it as part of itself. Dates put the
// month first, and times drop the seconds without rounding: 09:05:59 gives 09:05.
TEST(Hudson, TimeAndDateAreCountedStrings) {
  using namespace std::string_literals;
  EXPECT_EQ(written([](std::uint8_t* out) { return putHudsonDate(out, makeMoment(2001, 3, 7, 0, 0, 0)); }),
            "\x08" "03-07-01"s);
  EXPECT_EQ(written([](std::uint8_t* out) { return putHudsonDate(out, makeMoment(2005, 11, 25, 0, 0, 0)); }),
            "\x08" "11-25-05"s);
  EXPECT_EQ(written([](std::uint8_t* out) { return putHudsonDate(out, makeMoment(2000, 1, 1, 0, 0, 0)); }),
            "\x08" "01-01-00"s);
  EXPECT_EQ(written([](std::uint8_t* out) { return putHudsonTime(out, makeMoment(2001, 3, 7, 9, 5, 59)); }),
            "\x05" "09:05"s);
  EXPECT_EQ(written([](std::uint8_t* out) { return putHudsonTime(out, makeMoment(2001, 3, 7, 23, 59, 0)); }),
            "\x05" "23:59"s);
}

}  // namespace
}  // namespace veskoran
