// A journal damaged as no crash damages one: a bit flipped in a frame long
// flushed, a frame cut, shortened, doubled, dropped, swapped or of an unknown
// type, with and without frames after it. Each case ends with the money the
// undamaged journal gives, or with exit code 4 and every file of the bank as
// it was, the journal left for the sysop, and morva journal saying where.
#include <gtest/gtest.h>

#include <filesystem>

#include "run/journal.h"
#include "support/captured_run.h"
#include "support/unfinished_batch.h"
#include "text/bytes.h"

namespace veskoran::testing {
namespace {

// The morva program is looked for beside the veskoran binary the build names, so both have to be
// built into the same directory.
const std::string kMorva = (std::filesystem::path(VESKORAN_BINARY).parent_path() / "morva").string();

// Money: the run exits 0 and its money and notices match the undamaged journal's. Stops: the run
// exits 4 and morva reports the damage. Foreign: the run also exits 4, but morva answers that it
// does not know what it read, and --resolve is not tried.
enum class Ends { Money, Stops, Foreign };

struct DamageCase {
  const char* what;
  Ends ends;
  // Makes the damaged journal from the three frames.
  std::string (*damage)(const std::vector<std::string>& frames);
};

std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) out += part;
  return out;
}

// Changes one bit and leaves the CRC as it was, so the frame no longer matches its own check. The
// frame is taken by value, so the caller's copy stays whole for the next case. The offset has to
// lie inside the frame.
std::string flipped(std::string frame, std::size_t at) {
  frame[at] = static_cast<char>(frame[at] ^ 0x10);
  return frame;
}

// A frame whose CRC holds with `type` in place of its own.
std::string retyped(std::string frame, char type) {
  // The type is the first byte of the payload, right behind the frame head.
  frame[kJournalFrameHead] = type;
  // Without a fresh CRC the frame would count as a damaged one, and at the end of the file as a
  // torn tail, and the unknown type would never be reached.
  sealFrame(&frame);
  return frame;
}

// The batch number starts at byte 8 of the frame. Taking one from its low half and sealing again
// gives a frame that is sound in itself but belongs to the batch before: a frame of batch 7
// becomes one of batch 6.
std::string stale(std::string frame) {
  setFrameU32(&frame, 8, getU32(reinterpret_cast<const std::uint8_t*>(frame.data()) + 8) - 1);
  sealFrame(&frame);
  return frame;
}

