// Filing a notice in the BBS message base: a Hudson board when the board
// number is 1 to 200, else the JAM base at jampath. Shared steps: open, lock
// byte 0 of the header file, write, unlock, close.
#pragma once

#include <string>
#include <vector>

#include "msgbase/base_file_io.h"
#include "msgbase/notice.h"
#include "run/run_state.h"

namespace veskoran {

enum class NoticeFiling : std::uint8_t {
  Filed,
  NotFiled,  // nothing written: a file is missing or kept from us, the lock
             // cannot be had, or the base is full
  Unreachable,  // nothing written: a file could not be opened for another
                // reason (a failing disk, a directory in its place)
  Failed,    // stopped after `beforeWrite` was called: the journal refused, or a
             // write failed and the base was put back as far as the disk allowed
};

// Opens the base, writes the notice under the lock and closes the base.
// With `undoFirst` (a notice that an earlier run began and may not have
// finished), the base is first put back as the snapshot says, under the same
// lock, provided every file lies between its sizes before and after; a base
// that has moved on since is left alone and the notice is not filed again
// (NotFiled). A Hudson file that stays refused through the retries of one
// notice makes every later notice of the run NotFiled at once, without a
// wait.
[[nodiscard]] NoticeFiling fileNotice(RunState& state, const Notice& notice,
                                      const BeforeNotice& beforeWrite,
                                      const BaseSnapshot* undoFirst = nullptr);

// The same without a journal; false when the notice was not filed.
bool fileNotice(RunState& state, const Notice& notice);

// The paths of the base's files, in the order they are opened: the five
// Hudson files (HudsonFile order) or the three JAM files (JamFile order).
std::vector<std::string> messageBasePaths(const RunState& state);

}  // namespace veskoran
