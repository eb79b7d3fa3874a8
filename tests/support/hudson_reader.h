// Reads a Hudson message base back for the tests: the summary, the index, the
// header records, the to-name index and the text blocks, decoded field by
// field from the files' bytes, independently of the writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veskoran::testing {

struct HudsonSummary {
  std::uint16_t lowest = 0;
  std::uint16_t highest = 0;
  std::uint16_t count = 0;
  std::array<std::uint16_t, 200> boards{};  // boards[b - 1]
};

struct HudsonIndexRecord {
  std::uint16_t number = 0;
  std::uint8_t board = 0;
};

struct HudsonHeaderRecord {
  std::uint16_t number = 0, previousReply = 0, nextReply = 0, timesRead = 0;
  std::uint16_t firstBlock = 0, blockCount = 0;
  std::uint16_t destinationNet = 0, destinationNode = 0, originNet = 0, originNode = 0;
  std::uint8_t destinationZone = 0, originZone = 0;
  std::uint16_t cost = 0;
  std::uint8_t attributes = 0, networkAttributes = 0, board = 0;
  std::string time, date, toName, fromName, subject;  // the counted texts
  std::string raw;                                    // all 187 bytes
};

struct HudsonBase {
  std::string infoBytes;
  HudsonSummary summary;
  std::vector<HudsonIndexRecord> index;
  std::vector<HudsonHeaderRecord> headers;
  std::vector<std::string> toIndex;     // the counted names
  std::vector<std::string> toIndexRaw;  // all 36 bytes of each entry
  std::string textFile;

  // The text bytes that the record's blocks count, the closing NUL included.
  // Empty when the blocks lie outside MSGTXT.BBS.
  std::string messageText(const HudsonHeaderRecord& header) const;
};

// Reads MSGINFO.BBS, MSGIDX.BBS, MSGHDR.BBS, MSGTOIDX.BBS and MSGTXT.BBS
// from `directory`.
HudsonBase readHudsonBase(const std::string& directory);

// Creates the five files, empty, in `directory`.
void createEmptyHudsonBase(const std::string& directory);

}  // namespace veskoran::testing
