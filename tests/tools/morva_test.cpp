// Black-box tests of the companion tool: each runs build/morva in a fresh
// temporary directory and checks the files it leaves and what it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "config/message_base_location.h"
#include "platform/posix_file_system.h"
#include "support/builders.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

// The arguments of a good draft, with some options replaced or added.
std::vector<std::string> draftArguments(const std::string& target,
                                        const std::map<std::string, std::string>& changes = {}) {
  // The names are in UTF-8, as a user types them in the terminal; the tool turns them into GB2312
  // for the message. Each test states just what differs from this draft of 800 from 7/1005 to
  // 120/34.
  std::map<std::string, std::string> options = {{"payee", kZhangSanUtf8}, {"payee-bank", "120/34"},
                                                {"remitter", kLiSiUtf8},  {"remitter-bank", "7/1005"},
                                                {"amount", "800"},        {"serial", "1"}};
  for (const auto& [name, value] : changes) {
    // An empty value takes the option away instead of passing it empty, so a case can leave out a
    // required option: {"serial", ""} gives a command line without --serial.
    if (value.empty()) {
      options.erase(name);
    } else {
      // Replaces a default such as amount, or adds an option the defaults lack, such as debit or
      // origin.
      options[name] = value;
    }
  }
  // The target stands before the options. These follow in the map's name order, two words each, so
  // an added debit lands between amount and payee however the case lists its changes.
  std::vector<std::string> arguments = {"draft", target};
  for (const auto& [name, value] : options) {
    arguments.push_back("--" + name);
    arguments.push_back(value);
  }
  return arguments;
}

// The date text and the date-written words of a header tell the same moment.
void expectDatesAgree(const std::string& message) {
  // Three letters a month, so the place of a name divided by 3, plus 1, is its number: "Mar" is
  // found at 6, and 6 / 3 + 1 = 3.
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Nineteen characters such as "05 Mar 03  09:07:00": day at 0, month at 3, two-digit year at 7,
  // and after two spaces the hour at 11, minute at 14 and second at 17.
  std::string text = message.substr(144, 19);
  // The text fills bytes 144 to 162, so the byte after it must be the zero that ends the field.
  ASSERT_EQ(message[163], '\0');
  int day = std::stoi(text.substr(0, 2));
  int month = static_cast<int>(kMonths.find(text.substr(3, 3))) / 3 + 1;
  int year = std::stoi(text.substr(7, 2));
  int hour = std::stoi(text.substr(11, 2));
  int minute = std::stoi(text.substr(14, 2));
  int second = std::stoi(text.substr(17, 2));
  // Reads two bytes, low byte first. The casts to unsigned char keep a byte of 0x80 or more from
  // turning negative and spilling ones into the high bits.
  auto word = [&](std::size_t offset) {
    return static_cast<unsigned>(static_cast<unsigned char>(message[offset]) |
                                 (static_cast<unsigned char>(message[offset + 1]) << 8));
  };
  // The date packs the day in its low 5 bits, the month in the next 4 and the years since 1980
  // above them: 5 March 2003 is 23 << 9 | 3 << 5 | 5 = 11877. The time packs seconds, minutes and
  // hours in the same way, 5, 6 and 5 bits wide.
  unsigned date = word(176);
  unsigned time = word(178);
  // Positions 2, 6, 9 and 10 joined must give four spaces; a text shifted by a character would
  // fail here.
  EXPECT_EQ(text.substr(2, 1) + text.substr(6, 1) + text.substr(9, 2), "    ") << text;
  EXPECT_EQ(static_cast<int>(date & 31), day) << text;
  EXPECT_EQ(static_cast<int>((date >> 5) & 15), month) << text;
  // The text has only two digits of the year, so the packed year is cut to match: 23 + 1980 =
  // 2003, and 2003 % 100 = 3.
  EXPECT_EQ(static_cast<int>(((date >> 9) + 1980) % 100), year) << text;
  EXPECT_EQ(static_cast<int>(time >> 11), hour) << text;
  EXPECT_EQ(static_cast<int>((time >> 5) & 63), minute) << text;
  // The word counts seconds in steps of two, so 6 and 7 are both stored as 3 and the text's second
  // is halved before comparing.
  EXPECT_EQ(static_cast<int>(time & 31), second / 2) << text;
}

// The header fields that carry the moment of writing, copied from `actual`
// into `spec` so that the rest can be compared byte for byte.
void takeDates(const std::string& actual, MessageSpec* spec) {
  // The moment of writing differs from run to run and can't be written into an expected message.
  // Copying it makes the byte comparison blind to a wrong date, which is why the callers also run
  // expectDatesAgree on the same message.
  spec->dateText = actual.substr(144, 19);
  auto byte = [&](std::size_t offset) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(actual[offset]));
  };
  // Joins the four bytes low byte first, which puts the date word in the lower 16 bits and the
  // time word in the upper 16. The bytes are widened to 32 bits before the shifts, so the shift by
  // 24 has room.
  spec->dateWritten = byte(176) | byte(177) << 8 | byte(178) << 16 | byte(179) << 24;
}

// --- ledger --------------------------------------------------------------

