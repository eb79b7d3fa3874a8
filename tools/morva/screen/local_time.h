// The history's and the log's moments as a sysop reads and gives them: local
// time, kept as epoch seconds of local time read as UTC.
#pragma once

#include <cstdint>
#include <string>

namespace veskoran::morva {

// "YYYY-MM-DD", `between`, "HH:MM:SS".
std::string localDateTime(std::uint32_t seconds, char between);
// "YYYY-MM-DDTHH:MM:SS".
inline std::string isoDateTime(std::uint32_t seconds) { return localDateTime(seconds, 'T'); }
// "YYYY-MM-DD" (the day's start, or its end when `endOfDay`), or
// "YYYY-MM-DD HH:MM:SS" with a "T" or a space between them. False for
// anything else, a day its month lacks included.
bool parseIsoDate(const std::string& text, bool endOfDay, std::uint32_t* seconds);

}  // namespace veskoran::morva
