// Reads a JAM message base back for the tests, field by field from the
// files' bytes: the fixed header, the index, each message header with its
// subfields, and the texts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veskoran::testing {

struct JamFixed {
  std::string signature;
  std::uint32_t dateCreated = 0, modCounter = 0, activeMsgs = 0, passwordCrc = 0, baseMsgNum = 0;
};

struct JamIndexRecord {
  std::uint32_t userCrc = 0;
  std::uint32_t hdrOffset = 0;
};

struct JamMessage {
  bool present = false;  // false when the offset lies outside the .JHR file
  std::string signature;
  std::uint16_t revision = 0, reservedWord = 0;
  std::uint32_t subfieldLen = 0, timesRead = 0, msgIdCrc = 0, replyCrc = 0;
  std::uint32_t replyTo = 0, reply1st = 0, replyNext = 0;
  std::uint32_t dateWritten = 0, dateReceived = 0, dateProcessed = 0, messageNumber = 0;
  std::uint32_t attribute = 0, attribute2 = 0, txtOffset = 0, txtLen = 0, passwordCrc = 0, cost = 0;
  // (LoID, text) in file order; every HiID is checked to be 0 by `hiIdsZero`.
  std::vector<std::pair<std::uint16_t, std::string>> subfields;
  bool hiIdsZero = true;
  std::string text;  // TxtLen bytes from TxtOffset of the .JDT file
};

struct JamBase {
  std::string headerFile, textFile, indexFile;
  JamFixed fixed;
  std::vector<JamIndexRecord> index;
  // The message header that an index entry points at.
  JamMessage messageAt(std::uint32_t hdrOffset) const;
};

// Reads `jamPath` + ".JHR", ".JDT", ".JDX".
JamBase readJamBase(const std::string& jamPath);

// Creates the three files, empty.
void createEmptyJamBase(const std::string& jamPath);

}  // namespace veskoran::testing
