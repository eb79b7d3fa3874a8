// The settlement journal, VESKORAN.JNL in the bank directory: what the run is
// about to do to the account file, the registers, the message base and the
// message, written and flushed before the first of those changes, so that a
// run that is killed, loses its power or meets a failing disk part way
// leaves enough behind for the next run to finish or undo it.
//
// The file holds at most one settlement: an entry, then perhaps "notice
// begun" (the message base as it was, under its lock, before the notice's
// first write). No mark follows the notice: a later run that finds "notice
// begun" puts the base back as it was and files the notice again, which
// gives one notice whether or not the first was complete. Each is a frame: 32-bit payload length,
// 32-bit CRC-32 of the payload, the payload (its first byte the frame type).
// A frame cut short by a crash fails its length or CRC and is ignored with
// everything after it. An empty file means nothing is unfinished; emptying it
// is the settlement's last step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "draft/key_register.h"
#include "draft/ledger.h"
#include "msgbase/base_file_io.h"
#include "msgbase/notice.h"
#include "platform/file_system.h"

namespace veskoran {

extern const char kJournalName[];  // "VESKORAN.JNL"

enum class JournalOp : std::uint8_t {
  Settle = 1,  // a draft for this bank: credit (or none, kind "C"), notice, deletion
  Pass = 2,    // a draft in transit rewritten by the central bank: forward or return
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
  std::string logEntry;  // central role: the label and the line, else empty
  bool hasNotice = false;
  Notice notice;
};

struct JournalState {
  bool open = false;  // an entry is there: the settlement is unfinished
  JournalEntry entry;
  bool noticeBegun = false;
  BaseSnapshot noticeBase;
};

enum class JournalRead : std::uint8_t { Read, Failed };

// Reads what the open journal holds. A torn frame ends what is read.
[[nodiscard]] JournalRead readJournal(platform::FileSystem& files, platform::FileHandle handle,
                                      JournalState* state);

// Each writes one frame and flushes it: an entry replaces whatever the file
// held, the others go at its end.
[[nodiscard]] bool writeJournalEntry(platform::FileSystem& files, platform::FileHandle handle,
                                     const JournalEntry& entry);
[[nodiscard]] bool writeNoticeBegun(platform::FileSystem& files, platform::FileHandle handle,
                                    const BaseSnapshot& base);

// Empties the journal: the settlement is complete. Not flushed: each entry's
// own flush covers the cut before it, and the run flushes the journal once
// before it ends.
[[nodiscard]] bool clearJournal(platform::FileSystem& files, platform::FileHandle handle);
[[nodiscard]] bool flushJournal(platform::FileSystem& files, platform::FileHandle handle);

// The CRC-32 of IEEE 802.3 (reflected 0xEDB88320, start and final inversion).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

}  // namespace veskoran
