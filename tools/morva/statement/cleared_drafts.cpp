#include "statement/cleared_drafts.h"

namespace veskoran::morva {
namespace {

// A run's log header is written after its history's start, once any
// unfinished settlement has been completed; more than this apart they are
// not one run.
constexpr std::uint32_t kLongestRecovery = 600;
// How far past messages without their line (a line lost to a failed write)
// a line is looked for.
constexpr std::size_t kLookAhead = 256;

// The label the run wrote for a message's outcome; false for an outcome
// that writes no line.
bool labelOf(const HistoryEntry& message, StatusLabel* label) {
  const MessageOutcome& outcome = message.outcome;
  switch (outcome.kind) {
    case OutcomeKind::Settled:
      *label = StatusLabel::Received;
      return true;
    case OutcomeKind::Forwarded:
      *label = StatusLabel::Forwarded;
      return true;
    case OutcomeKind::Duplicate:
      *label = StatusLabel::Duplicate;
      return true;
    case OutcomeKind::Returned:
      switch (outcome.returnKind) {
        case 'C':
          *label = StatusLabel::Altered;
          return true;
        case 'N':
          *label = StatusLabel::BankNotRegistered;
          return true;
        case 'R':
          *label = StatusLabel::NoAccount;
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

bool agrees(const HistoryEntry& message, const LogEntry& entry) {
  StatusLabel label;
  if (!labelOf(message, &label) || label != entry.label || message.amount != entry.amount) return false;
  // A forward goes to the bank in the payee group as the draft arrived.
  if (message.outcome.kind == OutcomeKind::Forwarded) return message.outcome.sentTo == entry.payeeBank;
  // The key's bank stands in one of the two groups, whichever way it travels.
  return message.issuingBank == entry.remitterBank || message.issuingBank == entry.payeeBank;
}

class Pairing {
 public:
  explicit Pairing(const std::vector<HistoryRun>& runs) : runs_(runs) {}

  // A log header: the first central run of the history not yet taken that
  // started by then, at most kLongestRecovery before it. Runs of one second
  // are taken one header each, in order.
  void runStarted(std::uint32_t time) {
    current_ = nullptr;
    at_ = 0;
    while (next_ < runs_.size() && runs_[next_].start <= time) {
      const HistoryRun& run = runs_[next_++];
      if (run.central && time - run.start <= kLongestRecovery) {
        current_ = &run;
        return;
      }
    }
  }

  void pair(ClearedDraft* draft) {
    if (current_ == nullptr) return;
    const std::vector<HistoryEntry>& messages = current_->messages;
    for (std::size_t i = at_; i < messages.size() && i < at_ + kLookAhead; ++i) {
      if (!agrees(messages[i], draft->entry)) continue;
      draft->paired = true;
      draft->kind = messages[i].draftKind;
      draft->issuingBank = messages[i].issuingBank;
      draft->serial = messages[i].serial;
      at_ = i + 1;
      return;
    }
  }

 private:
  const std::vector<HistoryRun>& runs_;
  std::size_t next_ = 0;
  const HistoryRun* current_ = nullptr;
  std::size_t at_ = 0;
};

}  // namespace

bool readClearedDrafts(platform::FileSystem& files, const std::string& logPath,
                       const std::vector<HistoryRun>& runs, const ClearedVisit& visit, std::string* problem) {
  Pairing pairing(runs);
  std::uint32_t time = 0;
  ClearedDraft draft;
  const LogLineVisit line = [&](const LogLineRead& read) {
    switch (read.kind) {
      case LogLineKind::Blank:
        return;
      case LogLineKind::RunHeader:
        time = read.runStart.localEpochSeconds;
        pairing.runStarted(time);
        return;
      case LogLineKind::Damaged:
        if (visit.damaged) visit.damaged(read);
        return;
      case LogLineKind::Entry:
        draft.line = read.number;
        draft.time = time;
        draft.entry = read.entry;
        draft.paired = false;
        draft.kind = 0;
        draft.issuingBank = {};
        draft.serial = 0;
        pairing.pair(&draft);
        visit.draft(draft);
        return;
    }
  };
  if (readCentralLog(files, logPath, line, problem)) return true;
  *problem = logPath + ": " + *problem;
  return false;
}

}  // namespace veskoran::morva
