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
// Each entry is a frame. A frame's header (28 bytes, little-endian): the
// mark "VJF1", the payload's length, the batch's number, the frame's
// sequence number in the batch (from 0), the count of entries in the batch
// with this frame, and the CRC-32 of the header's first 24 bytes and the
// payload; then the payload, its first byte the frame type. Two more frames
// may follow an entry: a notice filed afresh by a run that completes the
// batch (it replaces the entry's notice), and a credit the sysop decided on
// (morva journal --resolve; it replaces the entry's credit).
//
// The frames are written into room written ahead, so that each entry's
// flush commits its data and nothing else (fdatasync): a flush that also
// had to commit a new size or newly allocated blocks, as an appended file's
// does, costs a commit of the file system's own journal besides.
// - The file: a head of 32 bytes at its start (the mark "VJH1", the number
//   below which a frame is stale, the CRC-32 of its first 28 bytes), the
//   frames of the current batch from byte 512 (kJournalFramesAt), then
//   zeros or the stale frames of earlier batches, to the room's end.
// - Room: real zero bytes written, never a hole or a reserved (unwritten)
//   extent, whose conversion on the first write is itself metadata. It is
//   written in steps of 64 KiB (kJournalRoom) as far as a frame needs and
//   committed by that frame's full flush (fsync), as is everything the first
//   frame of each run writes: a run cannot tell whether the size it found
//   ever reached the disk (a killed run's did not). Past that, only a frame
//   that lies wholly inside the room this run flushed is flushed data only;
//   the room so grows to what the longest batch needs and then stays.
// - Emptying: the batch's end writes the head over with a number above
//   every frame in the file and flushes it (data only) before anything of
//   the next batch is written, so that no order in which the disk takes
//   the unflushed writes can make a next batch's torn first frame look like
//   damage. The next batch's frames start again at byte 512.
// - Batch numbers: a batch takes the number of the run's clock
//   (firstBatchNumber), or one above the highest number in the file, the
//   head's included, when that is higher: a clock set back never brings
//   back the number of frames still lying in the room.
// - Reading: the current batch is the run of frames from byte 512 whose
//   first has a number from the head's on; a first frame below it is stale
//   and the journal empty. Zeros, a frame of another batch or a frame cut
//   short end the batch, unless a readable frame of the batch (for the
//   first place: one numbered from the head's on) follows: that is damage.
//   A file of zeros, or a head alone, reads as an empty journal. A head
//   that fails its CRC (cut short by a crash as it was written, when the
//   frames after it were all flushed) says nothing of staleness: the frames
//   are then read as in a journal without one, and the next emptying
//   writes it whole.
// - Earlier builds appended their frames to an empty file and cut it to
//   empty it: such a journal (no head) is still read, completed and cut,
//   and the next batch writes its room.
//
// The journal is trusted only when it can be read whole. A crash leaves at
// most a last frame cut short: a frame that fails its length or CRC is that
// torn tail only when no readable frame of the batch follows it. A frame
// out of its place (a sequence number or an entry count that does not fit:
// a frame dropped, doubled or swapped), one whose CRC holds but whose fields
// do not parse, or a torn frame with readable frames after it is damage that
// no crash makes: the journal is then left alone, and no money moves until
// the sysop has looked (morva journal). A readable frame of another batch
// after the batch's frames is a stale piece of an earlier batch, whose
// changes were all on the disk before it was emptied: it ends the batch as
// zeros or a torn tail do. The frames of earlier builds (the same 8-byte
// length and CRC without the rest of the header) are still read, and a
// frame added to such a journal is written in its form.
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
#include "run/journal_position.h"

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
  // The sysop decided the credit (morva journal --resolve): `credit` is the
  // decision, `plannedCredit` the credit as the run had worked it out.
  bool creditDecided = false;
  CreditPlan plannedCredit;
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

// The damage found in a journal that cannot be read whole.
enum class JournalFault : std::uint8_t {
  None,
  Unreadable,  // fails its length or CRC, and a readable frame of the batch follows it
  Unparsed,    // its CRC holds but its fields do not parse
  OutOfPlace,  // its sequence number or entry count does not fit where it stands
  TooLong,     // the file goes on past what any batch writes (kJournalReadLimit)
};

