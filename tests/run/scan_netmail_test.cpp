// The scan of the netmail directory: which messages reach the dispatcher,
// and with what header and text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "run/run_bank.h"
#include "support/builders.h"
#include "support/faulty_file_system.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using namespace std::string_literals;
using testing::buildDraftLine;
using testing::buildMessage;
using testing::MessageSpec;
using testing::TestPlatform;
using testing::writeFileBytes;

// What the scan handed over for one message.
struct Handed {
  std::string header;
  std::string text;
  bool clearPastText = true;   // no bytes past textLength
  bool clearDraft = true;      // no draft line or names left from before
};

// Refuses to open one file, as a file held exclusively by another program.
class RefusingFiles : public testing::FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  platform::OpenStatus openFile(std::string_view path, platform::OpenMode mode,
                                platform::FileHandle* handle) override {
    if (path.ends_with("LOCKED.MSG")) return platform::OpenStatus::AccessDenied;
    return FaultyFileSystem::openFile(path, mode, handle);
  }
};

class ScanNetmail : public ::testing::Test {
 protected:
  ScanNetmail() : files(test.files), platform{files, test.clock, {}, test.platform.programPath}, state(platform) {
    state.settings = defaultSettings();
    state.settings.netmail = CountedString(netmail);
    state.settings.ownAddress = {600, 1};
  }

  void place(const std::string& name, const std::string& bytes) { writeFileBytes(netmail + name, bytes); }
  std::string onDisk(const std::string& name) const { return testing::readFileBytes(netmail + name); }

  // Runs the scan with a recorder in the dispatcher's place. Like the real
  // dispatcher, the recorder reads the draft line into the state, so that a
  // later message would meet it if the scan left it there. `also` runs after
  // the recording.
  std::map<std::string, Handed> scan(const std::function<void(RunState&)>& also = nullptr) {
    std::map<std::string, Handed> handed;
    scanNetmail(state, [&](RunState& s) {
      Handed& h = handed[s.message.path.substr(netmail.size())];
      EXPECT_TRUE(h.header.empty()) << s.message.path << " handed over twice";
      h.header.assign(reinterpret_cast<const char*>(s.message.header.bytes.data()), s.message.header.bytes.size());
      h.text.assign(reinterpret_cast<const char*>(s.message.text.data()), s.message.textLength);
      h.clearPastText = std::all_of(s.message.text.begin() + static_cast<std::ptrdiff_t>(s.message.textLength),
                                    s.message.text.end(), [](std::uint8_t b) { return b == 0; });
      h.clearDraft = s.draft.line.bytes == DraftLine{}.bytes && s.draft.payeeName.empty() &&
                     s.draft.remitterName.empty();
      if (readDraftLine(s.message.text.data(), s.message.textLength, &s.draft.line) != DraftCheck::NoLine) {
        s.draft.payeeName = draftName(&s.draft.line.bytes[DraftLine::kPayeeName]);
        s.draft.remitterName = draftName(&s.draft.line.bytes[DraftLine::kRemitterName]);
      }
      if (also) also(s);
    });
    return handed;
  }

  static std::vector<std::string> names(const std::map<std::string, Handed>& handed) {
    std::vector<std::string> result;
    for (const auto& entry : handed) result.push_back(entry.first);
    return result;
  }

  TestPlatform test;
  RefusingFiles files;
  platform::Platform platform;
  RunState state;
  const std::string netmail = test.dir.makeDir("netmail");
};

MessageSpec toBank(const std::string& toName, NodeAddress destination = {600, 1}) {
  MessageSpec spec;
  spec.toName = toName;
  spec.destination = destination;
  spec.text = "text\r"s + '\0';
  return spec;
}

TEST_F(ScanNetmail, SelectsByToNamePrefixAndDestinationNetAndNode) {
  struct Case {
    const char* file;
    MessageSpec spec;
    bool selected;
  };
  MessageSpec anySender = toBank("Morva Bank");
  anySender.fromName = "";
  anySender.origin = {1, 2};
  anySender.attribute = 0xFFFF;
  const Case cases[] = {
      {"01.MSG", toBank("Morva Bank"), true},
      {"02.MSG", toBank("Morva Bank Ltd"), true},
      {"03.MSG", toBank("Morva Bank\0junk"s), true},
      {"04.MSG", anySender, true},
      {"05.MSG", toBank("morva bank"), false},
      {"06.MSG", toBank("MORVA BANK"), false},
      {"07.MSG", toBank("Morva bank"), false},
      {"08.MSG", toBank("Morva Ban"), false},
      {"09.MSG", toBank(" Morva Bank"), false},
      {"10.MSG", toBank("Sysop"), false},
      {"11.MSG", toBank("Morva Bank", {600, 2}), false},
      {"12.MSG", toBank("Morva Bank", {601, 1}), false},
      {"13.MSG", toBank("Morva Bank", {1, 600}), false},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    place(c.file, buildMessage(c.spec));
    if (c.selected) expected.push_back(c.file);
  }
  place("14.msg", buildMessage(toBank("Morva Bank")));  // found whatever the case
  expected.push_back("14.msg");
  place("15.TXT", buildMessage(toBank("Morva Bank")));  // not a message file
  EXPECT_EQ(names(scan()), expected);
}

