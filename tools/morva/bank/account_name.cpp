/*
 * Turns a user's UTF-8 name into the GB2312 bytes the files store, and words the reason when that
 * is refused. readUserName runs its checks in a fixed order and returns the first fault it meets,
 * which nameFaultText then puts into words. The output name is written after the last check has
 * passed.
 */
#include "bank/account_name.h"

#include "bank/draft_writer.h"
#include "screen/encoding.h"

namespace veskoran::morva {
namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;

bool holdsControlByte(std::string_view bytes) {
  for (char c : bytes) {
    // Where char is signed, a GB2312 byte such as 0xC0 would compare as negative and pass for a
    // control byte.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte == kDelete) return true;
  }
  return false;
}

}  // namespace

NameFault readUserName(std::string_view utf8, CountedString* name) {
  std::string stored;
  if (!utf8ToGb2312(utf8, &stored)) return NameFault::NotGb2312;
  if (stored.empty() || stored.size() > kLongestDraftName) return NameFault::Length;
  if (holdsControlByte(stored)) return NameFault::ControlByte;
  CountedString candidate(stored);
  // Empty and overlong names have already returned above, so a failure here comes down to spaces.
  if (!readsBackAsDraftName(candidate)) return NameFault::Spacing;
  *name = candidate;
  return NameFault::None;
}

std::string nameFaultText(NameFault fault, std::string_view utf8) {
  switch (fault) {
    case NameFault::None:
      break;
    case NameFault::NotGb2312:
      return "cannot be written in GB2312";
    case NameFault::Length: {
      std::string stored;
      static_cast<void>(utf8ToGb2312(utf8, &stored));
      return "is " + std::to_string(stored.size()) + " bytes in GB2312; 1 to " +
             std::to_string(kLongestDraftName) + " fit";
    }
    case NameFault::Spacing:
      return "would not read back from a draft line (two spaces in a row, or a space at its end)";
    case NameFault::ControlByte:
      return "holds a control character";
  }
  return {};
}

}  // namespace veskoran::morva
