// A scratch file: a copy of the program's own, written whole under a name
// of its own and renamed into place once it is on the disk. A run stopped
// between the create and the rename leaves the copy under that name, never
// a finished file; whatever stands there when the next copy is made is such
// a leftover, so it is removed then, and never keeps that copy out.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/failure_note.h"
#include "platform/file_system.h"

namespace veskoran {

// How the scratch file's name is created.
enum class ScratchName : std::uint8_t {
  AsWritten,  // createScratchFile: a name of other case is left where it is
  AnyCase,    // createNewFile: a name of other case counts as taken
};

// Creates `path` new for reading and writing into `*handle`. Only where the
// name is taken (EEXIST) is what stands there removed as a leftover
// (deleteScratchFile: the name as written, a link and not what it names)
// and the create made once more. True once created; false with `*failed`
// the step that failed, Create or Delete (the leftover stays), and
// lastError() its error.
[[nodiscard]] bool createScratchAnew(platform::FileSystem& files, std::string_view path, ScratchName name,
                                     platform::FileHandle* handle, FailedStep* failed);

}  // namespace veskoran