// What is read of a journal: a batch's frames take far less.
constexpr std::size_t kJournalReadLimit = 4u << 20;
// The room written ahead grows in these steps, and its frames begin after
// the head.
constexpr std::uint64_t kJournalRoom = 64u << 10;
constexpr std::size_t kJournalFramesAt = 512;

// A frame that could be read, as found (also after damage).
struct JournalFrameSeen {
  std::uint64_t offset = 0;
  std::uint64_t batch = 0;
  std::uint32_t sequence = 0;
  std::uint32_t entries = 0;
  std::uint8_t type = 0;
  bool earlierForm = false;
  bool parsed = false;
  std::uint32_t index = 0;  // a notice or credit frame: the entry it is for
  std::size_t entry = 0;    // an entry frame that parsed: its place in JournalState::entries
};

struct JournalState {
  std::vector<JournalEntry> entries;
  JournalPosition end;  // where the frames that could be read end
  bool open() const { return !entries.empty(); }
  // Set when readJournal answers Damaged: the frame at fault, where it
  // starts, and every readable frame of the file; `entries` then holds the
  // entries of all of them, in file order, for the sysop to see.
  JournalFault fault = JournalFault::None;
  std::uint32_t faultFrame = 0;    // its place among the frames, from 0
  std::uint64_t faultOffset = 0;
  std::uint64_t followingOffset = 0;  // Unreadable: the readable frame after it
  std::uint32_t expectedSequence = 0;  // OutOfPlace: what would have fitted
  std::uint32_t expectedEntries = 0;
  std::vector<JournalFrameSeen> frames;
};

// The entries whose credits a run completes, in order: the settlements that
// credit an account.
std::vector<std::size_t> creditEntries(const JournalState& state);

enum class JournalRead : std::uint8_t {
  Read,
  Foreign,  // frames this build does not know: left alone
  Damaged,  // not readable whole (see the top): left alone, `state` says where
  Failed,
};

// Reads what the open journal holds. A torn last frame ends what is read.
[[nodiscard]] JournalRead readJournal(platform::FileSystem& files, platform::FileHandle handle,
                                      JournalState* state);
// The same over bytes in memory.
[[nodiscard]] JournalRead readJournalBytes(const std::uint8_t* bytes, std::size_t size,
                                           JournalState* state);

// The first batch number of a run started at `now` (seconds): each later
// batch of the run takes the next. The run takes it only when it lies above
// every number the journal holds (JournalPosition::highest): a clock set
// back must not bring back the number of stale frames in the room.
std::uint64_t firstBatchNumber(std::uint32_t now);

// Each writes one frame at `*end`, flushes it, and moves `*end` past it:
// inside the room flushed in this run, a flush of the data only.
[[nodiscard]] bool appendJournalEntry(platform::FileSystem& files, platform::FileHandle handle,
                                      JournalPosition* end, const JournalEntry& entry);
// A notice for entry `index` (counted from 0) filed afresh, in place of the
// entry's own.
[[nodiscard]] bool appendNoticePlaced(platform::FileSystem& files, platform::FileHandle handle,
                                      JournalPosition* end, std::uint32_t index,
                                      const NoticeWrite& placement);
// The credit of entry `index` as the sysop decided it.
[[nodiscard]] bool appendCreditDecided(platform::FileSystem& files, platform::FileHandle handle,
                                       JournalPosition* end, std::uint32_t index,
                                       const CreditPlan& credit);

// Empties the journal: the batch is complete, and `*end` becomes the next
// batch's start. In the room, the head takes a number above every frame's
// and is flushed. A journal of an earlier build is cut instead, not flushed
// (`*flushLater`): the next entry's full flush covers the cut, and the run
// flushes the journal once before it ends (flushJournal).
[[nodiscard]] bool clearJournal(platform::FileSystem& files, platform::FileHandle handle,
                                JournalPosition* end, bool* flushLater);
[[nodiscard]] bool flushJournal(platform::FileSystem& files, platform::FileHandle handle);

// The CRC-32 of IEEE 802.3 (reflected 0xEDB88320, start and final inversion).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

}  // namespace veskoran
