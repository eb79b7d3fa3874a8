#include "text/forms.h"

namespace veskoran {
namespace {

// Three-letter month names, each followed by one space.
constexpr char kMonthNames[12][5] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                     "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};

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

std::uint16_t packDosDate(const Moment& moment) {
  return static_cast<std::uint16_t>((moment.year - 1980) * 512 + moment.month * 32 + moment.day);
}

std::uint16_t packDosTime(const Moment& moment) {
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
