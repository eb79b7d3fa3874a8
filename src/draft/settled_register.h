// The settled register, VESKORAN.SET in the bank directory, kept by every
// bank: the drafts it has credited (or, for kind "C", closed), so that a
// message that could not be deleted is never credited twice. The run holds it
// open with byte 0 locked for its whole run: the run lock, which keeps two
// runs of one bank apart whatever directory each was started in. The
// settlement journal lies beside it.
#pragma once

#include <span>

#include "draft/draft_line.h"
#include "draft/key_register.h"
#include "run/run_state.h"

namespace veskoran {

extern const char kSettledRegisterName[];  // "VESKORAN.SET"

// The draft as its remitter's bank issued it: that bank and the serial. In a
// kind "S" draft the bank is the remitter group; in a returned draft, whose
// groups the return exchanged, it is the payee group.
DupEntry settledKey(const DraftLine& line);

// The register's path: the bank directory text followed by the name.
std::string settledRegisterPath(const Settings& settings);

// Opens (creating if needed, then flushing the bank directory) and locks the
// register, waiting for another run that holds it; then opens the journal
// beside it. A register left in the current directory by an older
// installation is opened read only, to be consulted too. False when the
// register or the journal can be neither opened nor created.
[[nodiscard]] bool openSettledRegister(RunState& state);
void closeSettledRegister(RunState& state);

// Searches the register, and the keys the current batch settled that are not
// in it yet.
[[nodiscard]] RegisterLookup lookUpSettledDraft(RunState& state, const DupEntry& key);
// Appends the key; not flushed.
[[nodiscard]] bool recordSettledDraft(RunState& state, const DupEntry& key);
// Appends the keys in one write; not flushed.
[[nodiscard]] bool recordSettledDrafts(RunState& state, std::span<const DupEntry> keys);
[[nodiscard]] bool flushSettledRegister(RunState& state);

}  // namespace veskoran
