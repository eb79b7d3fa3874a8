// CountedString: one length byte (0 to 255) and that many bytes, no end mark.
// Settings values, names from a draft, account names and the strings of
// Hudson records are counted strings. Bytes are never converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskoran {

class CountedString {
 public:
  static constexpr std::size_t kMaxLength = 255;

  CountedString() = default;
  // Takes at most `capacity` (and never more than 255) bytes of `bytes`.
  explicit CountedString(std::string_view bytes, std::size_t capacity = kMaxLength)
      : bytes_(bytes.substr(0, capacity < kMaxLength ? capacity : kMaxLength)) {}

  std::uint8_t length() const { return static_cast<std::uint8_t>(bytes_.size()); }
  std::string_view bytes() const { return bytes_; }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(bytes_.data()); }
  bool empty() const { return bytes_.empty(); }

  friend bool operator==(const CountedString&, const CountedString&) = default;

 private:
  std::string bytes_;
};

}  // namespace veskoran
