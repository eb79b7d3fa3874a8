// Reading a JAM message base back for the screen, through the writer's own
// layout (msgbase/jam_writer.h): each index entry's message header with its
// subfields, and one message's text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "message_base/stored_notice.h"
#include "platform/file_system.h"

namespace veskoran::morva {

struct JamEntry {
  StoredNotice notice;
  std::uint32_t txtOffset = 0;
  std::uint32_t txtLen = 0;
};

// The path of one of the three files: the base path and its extension.
std::string jamFilePath(std::string_view basePath, std::size_t file);

// Hands `visit` the messages the index names, in index order, as the index
// is read piece by piece (each message header is read on its own); `visit`
// answers false to stop. Entries of deleted messages are passed over. An
// entry that points at no message header is handed to `damaged` and passed
// over. False with `*problem` set when a file cannot be read.
using JamVisitor = std::function<bool(const JamEntry&)>;
using JamDamage = std::function<void(const std::string&)>;
bool readJamHeaders(platform::FileSystem& files, std::string_view basePath, const JamVisitor& visit,
                    const JamDamage& damaged, std::string* problem);

// The message of the last index entry that names one (the newest), read
// from the index's end; `*found` false when there is none.
bool readNewestJamHeader(platform::FileSystem& files, std::string_view basePath, JamEntry* entry,
                         bool* found, std::string* problem);

bool readJamText(platform::FileSystem& files, std::string_view basePath, const JamEntry& entry,
                 std::string* text, std::string* problem);

// "YYYY-MM-DD HH:MM" of a JAM date (local time in seconds since 1970).
std::string jamDateText(std::uint32_t seconds);

}  // namespace veskoran::morva
