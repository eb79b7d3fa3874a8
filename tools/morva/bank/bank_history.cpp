#include "bank/bank_history.h"

#include "io/file_io.h"

namespace veskoran::morva {

bool readHistoryRuns(platform::FileSystem& files, const std::string& bankDirectory,
                     std::vector<HistoryRun>* runs, std::string* problem) {
  runs->clear();
  for (const char* name : {kOlderHistoryName, kHistoryName}) {
    const std::string path = joinPath(bankDirectory, name);
    if (probePath(files, path) == PathKind::Missing) continue;
    std::string why;
    // Record by record as it is read, whatever the history's size; a message
    // completed from the journal counts as one its run carried out.
    const bool read = readCountedRecords(
        files, path,
        [runs](const Bytes& records) {
          for (const HistoryEntry& entry : decodeHistory(records)) {
            if (entry.type == HistoryRecord::RunStart) {
              runs->push_back(HistoryRun{entry.time, entry.central, {}});
            } else if ((entry.type == HistoryRecord::Message || entry.type == HistoryRecord::Recovered) &&
                       !runs->empty()) {
              runs->back().messages.push_back(entry);
            }
          }
        },
        &why);
    if (!read) {
      *problem = path + ": " + why;
      return false;
    }
  }
  return true;
}

bool isCredit(const HistoryEntry& message) {
  return message.outcome.kind == OutcomeKind::Settled && !message.outcome.account.empty();
}

}  // namespace veskoran::morva
