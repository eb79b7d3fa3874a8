/*
 * Makes empty Hudson and JAM message bases without touching one that exists. Each create function
 * first checks that all its names are free, then builds the whole set of paths and contents in
 * memory, and only then writes. writeAllNew removes the files it has made if a later one fails, so
 * a set is not left half made as long as those deletions succeed. Callers can also run the two
 * free checks on their own, before they commit to anything.
 */
#include "message_base/new_base.h"

#include <vector>

#include "io/file_io.h"
#include "message_base/hudson_base.h"
#include "msgbase/hudson_writer.h"
#include "msgbase/jam_writer.h"

namespace veskoran::morva {
namespace {

// ".jlr": the lastread file of a JAM base.
constexpr std::string_view kJamLastReadExtension = ".jlr";

// Changes A to Z only, whatever the locale: 'J' (74) becomes 'j' (106).
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct NewFile {
  std::string path;
  Bytes bytes;
};

// Stops at the first path that is taken, and a directory of that name counts as well as a file.
bool allMissing(platform::FileSystem& files, const std::vector<std::string>& paths, std::string* problem) {
  for (const std::string& path : paths) {
    if (probePath(files, path) != PathKind::Missing) {
      *problem = path + ": already exists";
      return false;
    }
  }
  return true;
}

std::vector<std::string> hudsonPaths(const std::string& directory) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kHudsonFileCount; ++i) paths.push_back(hudsonFilePath(directory, i));
  return paths;
}

// The caller has made sure that none of the files exists. A failure removes
// what this call made.
bool writeAllNew(platform::FileSystem& files, const std::vector<NewFile>& set, std::string* problem) {
  for (std::size_t i = 0; i < set.size(); ++i) {
    std::string why;
    if (!writeNewFile(files, set[i].path, set[i].bytes, &why)) {
      // Runs over the files before i, as the one that failed was not made by a finished call.
      for (std::size_t made = 0; made < i; ++made) files.deleteFile(set[made].path);
      *problem = set[i].path + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace

// Keeps the order of kJamExtensions and puts the lastread file after them, so kJamHeaders and the
// like also index this array.
std::array<std::string, kReaderJamFileCount> readerJamFileNames(std::string_view basePath) {
  std::array<std::string, kReaderJamFileCount> names;
  for (std::size_t i = 0; i < kJamFileCount; ++i) {
    std::string extension(kJamExtensions[i]);
    for (char& c : extension) c = lowerAscii(c);
    names[i] = std::string(basePath) + extension;
  }
  names[kJamFileCount] = std::string(basePath) + std::string(kJamLastReadExtension);
  return names;
}

// Makes one level only; the parent must be there already.
bool ensureDirectory(platform::FileSystem& files, std::string_view directory, std::string* problem) {
  std::string path = withoutTrailingSeparators(directory);
  PathKind kind = probePath(files, path);
  if (kind == PathKind::NotAFile) return true;  // a directory already
  if (kind == PathKind::File) {
    *problem = path + ": is a file, not a directory";
    return false;
  }
  if (!files.createDirectory(path)) {
    *problem = path + ": the directory cannot be made (does its parent exist?)";
    return false;
  }
  return true;
}

bool hudsonBaseIsFree(platform::FileSystem& files, const std::string& directory, std::string* problem) {
  return allMissing(files, hudsonPaths(directory), problem);
}

bool jamBaseIsFree(platform::FileSystem& files, const std::string& basePath, std::string* problem) {
  std::array<std::string, kReaderJamFileCount> names = readerJamFileNames(basePath);
  std::vector<std::string> paths(names.begin(), names.end());
  // The names are tried in the table's own spelling as well as in lower case, since on a file
  // system that tells case apart they are different files and a base under either spelling must
  // block a new one.
  for (std::string_view extension : kJamExtensions) paths.push_back(basePath + std::string(extension));
  return allMissing(files, paths, problem);
}

// The check comes before ensureDirectory, so a refusal makes no directory. If writing fails later,
// a directory made here stays.
bool createHudsonBase(platform::FileSystem& files, const std::string& directory, std::string* problem) {
  if (!hudsonBaseIsFree(files, directory, problem)) return false;
  std::vector<NewFile> set;
  for (const std::string& path : hudsonPaths(directory)) set.push_back({path, {}});
  // The other files start empty; this one gets a full record of zeros.
  set[kMsgInfo].bytes.assign(HudsonInfo::kSize, 0);
  return ensureDirectory(files, directory, problem) && writeAllNew(files, set, problem);
}

// Unlike createHudsonBase, this makes no directory, so the one in basePath must exist.
bool createJamBase(platform::FileSystem& files, platform::Clock& clock, const std::string& basePath,
                   std::string* problem) {
  if (!jamBaseIsFree(files, basePath, problem)) return false;
  std::array<std::string, kReaderJamFileCount> names = readerJamFileNames(basePath);
  std::vector<NewFile> set;
  for (std::size_t i = 0; i < kReaderJamFileCount; ++i) set.push_back({names[i], {}});
  const auto header = freshJamFixedHeader(clock.now().localEpochSeconds);
  // Only the header file has content at first; the rest of the set is written empty.
  set[kJamHeaders].bytes.assign(header.begin(), header.end());
  return writeAllNew(files, set, problem);
}

}  // namespace veskoran::morva
