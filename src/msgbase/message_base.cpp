#include "msgbase/message_base.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "msgbase/hudson_writer.h"
#include "msgbase/jam_writer.h"

namespace veskoran {
namespace {

using platform::FileHandle;
using platform::FileSystem;
using platform::LockStatus;
using platform::OpenStatus;

// A Hudson file that another program holds so that this open is refused as
// access denied is tried again after a short pause, for about two seconds in
// all; a file that stays unreadable must not hold the run.
constexpr std::uint32_t kOpenRetryPause = 100;  // milliseconds
constexpr int kOpenRetryPauses = 20;
// A lock wait that the platform gives back unanswered is asked again after
// this pause, so that the wait never spins.
constexpr std::uint32_t kLockRetryPause = 10;  // milliseconds

static_assert(kMsgHdr == 2 && kJamHeaders == 1, "MessageBaseFiles::lockedFile");

void closeOpened(FileSystem& fs, MessageBaseFiles* base) {
  for (std::size_t i = 0; i < base->count; ++i) fs.closeFile(base->handles[i]);
  base->count = 0;
}

// Opens every path in order for reading and writing; never creates one. At
// the first that cannot be opened, those already open are closed again and
// its status is given.
OpenStatus openAll(const MessageBase& state, std::span<const std::string> paths, bool retryAccessDenied,
                   MessageBaseFiles* base) {
  FileSystem& fs = state.files();
  int pausesLeft = retryAccessDenied ? kOpenRetryPauses : 0;
  for (const std::string& path : paths) {
    FileHandle handle = platform::kNoFile;
    OpenStatus status = fs.openFile(path, platform::OpenMode::ReadWrite, &handle);
    while (status == OpenStatus::AccessDenied && pausesLeft > 0) {
      --pausesLeft;
      state.platform.clock.pause(kOpenRetryPause);
      status = fs.openFile(path, platform::OpenMode::ReadWrite, &handle);
    }
    if (status != OpenStatus::Opened) {
      // One wait per run: a file that stays refused would otherwise cost
      // every later notice the same wait, and hold the run and its lock.
      if (status == OpenStatus::AccessDenied && retryAccessDenied) {
        state.unavailable = true;
      }
      closeOpened(fs, base);
      return status;
    }
    base->handles[base->count++] = handle;
  }
  return OpenStatus::Opened;
}

OpenStatus openMessageBase(const MessageBase& state, MessageBaseFiles* base) {
  *base = MessageBaseFiles{};
  base->hudson = state.settings.boardNumber != 0;
  return openAll(state, messageBasePaths(state.settings, state.location), base->hudson, base);
}

void closeMessageBase(FileSystem& fs, MessageBaseFiles* base) {
  if (!base->isOpen()) return;
  if (base->hudson) {
    for (HudsonFile file : kHudsonCloseOrder) fs.closeFile(base->handles[file]);
  } else {
    for (std::size_t i = 0; i < kJamFileCount; ++i) fs.closeFile(base->handles[i]);
  }
  *base = MessageBaseFiles{};
}

// Byte 0 of MSGHDR.BBS or of the .JHR file. The wait blocks in the kernel; a
// file system without locking counts as granted. False only when the handle
// cannot be locked at all.
bool lockBase(const MessageBase& state, const MessageBaseFiles& base) {
  for (;;) {
    switch (state.files().waitLockByte0(base.lockedFile())) {
      case LockStatus::Granted:
      case LockStatus::NoLocking:
        return true;
      case LockStatus::HeldByOther:
        state.platform.clock.pause(kLockRetryPause);
        break;
      case LockStatus::Failed:
        return false;
    }
  }
}

void unlockBase(const MessageBase& state, const MessageBaseFiles& base) {
  while (state.files().unlockByte0(base.lockedFile()) == LockStatus::HeldByOther) {
    state.platform.clock.pause(kLockRetryPause);
  }
}

NoticePlan planNotice(const MessageBase& state, const MessageBaseFiles& base, const Notice& notice,
                      NoticeWrite* plan) {
  if (base.hudson) {
    HudsonFiles files;
    std::copy_n(base.handles.begin(), kHudsonFileCount, files.begin());
    return planHudsonNotice(state, files, notice, plan);
  }
  JamFiles files;
  std::copy_n(base.handles.begin(), kJamFileCount, files.begin());
  return planJamNotice(state, files, notice, plan);
}

}  // namespace

std::vector<std::string> messageBasePaths(const Settings& settings, const MessageBasePath& location) {
  std::vector<std::string> paths;
  if (settings.boardNumber != 0) {
    const std::string directory(location.path.bytes());
    for (std::string_view name : kHudsonFileNames) paths.push_back(directory + std::string(name));
  } else {
    const std::string jamPath(settings.jampath.bytes());
    for (std::string_view extension : kJamExtensions) {
      paths.push_back(jamPath + std::string(extension));
    }
  }
  return paths;
}

bool fileNotice(const MessageBase& state, const Notice& notice) {
  if (state.unavailable) return false;
  FileSystem& fs = state.files();
  MessageBaseFiles base;
  if (openMessageBase(state, &base) != OpenStatus::Opened) return false;
  bool filed = false;
  if (lockBase(state, base)) {
    NoticeWrite plan;
    if (planNotice(state, base, notice, &plan) == NoticePlan::Planned) {
      filed = applyNoticeWrite(fs, base.open(), plan) && syncFiles(fs, base.open());
      if (!filed) {
        // Put every file back as it was, still under the lock.
        undoNoticeWrite(fs, base.open(), plan);
        static_cast<void>(syncFiles(fs, base.open()));
      }
    }
    unlockBase(state, base);
  }
  closeMessageBase(fs, &base);
  return filed;
}

BaseReach holdMessageBase(const MessageBase& state) {
  if (state.heldBase.isOpen()) return BaseReach::Ready;
  if (state.unavailable) return BaseReach::NotThere;
  switch (openMessageBase(state, &state.heldBase)) {
    case OpenStatus::Opened:
      return BaseReach::Ready;
    case OpenStatus::NotFound:
    case OpenStatus::AccessDenied:
      return BaseReach::NotThere;  // no base here, or one kept from us
    case OpenStatus::Failed:
      break;
  }
  return BaseReach::Unreachable;
}

bool lockHeldBase(const MessageBase& state) {
  // The files are held open from one notice to the next: a base that the
  // BBS's tools replaced in between (a pack writes new files and renames them
  // over the old) is opened again, so that no notice goes into a file that
  // has no name any more.
  for (;;) {
    if (!lockBase(state, state.heldBase)) return false;
    if (state.files().stillNamed(state.heldBase.lockedFile())) return true;
    unlockBase(state, state.heldBase);
    releaseMessageBase(state);
    if (holdMessageBase(state) != BaseReach::Ready) return false;
  }
}

void unlockHeldBase(const MessageBase& state) { unlockBase(state, state.heldBase); }

NoticePlan planHeldNotice(const MessageBase& state, const Notice& notice, NoticeWrite* plan) {
  return planNotice(state, state.heldBase, notice, plan);
}

bool writeHeldNotice(const MessageBase& state, const NoticeWrite& plan) {
  state.heldBase.written = true;
  return applyNoticeWrite(state.files(), state.heldBase.open(), plan);
}

NoticeRedo redoHeldNotice(const MessageBase& state, const NoticeWrite& plan) {
  if (plan.fileCount != state.heldBase.count) return NoticeRedo::Conflict;  // another kind of base now
  state.heldBase.written = true;
  return redoNoticeWrite(state.files(), state.heldBase.open(), plan);
}

EarlierUndo undoEarlierNotice(const MessageBase& state, const NoticeWrite& before,
                              const std::array<std::uint64_t, NoticeWrite::kMaxFiles>& sizesAfter) {
  MessageBaseFiles& base = state.heldBase;
  if (before.fileCount != base.count) return EarlierUndo::MovedOn;
  for (std::size_t i = 0; i < base.count; ++i) {
    std::uint64_t size = 0;
    if (!fileSize(state.files(), base.handles[i], &size)) return EarlierUndo::Failed;
    if (size < before.sizesBefore[i] || size > sizesAfter[i]) return EarlierUndo::MovedOn;
  }
  base.written = true;
  return undoNoticeWrite(state.files(), base.open(), before) ? EarlierUndo::PutBack
                                                             : EarlierUndo::Failed;
}

bool flushHeldBase(const MessageBase& state) {
  MessageBaseFiles& base = state.heldBase;
  if (!base.written) return true;
  if (!syncFiles(state.files(), base.open())) return false;
  base.written = false;
  return true;
}

void releaseMessageBase(const MessageBase& state) { closeMessageBase(state.files(), &state.heldBase); }

}  // namespace veskoran
