/*
 * Chooses the path of a new netmail message and builds its bytes, but does not write them.
 * chooseMessagePath settles the path, asking nextMessageName when the target is a directory.
 * newMessageHeader fills the header and messageBytes joins it to the text; creating the file is
 * left to the caller.
 */
#include "bank/message_file.h"

#include <cstring>

#include "commands/command_line.h"
#include "text/forms.h"

namespace veskoran::morva {
namespace {

constexpr char kMessageExtension[] = ".msg";
constexpr std::size_t kMessageExtensionLength = 4;
constexpr std::uint64_t kFirstMessageNumber = 2;

bool endsWithMessageExtension(std::string_view name) {
  if (name.size() < kMessageExtensionLength) return false;
  std::string_view tail = name.substr(name.size() - kMessageExtensionLength);
  for (std::size_t i = 0; i < kMessageExtensionLength; ++i) {
    char c = tail[i];
    // Folds ASCII letters only, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kMessageExtension[i]) return false;
  }
  return true;
}

// A name field keeps at least one NUL after its text.
void putField(NetmailHeader* header, std::size_t offset, std::size_t width, std::string_view text) {
  // A text of exactly `width` bytes loses its last one. The bytes after the text are not touched,
  // so the field must be zero beforehand, as it is in a fresh header.
  text = text.substr(0, width - 1);
  if (!text.empty()) std::memcpy(&header->bytes[offset], text.data(), text.size());
}

}  // namespace

std::string nextMessageName(platform::FileSystem& files, std::string_view directory) {
  std::uint64_t highest = 0;
  for (const std::string& name : files.findFiles(joinPath(directory, "*.msg"))) {
    std::uint64_t number = 0;
    // Names whose stem is not a number are passed over. The stem is what remains without the last
    // four characters, which the search pattern guarantees are there.
    if (parseUnsigned(std::string_view(name).substr(0, name.size() - kMessageExtensionLength), 0xFFFFFFFFu,
                      &number) &&
        number > highest) {
      highest = number;
    }
  }
  // An empty directory gives 2, as 0 + 1 is below the minimum; 2.msg and 7.msg give 8, since gaps
  // are not filled. In 64 bits the highest number accepted, 4294967295, can still be raised by
  // one.
  std::uint64_t next = highest + 1 < kFirstMessageNumber ? kFirstMessageNumber : highest + 1;
  return std::to_string(next) + kMessageExtension;
}

bool chooseMessagePath(platform::FileSystem& files, std::string_view target, std::string* path,
                       std::string* problem) {
  PathKind kind = probePath(files, target);
  // The ending is tested before the kind of path, so an existing directory whose name ends in .msg
  // is refused and not written into.
  if (endsWithMessageExtension(target)) {
    if (kind != PathKind::Missing) {
      *problem = "already exists; a message is never written over another";
      return false;
    }
    *path = std::string(target);
    return true;
  }
  if (kind == PathKind::Missing) {
    *problem = "no such directory (a message file must end in .msg)";
    return false;
  }
  if (kind == PathKind::File) {
    *problem = "is neither a directory nor a .msg file";
    return false;
  }
  *path = joinPath(target, nextMessageName(files, target));
  return true;
}

NetmailHeader newMessageHeader(const MessageAddressing& addressing, const platform::Moment& now) {
  NetmailHeader header;
  putField(&header, NetmailHeader::kFromName, NetmailHeader::kNameField, addressing.fromName);
  putField(&header, NetmailHeader::kToName, NetmailHeader::kNameField, addressing.toName);
  putField(&header, NetmailHeader::kSubject, NetmailHeader::kSubjectField, addressing.subject);
  putFtsDate(&header.bytes[NetmailHeader::kDateText], now);
  header.setDestination(addressing.destination);
  header.setOrigin(addressing.origin);
  // The packed date comes first and the packed time two bytes after it. Both come from the same
  // `now` as the date text, so the two forms name one moment.
  header.setWord(NetmailHeader::kDateWritten, packDosDate(now));
  header.setWord(NetmailHeader::kDateWritten + 2, packDosTime(now));
  header.setWord(NetmailHeader::kAttribute, addressing.attribute);
  return header;
}

// No NUL is added after the text; if the reader of the message expects one, `text` must contain
// it.
Bytes messageBytes(const NetmailHeader& header, std::string_view text) {
  Bytes bytes(header.bytes.begin(), header.bytes.end());
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

}  // namespace veskoran::morva
