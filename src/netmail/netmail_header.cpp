/*
 * Works directly on the stored bytes; names come back as views into them, valid only while the
 * header lives and is unchanged.
 */
#include "netmail/netmail_header.h"

#include "text/bytes.h"

namespace veskoran {

std::uint16_t NetmailHeader::word(std::size_t offset) const { return getU16(&bytes[offset]); }

void NetmailHeader::setWord(std::size_t offset, std::uint16_t value) {
  putU16(&bytes[offset], value);
}

void NetmailHeader::setOrigin(NodeAddress address) {
  setWord(kOrigNet, address.net);
  setWord(kOrigNode, address.node);
}

// Overwrites what destination() reads; returnToSender copies the origin here before setOrigin
// replaces it.
void NetmailHeader::setDestination(NodeAddress address) {
  setWord(kDestNet, address.net);
  setWord(kDestNode, address.node);
}

std::string_view NetmailHeader::field(std::size_t offset, std::size_t width) const {
  const char* start = reinterpret_cast<const char*>(&bytes[offset]);
  std::size_t length = 0;
  while (length < width && start[length] != '\0') ++length;
  return {start, length};
}

}  // namespace veskoran
