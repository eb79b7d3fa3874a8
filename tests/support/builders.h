// Builders for the files the system reads: draft lines with a correct
// checksum, stored netmail messages, configuration files, CONFIG.RA and
// account files. Each gives the file's bytes; tests write them where needed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/network.h"

namespace veskoran::testing {

// Three base-62 digits for a 16-bit value, four for an amount.
std::string base62Digits3(std::uint16_t value);
std::string base62Digits4(std::uint32_t value);

struct DraftSpec {
  char kind = 'S';
  std::string payee = "Zhang San";
  std::string remitter = "Li Si";
  NodeAddress payeeBank{120, 34};
  NodeAddress remitterBank{7, 1005};
  std::uint32_t amount = 800;
  std::uint32_t serial = 1;
  std::string uninterpreted = "0000";  // offsets 95..98
  bool correctChecksum = true;
};

// The 108 bytes of a draft line (names padded with spaces to 36 bytes).
std::string buildDraftLine(const DraftSpec& spec);

struct MessageSpec {
  std::string fromName = "Li Si";
  std::string toName = "Morva Bank";
  std::string subject;
  std::string dateText = "01 Jan 03  00:00:00";
  NodeAddress origin{7, 1005};
  NodeAddress destination{600, 1};
  std::uint16_t attribute = 0x0101;  // Private, Local
  std::uint16_t timesRead = 0;
  std::uint16_t cost = 0;
  std::uint16_t replyTo = 0;
  std::uint16_t nextReply = 0;
  std::uint32_t dateWritten = 0;  // date word | time word << 16
  std::uint32_t dateArrived = 0;
  std::string text;  // follows the header as it stands (no NUL added)
};

// A stored message: the 190-byte header and the text.
std::string buildMessage(const MessageSpec& spec);

// A message carrying a draft line, as the bank's user-side software writes
// it: the INTL line, the draft line, a plain text line, NUL.
std::string buildDraftMessage(MessageSpec spec, const DraftSpec& draft);

// "key=value" lines ending with CR LF.
std::string buildConfig(const std::vector<std::pair<std::string, std::string>>& lines);

// A CONFIG.RA of 1092 bytes (or `size`) with the message base path at 995.
std::string buildConfigRa(const std::string& messageBasePath, std::size_t size = 1092);

struct AccountSpec {
  std::string name;
  std::uint32_t balance = 0;
};

// An account file: header with format word and total, then the records with
// their check bytes.
std::string buildLedger(const std::vector<AccountSpec>& accounts, std::uint32_t total = 0,
                        std::uint16_t formatWord = 0x0102);

}  // namespace veskoran::testing
