// Notices for BBS users: the receipt of a settled draft and the return notice
// of a refunded one, composed from a draft, and their text as both
// message base writers file it.
#pragma once

#include <string>
#include <string_view>

#include "msgbase/notice_record.h"
#include "config/settings.h"
#include "draft/draft.h"
#include "text/counted_string.h"

namespace veskoran {


constexpr std::size_t kReceiptLength = 978;
constexpr std::size_t kReturnNoticeLength = 1027;

// A receipt for kind "S", a return notice for any other kind, from the
// draft (line and names), the from-name of the message that brought it (the
// sending bank's name as it put it there) and the settings. Cannot fail.
Notice composeNotice(const Draft& draft, std::string_view senderName, const Settings& settings);

// The text as filed: the PID line, the body, the tearline and the origin line
// with the own address.
std::string noticeText(const Notice& notice, NodeAddress ownAddress);

}  // namespace veskoran
