/*
 * Opens, locks, searches, extends and closes the register of settled drafts, together with one
 * file that lies beside it. The handle in SettledRegisters doubles as the sign that the lock is
 * held: lookups, appends and flushes fail while it is kNoFile. A lookup goes from the batch's
 * unrecorded keys to the register and then to an earlier one, while appends go to the locked
 * register alone. Appending and flushing are separate calls, so a key may be relied on only after
 * flushSettledRegister succeeds.
 */
#include "draft/settled_register.h"

#include "platform/failure_note.h"

namespace veskoran {

const char kSettledRegisterName[] = "VESKORAN.SET";

namespace {

// Opens a file of the bank directory for reading and writing, creating it
// when missing; `*created` is set when it was made. Its directory is flushed
// by the caller, once for all the files it makes there.
bool openBankFile(platform::FileSystem& files, const Settings& settings, FailureNotes& failures,
                  std::string_view name, platform::FileHandle* handle, bool* created) {
  // No separator is added, so the setting must already end in one.
  const std::string directory(settings.bankpath.bytes());
  bool made = false;
  if (openRegister(files, directory + std::string(name), handle, &made) !=
      platform::OpenStatus::Opened) {
    noteFailure(failures, files, FailedStep::Open, directory + std::string(name));
    return false;
  }
  // Raised but never cleared here, so two opens can share one flag: a register just made stays
  // reported when the second file already existed.
  if (made) *created = true;
  return true;
}

}  // namespace

DupEntry settledKey(const DraftLine& line) {
  // A draft issued by bank A to bank B names A as remitter in transit and as payee once returned,
  // so both forms give the same key.
  NodeAddress issuingBank =
      line.kind() == DraftKind::kInTransit ? line.remitterBank() : line.payeeBank();
  return DupEntry{issuingBank, line.serialLow(), line.serialHigh()};
}

std::string settledRegisterPath(const Settings& settings) {
  return std::string(settings.bankpath.bytes()) + kSettledRegisterName;
}

bool openSettledRegister(platform::FileSystem& files, const Settings& settings, SettledRegisters& registers,
                         FailureNotes& failures, std::string_view besideName,
                         platform::FileHandle* beside) {
  // Already open: `*beside` is not touched, so the caller must still hold it from the first call.
  if (registers.settledRegister != platform::kNoFile) return true;
  platform::FileHandle handle = platform::kNoFile;
  registers.created = false;
  if (!openBankFile(files, settings, failures, kSettledRegisterName, &handle, &registers.created)) {
    return false;
  }
  if (!platform::waitForByte0(files, handle)) {
    // The handle is not in `registers` yet, so it is closed here; closeSettledRegister would also
    // unlock a byte that was never locked.
    noteFailure(failures, files, FailedStep::Lock, settledRegisterPath(settings));
    files.closeFile(handle);
    return false;
  }
  // Stored before the second open, so that closeSettledRegister can undo everything if that open
  // fails.
  registers.settledRegister = handle;
  if (!openBankFile(files, settings, failures, besideName, beside, &registers.created)) {
    *beside = platform::kNoFile;
    closeSettledRegister(files, registers, beside);
    return false;
  }
  const std::string path = settledRegisterPath(settings);
  // Compared before it is opened: where the platform falls back to classic
  // locks, closing a second descriptor of the register would drop the lock.
  // Usually there is none: where the file system can tell, one look says so.
  platform::FileSystem::FileIdentity earlierFile;
  bool earlierKnown = true;
  if (files.identify(kSettledRegisterName, &earlierFile, &earlierKnown) && !earlierKnown) return true;
  platform::FileHandle earlier = platform::kNoFile;
  if (!files.sameFile(kSettledRegisterName, path) &&
      files.openFile(kSettledRegisterName, platform::OpenMode::Read, &earlier) ==
          platform::OpenStatus::Opened) {
    registers.earlierSettledRegister = earlier;
  }
  return true;
}

void closeSettledRegister(platform::FileSystem& files, SettledRegisters& registers,
                          platform::FileHandle* beside) {
  // These go before the lock does, so that the next run to get the lock does not find the file
  // beside the register still in use here.
  for (platform::FileHandle* handle : {beside, &registers.earlierSettledRegister}) {
    if (*handle != platform::kNoFile) files.closeFile(*handle);
    *handle = platform::kNoFile;
  }
  // Once the lock is gone another run may append, so the window can no longer stand for the file.
  registers.settledWindow.valid = false;
  if (registers.settledRegister == platform::kNoFile) return;
  files.unlockByte0(registers.settledRegister);
  files.closeFile(registers.settledRegister);
  registers.settledRegister = platform::kNoFile;
}

RegisterLookup lookUpSettledDraft(platform::FileSystem& files, SettledRegisters& registers,
                                  std::span<const DupEntry> unrecorded, const DupEntry& key) {
  // Failed, not Absent: settleHere takes Absent as leave to credit.
  if (registers.settledRegister == platform::kNoFile) return RegisterLookup::Failed;
  for (const DupEntry& settled : unrecorded) {
    if (settled == key) return RegisterLookup::Holds;
  }
  RegisterLookup lookup =
      lookUpRegister(files, registers.settledRegister, key, &registers.settledWindow);
  // Only Absent leads on to the earlier register; a Failed lookup stays Failed, so an unreadable
  // register is not hidden by the other's answer.
  if (lookup == RegisterLookup::Absent && registers.earlierSettledRegister != platform::kNoFile) {
    lookup = lookUpRegister(files, registers.earlierSettledRegister, key);
  }
  return lookup;
}

bool recordSettledDraft(platform::FileSystem& files, SettledRegisters& registers, const DupEntry& key) {
  if (registers.settledRegister == platform::kNoFile) return false;
  return appendRegisterEntry(files, registers.settledRegister, key, &registers.settledWindow);
}

bool recordSettledDrafts(platform::FileSystem& files, SettledRegisters& registers,
                         std::span<const DupEntry> keys) {
  if (registers.settledRegister == platform::kNoFile) return false;
  return appendRegisterEntries(files, registers.settledRegister, keys, &registers.settledWindow);
}

bool flushSettledRegister(platform::FileSystem& files, const SettledRegisters& registers) {
  return registers.settledRegister != platform::kNoFile && files.syncFile(registers.settledRegister);
}

}  // namespace veskoran
