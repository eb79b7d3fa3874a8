// The run history, VESKORAN.HIS in the bank directory, kept by every bank:
// the start of each run, what became of each bank message, what recovery
// found, and the exit code. It is for the sysop (`morva history`); the
// clearing never reads it, and the central log VESKORAN.LOG stays as it is.
//
// Records are appended, each a 16-bit length and its payload (the first byte
// the record type), numbers little-endian, texts as a length byte and bytes.
// Each goes in one write at the end of the whole records: one that fails is
// cut back, and a record a power cut left cut short at the end is cut away
// when the next run opens the history, so that every record after it can be
// read.
// A history that has grown past kHistoryRotateSize at the start of a run is
// renamed VESKORAN.HI1 (replacing the one before), so that at most twice
// that is kept. It is flushed at the end of the run, and before the journal
// lets a batch go: every settlement the journal no longer holds has its
// record on the disk, and one it still holds gets its record from the run
// that completes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/notice_record.h"
#include "run/run_state.h"
#include "run/settlement.h"

namespace veskoran {

extern const char kHistoryName[];         // "VESKORAN.HIS"
extern const char kOlderHistoryName[];    // "VESKORAN.HI1"
constexpr std::uint64_t kHistoryRotateSize = 1 << 20;
// The room kept allocated after the history's end (FileSystem::reserveRoom),
// taken while the disk has it, so that a run on a disk that has filled up
// since still records how it ended: many runs' records.
constexpr std::uint64_t kHistoryReserve = 64 * 1024;

// Recovered: a message whose outcome a run completed from the journal,
// laid out as Message.
enum class HistoryRecord : std::uint8_t {
  RunStart = 1,
  Message = 2,
  Recovery = 3,
  RunEnd = 4,
  Failure = 5,  // a change that failed: the step, the file, the system's error and its text
  PendingNotice = 6,  // a notice kept in VESKORAN.NTC, or filed from it: the event and the addressee
  Recovered = 7,  // a message whose outcome a run completed from the journal, laid out as Message
};

enum class PendingNoticeEvent : std::uint8_t {
  Kept = 1,   // could not be filed: kept for the first run that can
  Filed = 2,  // filed from the kept notices
};

// Opens the history (rotating it first when it has grown too large) and
// appends the run's start, then the failures noted so far. False when it cannot be opened or created: the
// run then records nothing, recovers nothing and handles nothing (exit code
// 4), since what it did could not be told. A record that cannot be written
// stops the run in the same way. Before the first record it flushes the bank
// directory, once, where the run made the settled register, the journal or
// the history, or finds the history without a record; where that flush
// fails, state.bankFilesUnflushed is set and the run settles nothing (exit
// code 3).
bool openHistory(RunState& state);
void recordRecovery(RunState& state, Recovery recovery);
// The current message's name, draft and outcome.
void recordOutcome(RunState& state);
// A notice kept for a later run, or filed from the kept ones.
void recordPendingNotice(RunState& state, PendingNoticeEvent event, const Notice& notice);
// Records the messages recovery completed, and flushes: true when written
// or when no history is open.
[[nodiscard]] bool recordRecoveredMessages(RunState& state,
                                           const std::vector<RecoveredMessage>& messages);
// Writes the records the batch held back behind its rename, in one write
// (batch.heldHistory, run_state.h); not flushed. False, with the run
// stopped, when the write fails.
[[nodiscard]] bool writeHeldHistory(RunState& state);
// Flushes what is written so far; true when no history is open.
[[nodiscard]] bool flushHistory(RunState& state);
// Appends the failures noted since the last record and the exit code,
// flushes and closes; a history that cannot be written sets
// `state.historyFailed`.
void closeHistory(RunState& state, int exitCode);

// One record as read back.
struct HistoryEntry {
  HistoryRecord type = HistoryRecord::RunStart;
  std::uint32_t time = 0;  // RunStart: local time as epoch seconds
  bool central = false;    // RunStart
  std::string version;     // RunStart: the program's; empty from builds before it was kept
  Recovery recovery = Recovery::NothingUnfinished;
  std::string messageName;  // Message: the file name in the netmail directory
  std::uint8_t draftKind = 0;
  NodeAddress issuingBank;  // with the serial: the draft's key
  std::uint32_t serial = 0;
  std::uint32_t amount = 0;
  MessageOutcome outcome;
  int exitCode = 0;  // RunEnd
  FailureNote failure;     // Failure
  std::string errorText;   // Failure: the system's words for failure.error, as the run had them
  PendingNoticeEvent noticeEvent = PendingNoticeEvent::Kept;  // PendingNotice
  std::string noticeTo;                                       // PendingNotice: the addressee
};

// A history's bytes as read: the records, and what could not be read.
struct HistoryRead {
  std::vector<HistoryEntry> entries;
  std::uint64_t wholeEnd = 0;  // where the readable records end
  // A record cut short at the end (a power cut took the rest of its write):
  // the next run cuts it away.
  bool tornTail = false;
  // Bytes from wholeEnd on that no write of the run makes (a record of
  // length 0, as from a damaged disk): nothing after them can be read.
  bool damaged = false;
  std::size_t laterRecords = 0;  // of a later version's types, passed over
};
HistoryRead readHistory(const std::vector<std::uint8_t>& bytes);
// The records alone.
std::vector<HistoryEntry> decodeHistory(const std::vector<std::uint8_t>& bytes);

}  // namespace veskoran
