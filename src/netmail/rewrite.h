// Rewriting a bank message in place: a return to its sender or a forward to
// the payee's bank. Both replace the addresses, set the attribute to 0x0181
// and replace the whole text with a 157-byte RewriteBody, so that the file is
// exactly 347 bytes long and the mailer sends it as a new local message.
//
// RewriteBody: 0x01 "INTL 6:" and a 26-byte address field ("dnet/dnode
// 6:onet/onode " filled with spaces), CR, the 108-byte draft line, CR,
// "银行汇票" and "退回" (return) or four spaces (forward), NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "config/settings.h"
#include "draft/draft_line.h"
#include "netmail/message.h"
#include "netmail/netmail_header.h"
#include "platform/failure_note.h"
#include "platform/platform.h"

namespace veskoran {

struct RewriteBody {
  static constexpr std::size_t kSize = 157;
  static constexpr std::size_t kAddressField = 8;
  static constexpr std::size_t kAddressFieldWidth = 26;
  static constexpr std::size_t kDraftLine = 35;
  static constexpr std::size_t kClosingWords = 144;
  std::array<std::uint8_t, kSize> bytes{};
};

constexpr std::size_t kRewrittenMessageSize = NetmailHeader::kSize + RewriteBody::kSize;  // 347

enum class Closing : std::uint8_t { Return, Forward };

// The body for the current header's addresses and draft line.
RewriteBody buildRewriteBody(const NetmailHeader& header, const DraftLine& line, Closing closing);

// The rewritten message is made under this name in the netmail directory and
// renamed over the message: "VESKORAN.RWT".
extern const char kRewriteTempName[];

// Removes a rewrite that a killed run left under the temporary name: it is a
// copy, never the message, and a mailer must not send it. At the run's start,
// not as a rewrite makes its copy: a netmail directory that two banks share
// may hold the copy the other bank's run is writing (its rename then fails
// and leaves its message as it arrived; removing it as a copy is made would
// let that run rename this run's copy over its message).
void removeRewriteLeftover(platform::FileSystem& files, const Settings& settings, FailureNotes& failures);

// Replaces the message's file by its header (attribute set to 0x0181) and
// the body: written whole and flushed under the temporary name, renamed over
// the message. True once the
// message is rewritten, with `*renamedIn` the directory of the rename: the
// caller flushes it before anything that tells of the rewrite is written.
// False leaves it as it arrived, as does a message that cannot be opened for
// writing. Each failure is noted.
bool writeBack(platform::FileSystem& files, Message& message, const RewriteBody& body,
               FailureNotes& failures, std::string* renamedIn);

// A return: from-name set (the bank name, or "中央银行" for kind "N"),
// destination := origin, origin := own address, bank groups exchanged, date
// stamped, written back. The caller has set the kind letter. True when the
// file was written; on failure the message's header and the draft line may
// have changed but the file has not.
bool returnToSender(platform::Platform& platform, const Settings& settings, Message& message,
                    DraftLine& line, FailureNotes& failures, std::string* renamedIn);

// A forward to the payee's bank with CentralBankAddress as origin, written
// back. True when the file was written; the caller logs it.
bool forwardToBank(platform::FileSystem& files, Message& message, const DraftLine& line,
                   FailureNotes& failures, std::string* renamedIn);

}  // namespace veskoran
