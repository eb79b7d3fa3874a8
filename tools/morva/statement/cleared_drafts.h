// The central bank's drafts as its log and its history give them together.
// The log keeps every draft for years, with names and banks, but neither its
// kind nor its serial; the history keeps both for its last two megabytes of
// runs. A run writes its log header just after its history's start and its
// lines in the order it records the messages, so each log line is paired
// with the next labelled message of its run whose outcome, amount and bank
// agree with it. A line without such a message keeps its kind unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bank/bank_history.h"
#include "bank/log_reader.h"

namespace veskoran::morva {

struct ClearedDraft {
  std::uint64_t line = 0;   // in the log
  std::uint32_t time = 0;   // the run's start, local time as epoch seconds; 0 before any header
  LogEntry entry;           // its names last only as long as the call it is handed to
  bool paired = false;      // the history's message found: the three below hold
  std::uint8_t kind = 0;    // the kind letter as the history recorded it
  NodeAddress issuingBank;  // with the serial, the draft's key
  std::uint32_t serial = 0;
};

struct ClearedVisit {
  std::function<void(const ClearedDraft&)> draft;
  std::function<void(const LogLineRead&)> damaged;
};

// Reads the log at `logPath` through once, pairing with `runs` (the central
// bank's history). False, with `*problem` naming the file, when it cannot be
// read.
bool readClearedDrafts(platform::FileSystem& files, const std::string& logPath,
                       const std::vector<HistoryRun>& runs, const ClearedVisit& visit, std::string* problem);

}  // namespace veskoran::morva
