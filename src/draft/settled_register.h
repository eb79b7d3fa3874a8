// The settled register, VESKORAN.SET in the current directory, kept by every
// bank: the drafts it has credited (or, for kind "C", closed), so that a
// message that could not be deleted is never credited twice. The run holds it
// open with byte 0 locked for its whole scan, which also keeps two
// overlapping runs in one directory from handling the same message.
#pragma once

#include "draft/draft_line.h"
#include "draft/key_register.h"
#include "run/run_state.h"

namespace veskoran {

extern const char kSettledRegisterName[];  // "VESKORAN.SET"

// The draft as its remitter's bank issued it: that bank and the serial. In a
// kind "S" draft the bank is the remitter group; in a returned draft, whose
// groups the return exchanged, it is the payee group.
DupEntry settledKey(const DraftLine& line);

// Opens (creating if needed) and locks the register, waiting for another run
// that holds it. False when it can be neither opened nor created.
bool openSettledRegister(RunState& state);
void closeSettledRegister(RunState& state);

bool isSettledDraft(RunState& state, const DupEntry& key);
bool recordSettledDraft(RunState& state, const DupEntry& key);

}  // namespace veskoran
