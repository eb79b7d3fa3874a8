/*
 * Builds one bank of the test network as a directory tree of its own and runs the bank program on
 * it, as a separate process or inside the test. Setup methods remember their settings and rewrite
 * the whole configuration, so they can be called in any order before a run. Tests then put
 * messages in the netmail directory, run the bank, and read back the ledger and the files left.
 * deliverMail stands in for the mail transport, carrying messages between several such banks.
 */
#include "support/bank_node.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "draft/ledger.h"
#include "run/run_bank.h"
#include "text/bytes.h"

#ifndef VESKORAN_BINARY
#define VESKORAN_BINARY ""
#endif

namespace veskoran::testing {
namespace {

const char* const kHudsonFiles[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS",
                                    "MSGTOIDX.BBS"};

// The zone is fixed at 6: {7, 1005} gives "6:7/1005".
std::string addressText(NodeAddress address) {
  return "6:" + std::to_string(address.net) + "/" + std::to_string(address.node);
}

// Restores the current directory when a scope ends.
class WorkingDirectory {
 public:
  // The old directory is stored before the change, so a path that cannot be entered throws with
  // the current directory unmoved.
  explicit WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

}  // namespace

BankNode::BankNode(const std::string& root, const std::string& name, NodeAddress address,
                   const std::vector<AccountSpec>& accounts, bool withProgram)
    : directory_(root + "/" + name), name_(name), address_(address) {
  std::filesystem::create_directories(netmailDir());
  std::filesystem::create_directories(bankDir());
  std::filesystem::create_directories(messageBaseDir());
  // A run that finds one of these missing keeps its notice and exits with 4, so they exist from
  // the start.
  for (const char* file : kHudsonFiles) writeFileBytes(messageBaseDir() + "/" + file, "");
  writeFileBytes(directory_ + "/CONFIG.RA", buildConfigRa(messageBaseDir()));
  writeFileBytes(ledgerFile(), buildLedger(accounts));
  writeConfig("1", "");
  std::string binary = VESKORAN_BINARY;
  // A node without the program can still be used through runInProcess; startProgram needs this
  // copy.
  if (withProgram && !binary.empty() && fileExists(binary)) {
    std::filesystem::copy_file(binary, directory_ + "/veskoran",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// Both values are kept so that spellSettingAs and useSecfile can write the file again without
// changing the message base.
void BankNode::writeConfig(const std::string& hudson, const std::string& jampath) {
  hudson_ = hudson;
  jampath_ = jampath;
  std::vector<std::pair<std::string, std::string>> lines = {{"address", addressText(address_)},
                                                            {"netmail", netmailDir()},
                                                            {"bankpath", bankDir()},
                                                            {"bankname", name_},
                                                            {"hudson", hudson_},
                                                            {"jampath", jampath_},
                                                            {"secfile", secfile_}};
  // Spellings set earlier are applied last, so they outlive every later rewrite and win over the
  // usual value.
  for (auto& [key, value] : lines) {
    auto spelt = spelt_.find(key);
    if (spelt != spelt_.end()) value = spelt->second;
  }
  writeFileBytes(directory_ + "/vesk.CFG", buildConfig(lines));
}

// Only a key that writeConfig lists has an effect; `written` is taken relative to the node's
// directory.
void BankNode::spellSettingAs(const std::string& key, const std::string& written) {
  spelt_[key] = directory_ + "/" + written;
  writeConfig(hudson_, jampath_);
}

void BankNode::useSecfile(const std::string& directory) {
  secfile_ = directory;
  writeConfig(hudson_, jampath_);
}

// Switches the node from the Hudson base to an empty JAM base, the letter case of whose file
// extensions the caller picks.
void BankNode::useJamBase(bool lowerCaseFiles) {
  std::filesystem::create_directories(directory_ + "/jam");
  for (const char* extension : {".jhr", ".jdt", ".jdx"}) {
    std::string name = extension;
    if (!lowerCaseFiles) {
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    writeFileBytes(jamPath() + name, "");
  }
  writeConfig("", jamPath());
}

void BankNode::deliver(const std::string& name, const std::string& bytes) const {
  writeFileBytes(netmailDir() + name, bytes);
}

// The serial also names the file, so serial 5 arrives as 5.MSG, and two drafts with one serial
// would share a name.
void BankNode::deliverForwardedDraft(const std::string& payee, std::uint32_t serial, NodeAddress central,
                                     NodeAddress remitterBank) const {
  DraftSpec spec;
  spec.payee = payee;
  spec.payeeBank = address_;
  spec.remitterBank = remitterBank;
  spec.amount = 100;
  spec.serial = serial;
  MessageSpec message;
  message.origin = central;
  message.destination = address_;
  deliver(std::to_string(serial) + ".MSG", buildDraftMessage(message, spec));
}

std::vector<std::string> BankNode::netmailFiles() const { return listDirectory(netmailDir()); }

// Walks the fixed-size records after the header and returns the first match. A cut-off last record
// is not read, and -1 cannot be mistaken for a balance, which is unsigned in the file.
long long BankNode::balance(const std::string& name) const {
  std::string bytes = readFileBytes(ledgerFile());
  for (std::size_t at = LedgerHeader::kSize; at + LedgerRecord::kSize <= bytes.size();
       at += LedgerRecord::kSize) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    if (recordNameMatches(record, CountedString(name))) {
      return getU32(record + LedgerRecord::kBalance);
    }
  }
  return -1;
}

int BankNode::runProgram() const { return waitForProgram(startProgram()); }

int BankNode::startProgram() const {
  // The qualifier reaches the free function, which this member's name hides. TZ is set so that
  // times do not depend on the machine's zone.
  return testing::startProgram(directory_ + "/veskoran", {}, {"RA=" + directory_, "TZ=UTC"},
                               directory_);
}

int BankNode::runInProcess(platform::FileSystem& files, const DispatchOperation& dispatch) const {
  FixedClock clock(testMoment());
  return runInProcess(files, clock, dispatch);
}

int BankNode::runInProcess(platform::FileSystem& files, platform::Clock& clock,
                           const DispatchOperation& dispatch) const {
  platform::Platform platform{files, clock, {"RA=" + directory_}, directory_ + "/veskoran"};
  // Needs a name: a temporary would restore the directory before runBank starts. The current
  // directory belongs to the whole process, so nodes must not run in parallel threads.
  WorkingDirectory here(directory_);
  return runBank(platform, dispatch);
}

// Does not check the length; the caller makes sure that offset + 2 lies within the message.
std::uint16_t messageWord(const std::string& message, std::size_t offset) {
  return getU16(reinterpret_cast<const std::uint8_t*>(message.data() + offset));
}

bool isMessageName(const std::string& name) {
  // Without this, size() - 4 would wrap round for a short name and substr would throw.
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".msg";
}

// Makes one pass and returns the number of deliveries. Mail for an address outside `nodes` stays
// where it is.
int deliverMail(const std::vector<BankNode*>& nodes) {
  int moved = 0;
  // Counts on across calls, so a later pass does not reuse the name of a message still waiting.
  static int serial = 0;
  for (BankNode* from : nodes) {
    for (const std::string& name : from->netmailFiles()) {
      // As the tosser does, only *.msg names are exported.
      if (!isMessageName(name)) continue;
      std::string bytes = readFileBytes(from->netmailDir() + name);
      // Also covers the address words read next, which end before byte 176.
      if (bytes.size() < 190) continue;
      NodeAddress destination{messageWord(bytes, 174), messageWord(bytes, 166)};
      // Mail already at its destination stays, including what this same pass has just delivered to
      // a node later in the list.
      if (destination == from->address()) continue;
      for (BankNode* to : nodes) {
        if (to->address() == destination) {
          std::string delivered = "m";  // appended, see numberedNotice in test_notices.cpp
          to->deliver(delivered.append(std::to_string(++serial)).append(".msg"), bytes);
          std::filesystem::remove(from->netmailDir() + name);
          ++moved;
        }
      }
    }
  }
  return moved;
}

}  // namespace veskoran::testing
