#include "bank/installed_program.h"

#include <algorithm>
#include <cstring>

#include "io/file_io.h"
#include "run/version.h"

namespace veskoran::morva {
namespace {

constexpr std::size_t kLongestVersion = 200;

std::string directoryOf(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

std::string installedProgram(platform::ProgramLookup& lookup) {
  const std::string tool = lookup.runningProgram();
  if (tool.empty()) return std::string();
  const std::string directory = directoryOf(tool);
  for (const std::string& candidate : {directory + "/veskoran", directoryOf(directory) + "/sbin/veskoran"}) {
    if (lookup.isExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

bool programFileVersion(platform::FileSystem& files, const std::string& path, std::string* version,
                        std::string* problem) {
  const std::string_view start(kVersionMarkStart);
  // The program is megabytes: it is read in pieces, each searched together
  // with the tail of the one before, long enough to hold a whole mark.
  const std::size_t keep = start.size() + kLongestVersion + 1;
  Bytes window;
  bool found = false;
  const bool read = readFileInPieces(
      files, path,
      [&](const std::uint8_t* data, std::size_t size, std::uint64_t) {
        window.insert(window.end(), data, data + size);
        auto at = window.begin();
        // The mark's start also stands alone in the file; the version is
        // where printable text and the end mark follow it.
        while ((at = std::search(at, window.end(), start.begin(), start.end())) != window.end()) {
          at += static_cast<std::ptrdiff_t>(start.size());
          auto end = at;
          while (end != window.end() && *end >= 0x20 && *end < 0x7f &&
                 static_cast<std::size_t>(end - at) < kLongestVersion) {
            ++end;
          }
          if (end != at && end != window.end() && *end == static_cast<std::uint8_t>(kVersionMarkEnd)) {
            version->assign(at, end);
            found = true;
            return false;
          }
        }
        if (window.size() > keep) window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(keep));
        return true;
      },
      problem);
  if (found) return true;
  if (!read) return false;
  *problem = "holds no version (built before the version was kept)";
  return false;
}

}  // namespace veskoran::morva
