/*
 * Reads a bank's configuration the way a run would and reports what would stop or mislead that
 * run. checkConfiguration compares two readings of the text, one as it stands and one with CR LF
 * line ends, then lets loadSettings accept or refuse the file; the directory settings are examined
 * only once it is accepted. Findings go through one CheckReport, which writes them out at once and
 * counts the problems. runLockHeld is a separate probe that takes its first path from the
 * settings.
 */
#include "morva/bank_check.h"

#include <vector>

#include "draft/settled_register.h"
#include "morva/encoding.h"
#include "morva/file_io.h"

namespace veskoran::morva {
namespace {

constexpr char kCarriageReturn = 0x0D;
constexpr char kLineFeed = 0x0A;

std::string keywordName(const SettingKeyword& keyword) {
  std::string name(keyword.name);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The text with every LF that follows no CR made a CR LF: the file as its
// writer meant it, for telling which settings a comment hides.
std::string withCrLf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test for i == 0 keeps text[i - 1] inside the text. For example "a LF b CR LF" becomes "a
    // CR LF b CR LF": the first LF gains a CR, the second already has one.
    if (text[i] == kLineFeed && (i == 0 || text[i - 1] != kCarriageReturn)) out += kCarriageReturn;
    out += text[i];
  }
  return out;
}

// A comment runs to the next CR, so in a file of LF-only lines it swallows
// the lines after it: the settings that the CR LF reading gives otherwise.
void reportHiddenSettings(std::string_view text, CheckReport& report) {
  // Both readings start from the same defaults, so a difference between them can only come from
  // the line ends.
  Settings asRead = defaultSettings();
  Settings asMeant = defaultSettings();
  applySettingsText(text, &asRead);
  applySettingsText(withCrLf(text), &asMeant);
  std::string hidden;
  for (const SettingKeyword& keyword : settingKeywords()) {
    // The values are compared, not the lines: a hidden line that merely repeats the value already
    // in force changes nothing and is not listed.
    if ((asRead.*keyword.value).bytes() != (asMeant.*keyword.value).bytes()) {
      hidden += (hidden.empty() ? "" : ", ") + keywordName(keyword);
    }
  }
  if (hidden.empty()) return;
  report.problem(
      "a comment line (\";\") runs to the next CR, and these lines end with LF alone, so it hides "
      "the lines after it: " +
          hidden + " not read",
      "end every line with CR LF (unix2dos), or write the file with morva init");
}

// The directory settings are used as written, with file names appended.
void reportMissingSeparators(const Settings& settings, CheckReport& report) {
  // The values are held by reference, so the table must not outlive `settings`.
  struct Directory {
    const char* name;
    const CountedString& value;
    const char* effect;
  };
  const Directory directories[] = {
      {"netmail", settings.netmail,
       "the run looks for files whose names begin with its last part and end in .MSG beside it, finds "
       "none, and exits 0 without having scanned the netmail directory"},
      {"bankpath", settings.bankpath,
       "BANKINFO.BBS and the registers are looked for as its last part followed by their names, so "
       "every draft for this bank waits in the netmail directory and the run ends with exit code 4"},
      {"secfile", settings.secfile,
       "an attached file named without a drive is looked for as its last part followed by the name, and "
       "is not taken in"},
  };
  for (const Directory& directory : directories) {
    std::string_view value = directory.value.bytes();
    // An empty value is no mistake here. The separator is looked for in the raw bytes; the
    // conversion to UTF-8 serves the message alone.
    if (value.empty() || endsWithSeparator(value)) continue;
    report.problem(std::string(directory.name) + " = \"" + gb2312ToUtf8(value) +
                       "\" does not end with a separator: " + directory.effect,
                   "end it with \"/\" (or \"\\\")");
  }
}

// Which of the two derived settings spoils the configuration: the address
// is tried alone, with the hudson value taken out.
void reportUnusable(const Settings& parsed, CheckReport& report) {
  // Works on a copy, because deriveSettings writes to its argument and the messages below quote
  // the values as parsed.
  Settings addressOnly = parsed;
  addressOnly.hudson = CountedString();
  addressOnly.hudsonOverlong = false;
  // If the address fails even without hudson, it is named, and a bad hudson beside it goes
  // unmentioned until the address is right. Otherwise hudson is blamed by elimination, which holds
  // only because the caller comes here after loadSettings has refused the file.
  if (!deriveSettings(&addressOnly)) {
    report.problem("address = \"" + gb2312ToUtf8(parsed.address.bytes()) +
                       "\" is not ZONE:NET/NODE with NET and NODE in digits up to 65535: the run ends with "
                       "exit code 2",
                   "write the bank's own address, e.g. address=6:7/1005");
  } else {
    report.problem(
        "hudson = \"" + gb2312ToUtf8(parsed.hudson.bytes()) +
            "\" is not a board from 1 to 200 (or empty for the JAM base): the run ends with exit code 2",
        "write the board number, or leave hudson out and set jampath");
  }
}

}  // namespace