TEST_F(ScanNetmail, HandsOverTheHeaderAndAtMost1024BytesOfText) {
  MessageSpec longText = toBank("Morva Bank");
  longText.text = std::string(1500, 'L');
  longText.text[1023] = 'E';
  MessageSpec noText = toBank("Morva Bank");
  noText.text.clear();
  MessageSpec shortText = toBank("Morva Bank");
  shortText.text = "\x01KSID partial";
  place("LONG.MSG", buildMessage(longText));
  place("EMPTY.MSG", buildMessage(noText));
  place("SHORT.MSG", buildMessage(shortText));

  std::map<std::string, Handed> handed = scan();
  ASSERT_EQ(names(handed), (std::vector<std::string>{"EMPTY.MSG", "LONG.MSG", "SHORT.MSG"}));
  EXPECT_EQ(handed["LONG.MSG"].header, buildMessage(longText).substr(0, 190));
  EXPECT_EQ(handed["LONG.MSG"].text, longText.text.substr(0, 1024));
  EXPECT_EQ(handed["EMPTY.MSG"].text, "");
  EXPECT_EQ(handed["SHORT.MSG"].text, shortText.text);
  for (const auto& [name, h] : handed) {
    // Whatever the order, no message carries bytes of the one before.
    EXPECT_TRUE(h.clearPastText) << name;
    EXPECT_EQ(h.header, onDisk(name).substr(0, 190)) << name;
  }
}

TEST_F(ScanNetmail, LeavesNothingOfAnEarlierDraftForTheNextMessage) {
  MessageSpec draft = toBank("Morva Bank");
  draft.text = buildDraftLine({}) + "\r" + std::string(1200, 'x');
  MessageSpec plain = toBank("Morva Bank");
  plain.text = "A question for the bank\r"s + '\0';
  for (int i = 0; i < 3; ++i) {
    place("D" + std::to_string(i) + ".MSG", buildMessage(draft));
    place("P" + std::to_string(i) + ".MSG", buildMessage(plain));
  }
  std::map<std::string, Handed> handed = scan();
  ASSERT_EQ(handed.size(), 6u);
  for (const auto& [name, h] : handed) {
    EXPECT_TRUE(h.clearPastText) << name;
    EXPECT_TRUE(h.clearDraft) << name;
  }
}

TEST_F(ScanNetmail, PassesOverShortAndUnreadableFilesAndGoesOn) {
  const std::string message = buildMessage(toBank("Morva Bank"));
  place("HEADER.MSG", message.substr(0, 189));  // one byte short of a header
  place("NOTHING.MSG", "");
  place("LOCKED.MSG", message);
  place("GOOD.MSG", message);
  EXPECT_EQ(names(scan()), std::vector<std::string>{"GOOD.MSG"});
}

TEST_F(ScanNetmail, VisitsEachFileOnceWhateverTheDispatcherDoes) {
  const std::string message = buildMessage(toBank("Morva Bank"));
  for (const char* name : {"1.MSG", "2.MSG", "3.MSG", "4.MSG"}) place(name, message);
  // The first message handed over rewrites itself in place, still to the
  // bank, and deletes every other file that the scan has not met yet.
  std::vector<std::string> seen;
  scan([&](RunState& s) {
    seen.push_back(s.message.path);
    if (seen.size() > 1) return;
    writeFileBytes(s.message.path, message + "rewritten");
    for (const char* name : {"1.MSG", "2.MSG", "3.MSG", "4.MSG"}) {
      if (netmail + name != s.message.path) std::filesystem::remove(netmail + name);
    }
  });
  EXPECT_EQ(seen.size(), 1u);
}

// Through the real file services: a message file that is a symbolic link is
// passed over, and one that is a FIFO neither blocks the scan nor is read.
TEST_F(ScanNetmail, PassesOverLinksAndFifosWithoutBlocking) {
  const std::string message = buildMessage(toBank("Morva Bank"));
  place("GOOD.MSG", message);
  writeFileBytes(test.dir.file("elsewhere.msg"), message);
  ASSERT_EQ(::symlink(test.dir.file("elsewhere.msg").c_str(), (netmail + "LINK.MSG").c_str()), 0);
  ASSERT_EQ(::mkfifo((netmail + "PIPE.MSG").c_str(), 0600), 0);
  platform::Platform real{test.files, test.clock, {}, test.platform.programPath};
  RunState realState(real);
  realState.settings = state.settings;
  std::vector<std::string> handed;
  ::alarm(20);  // a scan that blocks on the FIFO fails instead of hanging
  scanNetmail(realState, [&](RunState& s) { handed.push_back(s.message.path.substr(netmail.size())); });
  ::alarm(0);
  EXPECT_EQ(handed, std::vector<std::string>{"GOOD.MSG"});
}

TEST_F(ScanNetmail, AMissingDirectoryEndsTheScanAtOnce) {
  state.settings.netmail = CountedString(test.dir.file("nowhere/"));
  EXPECT_TRUE(scan().empty());
}

}  // namespace
}  // namespace veskoran
