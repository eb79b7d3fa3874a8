#include "check/bank_check.h"

#include <algorithm>
#include <vector>

#include "draft/settled_register.h"
#include "io/file_io.h"
#include "platform/path_mapping.h"
#include "screen/encoding.h"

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
    if (text[i] == kLineFeed && (i == 0 || text[i - 1] != kCarriageReturn)) out += kCarriageReturn;
    out += text[i];
  }
  return out;
}

// A comment runs to the next CR, so in a file of LF-only lines it swallows
// the lines after it: the settings that the CR LF reading gives otherwise.
void reportHiddenSettings(std::string_view text, const std::string& path, CheckReport& report) {
  Settings asRead = defaultSettings();
  Settings asMeant = defaultSettings();
  applySettingsText(text, &asRead);
  applySettingsText(withCrLf(text), &asMeant);
  std::string hidden;
  for (const SettingKeyword& keyword : settingKeywords()) {
    if ((asRead.*keyword.value).bytes() != (asMeant.*keyword.value).bytes()) {
      hidden += (hidden.empty() ? "" : ", ") + keywordName(keyword);
    }
  }
  if (hidden.empty()) return;
  report.problem(
      "a comment line (\";\") runs to the next CR, and these lines end with LF alone, so it hides "
      "the lines after it: " +
          hidden + " not read",
      "end every line with CR LF", {"sed -i 's/\\r*$/\\r/' " + shellPath(path), ""});
}

std::string keywordOf(std::string_view key);

bool wasCut(const std::vector<SettingsFinding>& findings, const char* keyword) {
  for (const SettingsFinding& finding : findings) {
    if (finding.kind == SettingsFinding::Kind::ValueCut && keywordOf(finding.key) == keyword) return true;
  }
  return false;
}

// The directory settings are used as written, with file names appended.
void reportMissingSeparators(const Settings& settings, const std::vector<SettingsFinding>& findings,
                             CheckReport& report) {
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
    // A value cut at its field's length is reported as cut, not as ending wrongly.
    if (value.empty() || endsWithSeparator(value) || wasCut(findings, directory.name)) continue;
    report.problem(std::string(directory.name) + " = \"" + gb2312ToUtf8(value) +
                       "\" does not end with a separator: " + directory.effect,
                   "end it with \"/\" (or \"\\\")",
                   {"", std::string(directory.name) + "=" + std::string(value) + "/"});
  }
}

// The keyword a key names: its first eight characters without regard to
// case, trailing blanks dropped ("" for none).
std::string keywordOf(std::string_view key) {
  std::string padded;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = i < key.size() ? key[i] : ' ';
    padded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  for (const SettingKeyword& keyword : settingKeywords()) {
    if (padded == keyword.name) return keywordName(keyword);
  }
  return {};
}

// How many single letters must change (replaced, added, left out) to make
// one word the other.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

// The keyword a key that names none was most likely meant for; empty when
// none is near.
std::string meantKeyword(std::string_view key) {
  std::string trimmed = lowered(key);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  std::string best;
  std::size_t nearest = 3;  // at most two letters off
  for (const SettingKeyword& keyword : settingKeywords()) {
    const std::size_t distance = editDistance(trimmed, keywordName(keyword));
    if (distance < nearest) {
      nearest = distance;
      best = keywordName(keyword);
    }
  }
  return best;
}

bool givenInFile(const Settings& parsed, const std::string& keyword) {
  const Settings defaults = defaultSettings();
  for (const SettingKeyword& entry : settingKeywords()) {
    if (keywordName(entry) == keyword)
      return (parsed.*entry.value).bytes() != (defaults.*entry.value).bytes();
  }
  return false;
}

// The settings that need a directory's separator, a full path or an address
// to work: cut, they name another place (or none).
bool cutSpoils(const std::string& keyword) {
  return keyword == "netmail" || keyword == "bankpath" || keyword == "secfile" || keyword == "jampath" ||
         keyword == "address";
}

// A key the program does not know, and a value longer than its field.
void reportFindings(const std::vector<SettingsFinding>& findings, const Settings& parsed,
                    const std::string& path, CheckReport& report) {
  for (const SettingsFinding& finding : findings) {
    if (finding.kind == SettingsFinding::Kind::UnknownKey) {
      const std::string meant = meantKeyword(finding.key);
      // Built piece by piece: GCC 12 misreads a literal joined to a
      // temporary string (-Wrestrict) at some optimisation levels.
      std::string what("\"");
      what += gb2312ToUtf8(finding.key);
      what += "\" in " + path + " is not a setting the program knows: its line is ignored";
      if (meant.empty()) {
        report.warning(what);
      } else if (givenInFile(parsed, meant)) {
        report.warning(what + " (" + meant + " is given on another line)");
      } else {
        report.problem(what + ", so " + meant + " keeps its default", "write the keyword as " + meant,
                       {"", meant + "=" + finding.value});
      }
      continue;
    }
    const std::string keyword = keywordOf(finding.key);
    const std::string what = keyword + " = \"" + gb2312ToUtf8(finding.value) + "\" is " +
                             std::to_string(finding.value.size()) + " bytes, longer than its field's " +
                             std::to_string(finding.capacity) + ": the run cuts it to \"" +
                             gb2312ToUtf8(std::string_view(finding.value).substr(0, finding.capacity)) + "\"";
    if (keyword == "hudson") continue;  // refused whole, reported below with the address
    if (cutSpoils(keyword)) {
      report.problem(what, "use a path of at most " + std::to_string(finding.capacity) +
                               " bytes (a symbolic link to the directory from a shorter place will do)");
    } else {
      report.warning(what);
    }
  }
}

