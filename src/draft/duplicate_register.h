// The central bank's duplicate register, VESKORAN.DUP in the current
// directory: every draft in transit that passed the checksum and registry
// tests here, so that one arriving again is dropped instead of paid twice.
// The lookup and the entry are separate steps: a draft is recorded only once
// its forward or settlement has been carried out, a forward's key only once
// its batch has flushed the netmail directory (settlement.cpp, endBatch).
//
// The register is opened at the run's first lookup and held until the run
// closes it, and its searched window is read once and then kept current by
// the run's own appends. That is sound because the run is the only writer:
// it holds the run lock (the settled register's byte 0) from before its first
// lookup to after its last append, which keeps every other run of the bank
// out, and no other program writes this file. Should one append all the same,
// the lookup sees the size change and reads the window again.
#pragma once

#include <span>

#include "draft/draft_line.h"
#include "draft/key_register.h"
#include "platform/file_system.h"

namespace veskoran {

extern const char kDuplicateRegisterName[];  // "VESKORAN.DUP"

// The register as the run holds it: opened at its first lookup and held for
// the rest of the run.
struct DuplicateRegister {
  platform::FileHandle handle = platform::kNoFile;
  bool writable = false;  // opened for writing, not only for the search
  RegisterWindow window;
};

// The key of a draft in transit: the remitter's bank and the serial number.
DupEntry transitKey(const DraftLine& line);

// Whether the key is in the register (the keys a batch holds back until its
// end are the run's to search). A register that does not exist is
// created empty (its directory flushed) and holds nothing; one that cannot
// be opened, created or read answers Failed. One this run may only read is
// still searched.
[[nodiscard]] RegisterLookup lookUpPassedDraft(platform::FileSystem& files, DuplicateRegister& dup,
                                               const DupEntry& key);

// Appends the key (creating the register if needed, and then flushing its
// directory); the key itself is not flushed.
[[nodiscard]] bool recordPassedDraft(platform::FileSystem& files, DuplicateRegister& dup, const DupEntry& key);
// Appends the keys of a batch's passes in one write, as recordPassedDraft
// appends one.
[[nodiscard]] bool recordPassedDrafts(platform::FileSystem& files, DuplicateRegister& dup,
                                      std::span<const DupEntry> keys);
[[nodiscard]] bool flushDuplicateRegister(platform::FileSystem& files, const DuplicateRegister& dup);

// Closes the register if the run opened it.
void closeDuplicateRegister(platform::FileSystem& files, DuplicateRegister& dup);

}  // namespace veskoran
