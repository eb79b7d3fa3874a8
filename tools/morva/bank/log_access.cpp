/*
 * Opens the file for reading and writing, closes it again at once, and turns a refusal into words
 * taken from the system's error number.
 */
#include "bank/log_access.h"

#include <cerrno>

#include "platform/system_error.h"

namespace veskoran::morva {

std::string logRefusal(platform::FileSystem& files, const std::string& path) {
  platform::FileHandle handle = platform::kNoFile;
  switch (files.openFile(path, platform::OpenMode::ReadWrite, &handle)) {
    case platform::OpenStatus::Opened:
      files.closeFile(handle);
      return "";
    case platform::OpenStatus::NotFound:
      return "";  // the run creates it
    case platform::OpenStatus::AccessDenied:
      return "the program may not write it (" + platform::systemErrorText(files.lastError()) + ")";
    case platform::OpenStatus::Failed:
      break;
  }
  const int error = files.lastError();
  // The system's own text for ELOOP speaks of too many levels of links, which would mislead for a
  // single link.
  if (error == ELOOP) return "a symbolic link: the run writes no file through a link";
  return platform::systemErrorText(error);
}

}  // namespace veskoran::morva
