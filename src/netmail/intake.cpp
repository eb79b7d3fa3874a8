#include "netmail/intake.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "draft/ledger.h"
#include "platform/path_mapping.h"
#include "run/failure_note.h"

namespace veskoran {
namespace {

// File names are DOS 8.3 names: at most this much of a bare subject, and of
// the target name, is used.
constexpr std::size_t kNameInUse = 13;
// The file is copied through a buffer of this size; a larger file is copied
// whole in several rounds, since a cut file would be of no use.
constexpr std::size_t kTransferBufferSize = 61440;
// Every file the system keeps is named so (the registers, the log, the
// journal, the temporary file below); with the account file, these are the
// names no attach may take, whatever their case.
constexpr char kOwnFilePattern[] = "VESKORAN.*";
// The copy is made here, in the bank directory, and renamed over the target
// once it is on the disk, so that a failure leaves neither a half-written
// target nor a lost source. Its name is one of the system's own, so no
// attach can be renamed onto it.
constexpr char kIntakeTempName[] = "VESKORAN.TMP";
constexpr char kCurrentDirectory[] = ".";

// "X:\..." or "/...": a path of its own, not a name under secfile.
bool isFullPath(std::string_view subject) {
  return (subject.size() >= 3 && subject[1] == ':' && subject[2] == '\\') ||
         (!subject.empty() && subject[0] == '/');
}

// Whether a component of the path is "..", in either separator.
bool climbsUp(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !platform::isPathSeparator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The path up to and including its last separator; empty when it has none.
std::string_view directoryOf(std::string_view path) {
  std::size_t cut = path.size();
  while (cut > 0 && !platform::isPathSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

std::string_view orCurrentDirectory(std::string_view directory) {
  return directory.empty() ? std::string_view(kCurrentDirectory) : directory;
}

// A full path is taken only from the directory a bare name would be looked
// up in, compared as files, so that no spelling of it reaches elsewhere.
bool liesInSecfile(platform::FileSystem& files, std::string_view source,
                   const Settings& settings) {
  return files.sameFile(orCurrentDirectory(directoryOf(source)),
                        orCurrentDirectory(settings.secfile.bytes()));
}

std::string sourcePath(std::string_view subject, const Settings& settings) {
  if (isFullPath(subject)) return std::string(subject);
  return std::string(settings.secfile.bytes()) + std::string(subject.substr(0, kNameInUse));
}

// The subject's last path component, so that no directory part of it ever
// leads outside the bank directory. Empty when there is no usable name.
std::string_view targetName(std::string_view subject) {
  std::string_view name = subject.substr(directoryOf(subject).size(), kNameInUse);
  if (name == "." || name == "..") return {};
  return name;
}

bool isBankFile(std::string_view name) {
  return platform::matchesWildcard(kLedgerFileName, name) ||
         platform::matchesWildcard(kOwnFilePattern, name);
}

// Copies everything from `source` to `target` and flushes it; `*failed`
// says which step did not.
bool copyAll(platform::FileSystem& files, platform::FileHandle source, platform::FileHandle target,
             FailedStep* failed) {
  std::vector<std::uint8_t> buffer(kTransferBufferSize);
  for (;;) {
    std::size_t got = 0;
    *failed = FailedStep::Read;
    if (!files.readFile(source, buffer.data(), buffer.size(), &got)) return false;
    if (got == 0) break;
    *failed = FailedStep::Write;
    if (!files.writeFile(target, buffer.data(), got)) return false;
  }
  *failed = FailedStep::Flush;
  return files.syncFile(target);
}

std::string tempPath(const RunState& state) {
  return std::string(state.settings.bankpath.bytes()) + kIntakeTempName;
}

}  // namespace

IntakeResult takeInAttachedFile(RunState& state) {
  platform::FileSystem& files = state.files();
  std::string_view subject = state.header.subject();
  std::string_view name = targetName(subject);
  if (name.empty()) return IntakeResult::NoName;
  if (isBankFile(name)) return IntakeResult::BankFile;
  std::string source = sourcePath(subject, state.settings);
  if (climbsUp(subject) || (isFullPath(subject) && !liesInSecfile(files, source, state.settings))) {
    return IntakeResult::NoSource;
  }
  std::string bankDirectory(state.settings.bankpath.bytes());
  std::string target = bankDirectory + std::string(name);

  platform::FileHandle in;
  if (files.openPlainFile(source, &in) != platform::OpenStatus::Opened) {
    return IntakeResult::NoSource;  // missing, or not a regular file
  }
  // Copying a file over itself and then deleting the source would lose it.
  if (files.sameFile(source, target)) {
    files.closeFile(in);
    return IntakeResult::TakenIn;
  }

  std::string temp = tempPath(state);
  platform::FileHandle out;
  if (files.createNewFile(temp, &out) != platform::OpenStatus::Opened) {
    noteFailure(state, FailedStep::Create, temp);
    files.closeFile(in);
    return IntakeResult::NotCopied;
  }
  FailedStep failed = FailedStep::Write;
  bool copied = copyAll(files, in, out, &failed);
  if (!copied) noteFailure(state, failed, failed == FailedStep::Read ? source : temp);
  files.closeFile(out);
  files.closeFile(in);
  if (copied && !files.renameFile(temp, target)) {
    noteFailure(state, FailedStep::Rename, target);
    copied = false;
  }
  if (!copied) {
    files.deleteFile(temp);
    return IntakeResult::NotCopied;
  }
  // Until the directory is flushed the rename may not outlast a power cut;
  // the source then stays as a copy left behind rather than be lost.
  if (!files.syncDirectory(bankDirectory)) {
    noteFailure(state, FailedStep::Flush, bankDirectory);
    return IntakeResult::TakenIn;
  }
  if (!files.deleteFile(source)) noteFailure(state, FailedStep::Delete, source);
  return IntakeResult::TakenIn;
}

void removeIntakeLeftover(RunState& state) {
  const std::string temp = tempPath(state);
  // Usually there is none; one that stays would keep the next copy out.
  if (!state.files().deleteScratchFile(temp) && state.files().lastError() != ENOENT) {
    noteFailure(state, FailedStep::Delete, temp);
  }
}

}  // namespace veskoran
