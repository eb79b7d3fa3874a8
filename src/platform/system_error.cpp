#include "platform/system_error.h"

#include <cstring>

namespace veskoran::platform {
namespace {

// strerror_r has two forms; each overload takes the one the C library gives.
[[maybe_unused]] const char* pickText(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* pickText(const char* text, const char*) { return text; }

}  // namespace

std::string systemErrorText(int error) {
  if (error == 0) return "no error recorded";
  if (error == kNotRegularFile) return "not a regular file";
  char buffer[256] = {};
  const char* text = pickText(::strerror_r(error, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "error " + std::to_string(error);
  return text;
}

}  // namespace veskoran::platform