// What decides most cases is whether a frame of the same batch follows the damage. A flipped bit
// in the third frame reads as a torn tail and ends in Money; the same flip in the second, with the
// third behind it, is Stops. The offsets pick the field: 5 lies in the length at byte 4, 16 in the
// sequence number, 25 in the CRC, 200 and 300 in the payload. Frames must be longer than the
// offset used on them.
const DamageCase kCases[] = {
    {"a bit flipped in the first frame's payload", Ends::Stops,
     [](const auto& f) { return join({flipped(f[0], 200), f[1], f[2]}); }},
    {"a bit flipped in the second frame's payload", Ends::Stops,
     [](const auto& f) { return join({f[0], flipped(f[1], 300), f[2]}); }},
    {"a bit flipped in the last frame: its torn tail", Ends::Money,
     [](const auto& f) { return join({f[0], f[1], flipped(f[2], 300)}); }},
    {"a bit flipped in the first frame's length", Ends::Stops,
     [](const auto& f) { return join({flipped(f[0], 5), f[1], f[2]}); }},
    {"a bit flipped in the second frame's CRC", Ends::Stops,
     [](const auto& f) { return join({f[0], flipped(f[1], 25), f[2]}); }},
    {"a bit flipped in the second frame's sequence number", Ends::Stops,
     [](const auto& f) { return join({f[0], flipped(f[1], 16), f[2]}); }},
    {"the last frame cut short", Ends::Money,
     [](const auto& f) { return join({f[0], f[1], f[2].substr(0, f[2].size() / 2)}); }},
    {"the second frame cut short, the last after it", Ends::Stops,
     [](const auto& f) { return join({f[0], f[1].substr(0, f[1].size() / 2), f[2]}); }},
    {"bytes taken out of the middle of the second frame", Ends::Stops,
     [](const auto& f) { return join({f[0], f[1].substr(0, 100) + f[1].substr(140), f[2]}); }},
    {"the file shortened into the second frame", Ends::Money,
     [](const auto& f) { return join({f[0], f[1].substr(0, 60)}); }},
    {"the second frame doubled", Ends::Stops, [](const auto& f) { return join({f[0], f[1], f[1], f[2]}); }},
    {"the last frame doubled", Ends::Stops, [](const auto& f) { return join({f[0], f[1], f[2], f[2]}); }},
    {"the first frame dropped", Ends::Stops, [](const auto& f) { return join({f[1], f[2]}); }},
    {"the second frame dropped", Ends::Stops, [](const auto& f) { return join({f[0], f[2]}); }},
    {"the last frame dropped: a crash before it", Ends::Money, [](const auto& f) { return join({f[0], f[1]}); }},
    {"the first two frames swapped", Ends::Stops, [](const auto& f) { return join({f[1], f[0], f[2]}); }},
    {"the last two frames swapped", Ends::Stops, [](const auto& f) { return join({f[0], f[2], f[1]}); }},
    {"a frame of an unknown type in the middle", Ends::Foreign,
     [](const auto& f) { return join({f[0], retyped(f[1], 77), f[2]}); }},
    {"a frame of an unknown type at the end", Ends::Foreign,
     [](const auto& f) { return join({f[0], f[1], retyped(f[2], 77)}); }},
    {"the last frame's CRC right, its fields short", Ends::Stops,
     [](const auto& f) {
       // Nine bytes go from the end of the payload, then length and CRC are made to agree with
       // what is left. The frame passes both checks and fails only when its fields are read, so it
       // cannot pass for a torn tail although it is the last.
       std::string cut = f[2].substr(0, f[2].size() - 9);
       setFrameU32(&cut, 4, static_cast<std::uint32_t>(cut.size() - kJournalFrameHead));
       sealFrame(&cut);
       return join({f[0], f[1], cut});
     }},
    {"a frame of an earlier batch behind the batch: stale bytes", Ends::Money,
     [](const auto& f) { return join({f[0], f[1], f[2], stale(f[2])}); }},
    {"a frame of an earlier batch inside the batch", Ends::Stops,
     [](const auto& f) { return join({f[0], stale(f[1]), f[2]}); }},
    {"the file going on past what any batch writes", Ends::Stops,
     [](const auto& f) { return join({f[0], f[1], f[2], std::string(kJournalReadLimit, '\0')}); }},
    // The room holds the frames of earlier batches behind the head's number.
    {"the first frame torn over frames of an earlier batch", Ends::Money,
     [](const auto& f) { return join({f[0].substr(0, f[0].size() / 2), stale(f[1]), stale(f[2])}); }},
    {"only frames of an earlier batch: an emptied journal", Ends::Money,
     [](const auto& f) { return join({stale(f[0]), stale(f[1]), stale(f[2])}); }},
    {"a first frame of an earlier batch, frames of the batch after it", Ends::Stops,
     [](const auto& f) { return join({stale(f[0]), f[1], f[2]}); }},
    {"no frame at all: the room's zeros", Ends::Money, [](const auto&) { return std::string(); }},
};

