/*
 * Builds a bank with three waiting drafts and runs it twice in this process through a file system
 * that logs its changing calls. The first, healthy run shows at which call to stop and gives the
 * figures of an undamaged bank. The files are then put back, and the second run is cut off at that
 * call. What it leaves is kept in memory, and restore() returns the directory to it before a case.
 * The free functions cut a journal into frames, change and seal them, and fit them back into its
 * room.
 */
#include "support/unfinished_batch.h"

#include <filesystem>
#include <stdexcept>

#include "run/journal.h"
#include "draft/ledger.h"
#include "support/builders.h"
#include "support/crash_file_system.h"
#include "support/hudson_reader.h"
#include "text/bytes.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};
const char* const kPayees[] = {"Zhang San", "Li Si", "Wang Wu"};

void deliverDrafts(const BankNode& bank) {
  for (std::uint32_t i = 0; i < 3; ++i) {
    DraftSpec spec;
    spec.payee = kPayees[i];
    spec.payeeBank = kMemberB;
    spec.remitterBank = kMemberA;
    spec.amount = 100 * (i + 1);
    spec.serial = 50 + i;
    MessageSpec message;
    message.origin = kCentral;
    message.destination = kMemberB;
    bank.deliver(std::to_string(i + 1) + ".MSG", buildDraftMessage(message, spec));
  }
}

// The keys are whole paths, the directory included, so they can be handed straight to remove and
// writeFileBytes. Empty directories leave no entry.
std::map<std::string, std::string> readTree(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(directory)) {
    if (item.is_regular_file()) files[item.path().string()] = readFileBytes(item.path().string());
  }
  return files;
}

}  // namespace

UnfinishedBatch::UnfinishedBatch(const std::string& base)
    : root_(base),
      bank_(root_.path(), "b", kMemberB, {{"Zhang San", 10}, {"Li Si", 20}, {"Wang Wu", 30}}, false) {
  // Delivered before the tree is read, so that the second run finds the same three messages
  // waiting.
  deliverDrafts(bank_);
  // A first run shows which call comes after the third frame's flush.
  const std::map<std::string, std::string> fresh = readTree(bank_.directory());
  long crashAt = 0;
  {
    platform::PosixFileSystem posix;
    CrashFileSystem files(posix);
    if (bank_.runInProcess(files) != 0) throw std::runtime_error("the healthy run failed");
    int flushes = 0;
    const std::vector<std::string>& calls = files.mutatingLog();
    for (std::size_t i = 0; i < calls.size() && crashAt == 0; ++i) {
      // The count goes up last in the condition, so a flush of another file does not move it.
      if (calls[i].rfind("sync ", 0) == 0 && calls[i].find("VESKORAN.JNL") != std::string::npos &&
          ++flushes == 3) {
        // The log is indexed from 0 and calls are counted from 1: a third flush at index 20 is
        // call 21, and the call to stop at is 22.
        crashAt = static_cast<long>(i) + 2;
      }
    }
    // Taken now, because the steps below undo the healthy run.
    undamagedMoney_ = money();
    undamagedNotices_ = notices();
  }
  if (crashAt == 0) throw std::runtime_error("the run flushed its journal fewer than three times");
  // Files the healthy run made go first; the loop after this brings back those it changed or
  // deleted.
  for (const auto& [path, bytes] : readTree(bank_.directory())) {
    if (fresh.count(path) == 0) std::filesystem::remove(path);
  }
  for (const auto& [path, bytes] : fresh) writeFileBytes(path, bytes);
  {
    platform::PosixFileSystem posix;
    CrashFileSystem files(posix);
    files.crashAt(crashAt);
    static_cast<void>(bank_.runInProcess(files));
  }
  journal_ = readFileBytes(journalPath());
  snapshot_ = readTree(bank_.directory());
  // Proves that the second run stopped where planned, since its exit code is ignored.
  if (splitJournalFrames(journal_).size() != 3) throw std::runtime_error("not three frames");
}

