// The central log read front to back in pieces of a fixed size, so that a log
// of years takes the same memory as a log of a day. Each line goes to the
// caller as the run's own rules read it (netmail/central_log_line.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "netmail/central_log_line.h"
#include "platform/file_system.h"

namespace veskoran::morva {

struct LogLineRead {
  std::uint64_t number = 0;  // from 1
  LogLineKind kind = LogLineKind::Damaged;
  LogEntry entry;               // an Entry; its names and `text` last during the visit
  platform::Moment runStart;    // a RunHeader
  std::string_view text;        // a Damaged line's bytes, cut to a screen's width
  bool cutOff = false;          // Damaged: the log ends inside it (no CR LF)
};

using LogLineVisit = std::function<void(const LogLineRead&)>;

// Hands every line of the log at `path` to `visit`, in order. False, with
// `*problem` set, when the file cannot be opened or a read fails; the lines
// before the failure have been handed on.
bool readCentralLog(platform::FileSystem& files, const std::string& path, const LogLineVisit& visit,
                    std::string* problem);

}  // namespace veskoran::morva
