// The configuration file: "keyword = value" lines in a file beside the
// program, named after it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/network.h"
#include "platform/platform.h"
#include "text/counted_string.h"

namespace veskoran {

// Capacities of the values, and how much of a path setting is in use (the
// room a file name and its end mark need is kept free).
constexpr std::size_t kSysopCapacity = 35;
constexpr std::size_t kAddressCapacity = 19;
constexpr std::size_t kDirectoryInUse = 50;  // netmail, bankpath, secfile
constexpr std::size_t kBankNameCapacity = 12;
constexpr std::size_t kCurrencyCapacity = 12;
constexpr std::size_t kHudsonCapacity = 3;
constexpr std::size_t kJamPathInUse = 58;
constexpr std::size_t kConfigReadLimit = 4096;
constexpr unsigned kHighestHudsonBoard = 200;

struct Settings {
  CountedString sysop;
  CountedString address;
  CountedString netmail;
  CountedString bankname;
  CountedString bankpath;
  CountedString currency;
  CountedString hudson;
  CountedString jampath;
  CountedString secfile;

  // A hudson value with more digits than its capacity: cut, it would name
  // another board ("2000" would read as 200), so the configuration is refused.
  bool hudsonOverlong = false;

  // Derived once after the last line.
  NodeAddress ownAddress;
  std::uint8_t boardNumber = 0;  // 0: notices go to the JAM base
};

// A keyword of the file: its name (lower case, filled up with spaces to
// eight characters, as keys are matched), the setting it fills and the
// value's capacity.
struct SettingKeyword {
  const char* name;
  CountedString Settings::*value;
  std::size_t capacity;
};

// Every keyword, in the order the settings are listed above.
std::span<const SettingKeyword> settingKeywords();

// The settings before the file is read: the built-in defaults.
Settings defaultSettings();

// The configuration file's name: the program's path with its last eight
// characters replaced by ".CFG". A program file name without "." is taken as
// if ".EXE" followed it.
std::string configFileName(std::string_view programPath);

// What the parser passed over or cut while it read the text, for the
// sysop's tool to name; the run itself never reports it.
struct SettingsFinding {
  enum class Kind : std::uint8_t {
    UnknownKey,  // a key with "=" that names no keyword: its line is ignored
    ValueCut,    // a value longer than its keyword's capacity, cut to fit
  };
  Kind kind;
  std::string key;           // as written before the "=" (blanks kept)
  std::string value;         // as written, whole
  std::size_t capacity = 0;  // ValueCut: the keyword's capacity
};

// Applies every line of `text` to `settings` (the parser alone; no derived
// values). `findings`, when given, receives each unknown key and cut value
// in the order of the lines; the settings come out the same either way.
void applySettingsText(std::string_view text, Settings* settings,
                       std::vector<SettingsFinding>* findings = nullptr);

// Derives the own address and the board number. False when `address` is not
// "zone:net/node" with a decimal net and node up to 65535 (trailing blanks
// allowed), or `hudson` is not decimal digits (trailing blanks allowed) up to
// 200, or was longer than its capacity: the configuration is then unusable.
bool deriveSettings(Settings* settings);

// Reads the configuration file of the running program. False when it cannot
// be opened or is unusable; `settings` is then unchanged, and `asRead`
// (optional) receives the settings as read from a file that is unusable, so
// that the run knows its bank directory to record how it ended.
bool loadSettings(platform::Platform& platform, Settings* settings,
                  std::optional<Settings>* asRead = nullptr);

}  // namespace veskoran
