// Notices for BBS users: the receipt of a settled draft and the return notice
// of a refunded one, composed from the current draft, and their text as both
// message base writers file it.
#pragma once

#include <string>

#include "msgbase/notice_record.h"
#include "run/run_state.h"
#include "text/counted_string.h"

namespace veskoran {


constexpr std::size_t kReceiptLength = 978;
constexpr std::size_t kReturnNoticeLength = 1027;

// A receipt for kind "S", a return notice for any other kind, from the
// current draft line, names, header and settings. Cannot fail.
Notice composeNotice(const RunState& state);

// The text as filed: the PID line, the body, the tearline and the origin line
// with the own address.
std::string noticeText(const Notice& notice, NodeAddress ownAddress);

}  // namespace veskoran
