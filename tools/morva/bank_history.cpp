/*
 * Gathers the messages of a bank's history files under the runs they belong to.
 */
#include "morva/bank_history.h"

#include "morva/file_io.h"

namespace veskoran::morva {

bool readHistoryRuns(platform::FileSystem& files, const std::string& bankDirectory,
                     std::vector<HistoryRun>* runs, std::string* problem) {
  runs->clear();
  // The older file goes first, so runs stay in order and messages opening the newer file join the
  // older file's last run.
  for (const char* name : {kOlderHistoryName, kHistoryName}) {
    const std::string path = joinPath(bankDirectory, name);
    if (probePath(files, path) == PathKind::Missing) continue;
    Bytes bytes;
    std::string why;
    if (!readWholeFile(files, path, &bytes, &why)) {
      *problem = path + ": " + why;
      return false;
    }
    for (const HistoryEntry& entry : decodeHistory(bytes)) {
      if (entry.type == HistoryRecord::RunStart) {
        runs->push_back(HistoryRun{entry.time, entry.central, {}});
      } else if (entry.type == HistoryRecord::Message && !runs->empty()) {
        // Messages before the first run start have no run to join and are dropped.
        runs->back().messages.push_back(entry);
      }
    }
  }
  return true;
}

bool isCredit(const HistoryEntry& message) {
  // A settled message without an account is no credit.
  return message.outcome.kind == OutcomeKind::Settled && !message.outcome.account.empty();
}

}  // namespace veskoran::morva