TEST(DamagedJournal, EndsWithTheUndamagedMoneyOrStopsWithNothingChanged) {
  UnfinishedBatch batch;
  const std::vector<std::string> frames = splitJournalFrames(batch.journal());
  // The damage functions index f[0] to f[2] unchecked, so any other count has to end the test
  // here.
  ASSERT_EQ(frames.size(), 3u);
  // The undamaged journal first: the figures every case is held to.
  batch.restore(batch.journal());
  ASSERT_EQ(batch.run(), 0);
  ASSERT_EQ(batch.money(), batch.undamagedMoney());
  ASSERT_EQ(batch.notices(), batch.undamagedNotices());

  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // The damaged frames go back behind the journal's own head and room, so the head's number
    // still tells the batch's frames from stale ones.
    const std::string damaged = inRoomOf(batch.journal(), c.damage(frames));
    batch.restore(damaged);
    // Taken after the restore, so the snapshot holds the damaged journal too and the comparison
    // below covers it.
    const std::map<std::string, std::string> before = batch.filesNow();
    const int exitCode = batch.run();
    if (c.ends == Ends::Money) {
      EXPECT_EQ(exitCode, 0);
      EXPECT_EQ(batch.money(), batch.undamagedMoney());
      EXPECT_EQ(batch.notices(), batch.undamagedNotices());
      EXPECT_TRUE(batch.bank().netmailFiles().empty());
      // A second run over the same files shows that the journal was really finished with: if it
      // were still open, its credits would be made twice.
      EXPECT_EQ(batch.run(), 0);
      EXPECT_EQ(batch.money(), batch.undamagedMoney()) << "a later run moved money";
      continue;
    }
    EXPECT_EQ(exitCode, 4);
    // Nothing recovered, nothing new handled: every file as it was but the
    // history, which tells of the run.
    std::map<std::string, std::string> after = batch.filesNow();
    // The history is taken out of both maps, since the run may write to it even when it stops.
    std::map<std::string, std::string> expected = before;
    after.erase(batch.bank().bankDir() + "VESKORAN.HIS");
    expected.erase(batch.bank().bankDir() + "VESKORAN.HIS");
    // Comparing to a bool keeps a failure from printing the contents of all the bank's files.
    EXPECT_TRUE(after == expected) << "a file changed";
    // The stop has to last: the first refusal must not leave the journal in a state that the next
    // run accepts.
    EXPECT_EQ(batch.run(), 4) << "a later run took the journal";

    CapturedRun shown = runCaptured(kMorva, {"journal", batch.bank().bankDir()}, {}, batch.bank().directory());
    EXPECT_EQ(shown.exitCode, 1) << shown.out;
    if (c.ends == Ends::Foreign) {
      EXPECT_NE(shown.err.find("does not know"), std::string::npos) << shown.err;
      continue;
    }
    EXPECT_NE(shown.out.find("VESKORAN.JNL is damaged: "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("--resolve decides only a credit of a journal read whole"), std::string::npos)
        << shown.out;
    CapturedRun resolved = runCaptured(kMorva, {"journal", batch.bank().bankDir(), "--resolve", "applied"},
                                       {}, batch.bank().directory());
    EXPECT_EQ(resolved.exitCode, 1);
    // By now two runs, a listing and a --resolve have gone over the journal, and it must still
    // match byte for byte what was restored.
    EXPECT_EQ(readFileBytes(batch.journalPath()), damaged) << "--resolve changed a damaged journal";
  }
}

