// The JAM message base: the files jampath + ".JDX", ".JHR", ".JDT", in the
// published JAM layout. A notice bumps ModCounter and ActiveMsgs of the fixed
// header, appends its text to the .JDT file, its message header and four
// subfields to the .JHR file and its index entry to the .JDX file, all under
// the lock on byte 0 of the .JHR file. Numbers are little-endian, unsigned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "msgbase/base_file_io.h"
#include "msgbase/notice.h"
#include "msgbase/message_base_files.h"
#include "text/counted_string.h"

namespace veskoran {

// The three files, in the order they are opened and closed.
enum JamFile : std::size_t { kJamIndex, kJamHeaders, kJamText };
constexpr std::size_t kJamFileCount = 3;

// ".JDX", ".JHR", ".JDT": appended to the jampath setting.
extern const std::array<std::string_view, kJamFileCount> kJamExtensions;

using JamFiles = std::array<platform::FileHandle, kJamFileCount>;

// "JAM" and a NUL: the signature of the fixed header and of every message
// header.
constexpr std::string_view kJamSignature{"JAM\0", 4};

// The first 1024 bytes of the .JHR file.
struct JamFixedHeader {
  static constexpr std::size_t kSize = 1024;
  static constexpr std::size_t kSignature = 0;
  static constexpr std::size_t kDateCreated = 4;
  static constexpr std::size_t kModCounter = 8;
  static constexpr std::size_t kActiveMsgs = 12;
  static constexpr std::size_t kPasswordCrc = 16;
  static constexpr std::size_t kBaseMsgNum = 20;
};

// The 76-byte header of one message; its subfields follow it at once.
struct JamMessageHeader {
  static constexpr std::size_t kSize = 76;
  static constexpr std::size_t kSignature = 0;
  static constexpr std::size_t kRevision = 4;
  static constexpr std::size_t kReservedWord = 6;
  static constexpr std::size_t kSubfieldLen = 8;
  static constexpr std::size_t kTimesRead = 12;
  static constexpr std::size_t kMsgIdCrc = 16;
  static constexpr std::size_t kReplyCrc = 20;
  static constexpr std::size_t kReplyTo = 24;
  static constexpr std::size_t kReply1st = 28;
  static constexpr std::size_t kReplyNext = 32;
  static constexpr std::size_t kDateWritten = 36;
  static constexpr std::size_t kDateReceived = 40;
  static constexpr std::size_t kDateProcessed = 44;
  static constexpr std::size_t kMessageNumber = 48;
  static constexpr std::size_t kAttribute = 52;
  static constexpr std::size_t kAttribute2 = 56;
  static constexpr std::size_t kTxtOffset = 60;
  static constexpr std::size_t kTxtLen = 64;
  static constexpr std::size_t kPasswordCrc = 68;
  static constexpr std::size_t kCost = 72;
  static constexpr std::uint16_t kRevisionLevel = 1;
  // Local (0x00000001), private (0x00000004), echomail message (0x01000000).
  static constexpr std::uint32_t kNoticeAttributes = 0x01000005;
};

// A subfield: LoID (16 bits), HiID (16 bits), DatLen (32 bits), the text.
struct JamSubfield {
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::uint16_t kOriginAddress = 0;  // OADDRESS
  static constexpr std::uint16_t kSenderName = 2;     // SENDERNAME
  static constexpr std::uint16_t kReceiverName = 3;   // RECEIVERNAME
  static constexpr std::uint16_t kSubject = 6;        // SUBJECT
};

struct JamIndexEntry {
  static constexpr std::size_t kSize = 8;  // UserCRC, HdrOffset
};

// A fixed header as a new base gets it: "JAM" NUL, DateCreated, PasswordCRC
// 0xFFFFFFFF, BaseMsgNum 1, the rest zero.
std::array<std::uint8_t, JamFixedHeader::kSize> freshJamFixedHeader(std::uint32_t dateCreated);

// Where no CRC or password is given.
constexpr std::uint32_t kJamNoCrc = 0xFFFFFFFF;
constexpr std::uint32_t kHighestJamCounter = 0xFFFFFFFF;

// The JAM CRC-32 of a name: A to Z taken as a to z, every other byte as it
// stands, reflected polynomial 0xEDB88320, start 0xFFFFFFFF, no final
// inversion (an empty name gives 0xFFFFFFFF).
std::uint32_t jamUserCrc(const CountedString& name);

// Works out the notice for the base: the fixed header rewritten with its
// counters bumped, the text appended to the .JDT file, the message header to
// the .JHR file and the index entry to the .JDX file. Reads only.
// REQUIRES: the three files open, byte 0 of the .JHR file locked.
// A .JHR file shorter than 1024 bytes gets the rest of its fixed header from
// a fresh one ("JAM" NUL, DateCreated now, PasswordCRC 0xFFFFFFFF,
// BaseMsgNum 1, zeros). Full when ModCounter or ActiveMsgs is 0xFFFFFFFF, or
// the new text or header would reach past 4 GiB, where its 32-bit offset
// cannot point.
NoticePlan planJamNotice(const MessageBase& base, const JamFiles& files, const Notice& notice,
                         NoticeWrite* plan);

}  // namespace veskoran
