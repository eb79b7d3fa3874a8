#include "screen/encoding.h"

#include <iconv.h>

#include <cerrno>

namespace veskoran::morva {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// One iconv conversion descriptor, closed when it goes out of scope.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (usable()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `input`. With `lossy`, a byte that does not decode is
  // shown as U+FFFD and the conversion goes on after it; without, the first
  // such byte fails the whole conversion.
  bool convert(std::string_view input, bool lossy, std::string* output) {
    if (!usable()) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
      char* out = buffer;
      std::size_t outLeft = sizeof buffer;
      std::size_t result = iconv(cd_, &in, &inLeft, &out, &outLeft);
      output->append(buffer, static_cast<std::size_t>(out - buffer));
      if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
      if (!lossy) return false;
      output->append(kReplacement);  // EILSEQ, or EINVAL for a cut character
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
  }

 private:
  iconv_t cd_;
};

std::string decodeForScreen(const char* charset, std::string_view bytes) {
  Converter converter("UTF-8", charset);
  std::string text;
  if (!converter.convert(bytes, true, &text)) return std::string(bytes);
  return text;
}

}  // namespace

bool utf8ToGb2312(std::string_view utf8, std::string* gb2312) {
  Converter converter("GB2312", "UTF-8");
  std::string converted;
  if (!converter.convert(utf8, false, &converted)) return false;
  *gb2312 = std::move(converted);
  return true;
}

std::string gb2312ToUtf8(std::string_view bytes) { return decodeForScreen("GB2312", bytes); }

std::string cp437ToUtf8(std::string_view bytes) { return decodeForScreen("CP437", bytes); }

}  // namespace veskoran::morva
