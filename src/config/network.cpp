// The constants of one network: edit this file to build the system for
// another network.
#include "config/network.h"

namespace veskoran {

const NodeAddress CentralBankAddress = {600, 1};

const NodeAddress RegisteredBanks[kRegisteredBankCount + 1] = {
    {600, 1},  {7, 1005},  {120, 34},  {600, 2},  {600, 3},  {600, 4},  {600, 5},
    {600, 6},  {600, 7},   {600, 8},   {600, 9},  {600, 10}, {600, 11}, {600, 12},
    {600, 13}, {600, 14},  {600, 15},  {600, 16}, {600, 17}, {600, 18},
    {0, 0},  // end mark
};

bool isRegisteredBank(NodeAddress address) {
  for (const NodeAddress* entry = RegisteredBanks; entry->net != 0 || entry->node != 0; ++entry) {
    if (*entry == address) return true;
  }
  return false;
}

}  // namespace veskoran
