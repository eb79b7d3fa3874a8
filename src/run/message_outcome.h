// What became of one bank message, as the dispatcher decided it. The run's
// history and the dry run read it; the clearing itself never does.
#pragma once

#include <cstdint>
#include <string>

#include "config/network.h"
#include "netmail/intake_result.h"
#include "text/counted_string.h"

namespace veskoran {

enum class OutcomeKind : std::uint8_t {
  LeftAlone,       // no draft line: a person's mail to the bank
  Settled,         // credited here (or, kind "C", closed without credit); deleted
  AlreadySettled,  // credited by an earlier run whose deletion failed; deleted
  Forwarded,       // rewritten for the payee's bank
  Returned,        // rewritten as a return to its sender, with `returnKind`
  Duplicate,       // passed on before by the central bank; deleted
  Voided,          // a returned draft for this bank that failed its checksum; deleted
  TakenIn,         // the attached file is in the bank directory; deleted
  AttachRefused,   // the attached file was not taken in; the message deleted
  NotHandled,      // a step failed: left as it arrived, for a later run
  Unfinished,      // journaled and begun, then a step failed: the next run
                   // completes it from the journal
};

struct MessageOutcome {
  OutcomeKind kind = OutcomeKind::LeftAlone;
  std::uint8_t returnKind = 0;  // the kind letter of a return
  NodeAddress sentTo;           // where a forward or return goes
  CountedString account;        // the account credited
  std::uint32_t credited = 0;   // what reached it, after the fee
  bool noticeFiled = false;
  IntakeResult intake = IntakeResult::TakenIn;  // why an attach was refused
  // The file an attach failed on and the system's error (lastError()), for
  // an intake that left its message.
  std::string intakeFile;
  int intakeError = 0;
  // Done, but the message could not be deleted: it stays, and a later run
  // deletes it without doing it again.
  bool notDeleted = false;
};

}  // namespace veskoran
