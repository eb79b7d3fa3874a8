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

// The open files of one notice's base: the five Hudson files or the three
// JAM files, indexed as HudsonFile or JamFile.
struct MessageBaseFiles {
  bool hudson = false;
  std::array<FileHandle, kHudsonFileCount> handles{};
  std::size_t count = 0;
  FileHandle lockedFile() const { return hudson ? handles[kMsgHdr] : handles[kJamHeaders]; }
};

void closeOpened(FileSystem& fs, MessageBaseFiles* base) {
  for (std::size_t i = 0; i < base->count; ++i) fs.closeFile(base->handles[i]);
  base->count = 0;
}

// Opens every path in order for reading and writing; never creates one. At
// the first that cannot be opened, those already open are closed again and
// its status is given.
OpenStatus openAll(RunState& state, std::span<const std::string> paths, bool retryAccessDenied,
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
        state.messageBaseUnavailable = true;
      }
      closeOpened(fs, base);
      return status;
    }
    base->handles[base->count++] = handle;
  }
  return OpenStatus::Opened;
}

OpenStatus openMessageBase(RunState& state, MessageBaseFiles* base) {
  base->hudson = state.settings.boardNumber != 0;
  base->count = 0;
  return openAll(state, messageBasePaths(state), base->hudson, base);
}

void closeMessageBase(FileSystem& fs, MessageBaseFiles* base) {
  if (base->hudson) {
    for (HudsonFile file : kHudsonCloseOrder) fs.closeFile(base->handles[file]);
  } else {
    for (std::size_t i = 0; i < kJamFileCount; ++i) fs.closeFile(base->handles[i]);
  }
  base->count = 0;
}

// Byte 0 of MSGHDR.BBS or of the .JHR file. The wait blocks in the kernel; a
// file system without locking counts as granted. False only when the handle
// cannot be locked at all.
bool lockMessageBase(RunState& state, const MessageBaseFiles& base) {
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

void unlockMessageBase(RunState& state, const MessageBaseFiles& base) {
  while (state.files().unlockByte0(base.lockedFile()) == LockStatus::HeldByOther) {
    state.platform.clock.pause(kLockRetryPause);
  }
}

// Puts the base back as the snapshot says, if every file lies between its
// sizes before and after the notice; false leaves it as it is.
bool undoNotice(FileSystem& fs, const MessageBaseFiles& base, const BaseSnapshot& snapshot,
                bool* failed) {
  *failed = false;
  if (snapshot.fileCount != base.count) return false;
  for (std::size_t i = 0; i < base.count; ++i) {
    std::uint64_t size = 0;
    if (!fileSize(fs, base.handles[i], &size)) {
      *failed = true;
      return false;
    }
    if (size < snapshot.sizesBefore[i] || size > snapshot.sizesAfter[i]) return false;
  }
  for (std::size_t i = 0; i < base.count; ++i) {
    std::span<const std::uint8_t> start;
    if (i == snapshot.startFile) start = snapshot.startBytes;
    if (!restoreFile(fs, base.handles[i], start, snapshot.sizesBefore[i])) *failed = true;
  }
  if (!syncFiles(fs, std::span<const FileHandle>(base.handles.data(), base.count))) *failed = true;
  return !*failed;
}

NoticeFiling writeNotice(RunState& state, const MessageBaseFiles& base, const Notice& notice,
                         const BeforeNotice& beforeWrite, const BaseSnapshot* undoFirst) {
  if (!lockMessageBase(state, base)) return NoticeFiling::NotFiled;
  bool began = false;
  const BeforeNotice noteBeginning = [&](const BaseSnapshot& snapshot) {
    began = true;
    return beforeWrite(snapshot);
  };
  WriteOutcome outcome = WriteOutcome::Full;
  bool undoFailed = false;
  if (undoFirst != nullptr && !undoNotice(state.files(), base, *undoFirst, &undoFailed)) {
    outcome = undoFailed ? WriteOutcome::Failed : WriteOutcome::Full;
  } else if (base.hudson) {
    HudsonFiles files;
    std::copy_n(base.handles.begin(), kHudsonFileCount, files.begin());
    outcome = writeHudsonNotice(state, files, notice, noteBeginning);
  } else {
    JamFiles files;
    std::copy_n(base.handles.begin(), kJamFileCount, files.begin());
    outcome = writeJamNotice(state, files, notice, noteBeginning);
  }
  unlockMessageBase(state, base);
  if (outcome == WriteOutcome::Written) return NoticeFiling::Filed;
  return began || undoFailed ? NoticeFiling::Failed : NoticeFiling::NotFiled;
}

}  // namespace

std::vector<std::string> messageBasePaths(const RunState& state) {
  std::vector<std::string> paths;
  if (state.settings.boardNumber != 0) {
    const std::string directory(state.messageBase.path.bytes());
    for (std::string_view name : kHudsonFileNames) paths.push_back(directory + std::string(name));
  } else {
    const std::string jamPath(state.settings.jampath.bytes());
    for (std::string_view extension : kJamExtensions) {
      paths.push_back(jamPath + std::string(extension));
    }
  }
  return paths;
}

NoticeFiling fileNotice(RunState& state, const Notice& notice, const BeforeNotice& beforeWrite,
                        const BaseSnapshot* undoFirst) {
  if (state.messageBaseUnavailable) return NoticeFiling::NotFiled;
  MessageBaseFiles base;
  switch (openMessageBase(state, &base)) {
    case OpenStatus::Opened:
      break;
    case OpenStatus::NotFound:
    case OpenStatus::AccessDenied:
      return NoticeFiling::NotFiled;  // no base here, or one kept from us
    case OpenStatus::Failed:
      return NoticeFiling::Unreachable;
  }
  const NoticeFiling filing = writeNotice(state, base, notice, beforeWrite, undoFirst);
  closeMessageBase(state.files(), &base);
  return filing;
}

bool fileNotice(RunState& state, const Notice& notice) {
  return fileNotice(state, notice, [](const BaseSnapshot&) { return true; }) == NoticeFiling::Filed;
}

}  // namespace veskoran
