// Empty message bases as the BBS and the Linux tools accept them, for a bank
// set up without the BBS: the five Hudson files, or a JAM base under the
// lower-case names the Linux readers and tossers open (the clearing program
// finds them whatever their case).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace veskoran::morva {

// The four files of a JAM base as the readers name them: ".jdx", ".jhr" and
// ".jdt" (the names the program files notices under, in lower case) and the
// lastread file ".jlr", which the program never touches but a reader will
// not open a base without.
constexpr std::size_t kReaderJamFileCount = 4;
std::array<std::string, kReaderJamFileCount> readerJamFileNames(std::string_view basePath);

// Whether no file of the base stands where it would be made; false, with
// `*problem` naming the first, when one does. A JAM base is looked for under
// the names the run opens and the readers' lower-case names.
[[nodiscard]] bool hudsonBaseIsFree(platform::FileSystem& files, const std::string& directory,
                                    std::string* problem);
[[nodiscard]] bool jamBaseIsFree(platform::FileSystem& files, const std::string& basePath,
                                 std::string* problem);

// Creates the directory when it is not there yet, then MSGINFO.BBS (406 zero
// bytes) and the four other files empty. Refuses, writing nothing, when any
// of the five exists.
[[nodiscard]] bool createHudsonBase(platform::FileSystem& files, const std::string& directory,
                                    std::string* problem);

// Creates the four files of `basePath` (no extension): the header file with a
// fresh fixed header dated now, the others empty. Refuses, writing nothing,
// when any of them exists in any case of its name.
[[nodiscard]] bool createJamBase(platform::FileSystem& files, platform::Clock& clock,
                                 const std::string& basePath, std::string* problem);

// Makes `directory` unless something stands there already. False, with
// `*problem` set, when a file stands there or it cannot be made.
[[nodiscard]] bool ensureDirectory(platform::FileSystem& files, std::string_view directory,
                                   std::string* problem);

}  // namespace veskoran::morva
