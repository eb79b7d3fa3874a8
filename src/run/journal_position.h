// Where the settlement journal's next frame goes, and what its header says
// (journal.h): kept by the run from one frame of a batch to the next.
#pragma once

#include <cstdint>

namespace veskoran {

struct JournalPosition {
  std::uint64_t offset = 0;
  std::uint64_t batch = 0;     // the batch's number: written in each of its frames
  std::uint32_t frames = 0;    // frames of the batch so far: the next one's sequence number
  std::uint32_t entries = 0;   // entry frames among them
  bool earlierForm = false;    // a journal of an earlier build: frames are added in its form
  // Frames go into the room after the head (journal.h); false: a journal of
  // an earlier build, appended to until it is emptied.
  bool inRoom = false;
  bool headSound = false;      // the head on the disk lets this batch's frames count
  std::uint64_t room = 0;      // bytes known written and flushed (0: none yet in this run)
  std::uint64_t size = 0;      // the file's size as far as known
  std::uint64_t highest = 0;   // the highest batch number that may lie in the file
};

}  // namespace veskoran
