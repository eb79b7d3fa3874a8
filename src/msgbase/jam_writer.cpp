/*
 * Plans one notice for a JAM base without writing anything. planJamNotice reads the file sizes and
 * the fixed header, completes a short header from freshJamFixedHeader, bumps two counters and lays
 * out the text, the message header and the index entry. Each of these is found through the next:
 * the index entry holds the header's offset, and the header holds the text's offset. Those offsets
 * come from the sizes read at the start, so the base must stay locked until the writes are made.
 */
#include "msgbase/jam_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "text/bytes.h"

namespace veskoran {

// Must follow the order of JamFile, which indexes the opened handles.
const std::array<std::string_view, kJamFileCount> kJamExtensions = {".JDX", ".JHR", ".JDT"};

// As the JAM standard creates one for a new base. A JAM reader numbers
// messages from BaseMsgNum, so a 0 there would give the first notice the
// number 0, which readers refuse to show.
std::array<std::uint8_t, JamFixedHeader::kSize> freshJamFixedHeader(std::uint32_t dateCreated) {
  std::array<std::uint8_t, JamFixedHeader::kSize> header{};
  std::memcpy(header.data() + JamFixedHeader::kSignature, kJamSignature.data(),
              kJamSignature.size());
  putU32(header.data() + JamFixedHeader::kDateCreated, dateCreated);
  putU32(header.data() + JamFixedHeader::kPasswordCrc, kJamNoCrc);
  putU32(header.data() + JamFixedHeader::kBaseMsgNum, 1);
  return header;
}

namespace {

// The length goes in front and the text gets no terminator or padding: "Bob" adds 8 + 3 = 11
// bytes.
void appendSubfield(std::vector<std::uint8_t>* out, std::uint16_t loId, std::string_view text) {
  std::uint8_t head[JamSubfield::kHeaderSize] = {};
  putU16(head, loId);  // HiID stays 0
  putU32(head + 4, static_cast<std::uint32_t>(text.size()));
  out->insert(out->end(), head, head + JamSubfield::kHeaderSize);
  out->insert(out->end(), text.begin(), text.end());
}

// The 76-byte message header followed by its four subfields.
std::vector<std::uint8_t> messageHeader(const MessageBase& messageBase, const Notice& notice,
                                        std::uint32_t messageNumber, std::uint32_t txtOffset,
                                        std::uint32_t txtLen) {
  // The fixed part is reserved as zeros first and filled in last, once the total length of the
  // subfields is known.
  std::vector<std::uint8_t> out(JamMessageHeader::kSize, 0);
  appendSubfield(&out, JamSubfield::kOriginAddress, messageBase.settings.address.bytes());
  appendSubfield(&out, JamSubfield::kSenderName, notice.fromName.bytes());
  appendSubfield(&out, JamSubfield::kReceiverName, notice.toName.bytes());
  appendSubfield(&out, JamSubfield::kSubject, notice.subject.bytes());

  // Taken only after the last append, since a growing vector may move its bytes and leave an
  // earlier pointer dangling.
  std::uint8_t* h = out.data();
  std::memcpy(h + JamMessageHeader::kSignature, kJamSignature.data(), kJamSignature.size());
  putU16(h + JamMessageHeader::kRevision, JamMessageHeader::kRevisionLevel);
  // Counts the subfield heads too: texts of 9, 5, 3 and 10 bytes give 27 + 4 * 8 = 59.
  putU32(h + JamMessageHeader::kSubfieldLen,
         static_cast<std::uint32_t>(out.size() - JamMessageHeader::kSize));
  putU32(h + JamMessageHeader::kMsgIdCrc, kJamNoCrc);
  putU32(h + JamMessageHeader::kReplyCrc, kJamNoCrc);
  putU32(h + JamMessageHeader::kDateWritten, messageBase.platform.clock.now().localEpochSeconds);
  putU32(h + JamMessageHeader::kMessageNumber, messageNumber);
  putU32(h + JamMessageHeader::kAttribute, JamMessageHeader::kNoticeAttributes);
  putU32(h + JamMessageHeader::kTxtOffset, txtOffset);
  putU32(h + JamMessageHeader::kTxtLen, txtLen);
  putU32(h + JamMessageHeader::kPasswordCrc, kJamNoCrc);
  return out;
}

// Offsets in the files are 32-bit: a record that would start or end past
// 4 GiB could not be pointed at, and a cut offset would point into another
// message.
bool fitsJamOffset(std::uint64_t offset, std::size_t length) {
  constexpr std::uint64_t kOffsetLimit = std::uint64_t{1} << 32;
  // Testing the offset first keeps the subtraction from wrapping. At offset 4294967290 a length of
  // 6 still fits and 7 does not.
  return offset < kOffsetLimit && length <= kOffsetLimit - offset;
}

}  // namespace

NoticePlan planJamNotice(const MessageBase& messageBase, const JamFiles& files, const Notice& notice,
                         NoticeWrite* plan) {
  platform::FileSystem& fs = messageBase.files();

  // What the base holds: each file's size and the fixed header.
  std::array<std::uint64_t, kJamFileCount> sizes{};
  for (std::size_t i = 0; i < kJamFileCount; ++i) {
    if (!fileSize(fs, files[i], &sizes[i])) return NoticePlan::Failed;
  }
  std::array<std::uint8_t, JamFixedHeader::kSize> oldHeader{};
  std::size_t headerRead = 0;
  if (!readAt(fs, files[kJamHeaders], 0, oldHeader, &headerRead)) return NoticePlan::Failed;

  std::array<std::uint8_t, JamFixedHeader::kSize> fixed = oldHeader;
  // What the file does hold wins over the fresh header. With 12 bytes read, the signature, date
  // and ModCounter are the file's own, while ActiveMsgs and the rest are fresh; an empty file
  // starts with both counters at 0.
  if (headerRead < JamFixedHeader::kSize) {
    fixed = freshJamFixedHeader(messageBase.platform.clock.now().localEpochSeconds);
    std::copy_n(oldHeader.begin(), headerRead, fixed.begin());
  }
  const std::uint32_t modCounter = getU32(fixed.data() + JamFixedHeader::kModCounter);
  const std::uint32_t activeMsgs = getU32(fixed.data() + JamFixedHeader::kActiveMsgs);
  // Checked before adding one, which would otherwise wrap the counter to 0.
  if (modCounter >= kHighestJamCounter || activeMsgs >= kHighestJamCounter) {
    return NoticePlan::Full;
  }
  putU32(fixed.data() + JamFixedHeader::kModCounter, modCounter + 1);
  putU32(fixed.data() + JamFixedHeader::kActiveMsgs, activeMsgs + 1);

  const std::string text = noticeText(notice, messageBase.settings.ownAddress);
  const std::uint64_t txtOffset = sizes[kJamText];
  // This refusal, like the others, comes before the plan is touched, so the caller's plan changes
  // only when Planned is returned.
  if (!fitsJamOffset(txtOffset, text.size())) return NoticePlan::Full;
  const std::vector<std::uint8_t> header =
      messageHeader(messageBase, notice, activeMsgs + 1, static_cast<std::uint32_t>(txtOffset),
                    static_cast<std::uint32_t>(text.size()));
  // The fixed header is written whole, so a shorter file has grown to 1024.
  const std::uint64_t hdrOffset =
      std::max<std::uint64_t>(sizes[kJamHeaders], JamFixedHeader::kSize);
  if (!fitsJamOffset(hdrOffset, header.size())) return NoticePlan::Full;

  std::vector<std::uint8_t> indexEntry(JamIndexEntry::kSize, 0);
  // The index is keyed by the receiver's name, not the sender's.
  putU32(indexEntry.data(), jamUserCrc(notice.toName));
  putU32(indexEntry.data() + 4, static_cast<std::uint32_t>(hdrOffset));

  *plan = NoticeWrite{};
  plan->fileCount = kJamFileCount;
  std::copy(sizes.begin(), sizes.end(), plan->sizesBefore.begin());
  plan->startFile = kJamHeaders;
  // Holds only what was read, so it may be shorter than the 1024 bytes that replace it.
  plan->startBytes.assign(oldHeader.begin(),
                          oldHeader.begin() + static_cast<std::ptrdiff_t>(headerRead));
  // The order matters: the rewrite at 0 brings a short .JHR file up to 1024 bytes before the
  // message header is appended there, and the index entry goes last, after the header and text it
  // leads to.
  plan->regions = {
      {kJamHeaders, 0, std::vector<std::uint8_t>(fixed.begin(), fixed.end())},
      {kJamText, txtOffset, std::vector<std::uint8_t>(text.begin(), text.end())},
      {kJamHeaders, hdrOffset, header},
      {kJamIndex, sizes[kJamIndex], std::move(indexEntry)},
  };
  return NoticePlan::Planned;
}

}  // namespace veskoran
