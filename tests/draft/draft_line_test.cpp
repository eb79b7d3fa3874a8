// The draft line: finding it in a message text, its checksum, the base-62
// numbers and the names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "draft/draft_line.h"
#include "support/builders.h"
#include "support/case_name.h"

namespace veskoran {
namespace {

using namespace std::string_literals;
using testing::buildDraftLine;
using testing::DraftSpec;

// Builds message texts in memory, lets readDraftLine search them, and checks both its verdict and
// the DraftLine it fills; the base-62 decoders and draftName are called directly on bytes. A draft
// line is 108 bytes: a seven-byte head ending in the kind, 98 summed bytes and a three-digit
// checksum. The helpers turn strings into the byte pointers the code under test takes. Only
// readDraftLine is told a length, so strings given to the other functions must hold at least the
// bytes of the number or field being decoded.
const std::uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The text may be a temporary that is gone after the call; the tests still read the line
// afterwards, because the line found is copied into *line.
DraftCheck read(const std::string& text, DraftLine* line) {
  return readDraftLine(bytesOf(text), text.size(), line);
}

// Built from pointer and size, so a CR or NUL inside the line takes part in the comparison.
std::string lineBytes(const DraftLine& line) {
  return std::string(reinterpret_cast<const char*>(line.bytes.data()), line.bytes.size());
}

// Leaves the other fields at the DraftSpec defaults, so drafts made here are told apart by their
// serial.
DraftSpec serial(std::uint32_t number) {
  DraftSpec spec;
  spec.serial = number;
  return spec;
}

struct SearchCase {
  const char* what;
  std::string text;
  DraftCheck expected;
  // Not looked at when NoLine is expected; the 0 in those rows is a filler.
  std::uint32_t serial;  // of the line found
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.what; }

class FindDraftLine : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FindDraftLine, InTheTextRead) {
  const SearchCase& c = GetParam();
  DraftLine line;
  ASSERT_EQ(read(c.text, &line), c.expected);
  // A line with a bad checksum is still handed over, so its serial is compared too; only NoLine
  // leaves nothing to compare.
  if (c.expected != DraftCheck::NoLine) {
    EXPECT_EQ(line.serial(), c.serial);
  }
}

const std::string kDraft1 = buildDraftLine(serial(1));
const std::string kDraft2 = buildDraftLine(serial(2));

// A draft line counts only at the start of the text or directly after a CR. After CR LF the LF is
// the first byte of the next line, so the tag is missed. A line that does not match is passed over
// and the search goes on, as the lower-case tag followed by kDraft2 shows. With 107 of its 108
// bytes present the line is not found at all, rather than found with a bad sum.
INSTANTIATE_TEST_SUITE_P(
    Texts, FindDraftLine,
    ::testing::Values(
        SearchCase{"the very first line", kDraft1 + "\rtext\r", DraftCheck::GoodSum, 1},
        SearchCase{"exactly the bytes read", kDraft1, DraftCheck::GoodSum, 1},
        SearchCase{"after a lone CR", "Hello\r" + kDraft1 + "\r", DraftCheck::GoodSum, 1},
        SearchCase{"after CR LF it begins with the LF", "Hello\r\n" + kDraft1 + "\r", DraftCheck::NoLine, 0},
        SearchCase{"after another kludge line", "\x01INTL 6:600/1 6:7/1005\r\x01MSGID: 1\r" + kDraft1,
                   DraftCheck::GoodSum, 1},
        SearchCase{"a lower-case tag is no draft line", "\x01ksid" + kDraft1.substr(5) + "\r" + kDraft2,
                   DraftCheck::GoodSum, 2},
        SearchCase{"not at a line start", "x" + kDraft1, DraftCheck::NoLine, 0},
        SearchCase{"after a LF alone", "Hello\n" + kDraft1, DraftCheck::NoLine, 0},
        SearchCase{"two lines: the first wins", kDraft1 + "\r" + kDraft2 + "\r", DraftCheck::GoodSum, 1},
        SearchCase{"running past the bytes read", "Hello\r" + kDraft1.substr(0, 107), DraftCheck::NoLine, 0},
        SearchCase{"only the tag", "Hello\r\x01KSID", DraftCheck::NoLine, 0},
        SearchCase{"an empty text", "", DraftCheck::NoLine, 0},
        SearchCase{"no line in the text", "Hello\rWorld\r"s + '\0', DraftCheck::NoLine, 0},
        SearchCase{"a bad checksum", buildDraftLine([] {
                     DraftSpec spec = serial(3);
                     spec.correctChecksum = false;
                     return spec;
                   }()),
                   DraftCheck::BadSum, 3}),
    testing::PrintedCaseName());

TEST(ReadDraftLine, CopiesTheLineAsItStandsEvenWithCrAndNulInside) {
  std::string draft = kDraft1;
  // Changing two summed bytes spoils the checksum, yet all 108 bytes must come back: the line's
  // end is set by its length and not by the next CR.
  draft[95] = '\r';  // the uninterpreted bytes are covered by the sum only
  draft[96] = '\0';
  DraftLine line;
  EXPECT_EQ(read("Hi\r" + draft + "\rtail", &line), DraftCheck::BadSum);
  EXPECT_EQ(lineBytes(line), draft);
}

TEST(ReadDraftLine, NoLineLeavesTheHeldLineAlone) {
  DraftLine line;
  // Fills the line first, so that the failed search below has something it could wrongly
  // overwrite.
  ASSERT_EQ(read(kDraft2, &line), DraftCheck::GoodSum);
  EXPECT_EQ(read("Hello\r", &line), DraftCheck::NoLine);
  EXPECT_EQ(lineBytes(line), kDraft2);
}

// A line whose 98 summed bytes add up to 1000: ten bytes of 100, the rest 0.
std::string lineSummingTo1000(const std::string& checksum) {
  std::string bytes = "\x01KSID S"s + std::string(98, '\0') + checksum;
  // Index 7 is the first summed byte, just after the kind; ten times 100 gives 1000.
  for (std::size_t i = 7; i < 17; ++i) bytes[i] = 100;
  return bytes;
}

TEST(Checksum, IsTheSixteenBitByteSumAgainstAThreeDigitValue) {
  DraftLine line;
  // "0G8" is 16 * 62 + 8 = 1000. "HJA" is 17 * 3844 + 19 * 62 + 10 = 66536, which is 1000 again
  // once reduced to sixteen bits, so two spellings of one sum are accepted. The two after them are
  // off by one either way.
  EXPECT_EQ(read(lineSummingTo1000("0G8"), &line), DraftCheck::GoodSum);  // 1000
  EXPECT_EQ(read(lineSummingTo1000("HJA"), &line), DraftCheck::GoodSum);  // 66536
  EXPECT_EQ(read(lineSummingTo1000("0G9"), &line), DraftCheck::BadSum);
  EXPECT_EQ(read(lineSummingTo1000("0G7"), &line), DraftCheck::BadSum);
}

TEST(Checksum, SumsBytesAboveTheSignBitAsUnsigned) {
  // 98 bytes of 0xFF add up to 24990, the largest sum: "6V4".
  std::string bytes = "\x01KSID S"s + std::string(98, '\xFF') + "6V4";
  DraftLine line;
  // 98 * 255 = 24990, and "6V4" is 6 * 3844 + 31 * 62 + 4, the same. Read as signed bytes, each
  // 0xFF would count as -1 and the sum would not match.
  EXPECT_EQ(read(bytes, &line), DraftCheck::GoodSum);
}

TEST(Checksum, HoldsAfterTheKindChangesAndTheBankGroupsAreExchanged) {
  DraftLine line;
  ASSERT_EQ(read(kDraft1, &line), DraftCheck::GoodSum);
  // The kind lies in front of the summed bytes, so changing it needs no new checksum.
  line.setKind(DraftKind::kNoAccount);
  EXPECT_TRUE(line.checksumHolds());
  // Both groups lie inside the sum, and a sum does not depend on order, so a draft can be turned
  // round to its sender without recomputing the checksum.
  std::swap_ranges(line.bytes.begin() + DraftLine::kPayeeBank,
                   line.bytes.begin() + DraftLine::kPayeeBank + DraftLine::kBankGroup,
                   line.bytes.begin() + DraftLine::kRemitterBank);
  EXPECT_TRUE(line.checksumHolds());
  EXPECT_EQ(line.payeeBank(), (NodeAddress{7, 1005}));
  EXPECT_EQ(line.remitterBank(), (NodeAddress{120, 34}));
  // Any byte inside the sum breaks it.
  line.bytes[DraftLine::kAmount] ^= 1;
  // Flipping the lowest bit moves the sum by exactly one.
  EXPECT_FALSE(line.checksumHolds());
}

struct Base62Case {
  // The length picks the decoder in the test: three digits go to base62Value3, anything else to
  // base62Value4.
  std::string digits;
  std::uint32_t value;
};

// The quotes keep a row made of spaces visible in a failure message.
void PrintTo(const Base62Case& c, std::ostream* out) { *out << '"' << c.digits << '"'; }

class Base62 : public ::testing::TestWithParam<Base62Case> {};

TEST_P(Base62, DecodesWithOutsideBytesCountingAs61) {
  const Base62Case& c = GetParam();
  const std::uint8_t* digits = bytesOf(c.digits);
  if (c.digits.size() == 3) {
    EXPECT_EQ(base62Value3(digits), c.value);
  } else {
    EXPECT_EQ(base62Value4(digits), c.value);
  }
}

// Three digits wrap at sixteen bits: "H31" is 65535 and "H32" is 0. Four digits are the wrapped
// value of the first three times 62 plus the last, so "H321" gives 1 and not 4063233, and "H31z",
// 65535 * 62 + 61 = 4063231, is the largest number possible. Spaces, NULs and other bytes that are
// no digits decode like "z", hence 41719 for all of them.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Base62,
    ::testing::Values(Base62Case{"000", 0}, Base62Case{"009", 9}, Base62Case{"00A", 10},
                      Base62Case{"00Z", 35}, Base62Case{"00a", 36}, Base62Case{"00z", 61},
                      Base62Case{"010", 62}, Base62Case{"100", 3844},
                      Base62Case{"zzz", 41719},  // 238327 modulo 65536
                      Base62Case{"   ", 41719}, Base62Case{"\0\0\0"s, 41719},
                      Base62Case{"\xC0-~", 41719}, Base62Case{"H31", 65535}, Base62Case{"H32", 0},
                      Base62Case{"0000", 0}, Base62Case{"0010", 62}, Base62Case{"H31z", 4063231},
                      Base62Case{"H320", 0}, Base62Case{"H321", 1}),
    testing::NumberedCaseName());

