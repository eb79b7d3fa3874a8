#include "msgbase/hudson_writer.h"

#include <algorithm>
#include <cstring>

#include "text/bytes.h"
#include "text/forms.h"

namespace veskoran {

const std::array<std::string_view, kHudsonFileCount> kHudsonFileNames = {
    "\\MSGINFO.BBS", "\\MSGIDX.BBS", "\\MSGHDR.BBS", "\\MSGTXT.BBS", "\\MSGTOIDX.BBS"};

const std::array<HudsonFile, kHudsonFileCount> kHudsonCloseOrder = {kMsgInfo, kMsgToIdx, kMsgIdx,
                                                                    kMsgHdr, kMsgTxt};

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

std::array<std::uint8_t, HudsonHeader::kSize> headerRecord(RunState& state, const Notice& notice,
                                                           std::uint16_t number,
                                                           std::uint16_t firstBlock,
                                                           std::uint16_t blockCount) {
  const NodeAddress own = state.settings.ownAddress;
  std::array<std::uint8_t, HudsonHeader::kSize> record{};
  std::uint8_t* r = record.data();
  putU16(r + HudsonHeader::kNumber, number);
  putU16(r + HudsonHeader::kFirstBlock, firstBlock);
  putU16(r + HudsonHeader::kBlockCount, blockCount);
  putU16(r + HudsonHeader::kDestinationNet, own.net);
  putU16(r + HudsonHeader::kDestinationNode, own.node);
  putU16(r + HudsonHeader::kOriginNet, own.net);
  putU16(r + HudsonHeader::kOriginNode, own.node);
  r[HudsonHeader::kDestinationZone] = HudsonHeader::kZone;
  r[HudsonHeader::kOriginZone] = HudsonHeader::kZone;
  r[HudsonHeader::kMessageAttributes] = HudsonHeader::kNoticeAttributes;
  r[HudsonHeader::kBoard] = state.settings.boardNumber;
  // One reading of the clock gives the time and the date, so the two cannot
  // straddle midnight.
  const platform::Moment moment = state.platform.clock.now();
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

WriteOutcome writeHudsonNotice(RunState& state, const HudsonFiles& files, const Notice& notice,
                               const BeforeNotice& beforeWrite) {
  platform::FileSystem& fs = state.files();
  const unsigned board = state.settings.boardNumber;
  if (board < 1 || board > HudsonInfo::kBoards) return WriteOutcome::Failed;

  // What the base held before: each file's size and the summary's bytes.
  std::array<std::uint64_t, kHudsonFileCount> sizes{};
  for (std::size_t i = 0; i < kHudsonFileCount; ++i) {
    if (!fileSize(fs, files[i], &sizes[i])) return WriteOutcome::Failed;
  }
  std::array<std::uint8_t, HudsonInfo::kSize> oldInfo{};  // missing bytes count as 0
  std::size_t infoRead = 0;
  if (!readAt(fs, files[kMsgInfo], 0, oldInfo, &infoRead)) return WriteOutcome::Failed;

  // Every counter that the notice bumps must have room, or it would roll
  // over to 0 and the BBS would count the board as empty.
  const std::size_t boardCount = HudsonInfo::kBoardCounts + 2 * (board - 1);
  const std::uint16_t highest = getU16(oldInfo.data() + HudsonInfo::kHighest);
  const std::uint16_t count = getU16(oldInfo.data() + HudsonInfo::kCount);
  const std::uint16_t onBoard = getU16(oldInfo.data() + boardCount);
  const std::uint64_t firstBlock = sizes[kMsgTxt] / kTextBlockSize;
  if (highest >= kHighestHudsonNumber || count >= kHighestHudsonNumber ||
      onBoard >= kHighestHudsonNumber || firstBlock > kHighestHudsonNumber) {
    return WriteOutcome::Full;
  }

  std::array<std::uint8_t, HudsonInfo::kSize> info = oldInfo;
  const auto number = static_cast<std::uint16_t>(highest + 1);
  putU16(info.data() + HudsonInfo::kHighest, number);
  putU16(info.data() + HudsonInfo::kCount, static_cast<std::uint16_t>(count + 1));
  putU16(info.data() + boardCount, static_cast<std::uint16_t>(onBoard + 1));

  std::array<std::uint8_t, HudsonIndexEntry::kSize> indexEntry{};
  putU16(indexEntry.data(), number);
  indexEntry[2] = static_cast<std::uint8_t>(board);

  const TextBlocks blocks = appendTextBlocks(noticeText(notice, state.settings.ownAddress));
  const auto record = headerRecord(state, notice, number, static_cast<std::uint16_t>(firstBlock),
                                   static_cast<std::uint16_t>(blocks.count));

  std::array<std::uint8_t, HudsonToIndexEntry::kSize> toEntry{};
  putCountedField(toEntry.data(), notice.toName.bytes(), HudsonHeader::kNameCapacity);

  BaseSnapshot snapshot;
  snapshot.fileCount = kHudsonFileCount;
  for (std::size_t i = 0; i < kHudsonFileCount; ++i) snapshot.sizesBefore[i] = sizes[i];
  snapshot.sizesAfter = snapshot.sizesBefore;
  snapshot.sizesAfter[kMsgInfo] = std::max<std::uint64_t>(sizes[kMsgInfo], HudsonInfo::kSize);
  snapshot.sizesAfter[kMsgIdx] += indexEntry.size();
  snapshot.sizesAfter[kMsgTxt] += blocks.bytes.size();
  snapshot.sizesAfter[kMsgHdr] += record.size();
  snapshot.sizesAfter[kMsgToIdx] += toEntry.size();
  snapshot.startFile = kMsgInfo;
  snapshot.startBytes.assign(oldInfo.begin(), oldInfo.begin() + static_cast<std::ptrdiff_t>(infoRead));
  if (!beforeWrite(snapshot)) return WriteOutcome::Failed;

  const bool written = writeAt(fs, files[kMsgInfo], 0, info) &&
                       writeAt(fs, files[kMsgIdx], sizes[kMsgIdx], indexEntry) &&
                       writeAt(fs, files[kMsgTxt], sizes[kMsgTxt], blocks.bytes) &&
                       writeAt(fs, files[kMsgHdr], sizes[kMsgHdr], record) &&
                       writeAt(fs, files[kMsgToIdx], sizes[kMsgToIdx], toEntry) &&
                       syncFiles(fs, files);
  if (written) return WriteOutcome::Written;

  // Put every file back as it was noted, still under the lock.
  for (std::size_t i = 0; i < kHudsonFileCount; ++i) {
    std::span<const std::uint8_t> oldStart;
    if (i == kMsgInfo) oldStart = std::span<const std::uint8_t>(oldInfo.data(), infoRead);
    restoreFile(fs, files[i], oldStart, sizes[i]);
  }
  syncFiles(fs, files);
  return WriteOutcome::Failed;
}

}  // namespace veskoran
