// The settled register, VESKORAN.SET in the bank directory, kept by every
// bank: the drafts it has credited (or, for kind "C", closed), so that a
// message that could not be deleted is never credited twice. The run holds it
// open with byte 0 locked for its whole run: the run lock, which keeps two
// runs of one bank apart whatever directory each was started in. The
// settlement journal lies beside it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "draft/draft_line.h"
#include "draft/key_register.h"
#include "config/settings.h"
#include "platform/failure_note.h"
#include "platform/file_system.h"

namespace veskoran {

extern const char kSettledRegisterName[];  // "VESKORAN.SET"

// The register as the run holds it: open and locked in the bank directory for
// the whole run (the run lock), and one left in the current directory by an
// older installation, still consulted, read only.
struct SettledRegisters {
  platform::FileHandle settledRegister = platform::kNoFile;
  platform::FileHandle earlierSettledRegister = platform::kNoFile;
  // The searched window as last read.
  RegisterWindow settledWindow;
  // The register or the file beside it was made by the open: the bank
  // directory is not flushed yet, and nothing may rely on either until it is.
  bool created = false;
};

// The draft as its remitter's bank issued it: that bank and the serial. In a
// kind "S" draft the bank is the remitter group; in a returned draft, whose
// groups the return exchanged, it is the payee group.
DupEntry settledKey(const DraftLine& line);

// The register's path: the bank directory text followed by the name.
std::string settledRegisterPath(const Settings& settings);

// Opens (creating if needed) and locks the
// register, waiting for another run that holds it; then opens the file named
// `besideName` (the settlement journal) beside it, under the lock, into
// `*beside`. A register left in the current directory by an older
// installation is opened read only, to be consulted too. False, with the
// cause noted, when the register or the file beside it can be neither opened
// nor created. A file made here has its directory entry flushed by the
// caller (registers.created), once for every file it makes in the bank
// directory, before it relies on one.
[[nodiscard]] bool openSettledRegister(platform::FileSystem& files, const Settings& settings,
                                       SettledRegisters& registers, FailureNotes& failures,
                                       std::string_view besideName, platform::FileHandle* beside);
// Closes the registers and the file beside them, and lets the run lock go.
void closeSettledRegister(platform::FileSystem& files, SettledRegisters& registers,
                          platform::FileHandle* beside);

// Searches the register, and `unrecorded`: the keys the current batch
// settled that are not in it yet.
[[nodiscard]] RegisterLookup lookUpSettledDraft(platform::FileSystem& files, SettledRegisters& registers,
                                                std::span<const DupEntry> unrecorded, const DupEntry& key);
// Appends the key; not flushed.
[[nodiscard]] bool recordSettledDraft(platform::FileSystem& files, SettledRegisters& registers,
                                      const DupEntry& key);
// Appends the keys in one write; not flushed.
[[nodiscard]] bool recordSettledDrafts(platform::FileSystem& files, SettledRegisters& registers,
                                       std::span<const DupEntry> keys);
[[nodiscard]] bool flushSettledRegister(platform::FileSystem& files, const SettledRegisters& registers);

}  // namespace veskoran
