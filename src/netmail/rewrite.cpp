#include "netmail/rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "netmail/central_log.h"
#include "run/failure_note.h"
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

void removeRewriteLeftover(RunState& state) {
  const std::string leftover = std::string(state.settings.netmail.bytes()) + kRewriteTempName;
  // Usually there is none; one that stays would keep the next rewrite out.
  if (!state.files().deleteScratchFile(leftover) && state.files().lastError() != ENOENT) {
    noteFailure(state, FailedStep::Delete, leftover);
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

bool writeBack(RunState& state, const RewriteBody& body) {
  state.header.setWord(NetmailHeader::kAttribute, NetmailHeader::kRewrittenAttribute);
  std::array<std::uint8_t, kRewrittenMessageSize> message{};
  std::memcpy(message.data(), state.header.bytes.data(), NetmailHeader::kSize);
  std::memcpy(&message[NetmailHeader::kSize], body.bytes.data(), RewriteBody::kSize);

  platform::FileSystem& files = state.files();
  // The file is the mailer's: one that has gone since the scan must not come
  // back, and one that may not be written is left as it is.
  if (!files.mayWriteListed(state.messagePath)) {
    noteFailure(state, FailedStep::Open, state.messagePath);
    return false;
  }
  platform::FileHandle file;
  // The new message is written whole beside the old one and renamed over it,
  // so that whatever stops the run, the message is either as it arrived or
  // rewritten, never a mixture.
  const std::string directory = directoryOf(state.messagePath);
  const std::string temp = directory + kRewriteTempName;
  if (files.createScratchFile(temp, &file) != platform::OpenStatus::Opened) {
    noteFailure(state, FailedStep::Create, temp);
    return false;
  }
  bool written = files.writeFile(file, message.data(), message.size());
  if (!written) noteFailure(state, FailedStep::Write, temp);
  if (written && !files.syncFile(file)) {
    noteFailure(state, FailedStep::Flush, temp);
    written = false;
  }
  files.closeFile(file);
  if (written && !files.renameOverListed(temp, state.messagePath)) {
    noteFailure(state, FailedStep::Rename, state.messagePath);
    written = false;
  }
  if (!written) {
    static_cast<void>(files.deleteFile(temp));
    return false;
  }
  // Rewritten. The directory is flushed once, when the batch ends; until
  // then the batch holds back the key, the log line and the history record
  // that tell of this rename (settlement.cpp, endBatch).
  state.batch.renamed = true;
  state.batch.renamedIn = directory;
  return true;
}

bool returnToSender(RunState& state) {
  NetmailHeader& header = state.header;
  if (state.draftLine.kind() == DraftKind::kBankNotRegistered) {
    setFromName(header, std::string_view(reinterpret_cast<const char*>(kCentralBankName),
                                         sizeof kCentralBankName));
  } else {
    setFromName(header, state.settings.bankname.bytes());
  }
  header.setDestination(header.origin());
  header.setOrigin(state.settings.ownAddress);
  exchangeBankGroups(state.draftLine);
  stampDate(header, state.platform.clock.now());
  return writeBack(state, buildRewriteBody(header, state.draftLine, Closing::Return));
}

bool forwardToBank(RunState& state) {
  NetmailHeader& header = state.header;
  header.setDestination(state.draftLine.payeeBank());
  header.setOrigin(CentralBankAddress);
  return writeBack(state, buildRewriteBody(header, state.draftLine, Closing::Forward));
}

}  // namespace veskoran
