// Reading the tool's command line: options of the form "--name VALUE" or
// "--name=VALUE", positional arguments, and the numbers and addresses they
// carry. Every check answers with a bool; nothing is thrown.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/network.h"

namespace veskoran::morva {

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // by name without "--"
  bool help = false;

  bool has(const std::string& name) const { return options.count(name) != 0; }
  const std::string& option(const std::string& name) const { return options.at(name); }
};

// Splits `words` into options and positional arguments. `valueOptions` names
// the options that take a value. False, with `*error` set, on an unknown
// option, an option without its value, or one given twice. "--help" anywhere
// sets `help`.
bool parseArguments(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
                    Arguments* arguments, std::string* error);

// Decimal digits only (no sign, no blanks), at most `limit`.
bool parseUnsigned(std::string_view text, std::uint64_t limit, std::uint64_t* value);

// "NET/NODE", each a decimal number up to 65535.
bool parseNodeAddress(std::string_view text, NodeAddress* address);

// The zone of the network; addresses are stored without it.
constexpr std::uint16_t kNetworkZone = 6;

enum class ZonedAddress : std::uint8_t { Read, NotAnAddress, OtherZone };

// "NET/NODE" or "ZONE:NET/NODE", each a decimal number up to 65535. A zone
// other than kNetworkZone gives OtherZone and leaves `*address` alone.
ZonedAddress parseZonedAddress(std::string_view text, NodeAddress* address);

// "6:NET/NODE", as the screen shows an address.
std::string formatAddress(NodeAddress address);

}  // namespace veskoran::morva