// What morva shows of a damaged journal: the frame at fault, where it
// starts, and what the readable frames say, entry by entry.
TEST(DamagedJournal, MorvaNamesTheFrameWhereItStartsAndWhatTheReadableFramesSay) {
  UnfinishedBatch batch;
  const std::vector<std::string> frames = splitJournalFrames(batch.journal());
  batch.restore(inRoomOf(batch.journal(), frames[0] + flipped(frames[1], 300) + frames[2]));
  CapturedRun shown = runCaptured(kMorva, {"journal", batch.bank().bankDir()}, {}, batch.bank().directory());
  EXPECT_EQ(shown.exitCode, 1);
  // Offsets are counted from the start of the file, so the room's head is added to the first
  // frame's length.
  const std::size_t second = kJournalFramesAt + frames[0].size();
  // The message counts frames from 1, so frames[1] is frame 2.
  const std::string at = "frame 2 (at byte " + std::to_string(second) + ") fails its length or CRC";
  EXPECT_NE(shown.out.find(at), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("follows it at byte " + std::to_string(second + frames[1].size())),
            std::string::npos)
      << shown.out;
  // The first and third frames are still read past the damage, and the third keeps its place as
  // entry 3 instead of moving up to 2.
  EXPECT_NE(shown.out.find("2 readable frames"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Zhang San, credit 99"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("entry 3 of the batch: a settlement"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Wang Wu, credit 297"), std::string::npos) << shown.out;
  // The entry in the damaged frame must not be shown, as its bytes cannot be relied on.
  EXPECT_EQ(shown.out.find("Li Si, credit"), std::string::npos) << shown.out;
  // The copy has to be made before the check below, and it throws if the target already exists.
  std::filesystem::copy_file(VESKORAN_BINARY, batch.bank().directory() + "/veskoran");
  CapturedRun checked = runCaptured(kMorva, {"check", batch.bank().directory()}, {}, batch.bank().directory());
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_NE(checked.out.find("VESKORAN.JNL is damaged"), std::string::npos) << checked.out;
}

// The journal of the build before this one: the same payloads behind an
// 8-byte header of length and CRC. It is still completed, and the damage a
// reader can see without sequence numbers still stops the run.
std::string earlierForm(const std::string& frame) {
  // The payload keeps its type byte at the front; the batch and sequence numbers go with the head
  // that is cut off.
  const std::string payload = frame.substr(kJournalFrameHead);
  std::string head(8, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(head.data());
  putU32(bytes, static_cast<std::uint32_t>(payload.size()));
  // The CRC here covers the payload alone, not the length before it.
  putU32(bytes + 4, crc32(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  return head + payload;
}

TEST(DamagedJournal, TheBuildBeforesJournalIsCompletedAndItsDamageSeen) {
  UnfinishedBatch batch;
  const std::vector<std::string> frames = splitJournalFrames(batch.journal());
  std::vector<std::string> earlier;
  for (const std::string& frame : frames) earlier.push_back(earlierForm(frame));
  // The length comes first in this form, so flipping byte 1 hits it, where the present form needs
  // byte 5.
  struct Case {
    const char* what;
    std::string journal;
    int exitCode;
  } cases[] = {
      {"whole", earlier[0] + earlier[1] + earlier[2], 0},
      {"its last frame cut short", earlier[0] + earlier[1] + earlier[2].substr(0, 500), 0},
      {"a bit flipped in its first frame", flipped(earlier[0], 300) + earlier[1] + earlier[2], 4},
      {"a bit flipped in its second frame's length", earlier[0] + flipped(earlier[1], 1) + earlier[2], 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // These bytes are restored as they are, without inRoomOf: the file starts straight with a
    // frame and has no head or room.
    batch.restore(c.journal);
    const std::map<std::string, std::string> before = batch.filesNow();
    // The checks below depend on which way the run ended, so a wrong exit code ends the test.
    ASSERT_EQ(batch.run(), c.exitCode);
    if (c.exitCode == 0) {
      EXPECT_EQ(batch.money(), batch.undamagedMoney());
      EXPECT_EQ(batch.notices(), batch.undamagedNotices());
      EXPECT_TRUE(batch.bank().netmailFiles().empty());
      // A completed journal must read as empty, or the next run would take its entries up again.
      EXPECT_TRUE(journalReadsEmpty(batch.journalPath()));
      continue;
    }
    EXPECT_EQ(readFileBytes(batch.journalPath()), c.journal);
    EXPECT_EQ(readFileBytes(batch.bank().ledgerFile()), before.at(batch.bank().ledgerFile()));
    // The netmail file still waits in the bank: a stopped run must not use up a message it has not
    // handled.
    EXPECT_EQ(batch.bank().netmailFiles().size(), 1u);
  }
}

}  // namespace
}  // namespace veskoran::testing
