// The central bank's clearing statement for a period: every draft its log
// holds, by the bank that sent it and the bank it was for, by outcome, and
// the net position each bank holds against each other and the network.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_map>

#include "statement/cleared_drafts.h"

namespace veskoran::morva {

// What became of a draft at the central bank, from its line and its kind.
enum class Clearing : std::uint8_t {
  Forwarded,         // a draft in transit passed on to the payee's bank
  SettledHere,       // credited to a user of the central bank
  ReturnedHome,      // returned by the payee's bank, passed on to the remitter's
  RefundedHere,      // a return credited back to a user of the central bank
  Duplicate,         // passed on before: dropped
  Refused,           // returned by the central bank itself (altered, no bank, no account)
  KindNotRecorded,   // received or passed on, but no history says whether as a draft or a return
};

const char* clearingName(Clearing clearing);

// The draft's way: the remitter's bank (sender) and the payee's bank
// (receiver) it was issued between, whichever way it travels now.
struct ClearingOf {
  Clearing clearing;
  char reason = 0;  // the kind letter of a return or a refusal
  NodeAddress sender, receiver;
};
ClearingOf clearingOf(const ClearedDraft& draft);

// The fee the draft's figures give the credit it leads to: the 1% a bank
// keeps of a settlement or a refund; none for a draft void as altered or
// dropped as a duplicate.
std::uint32_t feeOf(const ClearingOf& clearing, std::uint32_t amount);

class CentralStatement {
 public:
  CentralStatement(std::uint32_t since, std::uint32_t until) : since_(since), until_(until) {}

  void add(const ClearedDraft& draft);
  void write(std::ostream& out, bool csv) const;

 private:
  struct Sum {
    std::uint64_t count = 0, amount = 0, fee = 0;
  };
  // Banks as net * 65536 + node, so that they sort by net and node.
  // bank, received (not sent), counterpart, outcome, reason
  using Key = std::tuple<std::uint32_t, bool, std::uint32_t, Clearing, char>;
  // The sender's and the receiver's bank in one number, the sender's in the
  // high half, and the outcome and its reason: a line's sum is found by
  // hashing, and sorted only for the output.
  struct FlowKey {
    std::uint64_t banks;
    std::uint16_t what;  // outcome, reason
    bool operator==(const FlowKey&) const = default;
  };
  struct FlowHash {
    std::size_t operator()(const FlowKey& key) const {
      return std::hash<std::uint64_t>()(key.banks * 31 + key.what);
    }
  };

  std::uint32_t since_, until_;
  std::unordered_map<FlowKey, Sum, FlowHash> flows_;
};

}  // namespace veskoran::morva
