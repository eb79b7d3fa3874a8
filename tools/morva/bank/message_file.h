// New stored netmail messages, as the bank's user-side software and a mailer
// write them: where the file goes and what its header holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/network.h"
#include "io/file_io.h"
#include "netmail/netmail_header.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace veskoran::morva {

// The next free message name of a netmail directory, "N.msg" in lower case
// as tossers name them: one more than the highest N of the N.msg files
// already there (in any case), and 2 at the least.
std::string nextMessageName(platform::FileSystem& files, std::string_view directory);

// Where a new message goes. A TARGET ending in ".msg" (any case) is the file
// itself, which must not exist yet; any other TARGET is a directory, and the
// message gets its next free name. False with `*problem` set otherwise.
bool chooseMessagePath(platform::FileSystem& files, std::string_view target, std::string* path,
                       std::string* problem);

struct MessageAddressing {
  std::string_view fromName;  // stored bytes, at most 35
  std::string_view toName;    // stored bytes, at most 35
  std::string_view subject;   // stored bytes, at most 71
  NodeAddress origin;
  NodeAddress destination;
  std::uint16_t attribute = 0;
};

// A header written at `now`: date text and date written of that moment,
// every other field 0.
NetmailHeader newMessageHeader(const MessageAddressing& addressing, const platform::Moment& now);

// The message file: the header, then the text as given.
Bytes messageBytes(const NetmailHeader& header, std::string_view text);

}  // namespace veskoran::morva
