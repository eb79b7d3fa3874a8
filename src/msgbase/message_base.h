// Filing a notice in the BBS message base: a Hudson board when the board
// number is 1 to 200, else the JAM base at jampath. Shared steps: open, lock
// byte 0 of the header file, work out the notice, write, unlock, flush,
// close.
#pragma once

#include <string>
#include <vector>

#include "msgbase/base_file_io.h"
#include "msgbase/notice.h"
#include "msgbase/message_base_files.h"

namespace veskoran {

// Opens the base, writes the notice under the lock, flushes it and closes
// the base; false when the notice was not filed (a file missing or kept from
// us, the lock refused, the base full, a read or write failed: then the base
// is put back as it was). For tools and tests; a run's settlements file
// their notices through the held base below, under the journal.
bool fileNotice(const MessageBase& base, const Notice& notice);

// The base held open through a batch of settlements (`base.heldBase`).
enum class BaseReach : std::uint8_t {
  Ready,        // open (now or since an earlier notice of the batch)
  NotThere,     // a file is missing or kept from us: no notice is filed
  Unreachable,  // a file cannot be opened for another reason (a failing
                // disk, a directory in its place)
};
// Opens the base unless it is open. A Hudson file that stays refused through
// the retries makes every later call of the run NotThere at once, without a
// wait.
[[nodiscard]] BaseReach holdMessageBase(const MessageBase& base);
// Byte 0 of MSGHDR.BBS or of the .JHR file, waited for without a limit; a
// file system without locking counts as granted. A base whose header file
// lost its name while it was held (replaced by a pack) is opened again
// first. False when it cannot be locked at all, or opened again.
[[nodiscard]] bool lockHeldBase(const MessageBase& base);
void unlockHeldBase(const MessageBase& base);
// Under the lock: works out the notice as the base now is.
[[nodiscard]] NoticePlan planHeldNotice(const MessageBase& base, const Notice& notice, NoticeWrite* plan);
// Under the lock: makes the notice's writes; not flushed.
[[nodiscard]] bool writeHeldNotice(const MessageBase& base, const NoticeWrite& plan);
// Under the lock: makes whatever of an earlier run's notice is missing.
[[nodiscard]] NoticeRedo redoHeldNotice(const MessageBase& base, const NoticeWrite& plan);
// Under the lock: puts back a notice an earlier build began (the base as
// `before` notes it) if every file lies between its size before and
// `sizesAfter`; MovedOn (nothing done) when the base has changed since.
enum class EarlierUndo : std::uint8_t { PutBack, MovedOn, Failed };
[[nodiscard]] EarlierUndo undoEarlierNotice(
    const MessageBase& base, const NoticeWrite& before,
    const std::array<std::uint64_t, NoticeWrite::kMaxFiles>& sizesAfter);
// Flushes every file a notice was written to; true when nothing was.
[[nodiscard]] bool flushHeldBase(const MessageBase& base);
// Closes the base's files.
void releaseMessageBase(const MessageBase& base);

// The paths of the base's files, in the order they are opened: the five
// Hudson files (HudsonFile order) or the three JAM files (JamFile order).
std::vector<std::string> messageBasePaths(const Settings& settings, const MessageBasePath& location);

}  // namespace veskoran
