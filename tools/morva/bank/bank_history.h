// A bank's run history (VESKORAN.HI1, then VESKORAN.HIS) as the statements
// use it: runs, each with its start and the messages it handled. The one
// place the statements read the history, through the run's own decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "run/history.h"

namespace veskoran::morva {

struct HistoryRun {
  std::uint32_t start = 0;  // local time as epoch seconds
  bool central = false;
  std::vector<HistoryEntry> messages;
};

// The runs of the history in `bankDirectory` (ending with its separator or
// not), oldest first; none when the bank has not run. False, with `*problem`
// naming the file, when a history that is there cannot be read.
bool readHistoryRuns(platform::FileSystem& files, const std::string& bankDirectory,
                     std::vector<HistoryRun>* runs, std::string* problem);

// A message whose draft credited an account: the settled drafts and the
// refunds of returned ones.
bool isCredit(const HistoryEntry& message);

}  // namespace veskoran::morva
