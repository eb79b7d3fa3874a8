#include "netmail/rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "netmail/central_log.h"
#include "platform/failure_note.h"
#include "text/forms.h"

namespace veskoran {

const char kRewriteTempName[] = "VESKORAN.RWT";

namespace {

constexpr std::uint8_t kKludgeMark = 0x01;
constexpr char kIntlStart[] = "INTL 6:";
constexpr char kZonePrefix[] = "6:";
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kSpace = 0x20;

constexpr std::uint8_t kBankDraftWords[] = {0xD2, 0xF8, 0xD0, 0xD0,
                                            0xBB, 0xE3, 0xC6, 0xB1};      // "银行汇票"
constexpr std::uint8_t kReturnedWord[] = {0xCD, 0xCB, 0xBB, 0xD8};        // "退回"
constexpr std::uint8_t kForwardFill[] = {kSpace, kSpace, kSpace, kSpace};  // four spaces
constexpr std::uint8_t kCentralBankName[] = {0xD6, 0xD0, 0xD1, 0xEB,
                                             0xD2, 0xF8, 0xD0, 0xD0};     // "中央银行"

static_assert(sizeof kReturnedWord == sizeof kForwardFill);
static_assert(RewriteBody::kClosingWords + sizeof kBankDraftWords + sizeof kReturnedWord + 1 ==
              RewriteBody::kSize);

std::uint8_t* putText(std::uint8_t* out, const char* text) {
  std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

// "net/node"
std::uint8_t* putAddress(std::uint8_t* out, NodeAddress address) {
  out = putDecimal16(out, address.net);
  *out++ = '/';
  return putDecimal16(out, address.node);
}

// Destination, a space, "6:" and the origin, a space; the rest of the 26
// bytes stay spaces. Four five-digit numbers fill the field exactly.
void putAddressField(std::uint8_t* field, NodeAddress destination, NodeAddress origin) {
  std::memset(field, kSpace, RewriteBody::kAddressFieldWidth);
  std::uint8_t* out = putAddress(field, destination);
  *out++ = kSpace;
  out = putText(out, kZonePrefix);
  out = putAddress(out, origin);
  *out = kSpace;
}

void setFromName(NetmailHeader& header, std::string_view name) {
  std::uint8_t* field = &header.bytes[NetmailHeader::kFromName];
  std::memset(field, 0, NetmailHeader::kNameField);
  // The name always keeps a NUL after it.
  std::size_t length = std::min(name.size(), NetmailHeader::kNameField - 1);
  std::memcpy(field, name.data(), length);
}

void exchangeBankGroups(DraftLine& line) {
  std::swap_ranges(&line.bytes[DraftLine::kPayeeBank],
                   &line.bytes[DraftLine::kPayeeBank + DraftLine::kBankGroup],
                   &line.bytes[DraftLine::kRemitterBank]);
}

// The date text (its NUL at 163 stays as it was) and the date written, from
// one reading of the clock.
void stampDate(NetmailHeader& header, const platform::Moment& moment) {
  putFtsDate(&header.bytes[NetmailHeader::kDateText], moment);
  header.setWord(NetmailHeader::kDateWritten, packDosDate(moment));
  header.setWord(NetmailHeader::kDateWritten + 2, packDosTime(moment));
}

// The directory part of a path, with its separator.
std::string directoryOf(std::string_view path) {
  std::size_t cut = path.size();
  while (cut > 0 && path[cut - 1] != '/' && path[cut - 1] != '\\') --cut;
  return std::string(path.substr(0, cut));
}

}  // namespace

void removeRewriteLeftover(platform::FileSystem& files, const Settings& settings, FailureNotes& failures) {
  const std::string leftover = std::string(settings.netmail.bytes()) + kRewriteTempName;
  // Usually there is none; one that stays would keep the next rewrite out.
  if (!files.deleteScratchFile(leftover) && files.lastError() != ENOENT) {
    noteFailure(failures, files, FailedStep::Delete, leftover);
  }
}

RewriteBody buildRewriteBody(const NetmailHeader& header, const DraftLine& line, Closing closing) {
  RewriteBody body;
  std::uint8_t* out = body.bytes.data();
  *out++ = kKludgeMark;
  putText(out, kIntlStart);
  putAddressField(&body.bytes[RewriteBody::kAddressField], header.destination(), header.origin());
  body.bytes[RewriteBody::kDraftLine - 1] = kCarriageReturn;
  std::memcpy(&body.bytes[RewriteBody::kDraftLine], line.bytes.data(), DraftLine::kLength);
  body.bytes[RewriteBody::kClosingWords - 1] = kCarriageReturn;
  out = &body.bytes[RewriteBody::kClosingWords];
  std::memcpy(out, kBankDraftWords, sizeof kBankDraftWords);
  out += sizeof kBankDraftWords;
  const std::uint8_t* last = closing == Closing::Return ? kReturnedWord : kForwardFill;
  std::memcpy(out, last, sizeof kReturnedWord);
  body.bytes[RewriteBody::kSize - 1] = 0;
  return body;
}

bool writeBack(platform::FileSystem& files, Message& message, const RewriteBody& body,
               FailureNotes& failures, std::string* renamedIn) {
  message.header.setWord(NetmailHeader::kAttribute, NetmailHeader::kRewrittenAttribute);
  std::array<std::uint8_t, kRewrittenMessageSize> rewritten{};
  std::memcpy(rewritten.data(), message.header.bytes.data(), NetmailHeader::kSize);
  std::memcpy(&rewritten[NetmailHeader::kSize], body.bytes.data(), RewriteBody::kSize);

  // The file is the mailer's: one that has gone since the scan must not come
  // back, and one that may not be written is left as it is.
  if (!files.mayWriteListed(message.path)) {
    noteFailure(failures, files, FailedStep::Open, message.path);
    return false;
  }
  platform::FileHandle file;
  // The new message is written whole beside the old one and renamed over it,
  // so that whatever stops the run, the message is either as it arrived or
  // rewritten, never a mixture. A copy that stands under the temporary name
  // is never removed here: the netmail directory may be another bank's too,
  // and that copy one its run is writing.
  const std::string directory = directoryOf(message.path);
  const std::string temp = directory + kRewriteTempName;
  if (files.createScratchFile(temp, &file) != platform::OpenStatus::Opened) {
    noteFailure(failures, files, FailedStep::Create, temp);
    return false;
  }
  bool written = files.writeFile(file, rewritten.data(), rewritten.size());
  if (!written) noteFailure(failures, files, FailedStep::Write, temp);
  if (written && !files.syncFile(file)) {
    noteFailure(failures, files, FailedStep::Flush, temp);
    written = false;
  }
  files.closeFile(file);
  if (written && !files.renameOverListed(temp, message.path)) {
    noteFailure(failures, files, FailedStep::Rename, message.path);
    written = false;
  }
  if (!written) {
    static_cast<void>(files.deleteFile(temp));
    return false;
  }
  // Rewritten. The directory is not flushed here: the caller flushes it
  // once for a batch of rewrites, before anything that tells of this rename
  // is written.
  *renamedIn = directory;
  return true;
}

bool returnToSender(platform::Platform& platform, const Settings& settings, Message& message,
                    DraftLine& line, FailureNotes& failures, std::string* renamedIn) {
  NetmailHeader& header = message.header;
  if (line.kind() == DraftKind::kBankNotRegistered) {
    setFromName(header, std::string_view(reinterpret_cast<const char*>(kCentralBankName),
                                         sizeof kCentralBankName));
  } else {
    setFromName(header, settings.bankname.bytes());
  }
  header.setDestination(header.origin());
  header.setOrigin(settings.ownAddress);
  exchangeBankGroups(line);
  stampDate(header, platform.clock.now());
  return writeBack(platform.files, message, buildRewriteBody(header, line, Closing::Return), failures,
                   renamedIn);
}

bool forwardToBank(platform::FileSystem& files, Message& message, const DraftLine& line,
                   FailureNotes& failures, std::string* renamedIn) {
  NetmailHeader& header = message.header;
  header.setDestination(line.payeeBank());
  header.setOrigin(CentralBankAddress);
  return writeBack(files, message, buildRewriteBody(header, line, Closing::Forward), failures,
                   renamedIn);
}

}  // namespace veskoran
