// The settlement journal, VESKORAN.JNL in the bank directory: what the run
// is about to do to the account file, the registers, the log, the message
// base and the message, written and flushed before the first of those
// changes, so that a run that is killed, loses its power or meets a failing
// disk part way leaves enough behind for the next run to finish it.
//
// The file holds the settlements of one batch (settlement.h), an entry each
// in the order they were made. An entry is the whole settlement worked out
// in advance: the credit's record and total before and after, the keys, the
// log entry and where it goes, and the notice byte for byte with where it
// goes in the base. The files it changes are flushed once the batch ends, and
// only then is the journal emptied; a later run that finds entries makes
// from them whatever did not reach the disk.
//
// Each entry is a frame: 32-bit payload length, 32-bit CRC-32 of the
// payload, the payload (its first byte the frame type). Two more frames may
// follow an entry: a notice filed afresh by a run that completes the batch
// (it replaces the entry's notice), and a credit the sysop decided on
// (morva journal --resolve; it replaces the entry's credit). A frame cut
// short by a crash fails its length or CRC and is ignored with everything
// after it. An empty file means nothing is unfinished.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "draft/key_register.h"
#include "draft/ledger.h"
#include "msgbase/base_file_io.h"
#include "msgbase/notice.h"
#include "platform/file_system.h"

namespace veskoran {

extern const char kJournalName[];  // "VESKORAN.JNL"

enum class JournalOp : std::uint8_t {
  Settle = 1,  // a draft for this bank: credit (or none, kind "C"), notice, deletion
  Pass = 2,    // a draft rewritten: forward or return
  Drop = 3,    // a duplicate dropped by the central bank: its log line, deletion
};

struct JournalEntry {
  JournalOp op = JournalOp::Settle;
  // The message: its path and the bytes the scan read (header and text), by
  // which a later run knows it is still there as it arrived.
  std::string messagePath;
  std::string messageHead;
  bool hasSettledKey = false;
  DupEntry settledKey;
  bool hasTransitKey = false;  // central role: the duplicate register's key
  DupEntry transitKey;
  bool hasCredit = false;
  CreditPlan credit;
  // The label and the line: the log's entry in the central role; a member's
  // pass keeps it for the label (what the rewrite was), and a member's
  // settlement has none.
  std::string logEntry;
  std::uint64_t logOffset = 0;  // where the run wrote it in the log
  bool hasNotice = false;
  Notice notice;
  // The notice as worked out under the base's lock: every write it makes.
  // Without one a notice is filed afresh by the run that completes the batch
  // (`noticeDeferred`: the base could not be reached), or not at all (no base
  // to file it in, or a full one).
  bool hasPlacement = false;
  NoticeWrite placement;
  bool noticeDeferred = false;
  // An entry of the one-settlement journal of earlier builds: its log line
  // is looked for at the log's end, and its notice is filed afresh; one it
  // had begun is first put back to `earlierBase` (the sizes before it, the
  // rewritten file's old bytes) if every file lies between those sizes and
  // `earlierSizesAfter`, and dropped if the base has moved on since.
  bool earlierBuild = false;
  bool earlierNoticeBegun = false;
  NoticeWrite earlierBase;
  std::array<std::uint64_t, NoticeWrite::kMaxFiles> earlierSizesAfter{};
};

struct JournalState {
  std::vector<JournalEntry> entries;
  std::uint64_t end = 0;  // where the frames that could be read end
  bool open() const { return !entries.empty(); }
};

// The entries whose credits a run completes, in order: the settlements that
// credit an account.
std::vector<std::size_t> creditEntries(const JournalState& state);

enum class JournalRead : std::uint8_t {
  Read,
  Foreign,  // frames this build does not know: left alone
  Failed,
};

// Reads what the open journal holds. A torn frame ends what is read.
[[nodiscard]] JournalRead readJournal(platform::FileSystem& files, platform::FileHandle handle,
                                      JournalState* state);

// Each appends one frame at `*end`, flushes it, and moves `*end` past it.
[[nodiscard]] bool appendJournalEntry(platform::FileSystem& files, platform::FileHandle handle,
                                      std::uint64_t* end, const JournalEntry& entry);
// A notice for entry `index` (counted from 0) filed afresh, in place of the
// entry's own.
[[nodiscard]] bool appendNoticePlaced(platform::FileSystem& files, platform::FileHandle handle,
                                      std::uint64_t* end, std::uint32_t index,
                                      const NoticeWrite& placement);
// The credit of entry `index` as the sysop decided it.
[[nodiscard]] bool appendCreditDecided(platform::FileSystem& files, platform::FileHandle handle,
                                       std::uint64_t* end, std::uint32_t index,
                                       const CreditPlan& credit);

// Empties the journal: the batch is complete. Not flushed: the next entry's
// own flush covers the cut, and the run flushes the journal once before it
// ends.
[[nodiscard]] bool clearJournal(platform::FileSystem& files, platform::FileHandle handle);
[[nodiscard]] bool flushJournal(platform::FileSystem& files, platform::FileHandle handle);

// The CRC-32 of IEEE 802.3 (reflected 0xEDB88320, start and final inversion).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

}  // namespace veskoran
