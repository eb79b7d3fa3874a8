/*
 * Decodes a JAM base from the bytes of its three files, low byte first. readJamBase loads the
 * files whole and decodes the fixed header and the index; messageAt then decodes one message on
 * demand from those copies, given the hdrOffset of an index entry.
 */
#include "support/jam_base_reader.h"

#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

std::uint16_t word(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

std::uint32_t dword(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(word(bytes, at)) |
         static_cast<std::uint32_t>(word(bytes, at + 2)) << 16;
}

}  // namespace

JamMessage JamBase::messageAt(std::uint32_t hdrOffset) const {
  JamMessage m;
  // Widened before the addition, so that a huge offset cannot wrap round to a small one in 32
  // bits. The message returned here has `present` false and its other fields at their defaults.
  if (static_cast<std::size_t>(hdrOffset) + 76 > headerFile.size()) return m;
  const std::string h = headerFile.substr(hdrOffset, 76);
  m.present = true;
  m.signature = h.substr(0, 4);
  m.revision = word(h, 4);
  m.reservedWord = word(h, 6);
  m.subfieldLen = dword(h, 8);
  m.timesRead = dword(h, 12);
  m.msgIdCrc = dword(h, 16);
  m.replyCrc = dword(h, 20);
  m.replyTo = dword(h, 24);
  m.reply1st = dword(h, 28);
  m.replyNext = dword(h, 32);
  m.dateWritten = dword(h, 36);
  m.dateReceived = dword(h, 40);
  m.dateProcessed = dword(h, 44);
  m.messageNumber = dword(h, 48);
  m.attribute = dword(h, 52);
  m.attribute2 = dword(h, 56);
  m.txtOffset = dword(h, 60);
  m.txtLen = dword(h, 64);
  m.passwordCrc = dword(h, 68);
  m.cost = dword(h, 72);
  std::size_t at = static_cast<std::size_t>(hdrOffset) + 76;
  const std::size_t end = at + m.subfieldLen;
  // A subfield is LoID, HiID and a 4-byte length, then its text. With a header at 1024 and
  // subfieldLen 20, `at` starts at 1100 and `end` is 1120; one subfield of length 12 takes 8 + 12
  // bytes and ends the loop. When the subfields would run past the file, none is read.
  while (at + 8 <= end && end <= headerFile.size()) {
    std::uint16_t loId = word(headerFile, at);
    if (word(headerFile, at + 2) != 0) m.hiIdsZero = false;
    std::uint32_t length = dword(headerFile, at + 4);
    m.subfields.emplace_back(loId, headerFile.substr(at + 8, length));
    at += 8 + length;
  }
  // A text range outside the .JDT file leaves `text` empty; txtOffset and txtLen still show what
  // the header claimed.
  if (static_cast<std::size_t>(m.txtOffset) + m.txtLen <= textFile.size()) {
    m.text = textFile.substr(m.txtOffset, m.txtLen);
  }
  return m;
}

JamBase readJamBase(const std::string& jamPath) {
  JamBase base;
  base.headerFile = readFileBytes(jamPath + ".JHR");
  base.textFile = readFileBytes(jamPath + ".JDT");
  base.indexFile = readFileBytes(jamPath + ".JDX");
  std::string fixed = base.headerFile;
  // The padded copy lets an empty or short file decode as zeros; headerFile keeps its true size.
  fixed.resize(1024, '\0');
  base.fixed.signature = fixed.substr(0, 4);
  base.fixed.dateCreated = dword(fixed, 4);
  base.fixed.modCounter = dword(fixed, 8);
  base.fixed.activeMsgs = dword(fixed, 12);
  base.fixed.passwordCrc = dword(fixed, 16);
  base.fixed.baseMsgNum = dword(fixed, 20);
  for (std::size_t at = 0; at + 8 <= base.indexFile.size(); at += 8) {
    base.index.push_back({dword(base.indexFile, at), dword(base.indexFile, at + 4)});
  }
  return base;
}

void createEmptyJamBase(const std::string& jamPath) {
  for (const char* extension : {".JHR", ".JDT", ".JDX"}) writeFileBytes(jamPath + extension, "");
}

}  // namespace veskoran::testing
