// Reading the central log back: one line of VESKORAN.LOG, its CR LF already
// taken off, as the run wrote it (central_log.h). The clearing never reads
// the log; morva's statements do, by these rules and no copy of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/network.h"
#include "netmail/central_log.h"
#include "platform/clock.h"

namespace veskoran {

// A labelled draft's line, its fields as the draft line arrived. The names
// are GB2312 or ASCII bytes as stored, within the line that was read: they
// last as long as it does.
struct LogEntry {
  StatusLabel label = StatusLabel::Received;
  std::string_view payeeName;
  NodeAddress payeeBank;
  std::string_view remitterName;
  NodeAddress remitterBank;
  std::uint32_t amount = 0;
};

enum class LogLineKind : std::uint8_t {
  Blank,      // the empty line in front of each run header
  RunHeader,  // "--- " and the run's start
  Entry,      // a labelled draft
  Damaged,    // anything else: cut off, changed or not the run's
};

// What `line` is; fills `*entry` for an Entry and `*runStart` for a
// RunHeader. A line that fits no form exactly is Damaged: no field of it is
// guessed.
LogLineKind readLogLine(std::string_view line, LogEntry* entry, platform::Moment* runStart);

}  // namespace veskoran