// Which of the two derived settings spoils the configuration: the address
// is tried alone, with the hudson value taken out.
void reportUnusable(const Settings& parsed, CheckReport& report) {
  Settings addressOnly = parsed;
  addressOnly.hudson = CountedString();
  addressOnly.hudsonOverlong = false;
  if (!deriveSettings(&addressOnly)) {
    report.problem("address = \"" + gb2312ToUtf8(parsed.address.bytes()) +
                       "\" is not ZONE:NET/NODE with NET and NODE in digits up to 65535: the run ends with "
                       "exit code 2",
                   "write the bank's own address, e.g. address=6:7/1005");
  } else if (parsed.hudsonOverlong) {
    report.problem("hudson has more digits than its field's " + std::to_string(kHudsonCapacity) +
                       ": the run refuses it (a cut would name another board) and ends with exit code 2",
                   "write the board number, 1 to 200, or leave hudson out and set jampath");
  } else {
    report.problem(
        "hudson = \"" + gb2312ToUtf8(parsed.hudson.bytes()) +
            "\" is not a board from 1 to 200 (or empty for the JAM base): the run ends with exit code 2",
        "write the board number, or leave hudson out and set jampath");
  }
}

}  // namespace

void CheckReport::problem(std::string_view what, std::string_view fix, const Remedy& remedy) {
  ++problems_;
  said_.append(what).append("\n");
  out_ << "PROBLEM: " << what << "\n   fix: " << fix << '\n';
  if (!remedy.command.empty()) out_ << "   run: " << remedy.command << '\n';
  if (!remedy.setting.empty()) out_ << "   set: " << remedy.setting << '\n';
}

std::string shellPath(std::string_view path) {
  std::string quoted = "'";
  for (char c : platform::resolvePath("/", path)) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string missingPart(platform::FileSystem& files, std::string_view path) {
  for (std::size_t at = 0; at < path.size(); ++at) {
    const bool last = at + 1 == path.size();
    if (!platform::isPathSeparator(path[at]) && !last) continue;
    const std::string part(path.substr(0, at + 1));
    if (at == 0 && platform::isPathSeparator(path[0])) continue;  // the root
    if (part.size() == 3 && part[1] == ':') continue;             // a drive stands for the root
    if (probePath(files, withoutTrailingSeparators(part)) == PathKind::Missing) return part;
  }
  return {};
}

void CheckReport::warning(std::string_view what) { out_ << "warning: " << what << '\n'; }

void CheckReport::note(std::string_view what) { out_ << "  " << what << '\n'; }

bool checkConfiguration(platform::Platform& platform, CheckReport& report, Settings* settings) {
  const std::string path = configFileName(platform.programPath);
  report.note("configuration: " + path + " (named after the program " + platform.programPath + ")");
  Bytes bytes;
  std::uint64_t size = 0;
  std::string problem;
  if (!readFileHead(platform.files, path, kConfigReadLimit, &bytes, &size, &problem)) {
    if (problem == "permission denied") {
      report.problem("the configuration file " + path + ": " + problem + "; the run ends with exit code 2",
                     "give the user who runs the bank read access to it",
                     {"chmod u+r " + shellPath(path), ""});
    } else {
      report.problem("the configuration file " + path + ": " + problem + "; the run ends with exit code 2",
                     "write it there (morva init does), or name the program with --program");
    }
    return false;
  }
  if (size > kConfigReadLimit) {
    report.warning("the configuration file is " + std::to_string(size) +
                   " bytes; the run reads only its first " + std::to_string(kConfigReadLimit));
  }
  const std::string text(bytes.begin(), bytes.end());
  reportHiddenSettings(text, path, report);
  std::vector<SettingsFinding> findings;
  Settings parsed = defaultSettings();
  applySettingsText(text, &parsed, &findings);
  reportFindings(findings, parsed, path, report);

  *settings = defaultSettings();
  if (!loadSettings(platform, settings)) {
    reportUnusable(parsed, report);
    return false;
  }
  reportMissingSeparators(*settings, findings, report);
  return true;
}

bool runLockHeld(platform::FileSystem& files, const Settings& settings, CheckReport& report) {
  // An older installation's run locks the register in its current directory.
  const std::string places[] = {settledRegisterPath(settings), kSettledRegisterName};
  for (const std::string& path : places) {
    platform::FileHandle handle;
    if (files.openFile(path, platform::OpenMode::ReadWrite, &handle) != platform::OpenStatus::Opened)
      continue;
    platform::LockStatus status = files.tryLockByte0(handle);
    if (status == platform::LockStatus::Granted) files.unlockByte0(handle);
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
