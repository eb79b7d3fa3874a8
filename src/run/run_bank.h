// The run driver: one run of the clearing program, from the settings to the
// exit code.
#pragma once

#include "platform/platform.h"
#include "run/run_state.h"

namespace veskoran {

// Exit codes.
constexpr int kExitNormal = 0;
constexpr int kExitNoMessageBase = 1;    // CONFIG.RA cannot be opened or is unusable
constexpr int kExitNoConfiguration = 2;  // configuration file missing or unusable
constexpr int kExitNoSettledRegister = 3;  // VESKORAN.SET cannot be opened or created

// "Morva Bank": the addressee that marks a bank message.
extern const char kBankAddressee[];
constexpr std::size_t kBankAddresseeLength = 10;

int runBank(platform::Platform& platform);

// Whether the current message is addressed to this bank.
bool isBankMessage(const RunState& state);

// Walks the netmail directory and dispatches every bank message.
void scanNetmail(RunState& state);

}  // namespace veskoran