TEST_F(MorvaTest, LedgerCreateAddListBuildsTheFileTheBankReads) {
  // A new ledger is a header alone: no records and a total of 0.
  ASSERT_EQ(morva({"ledger", "create", "BANKINFO.BBS"}).exitCode, 0);
  EXPECT_EQ(read("BANKINFO.BBS"), buildLedger({}, 0));

  // Three adds cover a given balance, an omitted one, which becomes 0, and one that fills the
  // total exactly: 1000 + 4294966295 = 4294967295, the largest value 32 bits hold.
  ASSERT_EQ(morva({"ledger", "add", "BANKINFO.BBS", kLiSiUtf8, "1000"}).exitCode, 0);
  ASSERT_EQ(morva({"ledger", "add", "BANKINFO.BBS", "Zhang San"}).exitCode, 0);
  ASSERT_EQ(morva({"ledger", "add", "BANKINFO.BBS", "Max", "4294966295"}).exitCode, 0);
  // The names went in as UTF-8 and must stand in the file as GB2312, hence kLiSi here and
  // kLiSiUtf8 in the commands and in the list below.
  EXPECT_EQ(read("BANKINFO.BBS"),
            buildLedger({{kLiSi, 1000}, {"Zhang San", 0}, {"Max", 4294966295u}}, 4294967295u));

  CapturedRun list = morva({"ledger", "list", "BANKINFO.BBS"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.out,
            "BANKINFO.BBS: format word 0x0102, total 4294967295\n"
            "   balance  check  name\n"
            "      1000  ok     " +
                std::string(kLiSiUtf8) +
                "\n"
                "         0  ok     Zhang San\n"
                "4294966295  ok     Max\n"
                "3 accounts\n");
}

TEST_F(MorvaTest, LedgerListTellsDamagedRecordsAndForeignFormats) {
  // The header total 507 agrees with 500 + 7 when the ledger is built; only the next line breaks
  // the second record. The format word is foreign from the start.
  std::string ledger = buildLedger({{kLiSi, 500}, {"Zhang San", 7}}, 507, 0x0103);
  // Past the 13-byte header and the first 50-byte record, 40 bytes into the second: the low byte
  // of its balance, turned from 7 into 8. The check byte still belongs to 7, so the list must say
  // BAD.
  ledger[13 + 50 + 40] = 8;  // the second balance changed behind the check byte's back
  // Five bytes are too few for a 50-byte record, so they must be reported as a piece and not
  // counted as a third account.
  ledger += "piece";
  write("BANKINFO.BBS", ledger);
  CapturedRun list = morva({"ledger", "list", "BANKINFO.BBS"});
  // Listing damage is not a failure of the command: it shows what it finds and still exits with 0.
  // The total it prints is the header's 507, not the 508 the balances now add up to.
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.out,
            "BANKINFO.BBS: format word 0x0103 (not 0x0102: no credit will change it), total 507\n"
            "   balance  check  name\n"
            "       500  ok     " +
                std::string(kLiSiUtf8) +
                "\n"
                "         8  BAD    Zhang San\n"
                "2 accounts, and a piece of 5 bytes after them\n");
}

// The add keeps to the byte-0 lock the clearing program takes for a credit:
// while another program holds it, the file is not touched.
TEST_F(MorvaTest, LedgerAddWaitsForTheLockOfAnotherProgram) {
  // The test process plays the other program: it opens the ledger and takes the lock itself before
  // the tool starts, so the add is sure to find it held.
  write("BANKINFO.BBS", buildLedger({{kLiSi, 500}}, 500));
  platform::PosixFileSystem files;
  platform::FileHandle holder;
  ASSERT_EQ(files.openFile(path("BANKINFO.BBS"), platform::OpenMode::ReadWrite, &holder),
            platform::OpenStatus::Opened);
  ASSERT_EQ(files.tryLockByte0(holder), platform::LockStatus::Granted);

  // The tool has to run beside this process while the lock is held, so it is started by hand and
  // watched with waitpid instead of being run to its end by morva().
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child would otherwise write its output among the test's own. If the exec fails, _exit
    // leaves at once with 127, without running the rest of the test a second time in the child.
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::execl(kMorva.c_str(), kMorva.c_str(), "ledger", "add", path("BANKINFO.BBS").c_str(), "Wang", "5",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(300 * 1000);
  // With WNOHANG, waitpid returns 0 while the child is still running and its process id once it
  // has ended. After the 300 ms pause above, 0 means the add is still waiting.
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the add did not wait for the lock";
  // Waiting must also mean not writing: the ledger has to be unchanged as long as the lock is
  // held.
  EXPECT_EQ(read("BANKINFO.BBS"), buildLedger({{kLiSi, 500}}, 500));

  // The lock has to go before the blocking waitpid below; with it still held, the add could not
  // get its turn while this process waited for it.
  files.unlockByte0(holder);
  files.closeFile(holder);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A normal exit with 0 also rules out the 127 of a failed exec, which would have left the ledger
  // unchanged for a different reason.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read("BANKINFO.BBS"), buildLedger({{kLiSi, 500}, {"Wang", 5}}, 505));
}

// --- draft and show ------------------------------------------------------

struct GoodDraft {
  const char* label;
  // Goes to draftArguments, so names are given in UTF-8, while the draft below holds the GB2312
  // bytes expected in the message.
  std::map<std::string, std::string> changes;
  DraftSpec draft;
  NodeAddress origin;
  std::string fromName = {};  // empty: the remitter
};

// googletest finds this overload through the type's namespace and prints the label for a case
// instead of a dump of the struct's bytes.
void PrintTo(const GoodDraft& entry, std::ostream* os) { *os << entry.label; }

class MorvaDraftTest : public MorvaTest, public ::testing::WithParamInterface<GoodDraft> {};

// What the tool writes is the message the test builders make the way the
// bank's user-side software does, but for the moment of writing.
TEST_P(MorvaDraftTest, WritesTheDraftMessageOfUserSideSoftware) {
  const GoodDraft& good = GetParam();
  // Given a directory, the tool picks the file name itself; in an empty one the first message is
  // 2.msg.
  dir.makeDir("net");
  CapturedRun run = morva(draftArguments("net", good.changes));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "net/2.msg\n");

  std::string written = read("net/2.msg");
  // Stops the test before takeDates and expectDatesAgree index into a header that isn't there: 190
  // bytes is the size of the header before the text.
  ASSERT_GE(written.size(), 190u);
  MessageSpec spec;
  spec.fromName = good.fromName.empty() ? good.draft.remitter : good.fromName;
  spec.origin = good.origin;
  spec.attribute = 0x0181;  // Private, KillSent, Local
  // Must come before buildDraftMessage, which puts these dates into the expected bytes. What
  // remains to compare is the tool's own work: names, addresses, attribute and draft line.
  takeDates(written, &spec);
  EXPECT_EQ(written, buildDraftMessage(spec, good.draft));
  expectDatesAgree(written);
}

