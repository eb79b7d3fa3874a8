// morva notices: notices that the system itself files into a Hudson board
// and a JAM base, listed and shown as the user sees them on the BBS.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "draft/draft_line.h"
#include "msgbase/message_base.h"
#include "msgbase/notice.h"
#include "netmail/netmail_header.h"
#include "support/builders.h"
#include "support/hudson_reader.h"
#include "support/jam_base_reader.h"
#include "support/legacy_text.h"
#include "support/test_notices.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

// Repeats a whole string, since a frame character such as ═ takes several bytes in UTF-8 and the
// (count, char) constructor of std::string cannot repeat it.
std::string repeat(const std::string& piece, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) all += piece;
  return all;
}

// Readable text followed by blanks up to `width` bytes of its stored form.
std::string cell(const std::string& utf8, std::size_t width) {
  // The blanks are counted from the GB2312 length, in which a Chinese character takes two bytes,
  // not from its three in UTF-8: "Halvo银行" is 5 + 4 = 9 bytes, so a width of 43 adds 34 blanks.
  // The text must fit the width, because the subtraction is unsigned.
  return utf8 + std::string(width - legacyText(utf8).size(), ' ');
}

// The values that differ between notices, as readable UTF-8. Amount, fee and net are written out
// by each test rather than computed, so the fee arithmetic is checked and not repeated. The reason
// is used only when receipt is false.
struct Shown {
  bool receipt = true;
  std::string bank, remitter, payee, amount, fee, net, reason;
};

// The notice text as the terminal should show it, written out readably.
std::string expectedScreen(const Shown& shown) {
  // Twelve fills, a join and 46 fills set the widths that the rows below must meet: a label of 12
  // columns, then 3 blanks and a field of 43.
  auto frame = [](const char* left, const char* fill, const char* join, const char* right) {
    return std::string(" ") + left + repeat(fill, 12) + join + repeat(fill, 46) + right + "\n";
  };
  auto valueRow = [](const char* label, const std::string& field) {
    return std::string(" ║") + label + "│   " + cell(field, 43) + "║\n";
  };
  // The part after the bar again comes to 46 columns: 3 blanks, 8 for the digits, 7 for "MORVA镑"
  // (5 + 2) and 28 blanks.
  auto amountRow = [](const char* label, const std::string& digits) {
    return std::string(" ║") + label + "│   " + cell(digits, 8) + "MORVA镑" + repeat(" ", 28) + "║\n";
  };
  std::string separator = frame("╟", "─", "┼", "╢");
  std::string text = "^APID: TOLV 1.0\n\n";
  // Six characters of two columns each start at column 23 and have their middle at 29, as do the
  // 18 single-column strokes that start at column 20 in the next line.
  text += repeat(" ", 23) + (shown.receipt ? "银行汇票收据" : "银行汇票退回") + "\n";
  text += repeat(" ", 20) + repeat("═", 18) + "\n";
  text += frame("╔", "═", "╤", "╗");
  text += valueRow(shown.receipt ? "  汇款银行  " : "  退款银行  ", shown.bank) + separator;
  text += valueRow("  汇 款 人  ", shown.remitter) + separator;
  text += valueRow("  收 款 人  ", shown.payee) + separator;
  text += amountRow("  汇款金额  ", shown.amount) + separator;
  text += amountRow(" 扣除手续费 ", shown.fee) + separator;
  text += amountRow(shown.receipt ? "  实收金额  " : "  实退金额  ", shown.net);
  text += frame("╚", "═", "╧", "╝");
  text +=
      " 会计:" + repeat(" ", 10) + "出纳:" + repeat(" ", 11) + "记账:" + repeat(" ", 10) + "(收款人记账联)\n";
  // A receipt has an empty line where a return notice gives its reason, so the closing lines stand
  // equally far down in both.
  text += shown.receipt ? "\n\n" : "\n退款原因:  " + shown.reason + "\n\n";
  return text + "--- LORVANE v1.0\n * Origin: Bank of Morva  <Morva 6:7/1005>\n";
}

// Adds to the morva fixture a message base state into which notices are filed through the system's
// own composeNotice and fileNotice. The tests then read the resulting files back with morva, so
// writer and reader are checked against each other.
class MorvaNoticesTest : public MorvaTest {
 protected:
  // The settings hold the name in its stored GB2312 form, while the expected output spells it in
  // UTF-8; the tests thereby cover the conversion too.
  MorvaNoticesTest() { state.settings.bankname = CountedString(legacyText("Halvo银行")); }

  // Composes the notice for `draft`, arriving in a message from
  // `fromName`, and files it as the dispatcher does.
  void fileFor(const DraftSpec& draft, const std::string& fromName) {
    std::string line = buildDraftLine(draft);
    Draft arrived;
    // Only the fixed length of a draft line is copied, and both names are then read out of that
    // copy, so they agree with the line as they would for a draft that arrived.
    std::memcpy(arrived.line.bytes.data(), line.data(), DraftLine::kLength);
    arrived.payeeName = draftName(&arrived.line.bytes[DraftLine::kPayeeName]);
    arrived.remitterName = draftName(&arrived.line.bytes[DraftLine::kRemitterName]);
    NetmailHeader header;
    // The name goes to the very start of the header, and the zeros around it end it for
    // fromName().
    header.bytes.fill(0);
    std::memcpy(header.bytes.data(), fromName.data(), fromName.size());
    // A failed assertion leaves only this helper; the calling test continues and fails at its own
    // comparisons.
    ASSERT_TRUE(fileNotice(state, composeNotice(arrived, header.fromName(), state.settings)));
  }

