// Reading a JAM message base back for the screen, through the writer's own
// layout (msgbase/jam_writer.h): each index entry's message header with its
// subfields, and one message's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morva/stored_notice.h"
#include "platform/file_system.h"

namespace veskoran::morva {

struct JamEntry {
  StoredNotice notice;
  std::uint32_t txtOffset = 0;
  std::uint32_t txtLen = 0;
};

// The path of one of the three files: the base path and its extension.
std::string jamFilePath(std::string_view basePath, std::size_t file);

// The messages the index names, in index order; entries of deleted messages
// are passed over. An entry that points at no message header is reported in
// `*damaged` and passed over. False with `*problem` set when a file cannot
// be read.
bool readJamHeaders(platform::FileSystem& files, std::string_view basePath, std::vector<JamEntry>* entries,
                    std::vector<std::string>* damaged, std::string* problem);

bool readJamText(platform::FileSystem& files, std::string_view basePath, const JamEntry& entry,
                 std::string* text, std::string* problem);

// "YYYY-MM-DD HH:MM" of a JAM date (local time in seconds since 1970).
std::string jamDateText(std::uint32_t seconds);

}  // namespace veskoran::morva
