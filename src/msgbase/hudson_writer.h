// The Hudson message base: five files in the message base directory that
// CONFIG.RA names, shared with the BBS. A notice bumps the counters of
// MSGINFO.BBS and appends one entry each to MSGIDX.BBS, MSGTXT.BBS,
// MSGHDR.BBS and MSGTOIDX.BBS, all under the lock on byte 0 of MSGHDR.BBS.
//
// Layouts (little-endian, unsigned):
//   MSGINFO.BBS   406 bytes: lowest number, highest number, message count,
//                 then 200 per-board counts (board b at 6 + 2 * (b - 1)).
//   MSGIDX.BBS    3 bytes: message number, board.
//   MSGHDR.BBS    187 bytes, see HudsonHeader.
//   MSGTXT.BBS    256-byte blocks: a length byte, then up to 255 text bytes.
//   MSGTOIDX.BBS  36 bytes: the counted to-name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "msgbase/base_file_io.h"
#include "msgbase/notice.h"
#include "msgbase/message_base_files.h"

namespace veskoran {

// The five files, in the order they are opened.
enum HudsonFile : std::size_t { kMsgInfo, kMsgIdx, kMsgHdr, kMsgTxt, kMsgToIdx };
constexpr std::size_t kHudsonFileCount = 5;

// "\MSGINFO.BBS", "\MSGIDX.BBS", "\MSGHDR.BBS", "\MSGTXT.BBS",
// "\MSGTOIDX.BBS": appended to the message base directory.
extern const std::array<std::string_view, kHudsonFileCount> kHudsonFileNames;
// MSGINFO, MSGTOIDX, MSGIDX, MSGHDR, MSGTXT.
extern const std::array<HudsonFile, kHudsonFileCount> kHudsonCloseOrder;

using HudsonFiles = std::array<platform::FileHandle, kHudsonFileCount>;

struct HudsonInfo {
  static constexpr std::size_t kSize = 406;
  static constexpr std::size_t kLowest = 0;
  static constexpr std::size_t kHighest = 2;
  static constexpr std::size_t kCount = 4;
  static constexpr std::size_t kBoardCounts = 6;  // board 1; board b at 6 + 2 * (b - 1)
  static constexpr unsigned kBoards = 200;
};

struct HudsonIndexEntry {
  static constexpr std::size_t kSize = 3;  // number (16 bits), board (8 bits)
};

struct HudsonHeader {
  static constexpr std::size_t kSize = 187;
  static constexpr std::size_t kNumber = 0;
  static constexpr std::size_t kPreviousReply = 2;
  static constexpr std::size_t kNextReply = 4;
  static constexpr std::size_t kTimesRead = 6;
  static constexpr std::size_t kFirstBlock = 8;
  static constexpr std::size_t kBlockCount = 10;
  static constexpr std::size_t kDestinationNet = 12;
  static constexpr std::size_t kDestinationNode = 14;
  static constexpr std::size_t kOriginNet = 16;
  static constexpr std::size_t kOriginNode = 18;
  static constexpr std::size_t kDestinationZone = 20;
  static constexpr std::size_t kOriginZone = 21;
  static constexpr std::size_t kCost = 22;
  static constexpr std::size_t kMessageAttributes = 24;
  static constexpr std::size_t kNetworkAttributes = 25;
  static constexpr std::size_t kBoard = 26;
  static constexpr std::size_t kTime = 27;      // length byte 5, "HH:MM"
  static constexpr std::size_t kDate = 33;      // length byte 8, "MM-DD-YY"
  static constexpr std::size_t kToName = 42;    // length byte, up to 35 bytes
  static constexpr std::size_t kFromName = 78;  // length byte, up to 35 bytes
  static constexpr std::size_t kSubject = 114;  // length byte, up to 72 bytes
  static constexpr std::size_t kNameCapacity = 35;
  static constexpr std::size_t kSubjectCapacity = 72;
  // Private (0x08), outgoing echomail not yet exported (0x20), local (0x40).
  static constexpr std::uint8_t kNoticeAttributes = 0x68;
  static constexpr std::uint8_t kZone = 6;
};

struct HudsonToIndexEntry {
  static constexpr std::size_t kSize = 36;  // length byte, up to 35 bytes
};

constexpr std::size_t kTextBlockSize = 256;
constexpr std::size_t kTextBlockRoom = 255;
// Block numbers and message numbers are 16-bit.
constexpr std::uint32_t kHighestHudsonNumber = 65535;

// A text cut into 256-byte blocks: a text of T bytes takes T / 255 + 1
// blocks, the last holding a NUL after the text that its length byte counts.
struct TextBlocks {
  std::vector<std::uint8_t> bytes;  // count * 256
  std::size_t count = 0;
};
TextBlocks appendTextBlocks(std::string_view text);

// Works out the notice for the board of the `hudson` setting: the summary
// rewritten with the counters bumped, then one entry appended to each of
// MSGIDX.BBS, MSGTXT.BBS, MSGHDR.BBS and MSGTOIDX.BBS. Reads only.
// REQUIRES: the five files open, byte 0 of MSGHDR.BBS locked, board 1..200.
// Full when the highest number, the message count or the board's count is
// 65535, or the first text block would pass 65535.
NoticePlan planHudsonNotice(const MessageBase& base, const HudsonFiles& files, const Notice& notice,
                            NoticeWrite* plan);

}  // namespace veskoran
