// The settlement a run left unfinished in a bank's journal, as the next run
// will find it: shared by morva journal and morva check.
#pragma once

#include <string>

#include "draft/journal.h"
#include "platform/file_system.h"

namespace veskoran::morva {

enum class JournalFound : std::uint8_t { Missing, Empty, Unfinished, Unreadable };

// Reads the journal in `bankDirectory` (the bankpath setting).
JournalFound readUnfinished(platform::FileSystem& files, const std::string& bankDirectory,
                            JournalState* journal);

// What the account file and the settled register show of the journal's
// credit, in words; `*decidable` tells whether the next run can finish or
// undo it by itself.
std::string creditInWords(platform::FileSystem& files, const std::string& bankDirectory,
                          const JournalEntry& entry, bool* decidable);

}  // namespace veskoran::morva
