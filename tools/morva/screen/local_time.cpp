/*
 * Converts between 32-bit epoch seconds and date-time text, in both directions through the UTC
 * functions gmtime_r and timegm. The time zone of the machine therefore never shifts a value, and
 * a text that parses formats back to the same moment.
 */
#include "screen/local_time.h"

#include <ctime>

namespace veskoran::morva {
namespace {

// Checks the bound at each digit, so a text that ends early fails instead of being read past its
// end.
bool readNumber(const std::string& text, std::size_t at, std::size_t digits, int* value) {
  *value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string localDateTime(std::uint32_t seconds, char between) {
  const std::time_t value = seconds;
  std::tm parts{};
  gmtime_r(&value, &parts);
  char text[32];
  // The pattern is built character by character because the separator is known only at run time.
  const char format[] = {'%', 'Y', '-', '%', 'm', '-', '%', 'd', between, '%', 'H', ':', '%', 'M', ':', '%', 'S', '\0'};
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

bool parseIsoDate(const std::string& text, bool endOfDay, std::uint32_t* seconds) {
  std::tm parts{};
  int year = 0, month = 0, day = 0, hour = endOfDay ? 23 : 0, minute = endOfDay ? 59 : 0,
      second = endOfDay ? 59 : 0;
  if (!readNumber(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || !readNumber(text, 5, 2, &month) ||
      text[7] != '-' || !readNumber(text, 8, 2, &day)) {
    return false;
  }
  if (text.size() != 10 &&
      (text.size() != 19 || (text[10] != 'T' && text[10] != ' ') || !readNumber(text, 11, 2, &hour) || text[13] != ':' ||
       !readNumber(text, 14, 2, &minute) || text[16] != ':' || !readNumber(text, 17, 2, &second))) {
    return false;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm carries an impossible day into the next month: 31 February 2023 becomes 3 March, and
  // tm_mday, now 3, no longer equals 31.
  const std::time_t value = timegm(&parts);
  if (value < 0 || value > 0xFFFFFFFF || parts.tm_mday != day) return false;  // no 31 February
  *seconds = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace veskoran::morva
