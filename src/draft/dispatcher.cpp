#include "draft/dispatcher.h"

namespace veskoran {

void dispatchDraft(RunState& state) {
  DraftCheck check = readDraftLine(state.text.data(), state.textLength, &state.draftLine);
  if (check == DraftCheck::NoLine) return;  // not a draft: a person's netmail to the bank
  state.payeeName = draftName(&state.draftLine.bytes[DraftLine::kPayeeName]);
  state.remitterName = draftName(&state.draftLine.bytes[DraftLine::kRemitterName]);
}

}  // namespace veskoran
