// A member bank whose run was killed just after its third journal frame was
// flushed: two settlements of the batch made in full, the third journaled
// and nothing more. The tests of a damaged journal and its fuzzing start
// from it: every file of the bank is kept, put back before each case, and
// the journal's frames can be taken apart and sealed again.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/bank_node.h"
#include "support/test_platform.h"

namespace veskoran::testing {

class UnfinishedBatch {
 public:
  // The bank lives in a temporary directory under `base`.
  explicit UnfinishedBatch(const std::string& base = "/tmp");

  BankNode& bank() { return bank_; }
  std::string journalPath() const { return bank_.bankDir() + "VESKORAN.JNL"; }
  // The journal as the killed run left it.
  const std::string& journal() const { return journal_; }
  // Every file under the bank's directory, by path, as the killed run left
  // them; and as they are now.
  const std::map<std::string, std::string>& snapshot() const { return snapshot_; }
  std::map<std::string, std::string> filesNow() const;
  // Puts every file back as the killed run left it, with `journal` as the
  // journal.
  void restore(const std::string& journal) const;
  // The three accounts' balances and the ledger's total.
  std::vector<long long> money() const;
  // What a healthy run makes of the undamaged journal.
  const std::vector<long long>& undamagedMoney() const { return undamagedMoney_; }
  std::size_t notices() const;
  std::size_t undamagedNotices() const { return undamagedNotices_; }

  // Runs the bank in this process; its exit code.
  int run() const;

 private:
  TempDir root_;
  BankNode bank_;
  std::string journal_;
  std::map<std::string, std::string> snapshot_;
  std::vector<long long> undamagedMoney_;
  std::size_t undamagedNotices_ = 0;
};

// This build's journal frames (a 28-byte header, the payload): split (those
// of a journal in its room from after its head), and a changed one sealed
// with its CRC again.
std::vector<std::string> splitJournalFrames(const std::string& journal);
// Whether the journal at `path` reads whole with nothing unfinished in it
// (an emptied journal keeps its room).
bool journalReadsEmpty(const std::string& path);
// `frames` put in the room of `journal` in place of its own: its head
// before them, zeros after them to the room's end.
std::string inRoomOf(const std::string& journal, const std::string& frames);
void setFrameU32(std::string* frame, std::size_t offset, std::uint32_t value);
void sealFrame(std::string* frame);
constexpr std::size_t kJournalFrameHead = 28;

}  // namespace veskoran::testing
