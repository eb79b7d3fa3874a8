#include "morva/unfinished_settlement.h"

#include <sstream>

#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "morva/file_io.h"
#include "text/bytes.h"

namespace veskoran::morva {

JournalFound readUnfinished(platform::FileSystem& files, const std::string& bankDirectory,
                            JournalState* journal) {
  platform::FileHandle handle;
  switch (files.openFile(joinPath(bankDirectory, kJournalName), platform::OpenMode::Read, &handle)) {
    case platform::OpenStatus::Opened:
      break;
    case platform::OpenStatus::NotFound:
      return JournalFound::Missing;
    default:
      return JournalFound::Unreadable;
  }
  const JournalRead read = readJournal(files, handle, journal);
  files.closeFile(handle);
  if (read != JournalRead::Read) return JournalFound::Unreadable;
  return journal->open ? JournalFound::Unfinished : JournalFound::Empty;
}

std::string creditInWords(platform::FileSystem& files, const std::string& bankDirectory,
                          const JournalEntry& entry, bool* decidable) {
  *decidable = true;
  if (!entry.hasCredit) return "no credit to decide";
  if (entry.hasSettledKey) {
    platform::FileHandle handle;
    if (files.openFile(joinPath(bankDirectory, kSettledRegisterName), platform::OpenMode::Read,
                       &handle) == platform::OpenStatus::Opened) {
      const RegisterLookup lookup = lookUpRegister(files, handle, entry.settledKey);
      files.closeFile(handle);
      if (lookup == RegisterLookup::Holds) {
        return "the settled register holds the draft: the credit was made; the next run "
               "completes the settlement";
      }
    }
  }
  const CreditPlan& plan = entry.credit;
  Bytes bytes;
  std::string problem;
  if (!readWholeFile(files, joinPath(bankDirectory, kLedgerFileName), &bytes, &problem)) {
    *decidable = false;
    return "the account file cannot be read: " + problem;
  }
  if (bytes.size() < plan.recordOffset + LedgerRecord::kSize) {
    *decidable = false;
    return "the account file is too short to hold the record";
  }
  const std::uint8_t* record = bytes.data() + plan.recordOffset;
  const std::uint32_t total = getU32(bytes.data() + LedgerHeader::kTotal);
  std::ostringstream text;
  text << "balance " << getU32(record + LedgerRecord::kBalance) << " ("
       << getU32(plan.recordBefore.data() + LedgerRecord::kBalance) << " before the credit, "
       << getU32(plan.recordAfter.data() + LedgerRecord::kBalance) << " after it), total " << total
       << " (" << plan.totalBefore << " before, " << plan.totalAfter << " after): ";
  switch (classifyCredit(record, total, plan)) {
    case CreditSeen::Applied:
    case CreditSeen::RecordOnly:
    case CreditSeen::TotalOnly:
      text << "the credit is there; the next run completes the settlement";
      break;
    case CreditSeen::NotApplied:
      text << "the credit is not there; the next run handles the draft afresh";
      break;
    case CreditSeen::Undecidable:
      *decidable = false;
      text << "neither; the record was changed since. Decide with morva journal --resolve";
      break;
  }
  return text.str();
}

}  // namespace veskoran::morva
