/*
 * Turns configuration text into settings in two stages. A forward-only scanner splits the text
 * into keys and values, and a keyword table maps each recognised key to the member it fills and
 * the length it is cut to. The network address and board number are derived afterwards, once the
 * last line has been applied, since a later line may replace an earlier value. Loading does all
 * this on a copy, so a file that cannot be used leaves the caller's settings as they were.
 */
#include "config/settings.h"

#include <cstring>

namespace veskoran {
namespace {

constexpr char kNul = 0x00;
constexpr char kTab = 0x09;
constexpr char kLineFeed = 0x0A;
constexpr char kCarriageReturn = 0x0D;
constexpr char kEndOfFile = 0x1A;  // ^Z
constexpr std::size_t kKeyWidth = 8;

// "Halvo银行": GB2312 D2 F8 D0 D0 for the two characters.
constexpr char kDefaultBankName[] = "Halvo\xD2\xF8\xD0\xD0";

const SettingKeyword kKeywords[] = {
    {"sysop   ", &Settings::sysop, kSysopCapacity},
    {"address ", &Settings::address, kAddressCapacity},
    {"netmail ", &Settings::netmail, kDirectoryInUse},
    {"bankname", &Settings::bankname, kBankNameCapacity},
    {"bankpath", &Settings::bankpath, kDirectoryInUse},
    {"currency", &Settings::currency, kCurrencyCapacity},
    {"hudson  ", &Settings::hudson, kHudsonCapacity},
    {"jampath ", &Settings::jampath, kJamPathInUse},
    {"secfile ", &Settings::secfile, kDirectoryInUse},
};

bool isLineEnd(char c) { return c == kCarriageReturn || c == kLineFeed; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Pads or cuts the key to eight characters before comparing, so blanks before the "=" don't matter
// and anything past the eighth character is ignored: "Netmail  " becomes "netmail ", and
// "bankpaths" still finds bankpath.
const SettingKeyword* findKeyword(const std::string& key) {
  char padded[kKeyWidth];
  for (std::size_t i = 0; i < kKeyWidth; ++i) padded[i] = i < key.size() ? lowerAscii(key[i]) : ' ';
  for (const SettingKeyword& keyword : kKeywords) {
    if (std::memcmp(keyword.name, padded, kKeyWidth) == 0) return &keyword;
  }
  return nullptr;
}

// Walks the configuration text one "key = value" line at a time.
class SettingsParser {
 public:
  explicit SettingsParser(std::string_view text) : text_(text) {}

  // The next key and value; false when the text has ended.
  bool next(std::string* key, std::string* value, bool* hasValue) {
    if (!skipToKey()) return false;
    key->clear();
    value->clear();
    // A key that runs into a line end or ^Z is still returned, with hasValue false. The stopping
    // character stays unread, so the next skipToKey steps over it or ends the text there.
    while (!atEnd() && peek() != '=' && !isLineEnd(peek()) && peek() != kEndOfFile) {
      key->push_back(peek() == kTab ? ' ' : peek());
      ++pos_;
    }
    *hasValue = !atEnd() && peek() == '=';
    if (*hasValue) readValue(value);
    return true;
  }

 private:
  // Once ended_ is set the text counts as finished even with characters left, which is how ^Z
  // stops the loops at any depth. peek() does no check of its own and relies on this being asked
  // first.
  bool atEnd() const { return ended_ || pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Steps over comments and blanks to the first character of a key.
  bool skipToKey() {
    while (!atEnd()) {
      char c = peek();
      // A semicolon opens a comment only where a key could start. After the "=" it belongs to the
      // value, so "hudson = 5 ; main" is refused later by deriveBoardNumber.
      if (c == ';') {
        skipComment();
      } else if (c == ' ' || c == kTab || isLineEnd(c)) {
        ++pos_;
      } else if (c == kNul || c == kEndOfFile) {
        ended_ = true;
      } else {
        return true;
      }
    }
    return false;
  }

  // A comment runs up to and including the next CR; a line feed alone does
  // not end it. A NUL or ^Z inside it ends the text, as anywhere between
  // lines.
  void skipComment() {
    while (!atEnd()) {
      char c = peek();
      if (c == kNul || c == kEndOfFile) {
        ended_ = true;
        return;
      }
      ++pos_;
      if (c == kCarriageReturn) return;
    }
  }

  void skipSpaces() {
    while (!atEnd() && peek() == ' ') ++pos_;
  }

  // After the "=": the value is the text after the last "=" of the line, its
  // first character taken as it stands.
  void readValue(std::string* value) {
    ++pos_;  // the "="
    bool startOfValue = true;
    skipSpaces();
    while (!atEnd()) {
      char c = peek();
      if (isLineEnd(c)) return;
      if (c == kEndOfFile) {
        ended_ = true;
        return;
      }
      // Unlike a NUL between lines, one inside a value ends just that value; parsing resumes on
      // the next line.
      if (c == kNul) {
        skipRestOfLine();
        return;
      }
      ++pos_;
      // Tested before the "=" case, so an "=" in first place is kept as text: "k = a = b" gives
      // "b", but "k==b" gives "=b".
      if (startOfValue) {
        value->push_back(c);
        startOfValue = false;
      } else if (c == '=') {
        value->clear();
        startOfValue = true;
        skipSpaces();
      } else {
        value->push_back(c == kTab ? ' ' : c);
      }
    }
  }

  void skipRestOfLine() {
    while (!atEnd() && !isLineEnd(peek())) {
      if (peek() == kEndOfFile) {
        ended_ = true;
        return;
      }
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `pos`, up to 65535; false for no digits or a larger number.
bool readNumber16(std::string_view text, std::size_t* pos, std::uint16_t* number) {
  std::uint32_t value = 0;
  std::size_t start = *pos;
  while (*pos < text.size() && isDigit(text[*pos])) {
    value = value * 10 + static_cast<std::uint32_t>(text[*pos] - '0');
    // Checked after every digit, so value is at most 65535 before the next multiplication and the
    // 32-bit sum cannot wrap.
    if (value > 65535) return false;
    ++*pos;
  }
  *number = static_cast<std::uint16_t>(value);
  return *pos > start;
}

bool onlySpacesFrom(std::string_view text, std::size_t pos) {
  for (; pos < text.size(); ++pos) {
    if (text[pos] != ' ') return false;
  }
  return true;
}

// For "6:600/1" the scan starts after the colon, reads net 600, requires the slash, then reads
// node 1. A point suffix such as "6:600/1.5" fails the trailing blanks test. The net may already
// be stored when a later part fails.
bool deriveOwnAddress(std::string_view address, NodeAddress* own) {
  std::size_t pos = address.find(':');
  if (pos == std::string_view::npos) return false;
  ++pos;  // the zone before it is not examined
  if (!readNumber16(address, &pos, &own->net)) return false;
  if (pos >= address.size() || address[pos] != '/') return false;
  ++pos;
  if (!readNumber16(address, &pos, &own->node)) return false;
  return onlySpacesFrom(address, pos);
}

// An empty value passes and gives board 0, which selects the JAM base. The loop needs no range
// check of its own on settings filled by applySettingsText, which cuts the text to three
// characters, so the value stays at or below 999.
bool deriveBoardNumber(std::string_view hudson, std::uint8_t* board) {
  std::size_t pos = 0;
  unsigned value = 0;
  while (pos < hudson.size() && isDigit(hudson[pos])) {
    value = value * 10 + static_cast<unsigned>(hudson[pos] - '0');
    ++pos;
  }
  if (!onlySpacesFrom(hudson, pos) || value > kHighestHudsonBoard) return false;
  *board = static_cast<std::uint8_t>(value);
  return true;
}

}  // namespace

std::span<const SettingKeyword> settingKeywords() { return kKeywords; }

// The address gets no default here, so the file has to supply one before deriveSettings can
// succeed.
Settings defaultSettings() {
  Settings settings;
  settings.sysop = CountedString("Sysop");
  settings.netmail = CountedString("C:\\IM\\MAIL\\");
  settings.bankname = CountedString(kDefaultBankName);
  settings.bankpath = CountedString("F:\\RA\\BANK\\");
  settings.currency = CountedString("Halvo");
  return settings;
}

// With "bank/veskoran" the name has no dot, so it becomes "bank/veskoran.EXE"; dropping eight
// characters leaves "bank/vesk", and the result is "bank/vesk.CFG". The dot is searched for after
// the last separator, so a dotted directory name doesn't count as an extension.
std::string configFileName(std::string_view programPath) {
  std::string path(programPath);
  std::size_t nameStart = path.find_last_of("/\\");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  if (path.find('.', nameStart) == std::string::npos) path += ".EXE";
  path.erase(path.size() >= 8 ? path.size() - 8 : 0);
  return path + ".CFG";
}

void applySettingsText(std::string_view text, Settings* settings, std::vector<SettingsFinding>* findings) {
  SettingsParser parser(text);
  std::string key, value;
  bool hasValue = false;
  while (parser.next(&key, &value, &hasValue)) {
    if (!hasValue) continue;  // a line without "=" means nothing
    const SettingKeyword* keyword = findKeyword(key);
    // This branch must come first: it catches the null keyword that the next condition would
    // dereference.
    if (findings != nullptr && keyword == nullptr) {
      findings->push_back({SettingsFinding::Kind::UnknownKey, key, value, 0});
    } else if (findings != nullptr && value.size() > keyword->capacity) {
      findings->push_back({SettingsFinding::Kind::ValueCut, key, value, keyword->capacity});
    }
    if (keyword != nullptr) {
      settings->*(keyword->value) = CountedString(value, keyword->capacity);
      if (keyword->value == &Settings::hudson) {
        // Trailing blanks don't count as overlong: "200  " is cut to "200" and accepted, while
        // "2000" sets the flag. Being assigned on every hudson line, the flag reflects the last
        // one.
        std::size_t end = value.find_last_not_of(' ');
        settings->hudsonOverlong = end != std::string::npos && end + 1 > keyword->capacity;
      }
    }
  }
}

bool deriveSettings(Settings* settings) {
  return deriveOwnAddress(settings->address.bytes(), &settings->ownAddress) &&
         !settings->hudsonOverlong &&
         deriveBoardNumber(settings->hudson.bytes(), &settings->boardNumber);
}

bool loadSettings(platform::Platform& platform, Settings* settings, std::optional<Settings>* asRead) {
  platform::FileHandle file;
  if (platform.files.openFile(configFileName(platform.programPath), platform::OpenMode::Read,
                              &file) != platform::OpenStatus::Opened) {
    return false;
  }
  // Text beyond the limit is never seen, so a line crossing it is applied as far as it was read.
  std::string text(kConfigReadLimit, '\0');
  std::size_t got = 0;
  bool read = platform.files.readAt(file, 0, text.data(), text.size(), &got);
  // Closed before the result is tested, so a failed read doesn't leave the handle open.
  platform.files.closeFile(file);
  if (!read) return false;
  text.resize(got);

  Settings loaded = *settings;
  applySettingsText(text, &loaded);
  if (!deriveSettings(&loaded)) {
    // Filled only when the text was read but the derivation failed; after a failed open or read it
    // stays untouched.
    if (asRead != nullptr) *asRead = loaded;
    return false;
  }
  *settings = loaded;
  return true;
}

}  // namespace veskoran