  // Kind and bank addresses stay at the defaults of DraftSpec, and the addresses expected in the
  // receipt test rest on them.
  static DraftSpec receiptDraft(std::uint32_t amount) {
    DraftSpec draft;
    draft.payee = kZhangSan;
    draft.remitter = kLiSi;
    draft.amount = amount;
    return draft;
  }

  // Must be declared before state, which is initialized from its platform.
  TestPlatform test;
  TestMessageBase state{test.platform};
};

TEST_F(MorvaNoticesTest, HudsonBoardIsListedAndAReceiptShownAsOnTheBbs) {
  std::string base = dir.makeDir("msgbase");
  createEmptyHudsonBase(base);
  useHudsonBase(&state, path("msgbase"), 12);
  fileFor(receiptDraft(150), legacyText("Halvo银行"));
  // Moving to another board between the two filings gives the --board filter below something to
  // leave out.
  state.settings.boardNumber = 3;
  fileFor(receiptDraft(100), "Bank B");

  CapturedRun list = morva({"notices", "hudson", "msgbase"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::string heading =
      "number  board  date              to                    from                  subject\n";
  std::string row1 =
      "     1     12  03-05-03 09:07    张三                  Halvo银行             银行汇票通知单\n";
  // Filed for a message from "Bank B", yet the sender column names the bank of the settings: the
  // sender of the arriving message does not appear in the list.
  std::string row2 =
      "     2      3  03-05-03 09:07    张三                  Halvo银行             银行汇票通知单\n";
  EXPECT_EQ(list.out, heading + row1 + row2 + "2 messages\n");

  // The filter keeps the message's own number, 2, instead of counting from 1 again, and the
  // closing count becomes singular.
  CapturedRun board = morva({"notices", "hudson", "msgbase", "--board", "3"});
  EXPECT_EQ(board.out, heading + row2 + "1 message\n");

  // The directory is given with a trailing slash here and without one above; both forms have to
  // work.
  CapturedRun show = morva({"notices", "hudson", "msgbase/", "--show", "1"});
  ASSERT_EQ(show.exitCode, 0) << show.err;
  Shown receipt;
  receipt.bank = "Halvo银行 6:7/1005";
  receipt.remitter = "李四";
  receipt.payee = "张三";
  receipt.amount = "150";
  // One per cent of 150 would be 1.5; the notice shows a whole 2, which leaves 148.
  receipt.fee = "2";
  receipt.net = "148";
  EXPECT_EQ(show.out,
            "number:   1\nboard:    12\ndate:     03-05-03 09:07\nfrom:     Halvo银行\nto:       张三\n"
            "subject:  银行汇票通知单\n\n" +
                expectedScreen(receipt));
}

TEST_F(MorvaNoticesTest, JamBaseIsListedAndAReturnNoticeShownAsOnTheBbs) {
  createEmptyJamBase(path("notices"));
  useJamBase(&state, path("notices"));
  DraftSpec returned = receiptDraft(150);
  // Kind R turns the notice into a refund addressed to the remitter, which is why 李四 is the
  // addressee of row 1 and 张三 that of row 2.
  returned.kind = 'R';
  returned.payeeBank = {7, 1005};  // the return exchanged the bank groups
  returned.remitterBank = {120, 34};
  fileFor(returned, legacyText("Halvo银行"));
  fileFor(receiptDraft(1), legacyText("Halvo银行"));

  CapturedRun list = morva({"notices", "jam", "notices"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out,
            "number  date              to                    from                  subject\n"
            "     1  2003-03-05 09:07  李四                  Halvo银行             银行汇票通知单\n"
            "     2  2003-03-05 09:07  张三                  Halvo银行             银行汇票通知单\n"
            "2 messages\n");

  CapturedRun show = morva({"notices", "jam", "notices", "--show", "1"});
  ASSERT_EQ(show.exitCode, 0) << show.err;
  Shown notice;
  notice.receipt = false;
  notice.bank = "Halvo银行";
  notice.remitter = "李四";
  // The address beside the payee is the one in the draft's remitter group, because the return
  // exchanged the groups; the refunding bank above is shown without an address.
  notice.payee = "张三 6:120/34";
  notice.amount = "150";
  notice.fee = "2";
  notice.net = "148";
  // The blanks at the end belong to the expected text, as the whole output is compared byte for
  // byte.
  notice.reason = "对方银行查无此收款人或没有开户      ";
  EXPECT_EQ(show.out,
            "number:   1\ndate:     2003-03-05 09:07\nfrom:     Halvo银行\nto:       李四\n"
            "subject:  银行汇票通知单\n\n" +
                expectedScreen(notice));
}

// A message whose text is not a notice is shown as GB2312 throughout, even
// where its bytes are frame bytes; damaged index entries are named.
TEST_F(MorvaNoticesTest, OtherTextAndDamagedEntries) {
  createEmptyJamBase(path("notices"));
  useJamBase(&state, path("notices"));
  // BA C3 is 好 in GB2312, but BA on its own is also the DOS frame character ║, so the second line
  // would come out differently if it were read as part of a frame.
  ASSERT_TRUE(fileNotice(state, makeNotice(kZhangSan, legacyText("你好") + "\r\n" + "\xBA\xC3\r\n")));
  std::string index = read("notices.JDX");
  // An index entry is four bytes of name checksum and a four-byte offset, low byte first. The
  // added entry borrows the first checksum and points at offset 16.
  write("notices.JDX", index + index.substr(0, 4) + std::string("\x10\x00\x00\x00", 4));  // into the fixed header

  CapturedRun show = morva({"notices", "jam", "notices", "--show", "1"});
  // A damaged entry 2 does not keep message 1 from being shown: the exit code stays 0 and the
  // damage is reported on the error stream only.
  ASSERT_EQ(show.exitCode, 0) << show.err;
  EXPECT_NE(show.out.find("\n你好\n好\n--- LORVANE"), std::string::npos) << show.out;
  EXPECT_EQ(show.err, "morva: notices: notices.JDX: entry 2 points at no message header in notices.JHR\n");
}

// One refused command line; message is a part of the error output, not the whole of it.
struct BadNotices {
  const char* label;
  std::vector<std::string> arguments;
  int exitCode;
  std::string message;
};

// Lets GoogleTest name a case by its label instead of dumping its bytes. It is found through the
// namespace of BadNotices and so has to stay in it.
void PrintTo(const BadNotices& entry, std::ostream* os) { *os << entry.label; }

// WithParamInterface adds only the parameter, since the fixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class MorvaBadNoticesTest : public MorvaNoticesTest, public ::testing::WithParamInterface<BadNotices> {};

// Every case gets the same files: a Hudson base with message 1 on board 12, an empty JAM base and
// the damaged base "cut".
TEST_P(MorvaBadNoticesTest, RefusesWithAClearMessage) {
  createEmptyHudsonBase(dir.makeDir("msgbase"));
  useHudsonBase(&state, path("msgbase"), 12);
  fileFor(receiptDraft(150), "Bank");
  createEmptyJamBase(path("notices"));
  dir.makeDir("cut");
  // A genuine header beside a text file of 300 bytes, little more than one 256-byte block, while
  // the notice it describes needs several.
  write("cut/MSGHDR.BBS", readHudsonBase(path("msgbase")).headers[0].raw);
  write("cut/MSGTXT.BBS", std::string(300, ' '));
  // Taken after all the files are made, so the comparison at the end shows that a refused command
  // changed none of them.
  Snapshot before = snapshot();

  CapturedRun run = morva(GetParam().arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << "error stream: " << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(snapshot(), before);
}

// Exit code 1 stands for a value or file that cannot be used, 2 for an option or base word the
// command does not know. Boards 0 and 201 lie just outside the range, and message 1 asked for on
// board 3 counts as missing because it lies on board 12.
INSTANTIATE_TEST_SUITE_P(
    Commands, MorvaBadNoticesTest,
    ::testing::Values(
        BadNotices{"NoSuchNumber",
                   {"notices", "hudson", "msgbase", "--show", "2"},
                   1,
                   "msgbase: no message number 2"},
        BadNotices{"NotOnThatBoard",
                   {"notices", "hudson", "msgbase", "--board", "3", "--show", "1"},
                   1,
                   "no message number 1 on board 3"},
        BadNotices{"BoardZero",
                   {"notices", "hudson", "msgbase", "--board", "0"},
                   1,
                   "--board \"0\" is not a board from 1 to 200"},
        BadNotices{"BoardTooHigh",
                   {"notices", "hudson", "msgbase", "--board", "201"},
                   1,
                   "--board \"201\" is not a board"},
        BadNotices{"ShowNotANumber",
                   {"notices", "jam", "notices", "--show", "x"},
                   1,
                   "--show \"x\" is not a message number"},
        BadNotices{
            "MissingHudsonBase", {"notices", "hudson", "nobase"}, 1, "nobase/MSGHDR.BBS: no such file"},
        BadNotices{"MissingJamBase", {"notices", "jam", "nobase"}, 1, "nobase.JDX: no such file"},
        BadNotices{"TextPastTheEnd",
                   {"notices", "hudson", "cut", "--show", "1"},
                   1,
                   "the text blocks of message 1 run past its end"},
        BadNotices{
            "JamWithBoard", {"notices", "jam", "notices", "--board", "1"}, 2, "unknown option --board"},
        BadNotices{"UnknownBase", {"notices", "squish", "x"}, 2, "unknown base \"squish\""}),
    caseLabel<BadNotices>);

}  // namespace
}  // namespace veskoran::testing