TEST(DraftFields, DecodeBanksAmountAndSerial) {
  DraftSpec spec;
  spec.payeeBank = {120, 34};
  spec.remitterBank = {600, 18};
  spec.amount = 4063231;
  // Low half 1 and high half 2. The line holds the low half first, three digits each, so the bytes
  // are "001002" and the value is 2 * 65536 + 1 = 131073.
  spec.serial = 0x0002'0001;
  DraftLine line;
  ASSERT_EQ(read(buildDraftLine(spec), &line), DraftCheck::GoodSum);
  EXPECT_EQ(line.kind(), 'S');
  EXPECT_EQ(line.payeeBank(), (NodeAddress{120, 34}));
  EXPECT_EQ(line.remitterBank(), (NodeAddress{600, 18}));
  EXPECT_EQ(line.amount(), 4063231u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&line.bytes[DraftLine::kSerialLow]), 6), "001002");
  EXPECT_EQ(line.serial(), 131073u);
}

struct NameCase {
  const char* what;
  std::string field;  // 36 bytes and what follows in the line
  std::string name;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

// Pads with spaces to the field's 36 bytes. A longer text would be cut here, so the rows that need
// bytes behind the field spell them out themselves.
std::string field(const std::string& text) {
  std::string bytes = text;
  bytes.resize(36, ' ');
  return bytes;
}

class DraftName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DraftName, EndsAtTheFirstTwoSpaces) {
  // draftName gets no length, so it has to stop by itself after 36 bytes when no two spaces come
  // in a row.
  EXPECT_EQ(std::string(draftName(bytesOf(GetParam().field)).bytes()), GetParam().name);
}

// In the row "35 bytes and a space" the field's last byte is a space and so is the byte behind it.
// That pair must not count as the end, so the name keeps its space and is 36 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Fields, DraftName,
    ::testing::Values(NameCase{"two words, two spaces", field("Zhang  San"), "Zhang"},
                      NameCase{"two words, one space", field("Zhang San"), "Zhang San"},
                      NameCase{"all spaces", field(""), ""},
                      NameCase{"GB2312 bytes", field("\xD5\xC5\xC8\xFD"), "\xD5\xC5\xC8\xFD"},
                      NameCase{"34 bytes, the longest", field(std::string(34, 'n')), std::string(34, 'n')},
                      // No two spaces in a row: the whole field, never the next.
                      NameCase{"35 bytes and a space", std::string(35, 'n') + " " + "  next",
                               std::string(35, 'n') + " "},
                      NameCase{"36 bytes", std::string(36, 'n') + "  next", std::string(36, 'n')},
                      NameCase{"a space before the field's last byte",
                               std::string(34, 'n') + " x" + "  next", std::string(34, 'n') + " x"}),
    testing::PrintedCaseName());

}  // namespace
}  // namespace veskoran
