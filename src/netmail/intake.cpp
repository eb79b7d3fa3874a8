#include "netmail/intake.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "draft/account.h"
#include "platform/path_mapping.h"
#include "platform/system_error.h"
#include "platform/failure_note.h"
#include "platform/scratch_file.h"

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

enum class Copy : std::uint8_t { Done, SourceFailed, TargetFailed };

// Copies everything from `source` to `target` and flushes it.
Copy copyAll(platform::FileSystem& files, platform::FileHandle source, platform::FileHandle target) {
  std::vector<std::uint8_t> buffer(kTransferBufferSize);
  for (;;) {
    std::size_t got = 0;
    if (!files.readFile(source, buffer.data(), buffer.size(), &got)) return Copy::SourceFailed;
    if (got == 0) break;
    if (!files.writeFile(target, buffer.data(), got)) return Copy::TargetFailed;
  }
  return files.syncFile(target) ? Copy::Done : Copy::TargetFailed;
}

std::string tempPath(const Settings& settings) {
  return std::string(settings.bankpath.bytes()) + kIntakeTempName;
}

// Whether the secfile directory is there. A file missing from a directory
// that is not there is no answer about the file: the setting, or the disk
// it lies on, is at fault. Asked as whether the directory is the file it
// names, which holds for anything that stands there (every file system
// forwards sameFile; one that cannot tell files apart says it is).
bool secfilePresent(platform::FileSystem& files, const Settings& settings) {
  const std::string_view secfile = orCurrentDirectory(settings.secfile.bytes());
  return files.sameFile(secfile, secfile);
}

// The intake could not be carried out for a reason that is not the file's:
// the failed call's file and error go with the outcome, and into the
// history as the run's failure.
struct Left {
  platform::FileSystem& files;
  FailureNotes& failures;
  IntakeFailure* failure;
};
IntakeResult leftFor(Left& left, IntakeResult result, FailedStep step, std::string_view file,
                     int error) {
  left.failure->file = std::string(file);
  left.failure->error = error;
  noteFailure(left.failures, step, file, error);
  return result;
}
IntakeResult leftFor(Left& left, IntakeResult result, FailedStep step, std::string_view file) {
  return leftFor(left, result, step, file, left.files.lastError());
}

}  // namespace

IntakeResult takeInAttachedFile(platform::FileSystem& files, const Settings& settings,
                                const NetmailHeader& header, FailureNotes& failures,
                                IntakeFailure* failure) {
  Left left{files, failures, failure};
  std::string_view subject = header.subject();
  std::string_view name = targetName(subject);
  if (name.empty()) return IntakeResult::NoName;
  if (isBankFile(name)) return IntakeResult::BankFile;
  std::string source = sourcePath(subject, settings);
  if (climbsUp(subject)) return IntakeResult::NoSource;
  const std::string_view secfile = orCurrentDirectory(settings.secfile.bytes());
  if (isFullPath(subject) && !liesInSecfile(files, source, settings)) {
    if (!secfilePresent(files, settings)) {
      return leftFor(left, IntakeResult::SourceUnreadable, FailedStep::Open, secfile);
    }
    return IntakeResult::NoSource;
  }
  std::string bankDirectory(settings.bankpath.bytes());
  std::string target = bankDirectory + std::string(name);

  platform::FileHandle in;
  switch (files.openPlainFile(source, &in)) {
    case platform::OpenStatus::Opened:
      break;
    case platform::OpenStatus::NotFound:
      // Only "no such file" in a secfile that is there lets the message go;
      // a secfile that is a file and no directory is the machine's fault.
      if (files.lastError() == ENOTDIR) {
        return leftFor(left, IntakeResult::SourceUnreadable, FailedStep::Open, secfile, ENOTDIR);
      }
      if (!secfilePresent(files, settings)) {
        return leftFor(left, IntakeResult::SourceUnreadable, FailedStep::Open, secfile);
      }
      return IntakeResult::NoSource;
    case platform::OpenStatus::AccessDenied:
    case platform::OpenStatus::Failed:
      // A link, a FIFO, a device or a directory is refused for good; a disk
      // error or a permission is the machine's, and the message waits.
      if (files.lastError() == platform::kNotRegularFile) return IntakeResult::NoSource;
      return leftFor(left, IntakeResult::SourceUnreadable, FailedStep::Open, source);
  }
  // Copying a file over itself and then deleting the source would lose it.
  if (files.sameFile(source, target)) {
    files.closeFile(in);
    return IntakeResult::TakenIn;
  }

  // A copy a stopped intake left under the temporary name is removed as
  // this one is made.
  std::string temp = tempPath(settings);
  platform::FileHandle out;
  FailedStep failed = FailedStep::Create;
  if (!createScratchAnew(files, temp, ScratchName::AnyCase, &out, &failed)) {
    const IntakeResult result = leftFor(left, IntakeResult::NotCopied, failed, temp);
    files.closeFile(in);
    return result;
  }
  const Copy copied = copyAll(files, in, out);
  const int copyError = files.lastError();
  files.closeFile(out);
  files.closeFile(in);
  if (copied != Copy::Done) {
    files.deleteFile(temp);
    return copied == Copy::SourceFailed
               ? leftFor(left, IntakeResult::SourceUnreadable, FailedStep::Read, source, copyError)
               : leftFor(left, IntakeResult::NotCopied, FailedStep::Write, temp, copyError);
  }
  if (!files.renameFile(temp, target)) {
    const IntakeResult result = leftFor(left, IntakeResult::NotCopied, FailedStep::Rename, target);
    files.deleteFile(temp);
    return result;
  }
  // Until the directory is flushed the rename may not outlast a power cut;
  // the source then stays, and so does the message, so that a later run
  // takes the file in again.
  if (!files.syncDirectory(bankDirectory)) return leftFor(left, IntakeResult::NotCopied, FailedStep::Flush, bankDirectory);
  // The source's deletion lasts only once its directory is flushed; the
  // message must not go before, or a power cut would bring back a second
  // copy that no message names any more.
  const std::string sourceDirectory(orCurrentDirectory(directoryOf(source)));
  if (!files.deleteFile(source)) return leftFor(left, IntakeResult::SourceKept, FailedStep::Delete, source);
  if (!files.syncDirectory(sourceDirectory)) {
    return leftFor(left, IntakeResult::SourceKept, FailedStep::Flush, sourceDirectory);
  }
  return IntakeResult::TakenIn;
}

}  // namespace veskoran
