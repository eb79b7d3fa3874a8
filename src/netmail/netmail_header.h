// NetmailHeader: the 190-byte FTS-0001 header of a stored netmail message.
// Held as the bytes read, so that every field the system does not change is
// written back exactly as it arrived. Numbers are 16-bit little-endian; names
// are NUL-terminated byte strings, and anything after the NUL is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/network.h"

namespace veskoran {

struct NetmailHeader {
  static constexpr std::size_t kSize = 190;
  static constexpr std::size_t kFromName = 0;      // 36 bytes
  static constexpr std::size_t kToName = 36;       // 36 bytes
  static constexpr std::size_t kNameField = 36;
  static constexpr std::size_t kSubject = 72;      // 72 bytes
  static constexpr std::size_t kSubjectField = 72;
  static constexpr std::size_t kDateText = 144;    // 20 bytes
  static constexpr std::size_t kTimesRead = 164;
  static constexpr std::size_t kDestNode = 166;
  static constexpr std::size_t kOrigNode = 168;
  static constexpr std::size_t kCost = 170;
  static constexpr std::size_t kOrigNet = 172;
  static constexpr std::size_t kDestNet = 174;
  static constexpr std::size_t kDateWritten = 176;  // DOS date word, then time word
  static constexpr std::size_t kDateArrived = 180;
  static constexpr std::size_t kReplyTo = 184;
  static constexpr std::size_t kAttribute = 186;
  static constexpr std::size_t kNextReply = 188;

  // FTS-0001 attribute bits.
  static constexpr std::uint16_t kPrivate = 0x0001;
  static constexpr std::uint16_t kFileAttached = 0x0010;
  static constexpr std::uint16_t kKillSent = 0x0080;
  static constexpr std::uint16_t kLocal = 0x0100;
  static constexpr std::uint16_t kRewrittenAttribute = kPrivate | kKillSent | kLocal;  // 0x0181

  std::array<std::uint8_t, kSize> bytes{};

  std::uint16_t word(std::size_t offset) const;
  void setWord(std::size_t offset, std::uint16_t value);

  NodeAddress origin() const { return {word(kOrigNet), word(kOrigNode)}; }
  NodeAddress destination() const { return {word(kDestNet), word(kDestNode)}; }
  void setOrigin(NodeAddress address);
  void setDestination(NodeAddress address);
  std::uint16_t attribute() const { return word(kAttribute); }

  // A name field's text up to its NUL (or the whole field).
  std::string_view fromName() const { return field(kFromName, kNameField); }
  std::string_view toName() const { return field(kToName, kNameField); }
  std::string_view subject() const { return field(kSubject, kSubjectField); }

 private:
  std::string_view field(std::size_t offset, std::size_t width) const;
};

}  // namespace veskoran
