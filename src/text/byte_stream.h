// Records built field by field into a growing buffer, and read back field by
// field, little-endian, through the helpers of bytes.h: the journal's frames
// and the run history's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace veskoran {

class ByteAppender {
 public:
  // Room reserved up front. GCC 12 at -O3 takes the appends to a vector that
  // starts with a few bytes for writes past its end (-Wstringop-overflow); a
  // longer record still grows as needed.
  explicit ByteAppender(std::size_t reserve = 64) { bytes_.reserve(reserve); }

  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value));
    u8(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
  }
  void raw(const void* data, std::size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  void raw(std::string_view text) { raw(text.data(), text.size()); }

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads fields in order. A field that runs past the end reads as zeros (a
// text as the bytes that are there), and the cursor is no longer whole.
class ByteCursor {
 public:
  ByteCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool whole() const { return whole_; }
  std::size_t left() const { return size_ - at_; }

  std::uint8_t u8() {
    std::uint8_t value = 0;
    raw(&value, 1);
    return value;
  }
  std::uint16_t u16() {
    std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  std::uint32_t u32() {
    std::uint32_t low = u16();
    return low | (std::uint32_t{u16()} << 16);
  }
  std::uint64_t u64() {
    std::uint64_t low = u32();
    return low | (std::uint64_t{u32()} << 32);
  }
  void raw(void* out, std::size_t size) {
    if (size > left()) {
      whole_ = false;
      std::memset(out, 0, size);
      at_ = size_;
      return;
    }
    std::memcpy(out, data_ + at_, size);
    at_ += size;
  }
  std::string text(std::size_t size) {
    if (size > left()) {
      whole_ = false;
      size = left();
    }
    std::string value(reinterpret_cast<const char*>(data_ + at_), size);
    at_ += size;
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool whole_ = true;
};

}  // namespace veskoran
