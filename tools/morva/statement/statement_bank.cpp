/*
 * Resolves one bank's directory into its settings, its role and the paths of its files. The
 * directory is made absolute first, since the configuration is looked for through it and relative
 * settings are joined to it. When the configuration is refused, the role and the file paths are
 * left as they were, so the caller must not use them.
 */
#include "statement/statement_bank.h"

#include "draft/ledger.h"
#include "io/file_io.h"
#include "netmail/central_log.h"
#include "platform/process.h"

namespace veskoran::morva {
namespace {

// A setting with a leading slash stands alone; "data" under /srv/bank becomes a path inside
// /srv/bank.
std::string fromDirectory(const std::string& directory, std::string_view setting) {
  std::string path(setting);
  return !path.empty() && path.front() == '/' ? path : joinPath(directory, path);
}

}  // namespace

bool findStatementBank(Tool& tool, const std::string& directory, StatementBank* bank, std::string* problem) {
  bank->directory =
      !directory.empty() && directory.front() == '/' ? directory : joinPath(platform::currentDirectory(), directory);
  bank->directory = withoutTrailingSeparators(bank->directory);
  platform::Platform platform{tool.files, tool.clock, tool.environment, joinPath(bank->directory, "veskoran")};
  bank->settings = defaultSettings();
  if (!loadSettings(platform, &bank->settings)) {
    *problem = configFileName(platform.programPath) +
               ": no configuration a run would accept (morva check " + bank->directory + " tells why)";
    return false;
  }
  bank->central = bank->settings.ownAddress == CentralBankAddress;
  bank->bankDirectory = fromDirectory(bank->directory, bank->settings.bankpath.bytes());
  bank->netmailDirectory = fromDirectory(bank->directory, bank->settings.netmail.bytes());
  bank->logPath = joinPath(bank->directory, kCentralLogName);
  // Built from bankDirectory, which must therefore be resolved first.
  bank->ledgerPath = joinPath(bank->bankDirectory, kLedgerFileName);
  return true;
}

}  // namespace veskoran::morva
