/*
 * Plans one notice for a Hudson base without writing anything. planHudsonNotice reads the file
 * sizes and the summary, refuses when a number would no longer fit in 16 bits, and then builds the
 * new summary and four entries to append. appendTextBlocks cuts the text into blocks and
 * headerRecord fills the message header that points at them. The sizes found at the start serve
 * both as append offsets and as the record for an undo, so the lock must be held from planning
 * until the writes are made.
 */
#include "msgbase/hudson_writer.h"

#include <algorithm>
#include <cstring>

#include "text/bytes.h"
#include "text/forms.h"

namespace veskoran {

// Must follow the order of HudsonFile, because the opened handles are indexed by that enum.
const std::array<std::string_view, kHudsonFileCount> kHudsonFileNames = {
    "\\MSGINFO.BBS", "\\MSGIDX.BBS", "\\MSGHDR.BBS", "\\MSGTXT.BBS", "\\MSGTOIDX.BBS"};

// closeMessageBase walks only this list, so a file left out of it would stay open.
const std::array<HudsonFile, kHudsonFileCount> kHudsonCloseOrder = {kMsgInfo, kMsgToIdx, kMsgIdx,
                                                                    kMsgHdr, kMsgTxt};

// Example: 600 bytes give 600 / 255 + 1 = 3 blocks holding 255, 255 and 90 bytes, with length
// bytes 255, 255 and 91. A text of exactly 255 bytes takes a second block that holds only the NUL,
// and an empty text still takes one block.
TextBlocks appendTextBlocks(std::string_view text) {
  TextBlocks blocks;
  blocks.count = text.size() / kTextBlockRoom + 1;
  blocks.bytes.assign(blocks.count * kTextBlockSize, 0);
  for (std::size_t i = 0; i < blocks.count; ++i) {
    std::uint8_t* block = blocks.bytes.data() + i * kTextBlockSize;
    std::size_t start = i * kTextBlockRoom;
    std::size_t part = std::min(kTextBlockRoom, text.size() - start);
    std::memcpy(block + 1, text.data() + start, part);
    // A full block counts its 255 bytes; the last one also counts the NUL
    // that follows its text (already 0).
    block[0] = static_cast<std::uint8_t>(i + 1 < blocks.count ? part : part + 1);
  }
  return blocks;
}

namespace {

// Fields not set here, such as the reply links, times read and cost, stay zero from the
// initialisation.
std::array<std::uint8_t, HudsonHeader::kSize> headerRecord(const MessageBase& messageBase, const Notice& notice,
                                                           std::uint16_t number,
                                                           std::uint16_t firstBlock,
                                                           std::uint16_t blockCount) {
  const NodeAddress own = messageBase.settings.ownAddress;
  std::array<std::uint8_t, HudsonHeader::kSize> record{};
  std::uint8_t* r = record.data();
  putU16(r + HudsonHeader::kNumber, number);
  putU16(r + HudsonHeader::kFirstBlock, firstBlock);
  putU16(r + HudsonHeader::kBlockCount, blockCount);
  // Destination and origin both carry the system's own net and node.
  putU16(r + HudsonHeader::kDestinationNet, own.net);
  putU16(r + HudsonHeader::kDestinationNode, own.node);
  putU16(r + HudsonHeader::kOriginNet, own.net);
  putU16(r + HudsonHeader::kOriginNode, own.node);
  r[HudsonHeader::kDestinationZone] = HudsonHeader::kZone;
  r[HudsonHeader::kOriginZone] = HudsonHeader::kZone;
  r[HudsonHeader::kMessageAttributes] = HudsonHeader::kNoticeAttributes;
  r[HudsonHeader::kBoard] = messageBase.settings.boardNumber;
  // One reading of the clock gives the time and the date, so the two cannot
  // straddle midnight.
  const platform::Moment moment = messageBase.platform.clock.now();
  putHudsonTime(r + HudsonHeader::kTime, moment);
  putHudsonDate(r + HudsonHeader::kDate, moment);
  putCountedField(r + HudsonHeader::kToName, notice.toName.bytes(), HudsonHeader::kNameCapacity);
  putCountedField(r + HudsonHeader::kFromName, notice.fromName.bytes(),
                  HudsonHeader::kNameCapacity);
  putCountedField(r + HudsonHeader::kSubject, notice.subject.bytes(),
                  HudsonHeader::kSubjectCapacity);
  return record;
}

}  // namespace

NoticePlan planHudsonNotice(const MessageBase& messageBase, const HudsonFiles& files, const Notice& notice,
                            NoticeWrite* plan) {
  platform::FileSystem& fs = messageBase.files();
  const unsigned board = messageBase.settings.boardNumber;
  // Board 0 would make board - 1 wrap around, and a board above 200 would index past the summary.
  // Board 200 has its count at 6 + 2 * 199 = 404, the last two of the 406 bytes.
  if (board < 1 || board > HudsonInfo::kBoards) return NoticePlan::Failed;

  // What the base holds: each file's size and the summary's bytes.
  std::array<std::uint64_t, kHudsonFileCount> sizes{};
  for (std::size_t i = 0; i < kHudsonFileCount; ++i) {
    if (!fileSize(fs, files[i], &sizes[i])) return NoticePlan::Failed;
  }
  std::array<std::uint8_t, HudsonInfo::kSize> oldInfo{};  // missing bytes count as 0
  std::size_t infoRead = 0;
  // A short file is no error: infoRead keeps how much really came, for the undo data below.
  if (!readAt(fs, files[kMsgInfo], 0, oldInfo, &infoRead)) return NoticePlan::Failed;

  // Every counter that the notice bumps must have room, or it would roll
  // over to 0 and the BBS would count the board as empty.
  const std::size_t boardCount = HudsonInfo::kBoardCounts + 2 * (board - 1);
  const std::uint16_t highest = getU16(oldInfo.data() + HudsonInfo::kHighest);
  const std::uint16_t count = getU16(oldInfo.data() + HudsonInfo::kCount);
  const std::uint16_t onBoard = getU16(oldInfo.data() + boardCount);
  // Blocks are numbered from 0, so a text file of 512 bytes puts the notice's first block at
  // number 2.
  const std::uint64_t firstBlock = sizes[kMsgTxt] / kTextBlockSize;
  // The counters are refused at 65535 itself because one is added to them; the block number is
  // stored as it is, so 65535 still fits.
  if (highest >= kHighestHudsonNumber || count >= kHighestHudsonNumber ||
      onBoard >= kHighestHudsonNumber || firstBlock > kHighestHudsonNumber) {
    return NoticePlan::Full;
  }

  std::vector<std::uint8_t> info(oldInfo.begin(), oldInfo.end());
  // Taken from the highest number, not from the count: with highest 41 and count 30 the notice
  // becomes 42 and the count 31.
  const auto number = static_cast<std::uint16_t>(highest + 1);
  putU16(info.data() + HudsonInfo::kHighest, number);
  putU16(info.data() + HudsonInfo::kCount, static_cast<std::uint16_t>(count + 1));
  putU16(info.data() + boardCount, static_cast<std::uint16_t>(onBoard + 1));

  std::vector<std::uint8_t> indexEntry(HudsonIndexEntry::kSize, 0);
  putU16(indexEntry.data(), number);
  indexEntry[2] = static_cast<std::uint8_t>(board);

  TextBlocks blocks = appendTextBlocks(noticeText(notice, messageBase.settings.ownAddress));
  const auto record = headerRecord(messageBase, notice, number, static_cast<std::uint16_t>(firstBlock),
                                   static_cast<std::uint16_t>(blocks.count));

  std::vector<std::uint8_t> toEntry(HudsonToIndexEntry::kSize, 0);
  putCountedField(toEntry.data(), notice.toName.bytes(), HudsonHeader::kNameCapacity);

  *plan = NoticeWrite{};
  plan->fileCount = kHudsonFileCount;
  std::copy(sizes.begin(), sizes.end(), plan->sizesBefore.begin());
  plan->startFile = kMsgInfo;
  // Only the bytes that were read, not the zeros filled in for a short file, so that an undo does
  // not take padding for old content.
  plan->startBytes.assign(oldInfo.begin(), oldInfo.begin() + static_cast<std::ptrdiff_t>(infoRead));
  // The summary's rewrite comes first, as NoticeWrite requires; each other region starts at its
  // file's old end. Moving the block bytes out is fine here because the header record has already
  // taken blocks.count.
  plan->regions = {
      {kMsgInfo, 0, std::move(info)},
      {kMsgIdx, sizes[kMsgIdx], std::move(indexEntry)},
      {kMsgTxt, sizes[kMsgTxt], std::move(blocks.bytes)},
      {kMsgHdr, sizes[kMsgHdr], std::vector<std::uint8_t>(record.begin(), record.end())},
      {kMsgToIdx, sizes[kMsgToIdx], std::move(toEntry)},
  };
  return NoticePlan::Planned;
}

}  // namespace veskoran
