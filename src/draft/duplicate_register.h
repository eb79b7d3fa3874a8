// The central bank's duplicate register, VESKORAN.DUP in the current
// directory: every draft in transit that passed the checksum and registry
// tests here, so that one arriving again is dropped instead of paid twice.
// The lookup and the entry are separate steps: a draft is recorded only once
// its forward or settlement has been carried out.
#pragma once

#include "draft/draft_line.h"
#include "draft/key_register.h"

namespace veskoran {

extern const char kDuplicateRegisterName[];  // "VESKORAN.DUP"

// The key of a draft in transit: the remitter's bank and the serial number.
DupEntry transitKey(const DraftLine& line);

// Whether the key is in the register. A register that does not exist holds
// nothing; one that cannot be opened or read answers Failed.
[[nodiscard]] RegisterLookup lookUpPassedDraft(platform::FileSystem& files, const DupEntry& key);

// Appends the key (creating the register if needed, and then flushing its
// directory) and flushes it.
[[nodiscard]] bool recordPassedDraft(platform::FileSystem& files, const DupEntry& key);

}  // namespace veskoran
