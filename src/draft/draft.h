// A draft as read from its message: the draft line (as the dispatcher
// changes it) and the two names it carries.
#pragma once

#include "draft/draft_line.h"
#include "text/counted_string.h"

namespace veskoran {

struct Draft {
  DraftLine line;
  CountedString payeeName;
  CountedString remitterName;
};

}  // namespace veskoran
