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
OpenStatus openAll(const MessageBase& messageBase, std::span<const std::string> paths, bool retryAccessDenied,
                   MessageBaseFiles* base) {
  FileSystem& fs = messageBase.files();
  int pausesLeft = retryAccessDenied ? kOpenRetryPauses : 0;
  for (const std::string& path : paths) {
    FileHandle handle = platform::kNoFile;
    OpenStatus status = fs.openFile(path, platform::OpenMode::ReadWrite, &handle);
    while (status == OpenStatus::AccessDenied && pausesLeft > 0) {
      --pausesLeft;
      messageBase.platform.clock.pause(kOpenRetryPause);
      status = fs.openFile(path, platform::OpenMode::ReadWrite, &handle);
    }
    if (status != OpenStatus::Opened) {
      // One wait per run: a file that stays refused would otherwise cost
      // every later notice the same wait, and hold the run and its lock.
      if (status == OpenStatus::AccessDenied && retryAccessDenied) {
        messageBase.unavailable = true;
      }
      closeOpened(fs, base);
      return status;
    }
    base->handles[base->count++] = handle;
  }
  return OpenStatus::Opened;
}

OpenStatus openMessageBase(const MessageBase& messageBase, MessageBaseFiles* base) {
  *base = MessageBaseFiles{};
  base->hudson = messageBase.settings.boardNumber != 0;
  return openAll(messageBase, messageBasePaths(messageBase.settings, messageBase.location), base->hudson, base);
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
bool lockBase(const MessageBase& messageBase, const MessageBaseFiles& base) {
  for (;;) {
    switch (messageBase.files().waitLockByte0(base.lockedFile())) {
      case LockStatus::Granted:
      case LockStatus::NoLocking:
        return true;
      case LockStatus::HeldByOther:
        messageBase.platform.clock.pause(kLockRetryPause);
        break;
      case LockStatus::Failed:
        return false;
    }
  }
}

void unlockBase(const MessageBase& messageBase, const MessageBaseFiles& base) {
  while (messageBase.files().unlockByte0(base.lockedFile()) == LockStatus::HeldByOther) {
    messageBase.platform.clock.pause(kLockRetryPause);
  }
}

NoticePlan planNotice(const MessageBase& messageBase, const MessageBaseFiles& base, const Notice& notice,
                      NoticeWrite* plan) {
  if (base.hudson) {
    HudsonFiles files;
    std::copy_n(base.handles.begin(), kHudsonFileCount, files.begin());
    return planHudsonNotice(messageBase, files, notice, plan);
  }
  JamFiles files;
  std::copy_n(base.handles.begin(), kJamFileCount, files.begin());
  return planJamNotice(messageBase, files, notice, plan);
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

bool fileNotice(const MessageBase& messageBase, const Notice& notice) {
  if (messageBase.unavailable) return false;
  FileSystem& fs = messageBase.files();
  MessageBaseFiles base;
  if (openMessageBase(messageBase, &base) != OpenStatus::Opened) return false;
  bool filed = false;
  if (lockBase(messageBase, base)) {
    NoticeWrite plan;
    if (planNotice(messageBase, base, notice, &plan) == NoticePlan::Planned) {
      filed = applyNoticeWrite(fs, base.open(), plan) && syncFiles(fs, base.open());
      if (!filed) {
        // Put every file back as it was, still under the lock.
        undoNoticeWrite(fs, base.open(), plan);
        static_cast<void>(syncFiles(fs, base.open()));
      }
    }
    unlockBase(messageBase, base);
  }
  closeMessageBase(fs, &base);
  return filed;
}

BaseReach holdMessageBase(const MessageBase& messageBase) {
  if (messageBase.heldBase.isOpen()) return BaseReach::Ready;
  if (messageBase.unavailable) return BaseReach::NotThere;
  switch (openMessageBase(messageBase, &messageBase.heldBase)) {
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

bool lockHeldBase(const MessageBase& messageBase) {
  // The files are held open from one notice to the next: a base that the
  // BBS's tools replaced in between (a pack writes new files and renames them
  // over the old) is opened again, so that no notice goes into a file that
  // has no name any more.
  for (;;) {
    if (!lockBase(messageBase, messageBase.heldBase)) return false;
    if (messageBase.files().stillNamed(messageBase.heldBase.lockedFile())) return true;
    unlockBase(messageBase, messageBase.heldBase);
    releaseMessageBase(messageBase);
    if (holdMessageBase(messageBase) != BaseReach::Ready) return false;
  }
}

void unlockHeldBase(const MessageBase& messageBase) { unlockBase(messageBase, messageBase.heldBase); }

NoticePlan planHeldNotice(const MessageBase& messageBase, const Notice& notice, NoticeWrite* plan) {
  return planNotice(messageBase, messageBase.heldBase, notice, plan);
}

bool writeHeldNotice(const MessageBase& messageBase, const NoticeWrite& plan) {
  messageBase.heldBase.written = true;
  return applyNoticeWrite(messageBase.files(), messageBase.heldBase.open(), plan);
}

NoticeRedo redoHeldNotice(const MessageBase& messageBase, const NoticeWrite& plan) {
  if (plan.fileCount != messageBase.heldBase.count) return NoticeRedo::Conflict;  // another kind of base now
  messageBase.heldBase.written = true;
  return redoNoticeWrite(messageBase.files(), messageBase.heldBase.open(), plan);
}

EarlierUndo undoEarlierNotice(const MessageBase& messageBase, const NoticeWrite& before,
                              const std::array<std::uint64_t, NoticeWrite::kMaxFiles>& sizesAfter) {
  MessageBaseFiles& base = messageBase.heldBase;
  if (before.fileCount != base.count) return EarlierUndo::MovedOn;
  for (std::size_t i = 0; i < base.count; ++i) {
    std::uint64_t size = 0;
    if (!fileSize(messageBase.files(), base.handles[i], &size)) return EarlierUndo::Failed;
    if (size < before.sizesBefore[i] || size > sizesAfter[i]) return EarlierUndo::MovedOn;
  }
  base.written = true;
  return undoNoticeWrite(messageBase.files(), base.open(), before) ? EarlierUndo::PutBack
                                                             : EarlierUndo::Failed;
}

bool flushHeldBase(const MessageBase& messageBase) {
  MessageBaseFiles& base = messageBase.heldBase;
  if (!base.written) return true;
  if (!syncFiles(messageBase.files(), base.open())) return false;
  base.written = false;
  return true;
}

void releaseMessageBase(const MessageBase& messageBase) { closeMessageBase(messageBase.files(), &messageBase.heldBase); }

}  // namespace veskoran