std::map<std::string, std::string> UnfinishedBatch::filesNow() const {
  return readTree(bank_.directory());
}

void UnfinishedBatch::restore(const std::string& journal) const {
  // Only what differs is written: the fuzzing restores thousands of times.
  const std::map<std::string, std::string> now = readTree(bank_.directory());
  for (const auto& [path, bytes] : now) {
    if (snapshot_.count(path) == 0) std::filesystem::remove(path);
  }
  for (const auto& [path, bytes] : snapshot_) {
    const auto found = now.find(path);
    if (found == now.end() || found->second != bytes) writeFileBytes(path, bytes);
  }
  // Written last: the snapshot holds the killed run's journal too, and the loop above would
  // otherwise put that one over the caller's.
  writeFileBytes(journalPath(), journal);
}

std::vector<long long> UnfinishedBatch::money() const {
  std::vector<long long> figures;
  for (const char* payee : kPayees) figures.push_back(bank_.balance(payee));
  const std::string ledger = readFileBytes(bank_.ledgerFile());
  // A ledger too short to hold its four-byte total gives -1, which no unsigned total can equal.
  figures.push_back(ledger.size() < LedgerHeader::kTotal + 4
                        ? -1
                        : getU32(reinterpret_cast<const std::uint8_t*>(ledger.data()) + LedgerHeader::kTotal));
  return figures;
}

std::size_t UnfinishedBatch::notices() const {
  return readHudsonBase(bank_.messageBaseDir()).headers.size();
}

int UnfinishedBatch::run() const {
  // Flushes are only modelled: no case here cuts the power.
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  return bank_.runInProcess(files);
}

std::vector<std::string> splitJournalFrames(const std::string& journal) {
  std::vector<std::string> frames;
  // A journal in its room: the frames after the head, up to the zeros.
  std::size_t at = journal.rfind("VJH1", 0) == 0 ? kJournalFramesAt : 0;
  // The size is compared before the subtraction, which would wrap round if a journal ended inside
  // its head.
  while (journal.size() >= at && journal.size() - at >= kJournalFrameHead &&
         journal.compare(at, 4, "VJF1") == 0) {
    const std::size_t length = getU32(reinterpret_cast<const std::uint8_t*>(journal.data()) + at + 4);
    // A frame whose payload runs past the end is dropped and ends the split: with 100 bytes left,
    // a length of 72 fits and 73 does not.
    if (length > journal.size() - at - kJournalFrameHead) break;
    frames.push_back(journal.substr(at, kJournalFrameHead + length));
    at += kJournalFrameHead + length;
  }
  return frames;
}

// False for a damaged journal as well as for one with a batch still open.
bool journalReadsEmpty(const std::string& path) {
  const std::string bytes = readFileBytes(path);
  JournalState state;
  return readJournalBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &state) ==
             JournalRead::Read &&
         !state.open();
}

std::string inRoomOf(const std::string& journal, const std::string& frames) {
  std::string out = journal.substr(0, kJournalFramesAt) + frames;
  // Only ever lengthens: frames too big for the room make a longer journal and are not cut.
  if (out.size() < journal.size()) out.resize(journal.size(), '\0');
  return out;
}

void setFrameU32(std::string* frame, std::size_t offset, std::uint32_t value) {
  putU32(reinterpret_cast<std::uint8_t*>(frame->data()) + offset, value);
}

// The checksum covers bytes 0 to 23 and the payload from 28 on, leaving out its own four bytes at
// 24. Call it after the last setFrameU32, or the seal no longer matches. A frame shorter than 28
// bytes makes substr throw.
void sealFrame(std::string* frame) {
  std::string covered = frame->substr(0, 24) + frame->substr(kJournalFrameHead);
  setFrameU32(frame, 24,
              crc32(reinterpret_cast<const std::uint8_t*>(covered.data()), covered.size()));
}

}  // namespace veskoran::testing
