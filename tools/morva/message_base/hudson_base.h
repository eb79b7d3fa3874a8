// Reading a Hudson message base back for the screen, through the writer's
// own layout (msgbase/hudson_writer.h): the header records of MSGHDR.BBS and
// one message's text blocks in MSGTXT.BBS.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "message_base/stored_notice.h"
#include "platform/file_system.h"

namespace veskoran::morva {

struct HudsonEntry {
  StoredNotice notice;
  std::uint16_t firstBlock = 0;
  std::uint16_t blockCount = 0;
};

// The path of one of the five files in the directory.
std::string hudsonFilePath(std::string_view directory, std::size_t file);

// Hands `visit` every whole header record of MSGHDR.BBS, in file order, as
// the file is read piece by piece; `visit` answers false to stop. False with
// `*problem` set when the file cannot be read.
using HudsonVisitor = std::function<bool(const HudsonEntry&)>;
bool readHudsonHeaders(platform::FileSystem& files, std::string_view directory, const HudsonVisitor& visit,
                       std::string* problem);

// The last whole header record (the newest message), read from the end
// alone; `*found` false when there is none.
bool readNewestHudsonHeader(platform::FileSystem& files, std::string_view directory, HudsonEntry* entry,
                            bool* found, std::string* problem);

// The message's text from its blocks, up to the NUL that closes it.
bool readHudsonText(platform::FileSystem& files, std::string_view directory, const HudsonEntry& entry,
                    std::string* text, std::string* problem);

}  // namespace veskoran::morva
