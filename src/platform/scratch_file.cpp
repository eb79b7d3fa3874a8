#include "platform/scratch_file.h"

#include <cerrno>

namespace veskoran {
namespace {

bool createNew(platform::FileSystem& files, std::string_view path, ScratchName name,
               platform::FileHandle* handle) {
  const platform::OpenStatus status = name == ScratchName::AsWritten ? files.createScratchFile(path, handle)
                                                                      : files.createNewFile(path, handle);
  return status == platform::OpenStatus::Opened;
}

}  // namespace

bool createScratchAnew(platform::FileSystem& files, std::string_view path, ScratchName name,
                       platform::FileHandle* handle, FailedStep* failed) {
  // Nearly always the name is free: one call.
  if (createNew(files, path, name, handle)) return true;
  *failed = FailedStep::Create;
  if (files.lastError() != EEXIST) return false;
  // A name gone meanwhile, or taken only in another case, is for the second
  // create to answer.
  if (!files.deleteScratchFile(path) && files.lastError() != ENOENT) {
    *failed = FailedStep::Delete;
    return false;
  }
  return createNew(files, path, name, handle);
}

}  // namespace veskoran
