// Fuzzing the journal's reader into recovery: a deterministic mutation loop
// over the journal of a batch a killed run left (support/unfinished_batch.h),
// run for a bounded time. Each mutated journal is read on its own and then
// recovered by a run of the bank in this process. What must hold:
// - a journal the reader calls damaged or a later version's moves nothing:
//   the run ends with exit code 4 and every file but the history is as it
//   was;
// - damage as a medium makes it (bits flipped, bytes cut, dropped, doubled,
//   moved or added, frames reordered; no CRC made right again) ends with the
//   money of the undamaged journal, or as above; so do what crashes leave
//   in the room (frames of an earlier batch after the batch's, a head cut
//   short);
// - a mutation whose CRC was made right again ends with exit code 0 or 4;
// - reading the same bytes twice gives the same answer; nothing crashes.
//
// usage: journal_fuzz [--seconds N] [--seed N]   (30 s, seed 1)
// The bank lives in /dev/shm where there is one.
// A failure prints its seed, iteration and mutation, writes the journal to
// journal_fuzz_failure.jnl in the current directory and ends with code 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "run/journal.h"
#include "support/unfinished_batch.h"
#include "support/test_platform.h"
#include "text/bytes.h"

namespace veskoran::testing {
namespace {

struct Mutated {
  std::string journal;
  const char* how = "";
  bool sealed = false;  // a frame's CRC made right again
};

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::string& journal)
      : random_(seed), journal_(journal), frames_(splitJournalFrames(journal)) {}

  Mutated next() {
    Mutated m;
    m.journal = journal_;
    std::string& j = m.journal;
    switch (pick(15)) {
      case 0: {
        m.how = "bits flipped";
        for (std::size_t n = 1 + pick(4); n > 0; --n) j[pick(j.size())] ^= static_cast<char>(1 << pick(8));
        break;
      }
      case 1: {
        m.how = "bytes overwritten";
        const std::size_t at = pick(j.size());
        for (std::size_t i = at; i < std::min(j.size(), at + 1 + pick(16)); ++i) j[i] = static_cast<char>(pick(256));
        break;
      }
      case 2:
        m.how = "cut";
        j.resize(pick(j.size()));
        break;
      case 3: {
        m.how = "a range dropped";
        const std::size_t at = pick(j.size());
        j.erase(at, 1 + pick(j.size() - at));
        break;
      }
      case 4: {
        m.how = "a range doubled";
        const std::size_t at = pick(j.size());
        const std::size_t length = 1 + pick(j.size() - at);
        j.insert(at, j.substr(at, length));
        break;
      }
      case 5: {
        m.how = "bytes added";
        std::string added(1 + pick(64), '\0');
        for (char& c : added) c = static_cast<char>(pick(256));
        j.insert(pick(j.size() + 1), added);
        break;
      }
      case 6:
      case 7: {
        m.how = "frames dropped, doubled or reordered";
        std::string out;
        for (std::size_t n = 1 + pick(5); n > 0; --n) out += frames_[pick(frames_.size())];
        j = inRoomOf(journal_, out);
        break;
      }
      case 8:
      case 9: {
        m.how = "a payload byte changed, the CRC made right";
        m.sealed = true;
        j = sealedChange(false);
        break;
      }
      case 10: {
        m.how = "a header field changed, the CRC made right";
        m.sealed = true;
        j = sealedChange(true);
        break;
      }
      case 11: {
        m.how = "a frame cut short, its length and CRC made right";
        m.sealed = true;
        std::vector<std::string> frames = frames_;
        std::string& frame = frames[pick(frames.size())];
        frame.resize(kJournalFrameHead + 1 + pick(frame.size() - kJournalFrameHead - 1));
        setFrameU32(&frame, 4, static_cast<std::uint32_t>(frame.size() - kJournalFrameHead));
        sealFrame(&frame);
        std::string out;
        for (const std::string& f : frames) out += f;
        j = inRoomOf(journal_, out);
        break;
      }
      case 12: {
        // What an earlier, longer batch leaves in the room: its frames after
        // the batch's, under a lower number.
        m.how = "frames of an earlier batch after the batch's";
        std::string out;
        for (const std::string& f : frames_) out += f;
        for (std::size_t n = 1 + pick(3); n > 0; --n) {
          std::string frame = frames_[pick(frames_.size())];
          setFrameU32(&frame, 8, getU32(reinterpret_cast<const std::uint8_t*>(frame.data()) + 8) - 1 -
                                     static_cast<std::uint32_t>(pick(4)));
          sealFrame(&frame);
          out += frame;
        }
        j = inRoomOf(journal_, out);
        break;
      }
      case 13: {
        m.how = "the head's number changed, its CRC made right";
        m.sealed = true;
        auto* head = reinterpret_cast<std::uint8_t*>(j.data());
        putU32(head + 4, getU32(head + 4) + static_cast<std::uint32_t>(pick(5)) - 2);
        putU32(head + 28, crc32(head, 28));
        break;
      }
      default: {
        // A crash while the head was written: its CRC fails.
        m.how = "the head cut short";
        std::fill(j.begin() + 4 + static_cast<std::ptrdiff_t>(pick(24)), j.begin() + 32, '\0');
        if (j.compare(0, 32, journal_, 0, 32) == 0) j[31] = static_cast<char>(j[31] ^ 1);
        break;
      }
    }
    return m;
  }

