#include "config/message_base_location.h"

#include <cstring>
#include <string>

namespace veskoran {
namespace {

constexpr std::size_t kLongestRaValue = 244;

// The value of the first entry that begins with "RA=" exactly.
bool findRaDirectory(const std::vector<std::string>& environment, std::string* directory) {
  for (const std::string& entry : environment) {
    if (entry.compare(0, 3, "RA=") == 0) {
      *directory = entry.substr(3);
      return true;
    }
  }
  return false;
}

}  // namespace

const char kConfigRaName[] = "CONFIG.RA";

bool configRaPath(const std::vector<std::string>& environment, std::string* path) {
  path->clear();
  std::string directory;
  if (findRaDirectory(environment, &directory)) {
    if (directory.size() > kLongestRaValue) return false;
    *path = directory + "\\";  // appended even after a trailing backslash
  }
  *path += kConfigRaName;
  return true;
}

bool locateMessageBase(platform::Platform& platform, MessageBasePath* base) {
  std::string path;
  if (!configRaPath(platform.environment, &path)) return false;

  platform::FileHandle file;
  if (platform.files.openFile(path, platform::OpenMode::Read, &file) != platform::OpenStatus::Opened) {
    return false;
  }
  std::uint8_t field[kConfigRaPathField];
  std::size_t got = 0;
  bool read = platform.files.readAt(file, kConfigRaPathOffset, field, sizeof field, &got);
  platform.files.closeFile(file);
  // The field must be wholly in the file: no other bytes may stand in for it.
  if (!read || got < kConfigRaPathField || field[0] > kMessageBasePathCapacity) return false;
  base->path = CountedString(std::string_view(reinterpret_cast<const char*>(field + 1), field[0]));
  return true;
}

}  // namespace veskoran