// Sets what the command line can choose; the kind and the checksum keep DraftSpec's defaults, an
// ordinary draft whose checksum holds.
DraftSpec draftSpec(std::string payee, std::string remitter, NodeAddress payeeBank, NodeAddress remitterBank,
                    std::uint32_t amount, std::uint32_t serial) {
  DraftSpec spec;
  spec.payee = std::move(payee);
  spec.remitter = std::move(remitter);
  spec.payeeBank = payeeBank;
  spec.remitterBank = remitterBank;
  spec.amount = amount;
  spec.serial = serial;
  return spec;
}

// The name limit counts GB2312 bytes, not what is typed: the longest remitter is one Chinese
// character and 32 letters, 3 + 32 = 35 bytes in UTF-8 but 2 + 32 = 34 in the message, which just
// fits. Its origin of 600/2 also shows that the sending node may differ from the remitter's bank.
INSTANTIATE_TEST_SUITE_P(
    Drafts, MorvaDraftTest,
    ::testing::Values(
        GoodDraft{"Typical", {}, draftSpec(kZhangSan, kLiSi, {120, 34}, {7, 1005}, 800, 1), {7, 1005}},
        GoodDraft{"Largest",
                  {{"amount", "4063231"}, {"serial", "4294967295"}, {"payee-bank", "65535/65535"}},
                  draftSpec(kZhangSan, kLiSi, {65535, 65535}, {7, 1005}, 4063231, 4294967295u),
                  {7, 1005}},
        GoodDraft{"ZeroAndSpacedNames",
                  {{"amount", "0"}, {"serial", "0"}, {"payee", "Zhang San"}, {"remitter", "A B C"}},
                  draftSpec("Zhang San", "A B C", {120, 34}, {7, 1005}, 0, 0),
                  {7, 1005}},
        GoodDraft{
            "LongestNamesAndOrigin",
            {{"payee", std::string(34, 'p')},
             {"remitter", "\xE6\x9D\x8E" + std::string(32, 'r')},  // 李 and 32 letters
             {"origin", "600/2"}},
            draftSpec(std::string(34, 'p'), "\xC0\xEE" + std::string(32, 'r'), {120, 34}, {7, 1005}, 800, 1),
            {600, 2}},
        GoodDraft{"FromTheRemittingBank",
                  {{"from", "\xE6\xB9\x96\xE9\x93\xB6\xE8\xA1\x8C"}},  // 湖银行
                  draftSpec(kZhangSan, kLiSi, {120, 34}, {7, 1005}, 800, 1),
                  {7, 1005},
                  "\xBA\xFE\xD2\xF8\xD0\xD0"},
        // The zone may be given; it must be the network's.
        GoodDraft{"BanksAndOriginWithTheirZone",
                  {{"payee-bank", "6:120/34"}, {"remitter-bank", "6:7/1005"}, {"origin", "6:600/2"}},
                  draftSpec(kZhangSan, kLiSi, {120, 34}, {7, 1005}, 800, 1),
                  {600, 2}}),
    caseLabel<GoodDraft>);

// The number is one more than the highest in use, and gaps are not filled: after 2, 3 and 7 comes
// 8, not 4. File names alone decide this, since the files written here are empty.
TEST_F(MorvaTest, DraftTakesTheNextFreeMessageNumber) {
  dir.makeDir("net");
  ASSERT_EQ(morva(draftArguments("net")).out, "net/2.msg\n");
  // A slash at the end of the directory must not show up doubled in the printed path.
  ASSERT_EQ(morva(draftArguments("net/")).out, "net/3.msg\n");
  // An upper-case extension counts, so 7 is taken. The next two must not count: notes.msg has no
  // number, and 12.txt is no message, or the next one would be 13.
  write("net/7.MSG", "");
  write("net/notes.msg", "");
  write("net/12.txt", "");
  ASSERT_EQ(morva(draftArguments("net")).out, "net/8.msg\n");
  // A target ending in .msg, in either case, is the file itself and gets no number.
  ASSERT_EQ(morva(draftArguments("net/given.MSG")).out, "net/given.MSG\n");
  EXPECT_EQ(listDirectory(path("net")), (std::vector<std::string>{"12.txt", "2.msg", "3.msg", "7.MSG",
                                                                  "8.msg", "given.MSG", "notes.msg"}));
}

