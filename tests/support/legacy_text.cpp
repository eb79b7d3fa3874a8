/*
 * Encodes UTF-8 test text into the mixed bytes of two code pages. legacyText cuts the text into
 * characters by their lead bytes, picks the encoding for each one and joins what iconv returns.
 */
#include "support/legacy_text.h"

#include <iconv.h>

#include <stdexcept>

namespace veskoran::testing {
namespace {

std::string convert(const char* encoding, std::string_view utf8) {
  iconv_t converter = ::iconv_open(encoding, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error(std::string("iconv has no ") + encoding);
  }
  std::string in(utf8);
  // Room for twice the input and a little more; the unused rest is cut off below by way of
  // outLeft.
  std::string out(in.size() * 2 + 4, '\0');
  char* inAt = in.data();
  std::size_t inLeft = in.size();
  char* outAt = out.data();
  std::size_t outLeft = out.size();
  std::size_t result = ::iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
  ::iconv_close(converter);
  // Checked after the converter is closed, so that the throwing path releases it too.
  if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
    throw std::runtime_error(std::string("not encodable in ") + encoding + ": " + in);
  }
  out.resize(out.size() - outLeft);
  return out;
}

std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// The second byte alone decides: 0x94 covers U+2500..U+253F and 0x95 covers U+2540..U+257F.
bool isBoxDrawing(std::string_view character) {
  // U+2500..U+257F: E2 94 80 .. E2 95 BF
  return character.size() == 3 && static_cast<unsigned char>(character[0]) == 0xE2 &&
         (static_cast<unsigned char>(character[1]) == 0x94 ||
          static_cast<unsigned char>(character[1]) == 0x95);
}

}  // namespace

std::string legacyText(std::string_view utf8) {
  std::string bytes;
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t length = sequenceLength(static_cast<unsigned char>(utf8[at]));
    std::string_view character = utf8.substr(at, length);
    // GB2312 has two-byte codes of its own for some box drawing characters, so the choice must be
    // made before converting.
    bytes += convert(isBoxDrawing(character) ? "CP437" : "GB2312", character);
    at += length;
  }
  return bytes;
}

}  // namespace veskoran::testing
