// What became of a bank message, in words: one wording for what a run did
// (morva history) and what the next run would do (morva plan).
#pragma once

#include <string>

#include "run/message_outcome.h"

namespace veskoran::morva {

std::string outcomeText(const MessageOutcome& outcome);

// Why an attach was refused.
std::string intakeReason(IntakeResult result);

}  // namespace veskoran::morva