 private:
  std::size_t pick(std::size_t below) {
    return below == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, below - 1)(random_);
  }

  std::string sealedChange(bool header) {
    std::vector<std::string> frames = frames_;
    std::string& frame = frames[pick(frames.size())];
    if (header) {
      // batch, sequence or entries: a small change, so that it may still fit
      const std::size_t field = 8 + 4 * pick(4);
      frame[field] = static_cast<char>(frame[field] + static_cast<char>(pick(3)) - 1);
    } else {
      const std::size_t at = kJournalFrameHead + pick(frame.size() - kJournalFrameHead);
      frame[at] = static_cast<char>(pick(256));
    }
    sealFrame(&frame);
    std::string out;
    for (const std::string& f : frames) out += f;
    return inRoomOf(journal_, out);
  }

  std::mt19937_64 random_;
  std::string journal_;
  std::vector<std::string> frames_;
};

JournalRead readBytes(const std::string& bytes, JournalState* state) {
  return readJournalBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), state);
}

std::map<std::string, std::string> withoutHistory(std::map<std::string, std::string> files,
                                                  const std::string& history) {
  files.erase(history);
  return files;
}

int fuzz(int seconds, std::uint64_t seed) {
  // In memory where the machine has it: thousands of runs write the bank.
  UnfinishedBatch batch(fileExists("/dev/shm") ? "/dev/shm" : "/tmp");
  Mutator mutator(seed, batch.journal());
  const std::string history = batch.bank().bankDir() + "VESKORAN.HIS";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long iterations = 0;
  long stopped = 0;
  for (; std::chrono::steady_clock::now() < until; ++iterations) {
    const Mutated m = mutator.next();
    JournalState first;
    JournalState second;
    const JournalRead read = readBytes(m.journal, &first);
    std::string failure;
    if (readBytes(m.journal, &second) != read || first.entries.size() != second.entries.size()) {
      failure = "two readings differ";
    }
    batch.restore(m.journal);
    const auto before = withoutHistory(batch.filesNow(), history);
    const int exitCode = failure.empty() ? batch.run() : -1;
    const bool unchanged = withoutHistory(batch.filesNow(), history) == before;
    if (!failure.empty()) {
    } else if (exitCode != 0 && exitCode != 4) {
      failure = "exit code " + std::to_string(exitCode);
    } else if ((read == JournalRead::Damaged || read == JournalRead::Foreign) &&
               (exitCode != 4 || !unchanged)) {
      failure = "a journal read as damaged or foreign moved something";
    } else if (!m.sealed && exitCode == 0 && batch.money() != batch.undamagedMoney()) {
      failure = "the money differs from the undamaged journal's";
    } else if (!m.sealed && exitCode == 4 && !unchanged) {
      failure = "stopped, but a file changed";
    }
    stopped += exitCode == 4 ? 1 : 0;
    if (!failure.empty()) {
      std::cerr << "journal_fuzz: seed " << seed << ", iteration " << iterations << ", " << m.how << ": "
                << failure << "\n";
      writeFileBytes("journal_fuzz_failure.jnl", m.journal);
      return 1;
    }
  }
  std::cout << "journal_fuzz: " << iterations << " journals, " << stopped << " stopped with exit code 4, "
            << iterations - stopped << " recovered\n";
  return iterations > 0 ? 0 : 1;
}

}  // namespace
}  // namespace veskoran::testing

int main(int argc, char** argv) {
  int seconds = 30;
  std::uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      std::cerr << "usage: journal_fuzz [--seconds N] [--seed N]\n";
      return 2;
    }
  }
  return veskoran::testing::fuzz(seconds, seed);
}
