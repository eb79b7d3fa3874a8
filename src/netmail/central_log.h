// The central log, VESKORAN.LOG in the current directory: a run header for
// every central-role run and one line for every labelled draft, appended as
// GB2312 text with CR LF line ends. Member banks keep no log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "draft/draft_line.h"
#include "platform/clock.h"
#include "platform/failure_note.h"
#include "platform/file_system.h"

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

// The log as a run holds it: the open file (central role only), where its
// next line goes, and the current line's text, everything after the label.
struct CentralLog {
  platform::FileHandle logFile = platform::kNoFile;
  std::uint64_t logEnd = 0;
  std::string logLine;
  // Changed since its last flush: the close flushes only then.
  bool unflushed = false;
};

// Opens or creates the log for appending and finds its end. A line cut
// short at the end (a power cut took the rest of its one write) is cut back
// to the last whole line first, so that nothing is appended to a fragment.
// False when the log cannot be opened, created, read or cut: the central
// role then cannot make a step that writes a line durable, and the run
// stops before it recovers or handles anything. A symbolic link in the
// log's place is refused like any file the run writes.
[[nodiscard]] bool openLogForAppend(platform::FileSystem& files, CentralLog& log, FailureNotes& failures);
// Appends the run header (CR LF, "--- ", the date text, CR LF); false when
// the write failed (writeLogEntry), and the run stops.
[[nodiscard]] bool appendRunHeader(platform::FileSystem& files, platform::Clock& clock,
                                   CentralLog& log, FailureNotes& failures);
// openLogForAppend, then appendRunHeader.
[[nodiscard]] bool openLog(platform::FileSystem& files, platform::Clock& clock, CentralLog& log,
                           FailureNotes& failures);
// Flushes the log where it changed since its last flush, so that a power
// cut after the run loses none of its lines, and closes it; false, with the cause noted, when the flush failed: the run
// then stops (exit code 4).
[[nodiscard]] bool closeLog(platform::FileSystem& files, CentralLog& log, FailureNotes& failures);

// Builds the current line's text (everything after the label) from the draft
// line as it arrived.
void buildLogLine(CentralLog& log, const DraftLine& line);

// The label and the current line, as one entry of the log.
std::string logEntry(const CentralLog& log, StatusLabel label);

// Appends the label and the current line in one write at the log's end; not
// flushed (the run's end, or its batch's, flushes the log). False when no
// log is open or the write failed: a write that fails is cut back (the next
// line goes where it began) and noted, and the run stops; the journal holds
// the line for the next run. Member banks keep no log: the run writes none.
[[nodiscard]] bool writeLogLine(platform::FileSystem& files, CentralLog& log, FailureNotes& failures,
                                StatusLabel label);
[[nodiscard]] bool writeLogEntry(platform::FileSystem& files, CentralLog& log, FailureNotes& failures,
                                 std::string_view entry);

// Flushes the open log (a batch of settlements ends); true when none is open.
[[nodiscard]] bool flushLog(platform::FileSystem& files, CentralLog& log);

// For a run that completes an earlier run's settlement, with the log open
// (openLogForAppend) and before its run header: appends the entry at the
// log's end unless it stands at `offset`, where the earlier run wrote it.
// Not flushed (flushLog). False when no log is open or it cannot be read or
// written.
// An `offset` of kAtLogEnd (not known: an entry of an earlier build's
// journal) looks for it as the log's last line.
constexpr std::uint64_t kAtLogEnd = ~std::uint64_t{0};
[[nodiscard]] bool appendLogEntryOnce(platform::FileSystem& files, CentralLog& log, FailureNotes& failures,
                                      std::string_view entry, std::uint64_t offset);

}  // namespace veskoran