TEST_F(MorvaTest, DraftWithDebitTakesTheAmountFromTheRemitter) {
  // The remitter is the second record, so the debit has to find him by name; the first account
  // must come out unchanged.
  write("BANKINFO.BBS", buildLedger({{kZhangSan, 50}, {kLiSi, 1000}}, 1050));
  CapturedRun run = morva(draftArguments("d.msg", {{"debit", "BANKINFO.BBS"}}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Balance and header total fall by the same 800: 1000 to 200 and 1050 to 250. The record's check
  // byte has to be renewed too, or the bytes would not match a freshly built ledger.
  EXPECT_EQ(read("BANKINFO.BBS"), buildLedger({{kZhangSan, 50}, {kLiSi, 200}}, 250));
  EXPECT_TRUE(fileExists(path("d.msg")));

  // The whole balance may go, and not a unit more.
  ASSERT_EQ(
      morva(draftArguments("e.msg", {{"debit", "BANKINFO.BBS"}, {"amount", "200"}, {"serial", "2"}})).exitCode,
      0);
  // A debit of exactly the balance leaves 0 and keeps the account in the file. The draft after it
  // asks for 1 from that 0 and must be refused.
  EXPECT_EQ(read("BANKINFO.BBS"), buildLedger({{kZhangSan, 50}, {kLiSi, 0}}, 50));
  EXPECT_NE(
      morva(draftArguments("f.msg", {{"debit", "BANKINFO.BBS"}, {"amount", "1"}, {"serial", "3"}})).exitCode, 0);
}

// The serial 131073 is 2 * 65536 + 1, so it needs both 16-bit halves: a reader that lost the upper
// one would show 1. The amount is the largest a draft can carry.
TEST_F(MorvaTest, ShowDecodesWhatDraftWrote) {
  ASSERT_EQ(morva(draftArguments("d.msg", {{"amount", "4063231"}, {"serial", "131073"}})).exitCode, 0);
  CapturedRun show = morva({"show", "d.msg"});
  ASSERT_EQ(show.exitCode, 0) << show.err;
  // The date and the text's length are taken from the file itself, because the date changes with
  // each run; the length is the file size less the 190-byte header.
  std::string written = read("d.msg");
  EXPECT_EQ(show.out,
            "file:          d.msg\n"
            "from:          " +
                std::string(kLiSiUtf8) +
                "\n"
                "to:            Morva Bank\n"
                "subject:       \n"
                "date:          " +
                written.substr(144, 19) +
                "\n"
                "origin:        6:7/1005\n"
                "destination:   6:600/1\n"
                "attribute:     0x0181 Private KillSent Local\n"
                "text:          " +
                std::to_string(written.size() - 190) +
                " bytes\n"
                "draft line:\n"
                "  kind:          S (in transit to the payee)\n"
                "  payee:         " +
                std::string(kZhangSanUtf8) +
                "\n"
                "  payee bank:    6:120/34\n"
                "  remitter:      " +
                std::string(kLiSiUtf8) +
                "\n"
                "  remitter bank: 6:7/1005\n"
                "  amount:        4063231\n"
                "  serial:        131073\n"
                "  checksum:      holds\n");
}

struct ShownDraft {
  const char* label;
  std::string message;
  // Looked for one by one anywhere in the output, so their order and the lines between them are
  // not checked.
  std::vector<std::string> expectedLines;
};

void PrintTo(const ShownDraft& entry, std::ostream* os) { *os << entry.label; }

class MorvaShowTest : public MorvaTest, public ::testing::WithParamInterface<ShownDraft> {};

TEST_P(MorvaShowTest, ShowsWhatTheBankWouldRead) {
  write("m.msg", GetParam().message);
  CapturedRun show = morva({"show", "m.msg"});
  ASSERT_EQ(show.exitCode, 0) << show.err;
  for (const std::string& line : GetParam().expectedLines) {
    // The added line end keeps a line from matching as the start of a longer one: "text:
    // 0 bytes" has to end there. Its beginning is not tied to a line start.
    EXPECT_NE(show.out.find(line + "\n"), std::string::npos) << "missing \"" << line << "\" in\n" << show.out;
  }
}

// The default 0x0101 is Private and Local; the cases that test the attribute line pass their own
// value.
std::string messageWith(const DraftSpec& draft, std::uint16_t attribute = 0x0101) {
  MessageSpec spec;
  spec.attribute = attribute;
  return buildDraftMessage(spec, draft);
}

// The builder then writes a checksum that doesn't match the line, as after a change on the way.
// The rest is an ordinary draft, so only the checksum can give it away.
DraftSpec alteredDraft() {
  DraftSpec draft;
  draft.correctChecksum = false;
  return draft;
}

// In a return the banks change places: the payee bank field holds 7/1005, the remitter's bank the
// draft goes back to, and the remitter bank field holds the payee's 120/34. The tool must label
// them by that meaning and not by the field names.
DraftSpec returnedDraft() {
  DraftSpec draft;
  draft.kind = 'R';
  draft.payeeBank = {7, 1005};
  draft.remitterBank = {120, 34};
  return draft;
}

// The filler and its CR take 1021 bytes, so only the first three bytes of the draft line fall
// within the 1024 that are read. The draft itself is good; its place alone hides it.
std::string messageWithLateDraft() {
  MessageSpec spec;
  spec.text = std::string(1020, 'x') + "\r" + buildDraftLine(DraftSpec{}) + "\r" + std::string(1, '\0');
  return buildMessage(spec);
}

// The EveryFlag case sets all 16 bits, and the names must come out from the lowest bit to the
// highest, including the one called Unused.
INSTANTIATE_TEST_SUITE_P(
    Messages, MorvaShowTest,
    ::testing::Values(
        ShownDraft{"Altered", messageWith(alteredDraft()), {"  checksum:      does NOT hold"}},
        ShownDraft{"Returned",
                   messageWith(returnedDraft(), 0x0181),
                   {"attribute:     0x0181 Private KillSent Local",
                    "  kind:          R (returned: the payee has no account)",
                    "  returned to:   6:7/1005 (the remitter's bank)", "  payee's bank:  6:120/34",
                    "  checksum:      holds"}},
        ShownDraft{
            "EveryFlag",
            messageWith(DraftSpec{}, 0xFFFF),
            {"attribute:     0xFFFF Private Crash Received Sent FileAttached InTransit Orphan KillSent "
             "Local HoldForPickup Unused FileRequest ReturnReceiptRequest IsReturnReceipt AuditRequest "
             "FileUpdateRequest"}},
        ShownDraft{"PlainNetmail", buildMessage(MessageSpec{}), {"text:          0 bytes", "no draft line"}},
        // The bank reads only the first 1024 bytes of a text.
        ShownDraft{"DraftPastTheTextRead", messageWithLateDraft(), {"no draft line"}}),
    caseLabel<ShownDraft>);

// --- attach, mailer, log -------------------------------------------------

TEST_F(MorvaTest, AttachWritesAFileAttachFromTheCentralBank) {
  // The file has to exist, because the tool refuses to attach a missing one.
  write("RATES.ZIP", "rates");
  dir.makeDir("net");
  CapturedRun run = morva({"attach", "net", "--to", "7/1005", path("RATES.ZIP")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "net/2.msg\n");

  std::string written = read("net/2.msg");
  MessageSpec spec;
  spec.fromName = "Morva Bank";
  // The subject carries the path just as it was given, so the test passes the full path and
  // expects the same bytes back.
  spec.subject = path("RATES.ZIP");
  spec.origin = {600, 1};
  spec.destination = {7, 1005};
  spec.attribute = 0x0191;  // FileAttached, Private, KillSent, Local
  // There is nothing to say in the text, but it still has its closing zero byte.
  spec.text = std::string(1, '\0');
  takeDates(written, &spec);
  EXPECT_EQ(written, buildMessage(spec));
  expectDatesAgree(written);
  // Attaching only names the file: it must be left where it was with its contents unchanged.
  EXPECT_EQ(read("RATES.ZIP"), "rates");
}

// The central directory holds one message to move and three to leave: one already at its node, one
// for a node not on the command line, and one too short to have a header.
TEST_F(MorvaTest, MailerDeliversEachMessageToTheNodeItIsAddressedTo) {
  dir.makeDir("central");
  dir.makeDir("a");
  dir.makeDir("b");
  MessageSpec toA;
  toA.origin = {600, 1};
  toA.destination = {7, 1005};
  toA.attribute = 0x0181;  // Private, KillSent, Local
  // A value that isn't the usual one, so that the comparison below shows the rest of the header
  // passes through the move unchanged.
  toA.cost = 9;
  toA.text = "forward\r";
  MessageSpec forCentral;  // addressed to the node whose directory it is in
  MessageSpec toUnlisted = toA;
  toUnlisted.destination = {9, 9};
  write("central/2.msg", buildMessage(toA));
  write("central/3.MSG", buildMessage(forCentral));
  write("central/4.msg", buildMessage(toUnlisted));
  write("central/5.msg", "short");
  // Makes the receiving directory's numbers differ from the sender's: the message leaves as 2.msg
  // and must arrive as 7.msg, one after the highest there.
  write("a/6.msg", "older");

  CapturedRun run =
      morva({"mailer", "600/1=" + path("central"), "7/1005=" + path("a"), "120/34=" + path("b")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "6:600/1 2.msg -> 6:7/1005 7.msg\nmoved 1\n");
  MessageSpec delivered = toA;
  // From 0x0181 only Private is left: KillSent and Local concern the sending side and are cleared
  // on delivery.
  delivered.attribute = 0x0001;
  EXPECT_EQ(read("a/7.msg"), buildMessage(delivered));
  // The delivered message is gone from its old place, so a second run can't deliver it twice; the
  // other three keep their names and their case.
  EXPECT_EQ(listDirectory(path("central")), (std::vector<std::string>{"3.MSG", "4.msg", "5.msg"}));
  EXPECT_TRUE(listDirectory(path("b")).empty());

  // Nothing is left to move.
  EXPECT_EQ(morva({"mailer", "600/1=" + path("central"), "7/1005=" + path("a")}).out, "moved 0\n");
}

TEST_F(MorvaTest, LogShowsTheCentralLogInTheTerminalsEncoding) {
  // The log as it stands on disk: GB2312 text with CR LF line ends, and an empty line before the
  // run's heading.
  write("VESKORAN.LOG",
        "\r\n--- 05 Mar 03  09:07:00\r\n"
        "\xD7\xAA\x20\x20\xBF\xEE\x3A"  // 转  款:
        "\xD5\xC5\xC8\xFD(6:120/34)<-\xC0\xEE\xCB\xC4(6:7/1005) 800\xB0\xF7\r\n"
        "\xCE\xDE\x49\x44\xCD\xCB\x3A"  // 无ID退:
        "Wang(6:120/34)<-\xC0\xEE\xCB\xC4(6:7/1005) 5\xB0\xF7\r\n");
  // Two things change on the way to the terminal: GB2312 becomes UTF-8 and CR LF becomes a plain
  // line feed. Spaces, addresses and the empty first line stay as they are.
  CapturedRun log = morva({"log", "VESKORAN.LOG"});
  ASSERT_EQ(log.exitCode, 0) << log.err;
  EXPECT_EQ(
      log.out,
      "\n--- 05 Mar 03  09:07:00\n"
      "\xE8\xBD\xAC  \xE6\xAC\xBE:\xE5\xBC\xA0\xE4\xB8\x89(6:120/34)<-\xE6\x9D\x8E\xE5\x9B\x9B(6:7/1005) "
      "800\xE9\x95\x91\n"  // 转  款:张三(6:120/34)<-李四(6:7/1005) 800镑
      "\xE6\x97\xA0ID\xE9\x80\x80:Wang(6:120/34)<-\xE6\x9D\x8E\xE5\x9B\x9B(6:7/1005) 5\xE9\x95\x91\n");
}

// --- config-ra -----------------------------------------------------------

// What the tool writes is where the clearing program finds the Hudson base.
TEST_F(MorvaTest, ConfigRaNamesTheMessageBaseTheBankLocates) {
  ASSERT_EQ(morva({"config-ra", "CONFIG.RA", "/srv/bbs/msgbase"}).exitCode, 0);
  EXPECT_EQ(read("CONFIG.RA"), buildConfigRa("/srv/bbs/msgbase"));

  // Reads the file back with the clearing program's own lookup instead of comparing bytes only, so
  // a change to either side that parts them fails here.
  platform::PosixFileSystem files;
  FixedClock clock(testMoment());
  // The RA entry of this environment names the temporary directory, where CONFIG.RA was just
  // written; the real environment plays no part.
  platform::Platform platform{files, clock, {"RA=" + dir.path()}, dir.file("veskoran")};
  MessageBasePath base;
  ASSERT_TRUE(locateMessageBase(platform, &base));
  EXPECT_EQ(base.path.bytes(), "/srv/bbs/msgbase");
}

// --- help and bad input --------------------------------------------------

TEST_F(MorvaTest, EveryCommandAnswersHelp) {
  for (const char* command : {"ledger", "draft", "attach", "show", "log", "mailer"}) {
    CapturedRun help = morva({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    // Searching backwards from position 0 can match only at the very start, so help must open with
    // the usage line of the command that was asked.
    EXPECT_EQ(help.out.rfind(std::string("usage: morva ") + command, 0), 0u) << help.out;
  }
  CapturedRun help = morva({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("mailer NET/NODE=DIR"), std::string::npos);
}

TEST_F(MorvaTest, VersionIsTheProjectVersion) {
  CapturedRun version = morva({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("morva (veskoran) ") + VESKORAN_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

struct BadInput {
  const char* label;
  std::vector<std::string> arguments;
  // 2 when the command line itself is wrong, such as an unknown command or option or a missing
  // argument; 1 when it is well formed but a value or a file is refused.
  int exitCode;
  std::string message;  // part of what the tool says on its error stream
};

// One set of files for every case: whatever a refused command is given, it
// leaves all of them as they were and adds none.
void PrintTo(const BadInput& entry, std::ostream* os) { *os << entry.label; }

class MorvaBadInputTest : public MorvaTest, public ::testing::WithParamInterface<BadInput> {
 protected:
  void SetUp() override {
    // 500 on the one account: a debit of 501 fails by a single unit, and the cases that ask for
    // less must be refused for some other reason.
    write("BANKINFO.BBS", buildLedger({{kLiSi, 500}}, 500));
    write("OLD.BBS", buildLedger({{kLiSi, 500}}, 500, 0x0103));
    write("PIECE.BBS", buildLedger({{kLiSi, 500}}, 500) + std::string(20, 'x'));
    // The header total already stands at the 32-bit maximum, so adding even 1 would wrap it round
    // to 0.
    write("FULL.BBS", buildLedger({{kLiSi, 4294967295u}}, 4294967295u));
    write("SHORT.BBS", "\x02\x01\x00");
    dir.makeDir("net");
    write("net/3.msg", buildDraftMessage(MessageSpec{}, DraftSpec{}));
    // A leftover under the temporary name of 9.msg: a draft to net/9.msg must stop at it and
    // neither overwrite nor finish it, and the ledger must not be debited.
    write("net/9.msg.tmp", buildDraftMessage(MessageSpec{}, DraftSpec{}));
    write("short.msg", std::string(100, 'x'));
    // Also serves as a file in the way: as a draft target that is neither a directory nor a
    // message, and as an existing file config-ra must not replace.
    write("attach.zip", "zip");
  }
};

TEST_P(MorvaBadInputTest, RefusesWithAClearMessageAndWritesNothing) {
  const BadInput& bad = GetParam();
  // Taken after SetUp has made the files and before the tool runs, so the comparison at the end
  // also catches a stray temporary file or a debit left without its draft.
  Snapshot before = snapshot();
  CapturedRun run = morva(bad.arguments);
  EXPECT_EQ(run.exitCode, bad.exitCode) << run.err;
  EXPECT_NE(run.err.find(bad.message), std::string::npos) << "error stream: " << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(snapshot(), before);
}

// Makes names that are too long by their GB2312 size: nine times a name of two Chinese characters
// is 9 * 4 = 36 bytes, which is the figure the message must give, not the 54 bytes of UTF-8.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Many cases sit one step past a limit: a name of 35 bytes where 34 fit, an amount of 4063232
// after 4063231, a serial of 4294967296. In DebitWhenTheMessageCannotBeWritten the ledger could
// pay the 100, so the refusal must come from the message and the ledger must stay as it was.
INSTANTIATE_TEST_SUITE_P(
    Commands, MorvaBadInputTest,
    ::testing::Values(
        BadInput{"UnknownCommand", {"frobnicate"}, 2, "unknown command \"frobnicate\""},
        BadInput{
            "CreateOverExisting", {"ledger", "create", "BANKINFO.BBS"}, 1, "BANKINFO.BBS: already exists"},
        BadInput{"CreateInMissingDirectory",
                 {"ledger", "create", "nodir/BANKINFO.BBS"},
                 1,
                 "nodir/BANKINFO.BBS: its directory does not exist"},
        BadInput{"AddNameTooLong",
                 {"ledger", "add", "BANKINFO.BBS", repeated(kZhangSanUtf8, 9)},
                 1,
                 "is 36 bytes in GB2312; 1 to 34 fit"},
        BadInput{"AddNameEmpty", {"ledger", "add", "BANKINFO.BBS", ""}, 1, "is 0 bytes in GB2312"},
        BadInput{"AddNameNotGb2312",
                 {"ledger", "add", "BANKINFO.BBS", "\xF0\x9F\x98\x80"},
                 1,
                 "cannot be written in GB2312"},
        BadInput{"AddDuplicate",
                 {"ledger", "add", "BANKINFO.BBS", kLiSiUtf8, "5"},
                 1,
                 "BANKINFO.BBS: already holds an account \"" + std::string(kLiSiUtf8) + "\""},
        BadInput{"AddBalanceNotANumber",
                 {"ledger", "add", "BANKINFO.BBS", "Wang", "12x"},
                 1,
                 "balance \"12x\" is not a whole number"},
        BadInput{"AddBalanceNegative",
                 {"ledger", "add", "BANKINFO.BBS", "Wang", "-1"},
                 1,
                 "balance \"-1\" is not a whole number"},
        BadInput{"AddBalanceTooLarge",
                 {"ledger", "add", "BANKINFO.BBS", "Wang", "4294967296"},
                 1,
                 "balance \"4294967296\" is not a whole number"},
        BadInput{"AddTotalWouldWrap",
                 {"ledger", "add", "FULL.BBS", "Wang", "1"},
                 1,
                 "FULL.BBS: the header total would pass 4294967295"},
        BadInput{"AddForeignFormat",
                 {"ledger", "add", "OLD.BBS", "Wang"},
                 1,
                 "OLD.BBS: has the format word 0x0103, not 0x0102"},
        BadInput{"AddAfterAPiece",
                 {"ledger", "add", "PIECE.BBS", "Wang"},
                 1,
                 "PIECE.BBS: ends in a piece of 20 bytes"},
        BadInput{"AddToShortFile",
                 {"ledger", "add", "SHORT.BBS", "Wang"},
                 1,
                 "SHORT.BBS: is shorter than its 13-byte header"},
        BadInput{"AddToMissingFile", {"ledger", "add", "NONE.BBS", "Wang"}, 1, "NONE.BBS: no such file"},
        BadInput{"ListShortFile",
                 {"ledger", "list", "SHORT.BBS"},
                 1,
                 "SHORT.BBS: is shorter than its 13-byte header"},
        BadInput{"LedgerWithoutAction", {"ledger"}, 2, "needs create, add or list"},
        BadInput{"ConfigRaWithoutDirectory", {"config-ra", "CONFIG.RA"}, 2, "takes FILE and DIRECTORY"},
        BadInput{"ConfigRaDirectoryTooLong", {"config-ra", "CONFIG.RA", std::string(97, 'd')}, 1,
                 "is not 1 to 96 bytes"},
        BadInput{"ConfigRaOverExistingFile", {"config-ra", "attach.zip", "/srv/msgbase"}, 1,
                 "attach.zip: already exists"},
        BadInput{"DraftPayeeTooLong", draftArguments("net", {{"payee", std::string(35, 'a')}}), 1,
                 "--payee \"" + std::string(35, 'a') + "\" is 35 bytes in GB2312; 1 to 34 fit"},
        BadInput{"DraftRemitterTooLong", draftArguments("net", {{"remitter", repeated(kLiSiUtf8, 9)}}), 1,
                 "is 36 bytes in GB2312; 1 to 34 fit"},
        BadInput{"DraftNameWithTwoSpaces", draftArguments("net", {{"remitter", "Li  Si"}}), 1,
                 "--remitter \"Li  Si\" would not read back"},
        BadInput{"DraftNameEndingInSpace", draftArguments("net", {{"payee", "Li "}}), 1,
                 "--payee \"Li \" would not read back"},
        BadInput{"DraftAmountTooLarge", draftArguments("net", {{"amount", "4063232"}}), 1,
                 "--amount \"4063232\" is not a whole number from 0 to 4063231"},
        BadInput{"DraftSerialTooLarge", draftArguments("net", {{"serial", "4294967296"}}), 1,
                 "--serial \"4294967296\" is not a whole number from 0 to 4294967295"},
        BadInput{"DraftBankWithoutSlash", draftArguments("net", {{"payee-bank", "120-34"}}), 1,
                 "--payee-bank \"120-34\" is not an address NET/NODE"},
        BadInput{"DraftBankOutOfRange", draftArguments("net", {{"remitter-bank", "70000/1"}}), 1,
                 "--remitter-bank \"70000/1\" is not an address"},
        BadInput{"DraftOriginWithoutNode", draftArguments("net", {{"origin", "7/"}}), 1,
                 "--origin \"7/\" is not an address"},
        BadInput{"DraftBankInAnotherZone", draftArguments("net", {{"payee-bank", "2:120/34"}}), 1,
                 "--payee-bank \"2:120/34\" is not in zone 6, the zone of every bank of the network"},
        BadInput{"DraftOriginInAnotherZone", draftArguments("net", {{"origin", "1:7/1005"}}), 1,
                 "--origin \"1:7/1005\" is not in zone 6"},
        BadInput{"DraftBankWithEmptyZone", draftArguments("net", {{"remitter-bank", ":7/1005"}}), 1,
                 "--remitter-bank \":7/1005\" is not an address NET/NODE or 6:NET/NODE"},
        BadInput{"DraftBankWithPoint", draftArguments("net", {{"payee-bank", "6:120/34.1"}}), 1,
                 "--payee-bank \"6:120/34.1\" is not an address"},
        BadInput{"DraftFromNameTooLong", draftArguments("net", {{"from", std::string(36, 'f')}}), 1,
                 "--from \"" + std::string(36, 'f') + "\" is not 1 to 35 bytes of GB2312"},
        BadInput{"DraftOverExistingMessage", draftArguments("net/3.msg"), 1, "net/3.msg: already exists"},
        BadInput{"DraftIntoMissingDirectory", draftArguments("nodir"), 1, "nodir: no such directory"},
        BadInput{"DraftIntoAFile", draftArguments("attach.zip"), 1,
                 "attach.zip: is neither a directory nor a .msg file"},
        BadInput{"DraftWithoutSerial", draftArguments("net", {{"serial", ""}}), 2, "--serial is missing"},
        BadInput{"DraftUnknownOption", draftArguments("net", {{"colour", "red"}}), 2,
                 "unknown option --colour"},
        BadInput{"DebitNoAccount",
                 draftArguments("net", {{"remitter", kWangWuUtf8}, {"debit", "BANKINFO.BBS"}}), 1,
                 "BANKINFO.BBS: no account \"" + std::string(kWangWuUtf8) + "\""},
        BadInput{"DebitBeyondBalance", draftArguments("net", {{"amount", "501"}, {"debit", "BANKINFO.BBS"}}),
                 1, "the balance of \"" + std::string(kLiSiUtf8) + "\" is 500, less than the amount 501"},
        BadInput{"DebitForeignFormat", draftArguments("net", {{"debit", "OLD.BBS"}}), 1,
                 "OLD.BBS: has the format word 0x0103"},
        BadInput{"DebitMissingLedger", draftArguments("net", {{"debit", "NONE.BBS"}}), 1,
                 "NONE.BBS: no such file"},
        // No debit stands without its draft.
        BadInput{"DebitWhenTheMessageCannotBeWritten",
                 draftArguments("nodir/d.msg", {{"amount", "100"}, {"debit", "BANKINFO.BBS"}}), 1,
                 "nodir/d.msg: its directory does not exist"},
        BadInput{"DraftOverAnUnfinishedDraft", draftArguments("net/9.msg", {{"debit", "BANKINFO.BBS"}}), 1,
                 "net/9.msg.tmp: is left from a draft that did not finish"},
        BadInput{"AttachMissingFile",
                 {"attach", "net", "--to", "7/1005", "missing.zip"},
                 1,
                 "missing.zip: no such file to attach"},
        BadInput{"AttachBadAddress",
                 {"attach", "net", "--to", "7", "attach.zip"},
                 1,
                 "--to \"7\" is not an address"},
        BadInput{"AttachSubjectTooLong",
                 {"attach", "net", "--to", "7/1005", std::string(72, 'f')},
                 1,
                 "the subject holds 1 to 71 bytes"},
        BadInput{"AttachWithoutTo", {"attach", "net", "attach.zip"}, 2, "--to is missing"},
        BadInput{
            "ShowShortFile", {"show", "short.msg"}, 1, "short.msg: is 100 bytes, shorter than the 190-byte"},
        BadInput{"ShowMissingFile", {"show", "none.msg"}, 1, "none.msg: no such file"},
        BadInput{"ShowADirectory", {"show", "net"}, 1, "net: not a regular file"},
        BadInput{"LogMissingFile", {"log", "none.log"}, 1, "none.log: no such file"},
        BadInput{"MailerNotAPair", {"mailer", "7/1005"}, 1, "\"7/1005\" is not NET/NODE=DIR"},
        BadInput{"MailerMissingDirectory", {"mailer", "7/1005=nodir"}, 1, "nodir: no such directory"},
        BadInput{
            "MailerNodeTwice", {"mailer", "7/1005=net", "7/1005=net"}, 1, "node 6:7/1005 is listed twice"}),
    caseLabel<BadInput>);

}  // namespace
}  // namespace veskoran::testing
