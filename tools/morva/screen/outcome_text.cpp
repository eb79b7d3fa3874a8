/*
 * Puts the outcome of a bank message into one line of text. outcomeText picks the wording by kind
 * and adds details from the same outcome, such as the credit, the notice, the address or the
 * reason that intakeReason gives. Account names pass through gb2312ToUtf8 on the way, and
 * deletion() words whether the message file is gone.
 */
#include "screen/outcome_text.h"

#include <sstream>

#include "commands/command_line.h"
#include "platform/system_error.h"
#include "screen/encoding.h"
#include "screen/screen_forms.h"

namespace veskoran::morva {

// TakenIn is no failure, so it leaves the switch and gets the closing text, as does a value
// outside the listed ones.
std::string intakeReason(IntakeResult result) {
  switch (result) {
    case IntakeResult::TakenIn:
      break;
    case IntakeResult::NoName:
      return "the subject names no usable file name";
    case IntakeResult::BankFile:
      return "the name is one of the bank's own files";
    case IntakeResult::NoSource:
      return "no plain file of that name in secfile";
    case IntakeResult::NotCopied:
      return "the copy could not be made";
    case IntakeResult::SourceUnreadable:
      return "the file in secfile could not be read";
    case IntakeResult::SourceKept:
      return "the file is in the bank directory, but its source in secfile could not be removed";
  }
  return "no reason recorded";
}

namespace {

// What became of the message file of an outcome that deletes it.
std::string deletion(const MessageOutcome& outcome) {
  return outcome.notDeleted ? "the message could not be deleted and stays" : "deleted";
}

}  // namespace

std::string outcomeText(const MessageOutcome& outcome) {
  std::ostringstream text;
  switch (outcome.kind) {
    case OutcomeKind::LeftAlone:
      return "no draft line: left for the sysop";
    case OutcomeKind::Settled:
      // An account credited with 0 is still named; only with no credit and no account does the
      // draft read as closed.
      if (outcome.credited > 0 || !outcome.account.empty()) {
        text << "settled: " << outcome.credited << " credited to "
             << gb2312ToUtf8(std::string(outcome.account.bytes()));
      } else {
        text << "closed without credit";
      }
      text << (outcome.noticeFiled ? ", notice filed" : ", no notice filed");
      // A deletion that worked goes unsaid here, whereas a voided or already settled draft names
      // it either way.
      if (outcome.notDeleted) text << "; " << deletion(outcome);
      return text.str();
    case OutcomeKind::AlreadySettled:
      return "settled by an earlier run: " + deletion(outcome);
    case OutcomeKind::Forwarded:
      return "forwarded to " + formatAddress(outcome.sentTo);
    case OutcomeKind::Returned:
      // The cast makes the kind print as its letter, not as a number.
      text << "returned to " << formatAddress(outcome.sentTo) << " with kind "
           << static_cast<char>(outcome.returnKind) << " (" << draftKindMeaning(outcome.returnKind) << ")";
      return text.str();
    case OutcomeKind::Duplicate:
      return "a duplicate: deleted";
    case OutcomeKind::Voided:
      return "voided: " + deletion(outcome) + (outcome.noticeFiled ? ", notice filed" : "");
    case OutcomeKind::TakenIn:
      return "file attach: taken into the bank directory" +
             (outcome.notDeleted ? "; " + deletion(outcome) : std::string());
    case OutcomeKind::AttachRefused:
      return "file attach: refused (" + intakeReason(outcome.intake) + "), the file left where it was" +
             (outcome.notDeleted ? "; " + deletion(outcome) : std::string());
    case OutcomeKind::NotHandled:
      // An intake value other than TakenIn marks a file attach whose intake failed; with TakenIn
      // the message is worded without a file or system error.
      if (outcome.intake != IntakeResult::TakenIn) {
        // An attach whose intake failed: what failed, on which file.
        return "not handled: file attach left as it arrived for a later run (" +
               intakeReason(outcome.intake) + ": " + outcome.intakeFile + ": " +
               platform::systemErrorText(outcome.intakeError) + ")";
      }
      return "not handled: left as it arrived for a later run";
    case OutcomeKind::Unfinished:
      text << "begun and journaled, not finished: the next run completes it";
      // The credit is named only when it is above 0; otherwise the line ends with the promise of
      // the next run.
      if (outcome.credited > 0) {
        text << " (" << outcome.credited << " credited to "
             << gb2312ToUtf8(std::string(outcome.account.bytes())) << ")";
      }
      return text.str();
  }
  return "?";
}

}  // namespace veskoran::morva
