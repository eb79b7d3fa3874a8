/*
 * Finds the installed program that goes with the running tool, and reads a version out of a
 * program file's bytes. The lookup tries two places relative to the tool's own path and answers an
 * empty string when neither holds an executable file. The version scan works on the file held in
 * memory, so readWholeFile's size limit applies to it.
 */
#include "morva/installed_program.h"

#include <algorithm>
#include <cstring>

#include "morva/file_io.h"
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
  // The order decides when both exist: a tool at /opt/v/bin/morva gives /opt/v/bin/veskoran first,
  // then /opt/v/sbin/veskoran.
  for (const std::string& candidate : {directory + "/veskoran", directoryOf(directory) + "/sbin/veskoran"}) {
    if (lookup.isExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

bool programFileVersion(platform::FileSystem& files, const std::string& path, std::string* version,
                        std::string* problem) {
  Bytes bytes;
  if (!readWholeFile(files, path, &bytes, problem)) return false;
  const std::string_view start(kVersionMarkStart);
  auto at = bytes.begin();
  // The mark's start also stands alone in the file; the version is where
  // printable text and the end mark follow it.
  while ((at = std::search(at, bytes.end(), start.begin(), start.end())) != bytes.end()) {
    // Stepping past the start here lets a rejected hit move the search on instead of finding the
    // same one again.
    at += static_cast<std::ptrdiff_t>(start.size());
    auto end = at;
    while (end != bytes.end() && *end >= 0x20 && *end < 0x7f &&
           static_cast<std::size_t>(end - at) < kLongestVersion) {
      ++end;
    }
    if (end != at && end != bytes.end() && *end == static_cast<std::uint8_t>(kVersionMarkEnd)) {
      version->assign(at, end);
      return true;
    }
  }
  *problem = "holds no version (built before the version was kept)";
  return false;
}

}  // namespace veskoran::morva
