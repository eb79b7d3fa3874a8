#include "netmail/intake.h"

#include <string>
#include <string_view>
#include <vector>

namespace veskoran {
namespace {

// File names are DOS 8.3 names: at most this much of a bare subject, and of
// the target name, is used.
constexpr std::size_t kNameInUse = 13;
// The file is copied through a buffer of this size; a larger file is copied
// whole in several rounds, since a cut file would be of no use.
constexpr std::size_t kTransferBufferSize = 61440;
// The copy is made here, in the bank directory, and renamed over the target
// once it is on the disk, so that a failure leaves neither a half-written
// target nor a lost source.
constexpr char kIntakeTempName[] = "VESKORAN.TMP";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// "X:\..." or "/...": a path of its own, not a name under secfile.
bool isFullPath(std::string_view subject) {
  return (subject.size() >= 3 && subject[1] == ':' && subject[2] == '\\') ||
         (!subject.empty() && subject[0] == '/');
}

std::string sourcePath(std::string_view subject, const Settings& settings) {
  if (isFullPath(subject)) return std::string(subject);
  return std::string(settings.secfile.bytes()) + std::string(subject.substr(0, kNameInUse));
}

// The subject's last path component, so that no directory part of it ever
// leads outside the bank directory. Empty when there is no usable name.
std::string_view targetName(std::string_view subject) {
  std::size_t start = subject.size();
  while (start > 0 && !isSeparator(subject[start - 1])) --start;
  std::string_view name = subject.substr(start, kNameInUse);
  if (name == "." || name == "..") return {};
  return name;
}

// Copies everything from `source` to `target` and flushes it.
bool copyAll(platform::FileSystem& files, platform::FileHandle source, platform::FileHandle target) {
  std::vector<std::uint8_t> buffer(kTransferBufferSize);
  for (;;) {
    std::size_t got = 0;
    if (!files.readFile(source, buffer.data(), buffer.size(), &got)) return false;
    if (got == 0) break;
    if (!files.writeFile(target, buffer.data(), got)) return false;
  }
  return files.syncFile(target);
}

}  // namespace

bool takeInAttachedFile(RunState& state) {
  platform::FileSystem& files = state.files();
  std::string_view subject = state.header.subject();
  std::string_view name = targetName(subject);
  if (name.empty()) return false;
  std::string bankDirectory(state.settings.bankpath.bytes());
  std::string target = bankDirectory + std::string(name);
  std::string source = sourcePath(subject, state.settings);

  platform::FileHandle in;
  if (files.openFile(source, platform::OpenMode::Read, &in) != platform::OpenStatus::Opened) {
    return false;  // missing, or not a regular file
  }
  // Copying a file over itself and then deleting the source would lose it.
  if (files.sameFile(source, target)) {
    files.closeFile(in);
    return true;
  }

  std::string temp = bankDirectory + kIntakeTempName;
  platform::FileHandle out;
  if (files.createFile(temp, &out) != platform::OpenStatus::Opened) {
    files.closeFile(in);
    return false;
  }
  bool copied = copyAll(files, in, out);
  files.closeFile(out);
  files.closeFile(in);
  if (!copied || !files.renameFile(temp, target)) {
    files.deleteFile(temp);
    return false;
  }
  // The file is in the bank directory now; a source that cannot be deleted
  // is only a copy left behind.
  files.deleteFile(source);
  return true;
}

}  // namespace veskoran
