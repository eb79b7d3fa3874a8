// The pieces of the central log's text, shared by the run that writes it and
// by the tools that read it back (morva statement), so that both follow one
// set of rules. GB2312 and ASCII bytes; every line ends with CR LF.
#pragma once

namespace veskoran {

inline constexpr char kLogLineEnd[] = "\r\n";
inline constexpr char kLogRunMark[] = "--- ";   // then the FTS-0001 date of the run's start
inline constexpr char kLogOpenAddress[] = "(6:";
inline constexpr char kLogArrow[] = ")<-";      // between the payee and the remitter
inline constexpr char kLogBeforeAmount[] = ") ";
inline constexpr char kLogCurrencySign[] = "\xB0\xF7";  // "镑"

}  // namespace veskoran
