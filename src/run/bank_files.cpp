#include "run/bank_files.h"

#include <iterator>

#include "draft/duplicate_register.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "msgbase/message_base.h"
#include "netmail/central_log.h"
#include "run/history.h"
#include "run/journal.h"

namespace veskoran {

std::vector<std::string> bankFilePaths(const RunState& state) {
  const std::string bank(state.settings.bankpath.bytes());
  // The register and the journal first: bankFilesAreDistinct takes their
  // identities from their handles.
  std::vector<std::string> paths = {settledRegisterPath(state.settings), bank + kJournalName,
                                    bank + kHistoryName, ledgerPath(bank)};
  // Only the central bank writes the duplicate register and the log.
  if (state.isCentral()) {
    paths.push_back(kDuplicateRegisterName);
    paths.push_back(kCentralLogName);
  }
  for (std::string& path : messageBasePaths(state.settings, state.messageBase)) paths.push_back(std::move(path));
  return paths;
}

bool bankFilesAreDistinct(RunState& state) {
  const std::vector<std::string> paths = bankFilePaths(state);
  // Each path looked at once where the file system names its files; else
  // every pair compared.
  std::vector<platform::FileSystem::FileIdentity> seen;
  bool identified = true;
  const std::string history = std::string(state.settings.bankpath.bytes()) + kHistoryName;
  // The register and the journal are open (the first two paths): their
  // opens told which files they are.
  const platform::FileHandle open[] = {state.settled.settledRegister, state.journal};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    platform::FileSystem::FileIdentity identity;
    bool known = i < std::size(open) && open[i] != platform::kNoFile &&
                 state.files().identifyOpen(open[i], &identity);
    if (!known && !state.files().identify(path, &identity, &known)) {
      identified = false;
      break;
    }
    if (!known) {
      // Looked for in every case and found nowhere: the history's open
      // makes it without looking again.
      if (path == history) state.historyFoundMissing = true;
      continue;
    }
    for (const auto& earlier : seen) {
      if (earlier == identity) return false;
    }
    seen.push_back(identity);
  }
  if (identified) return true;
  state.historyFoundMissing = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (std::size_t j = i + 1; j < paths.size(); ++j) {
      if (state.files().sameFile(paths[i], paths[j])) return false;
    }
  }
  return true;
}

}  // namespace veskoran
