// The central log, VESKORAN.LOG in the current directory: a run header for
// every central-role run and one line for every labelled draft, appended as
// GB2312 text with CR LF line ends. Member banks keep no log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/run_state.h"

namespace veskoran {

enum class StatusLabel : std::uint8_t {
  Received,           // "收  款:"
  Altered,            // "涂改退:"
  Duplicate,          // "重复删:"
  BankNotRegistered,  // "无行退:"
  NoAccount,          // "无ID退:"
  Forwarded,          // "转  款:"
};

constexpr std::size_t kStatusLabelLength = 7;
// The seven bytes of a label.
const std::uint8_t* statusLabelBytes(StatusLabel label);

extern const char kCentralLogName[];  // "VESKORAN.LOG"

// Opens or creates the log for appending and finds its end. A line cut
// short at the end (a power cut took the rest of its one write) is cut back
// to the last whole line first, so that nothing is appended to a fragment.
// False when the log cannot be opened, created, read or cut: the central
// role then cannot make a step that writes a line durable, and the run
// stops before it recovers or handles anything. A symbolic link in the
// log's place is refused like any file the run writes.
[[nodiscard]] bool openLogForAppend(RunState& state);
// Appends the run header (CR LF, "--- ", the date text, CR LF); a write
// that fails stops the run.
void appendRunHeader(RunState& state);
// openLogForAppend, then appendRunHeader.
[[nodiscard]] bool openLog(RunState& state);
// Flushes the log, so that a power cut after the run loses none of its lines,
// and closes it; a flush that fails stops the run (exit code 4).
void closeLog(RunState& state);

// Builds the current line's text (everything after the label) from the draft
// line as it arrived.
void buildLogLine(RunState& state);

// The label and the current line, as one entry of the log.
std::string logEntry(const RunState& state, StatusLabel label);

// Appends the label and the current line in one write at the log's end, in
// the central role only; not flushed (the run's end, or its batch's, flushes
// the log). A write that fails is cut back (the next line goes where it
// began) and stops the run: the journal holds the line for the next run.
void writeLogLine(RunState& state, StatusLabel label);
bool writeLogEntry(RunState& state, std::string_view entry);

// Flushes the open log (a batch of settlements ends); true when none is open.
[[nodiscard]] bool flushLog(RunState& state);

// For a run that completes an earlier run's settlement, with the log open
// (openLogForAppend) and before its run header: appends the entry at the
// log's end unless it stands at `offset`, where the earlier run wrote it.
// Not flushed (flushLog). False when no log is open or it cannot be read or
// written.
// An `offset` of kAtLogEnd (not known: an entry of an earlier build's
// journal) looks for it as the log's last line.
constexpr std::uint64_t kAtLogEnd = ~std::uint64_t{0};
[[nodiscard]] bool appendLogEntryOnce(RunState& state, std::string_view entry, std::uint64_t offset);

}  // namespace veskoran