void CheckReport::problem(std::string_view what, std::string_view fix) {
  // Only problems are counted; warnings and notes leave the count alone.
  ++problems_;
  out_ << "PROBLEM: " << what << "\n   fix: " << fix << '\n';
}

void CheckReport::warning(std::string_view what) { out_ << "warning: " << what << '\n'; }

void CheckReport::note(std::string_view what) { out_ << "  " << what << '\n'; }

// `*settings` is untouched when the file cannot be read, and is not to be relied on after any
// false result.
bool checkConfiguration(platform::Platform& platform, CheckReport& report, Settings* settings) {
  const std::string path = configFileName(platform.programPath);
  report.note("configuration: " + path + " (named after the program " + platform.programPath + ")");
  Bytes bytes;
  std::uint64_t size = 0;
  std::string problem;
  if (!readFileHead(platform.files, path, kConfigReadLimit, &bytes, &size, &problem)) {
    report.problem("the configuration file " + path + ": " + problem + "; the run ends with exit code 2",
                   "write it there (morva init does), or name the program with --program");
    return false;
  }
  // `size` is compared with the limit to tell a longer file from one that was read whole; a file
  // of exactly the limit gives no warning.
  if (size > kConfigReadLimit) {
    report.warning("the configuration file is " + std::to_string(size) +
                   " bytes; the run reads only its first " + std::to_string(kConfigReadLimit));
  }
  const std::string text(bytes.begin(), bytes.end());
  // Comes before loadSettings, so hidden settings are reported even when the configuration is then
  // refused, which they may be the cause of.
  reportHiddenSettings(text, report);

  *settings = defaultSettings();
  if (!loadSettings(platform, settings)) {
    // Parsed afresh from the text, without deriving anything, so that reportUnusable can try the
    // derivation itself.
    Settings parsed = defaultSettings();
    applySettingsText(text, &parsed);
    reportUnusable(parsed, report);
    return false;
  }
  reportMissingSeparators(*settings, report);
  return true;
}

bool runLockHeld(platform::FileSystem& files, const Settings& settings, CheckReport& report) {
  // An older installation's run locks the register in its current directory.
  const std::string places[] = {settledRegisterPath(settings), kSettledRegisterName};
  for (const std::string& path : places) {
    platform::FileHandle handle;
    // A register that cannot be opened, for instance because it does not exist yet, counts as not
    // held, and the next place is tried.
    if (files.openFile(path, platform::OpenMode::ReadWrite, &handle) != platform::OpenStatus::Opened)
      continue;
    platform::LockStatus status = files.tryLockByte0(handle);
    // The lock was taken only to learn whether it is free; keeping it would make a run started now
    // wait for this tool.
    if (status == platform::LockStatus::Granted) files.unlockByte0(handle);
    // Closed before the status is judged, so that no path out of the loop leaves the handle open,
    // and the second place can be tried even if it is the same file.
    files.closeFile(handle);
    if (status == platform::LockStatus::HeldByOther) {
      report.problem(
          path + " is locked: a run is going on now (or hangs), and a run started now waits for it",
          "let it end; if it hangs, look for the veskoran process of this bank");
      return true;
    }
  }
  return false;
}

}  // namespace veskoran::morva
