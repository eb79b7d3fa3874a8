// One bank of a test network in its own directory: configuration beside the
// program, CONFIG.RA, netmail directory, account file and an empty Hudson
// message base. Runs the clearing program either in this process (through an
// injected platform, so a test can make calls fail) or as the built program.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/network.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "run/run_bank.h"
#include "support/builders.h"
#include "support/test_platform.h"

namespace veskoran::testing {

class BankNode {
 public:
  // `root` is a directory of the test; the bank lives in root/name. The
  // built program is copied in beside its configuration unless `withProgram`
  // is false (a bank that only runs in this process).
  BankNode(const std::string& root, const std::string& name, NodeAddress address,
           const std::vector<AccountSpec>& accounts, bool withProgram = true);

  NodeAddress address() const { return address_; }
  const std::string& directory() const { return directory_; }
  std::string netmailDir() const { return directory_ + "/netmail/"; }
  std::string bankDir() const { return directory_ + "/bank/"; }
  std::string ledgerFile() const { return bankDir() + "BANKINFO.BBS"; }
  std::string logFile() const { return directory_ + "/VESKORAN.LOG"; }
  std::string messageBaseDir() const { return directory_ + "/msgbase"; }
  // Files notices into a JAM base instead of Hudson board 1. Its files are
  // named in lower case (as the npm JAM reader opens them) or upper case.
  void useJamBase(bool lowerCaseFiles = true);
  std::string jamPath() const { return directory_ + "/jam/notices"; }

  // Sets secfile, where attached files lie (a directory with its trailing
  // separator; empty: the current directory).
  void useSecfile(const std::string& directory);

  // Writes a path setting ("netmail", "bankpath", "secfile", "jampath") in
  // the configuration as `written`, a path relative to the bank's directory
  // spelt in any case, as a system moved from DOS has it; the files on the
  // disk stay where they are.
  void spellSettingAs(const std::string& key, const std::string& written);

  // Puts a message into the netmail directory under `name`.
  void deliver(const std::string& name, const std::string& bytes) const;
  // A draft of 100 for `payee`, a user of this bank, from one of
  // `remitterBank`, as the central bank `central` forwarded it; delivered as
  // SERIAL.MSG.
  void deliverForwardedDraft(const std::string& payee, std::uint32_t serial, NodeAddress central,
                             NodeAddress remitterBank) const;
  std::vector<std::string> netmailFiles() const;

  // The balance of the first account with this name (-1 when none).
  long long balance(const std::string& name) const;

  // Runs the built program in the bank's directory; returns its exit code.
  int runProgram() const;
  // Starts it without waiting; returns the child's process id.
  int startProgram() const;
  // Runs the clearing in this process over `files` (the current directory is
  // the bank's for the duration), handing each bank message to `dispatch`.
  int runInProcess(platform::FileSystem& files, const DispatchOperation& dispatch = dispatchDraft) const;
  // The same with a clock of the test's choosing.
  int runInProcess(platform::FileSystem& files, platform::Clock& clock,
                   const DispatchOperation& dispatch = dispatchDraft) const;

 private:
  void writeConfig(const std::string& hudson, const std::string& jampath);

  std::string directory_;
  std::string name_;
  std::string hudson_ = "1";
  std::string jampath_;
  std::string secfile_;
  std::map<std::string, std::string> spelt_;  // settings written otherwise, by key
  NodeAddress address_;
};

// Whether a netmail file name is a message a mailer sends: "*.msg" in any
// case. The bank's own temporary files in the directory are not.
bool isMessageName(const std::string& name);

// Moves every message whose destination is another node of `nodes` into that
// node's netmail directory, as a mailer delivers it. Returns how many moved.
int deliverMail(const std::vector<BankNode*>& nodes);

// The 16-bit word at `offset` of a stored message's bytes.
std::uint16_t messageWord(const std::string& message, std::size_t offset);

}  // namespace veskoran::testing
