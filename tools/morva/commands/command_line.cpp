/*
 * Turns a subcommand's words into options and positional arguments, and single texts into bounded
 * numbers and node addresses. The address readers build on each other: a zone is cut off at the
 * colon, the rest is split at the slash, and each piece passes the same digit check. The number
 * and address readers touch their output only on success, while argument parsing fills its result
 * as it goes.
 */
#include "commands/command_line.h"

namespace veskoran::morva {

bool parseArguments(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
                    Arguments* arguments, std::string* error) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--help" || word == "-h") {
      arguments->help = true;
      continue;
    }
    // A bare "--" is too short to name an option, so it counts as positional, as does a word with
    // one dash such as "-x".
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      arguments->positional.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::string value;
    bool inlineValue = false;
    // Only the first '=' splits: "--from=a=b" gives the name "from" and the value "a=b", and
    // "--from=" gives an empty value.
    if (std::size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      inlineValue = true;
    }
    if (valueOptions.count(name) == 0) {
      *error = "unknown option --" + name;
      return false;
    }
    if (!inlineValue) {
      if (i + 1 == words.size()) {
        *error = "option --" + name + " needs a value";
        return false;
      }
      // The next word is taken as it stands, even if it begins with dashes.
      value = words[++i];
    }
    if (!arguments->options.emplace(name, value).second) {
      *error = "option --" + name + " is given twice";
      return false;
    }
  }
  return true;
}

bool parseUnsigned(std::string_view text, std::uint64_t limit, std::uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;  // 19 digits cannot overflow 64 bits
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number > limit) return false;
  *value = number;
  return true;
}

bool parseNodeAddress(std::string_view text, NodeAddress* address) {
  // A second slash lands in the node part and fails the digit check, so "600/1/2" is refused.
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  std::uint64_t net = 0;
  std::uint64_t node = 0;
  if (!parseUnsigned(text.substr(0, slash), 65535, &net) ||
      !parseUnsigned(text.substr(slash + 1), 65535, &node)) {
    return false;
  }
  *address = {static_cast<std::uint16_t>(net), static_cast<std::uint16_t>(node)};
  return true;
}

ZonedAddress parseZonedAddress(std::string_view text, NodeAddress* address) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return parseNodeAddress(text, address) ? ZonedAddress::Read : ZonedAddress::NotAnAddress;
  }
  std::uint64_t zone = 0;
  NodeAddress given;
  if (!parseUnsigned(text.substr(0, colon), 65535, &zone) || !parseNodeAddress(text.substr(colon + 1), &given)) {
    return ZonedAddress::NotAnAddress;
  }
  // Tested last, so "7:abc" is NotAnAddress, not OtherZone.
  if (zone != kNetworkZone) return ZonedAddress::OtherZone;
  *address = given;
  return ZonedAddress::Read;
}

std::string formatAddress(NodeAddress address) {
  // The zone is spelled out here and has to change together with kNetworkZone.
  return "6:" + std::to_string(address.net) + "/" + std::to_string(address.node);
}

}  // namespace veskoran::morva
