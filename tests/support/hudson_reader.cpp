/*
 * Decodes the files of a Hudson base into plain structs straight from their bytes, at fixed
 * offsets. readHudsonBase takes the files one after the other and cuts index, headers and to-names
 * into records of 3, 187 and 36 bytes; a piece at a file's end that is shorter than its record is
 * dropped. The texts stay undecoded in textFile until messageText gathers the blocks that a header
 * names.
 */
#include "support/hudson_reader.h"

#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

std::uint16_t word(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

std::uint8_t byteAt(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

// The byte at `at` is the length and the text follows it, so a 36-byte field holds up to 35
// characters. The length is taken as it stands, not held to the width of the field.
std::string counted(const std::string& bytes, std::size_t at) {
  return bytes.substr(at + 1, byteAt(bytes, at));
}

const char* const kNames[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS",
                              "MSGTOIDX.BBS"};

}  // namespace

std::string HudsonBase::messageText(const HudsonHeaderRecord& header) const {
  std::string text;
  for (std::size_t block = header.firstBlock; block < header.firstBlock + header.blockCount;
       ++block) {
    // A block is 256 bytes: a length byte and up to 255 of text. firstBlock 2 and blockCount 2
    // join the blocks at 512 and 768; a block past the end discards what was gathered so far.
    std::size_t at = block * 256;
    if (at + 256 > textFile.size()) return {};
    text += textFile.substr(at + 1, byteAt(textFile, at));
  }
  return text;
}

HudsonBase readHudsonBase(const std::string& directory) {
  HudsonBase base;
  base.infoBytes = readFileBytes(directory + "/MSGINFO.BBS");
  std::string info = base.infoBytes;
  // 406 is three words and 200 board counts (6 + 2 * 200). The padded copy lets an empty or short
  // file decode as zeros, while infoBytes keeps the true size for a caller to check.
  info.resize(406, '\0');
  base.summary.lowest = word(info, 0);
  base.summary.highest = word(info, 2);
  base.summary.count = word(info, 4);
  for (std::size_t b = 0; b < 200; ++b) base.summary.boards[b] = word(info, 6 + 2 * b);

  std::string index = readFileBytes(directory + "/MSGIDX.BBS");
  for (std::size_t at = 0; at + 3 <= index.size(); at += 3) {
    base.index.push_back({word(index, at), byteAt(index, at + 2)});
  }

  std::string headers = readFileBytes(directory + "/MSGHDR.BBS");
  for (std::size_t at = 0; at + 187 <= headers.size(); at += 187) {
    std::string r = headers.substr(at, 187);
    HudsonHeaderRecord h;
    h.number = word(r, 0);
    h.previousReply = word(r, 2);
    h.nextReply = word(r, 4);
    h.timesRead = word(r, 6);
    h.firstBlock = word(r, 8);
    h.blockCount = word(r, 10);
    h.destinationNet = word(r, 12);
    h.destinationNode = word(r, 14);
    h.originNet = word(r, 16);
    h.originNode = word(r, 18);
    h.destinationZone = byteAt(r, 20);
    h.originZone = byteAt(r, 21);
    h.cost = word(r, 22);
    h.attributes = byteAt(r, 24);
    h.networkAttributes = byteAt(r, 25);
    h.board = byteAt(r, 26);
    h.time = counted(r, 27);
    h.date = counted(r, 33);
    h.toName = counted(r, 42);
    h.fromName = counted(r, 78);
    h.subject = counted(r, 114);
    h.raw = r;
    base.headers.push_back(h);
  }

  std::string toIndex = readFileBytes(directory + "/MSGTOIDX.BBS");
  for (std::size_t at = 0; at + 36 <= toIndex.size(); at += 36) {
    base.toIndex.push_back(counted(toIndex, at));
    base.toIndexRaw.push_back(toIndex.substr(at, 36));
  }
  base.textFile = readFileBytes(directory + "/MSGTXT.BBS");
  return base;
}

void createEmptyHudsonBase(const std::string& directory) {
  for (const char* name : kNames) writeFileBytes(directory + "/" + name, "");
}

}  // namespace veskoran::testing
