// The network this build is for. A network edits network.cpp to build the
// system for itself; everything else reads these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veskoran {

// A system of zone 6: net and node. The zone is implied and never stored.
struct NodeAddress {
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  friend bool operator==(const NodeAddress&, const NodeAddress&) = default;
};

// The hub every draft passes through. The system whose own address equals it
// runs in the central role.
extern const NodeAddress CentralBankAddress;

// The registered banks, ended by the entry 0/0. Consulted in the central role.
constexpr std::size_t kRegisteredBankCount = 20;
extern const NodeAddress RegisteredBanks[kRegisteredBankCount + 1];

// Whether an entry before the end mark has this net and node.
bool isRegisteredBank(NodeAddress address);

}  // namespace veskoran
