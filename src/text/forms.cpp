/*
 * Turns numbers and moments into fixed text and packed words, and reads one of those texts, the
 * FTS date, back into a moment. The writers chain: each stores at the pointer it gets and returns
 * the advanced one, so the longer forms are put together from the two-digit writer and literal
 * separators. Writers check no range, while the reader takes every position as untrusted and fills
 * the caller's moment only after all its checks. The month table serves both directions, so text
 * and parser cannot drift apart.
 */
#include "text/forms.h"

namespace veskoran {
namespace {

// Three-letter month names, each followed by one space.
constexpr char kMonthNames[12][5] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                     "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};

// `highestPower` must be a power of ten no smaller than the value's top digit. The units digit is
// written outside the loop, so 0 still gives "0". With 10000, the value 1005 skips the leading
// zero, then writes 1, 0, 0 and 5, as `started` keeps the inner zeros.
std::uint8_t* putDecimal(std::uint8_t* out, std::uint32_t value, std::uint32_t highestPower) {
  bool started = false;
  for (std::uint32_t power = highestPower; power >= 10; power /= 10) {
    auto digit = static_cast<std::uint8_t>((value / power) % 10);
    if (digit != 0 || started) {
      *out++ = static_cast<std::uint8_t>('0' + digit);
      started = true;
    }
  }
  *out++ = static_cast<std::uint8_t>('0' + value % 10);
  return out;
}

std::uint8_t* putTwoDigits(std::uint8_t* out, int value) {
  *out++ = static_cast<std::uint8_t>('0' + (value / 10) % 10);
  *out++ = static_cast<std::uint8_t>('0' + value % 10);
  return out;
}

bool readTwoDigits(const std::uint8_t* text, int* value) {
  if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
  *value = (text[0] - '0') * 10 + (text[1] - '0');
  return true;
}

// Days from 1 January 1970 to the date (proleptic Gregorian calendar).
std::int64_t daysFromEpoch(int year, int month, int day) {
  // The year is counted from March, so a leap day falls at its end. For 1 January 1970, y is 1969,
  // era 4, year of era 369 and day of year 306; that makes day 135080 of the era, and 584388 +
  // 135080 - 719468 is 0.
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::uint8_t* putDecimal16(std::uint8_t* out, std::uint16_t value) {
  return putDecimal(out, value, 10000);
}

std::uint8_t* putDecimal32(std::uint8_t* out, std::uint32_t value) {
  return putDecimal(out, value, 1000000000);
}

std::uint8_t* putFtsDate(std::uint8_t* out, const Moment& moment) {
  out = putTwoDigits(out, moment.day);
  *out++ = ' ';
  const char* month = kMonthNames[(moment.month - 1) % 12];
  for (int i = 0; i < 4; ++i) *out++ = static_cast<std::uint8_t>(month[i]);
  out = putTwoDigits(out, moment.year % 100);
  *out++ = ' ';
  *out++ = ' ';
  out = putTwoDigits(out, moment.hour);
  *out++ = ':';
  out = putTwoDigits(out, moment.minute);
  *out++ = ':';
  return putTwoDigits(out, moment.second);
}

bool readFtsDate(const std::uint8_t* text, Moment* moment) {
  Moment read;
  int year = 0;
  if (!readTwoDigits(text, &read.day) || text[2] != ' ' || !readTwoDigits(text + 7, &year) ||
      text[9] != ' ' || text[10] != ' ' || !readTwoDigits(text + 11, &read.hour) || text[13] != ':' ||
      !readTwoDigits(text + 14, &read.minute) || text[16] != ':' || !readTwoDigits(text + 17, &read.second)) {
    return false;
  }
  // Month 0 stands for no match. The comparison takes in the space after the name, which the test
  // above leaves out.
  read.month = 0;
  for (int month = 0; month < 12; ++month) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && text[3 + i] == static_cast<std::uint8_t>(kMonthNames[month][i]);
    if (same) read.month = month + 1;
  }
  // 79 becomes 2079 and 80 becomes 1980.
  read.year = year < 80 ? 2000 + year : 1900 + year;
  // The month is tested first because daysInMonth would index before its table with month 0.
  if (read.month == 0 || read.day < 1 || read.day > daysInMonth(read.year, read.month) || read.hour > 23 ||
      read.minute > 59 || read.second > 59) {
    return false;
  }
  read.localEpochSeconds = static_cast<std::uint32_t>(
      daysFromEpoch(read.year, read.month, read.day) * 86400 + read.hour * 3600 + read.minute * 60 + read.second);
  *moment = read;
  return true;
}

std::uint16_t packDosDate(const Moment& moment) {
  return static_cast<std::uint16_t>((moment.year - 1980) * 512 + moment.month * 32 + moment.day);
}

std::uint16_t packDosTime(const Moment& moment) {
  // Seconds are stored in steps of two: 13:45:31 gives 26624 + 1440 + 15 = 28079, and the odd
  // second is lost.
  return static_cast<std::uint16_t>(moment.hour * 2048 + moment.minute * 32 + moment.second / 2);
}

std::uint8_t* putHudsonTime(std::uint8_t* out, const Moment& moment) {
  *out++ = 5;
  out = putTwoDigits(out, moment.hour);
  *out++ = ':';
  return putTwoDigits(out, moment.minute);
}

std::uint8_t* putHudsonDate(std::uint8_t* out, const Moment& moment) {
  *out++ = 8;
  out = putTwoDigits(out, moment.month);
  *out++ = '-';
  out = putTwoDigits(out, moment.day);
  *out++ = '-';
  return putTwoDigits(out, moment.year % 100);
}

}  // namespace veskoran
