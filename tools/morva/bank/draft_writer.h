// Issuing a draft line of kind "S", as the bank's user-side software does:
// names padded with spaces, numbers in base 62, the additive checksum set.
#pragma once

#include <cstdint>
#include <string>

#include "config/network.h"
#include "draft/draft_line.h"
#include "text/counted_string.h"

namespace veskoran::morva {

// The largest amount the four base-62 digits carry ("H31z").
constexpr std::uint32_t kLargestAmount = 4063231;

struct DraftFields {
  CountedString payee;     // GB2312, at most kLongestDraftName bytes
  CountedString remitter;  // GB2312, at most kLongestDraftName bytes
  NodeAddress payeeBank;
  NodeAddress remitterBank;
  std::uint32_t amount = 0;  // at most kLargestAmount
  std::uint32_t serial = 0;
};

// A name leaves two spaces of its 36-byte field free, so that it reads back.
constexpr std::size_t kLongestDraftName = DraftLine::kNameField - 2;

// Whether `name` reads back unchanged from a space-padded field: not empty,
// no two spaces in a row, no space at its end.
bool readsBackAsDraftName(const CountedString& name);

DraftLine issueDraftLine(const DraftFields& fields);

}  // namespace veskoran::morva
