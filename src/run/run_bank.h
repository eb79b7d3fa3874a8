// The run driver: one run of the clearing program, from the settings to the
// exit code.
#pragma once

#include <functional>

#include "run/dispatcher.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace veskoran {

// Exit codes.
constexpr int kExitNormal = 0;
constexpr int kExitNoMessageBase = 1;    // CONFIG.RA cannot be opened or is unusable
constexpr int kExitNoConfiguration = 2;  // configuration file missing or unusable
constexpr int kExitNoSettledRegister = 3;  // VESKORAN.SET cannot be opened or created
// A step could not be made durable, an unfinished settlement cannot be
// decided, the account file cannot be used, or two of the files the run
// writes are one file: what was not settled is left for a later run.
constexpr int kExitNotSettled = 4;

// "Morva Bank": the addressee that marks a bank message.
extern const char kBankAddressee[];
constexpr std::size_t kBankAddresseeLength = 10;

// What the scan hands each bank message to; dispatchDraft in a run, a
// recorder in tests, or dispatchDraft wrapped by a dry run that reads what
// became of each message.
using DispatchOperation = std::function<void(RunState&)>;

int runBank(platform::Platform& platform, const DispatchOperation& dispatch = dispatchDraft);

// Whether the current message is addressed to this bank.
bool isBankMessage(const RunState& state);

// Walks the netmail directory and hands every bank message, with its path,
// header and text in `state`, to `dispatch`. A file that cannot be opened or
// is shorter than the 190-byte header is passed over.
void scanNetmail(RunState& state, const DispatchOperation& dispatch = dispatchDraft);

}  // namespace veskoran
