/*
 * Parses a log line by consuming it from the front: the take functions move a string_view past
 * what they matched, so they must be called in the order the pieces stand in the line. readLogLine
 * chooses the form; readEntry then matches label, payee, remitter, amount and currency sign. The
 * names it hands out are views into the caller's line, not copies.
 */
#include "netmail/central_log_line.h"

#include <cstring>
#include <iterator>

#include "netmail/central_log_layout.h"
#include "text/forms.h"

namespace veskoran {
namespace {

constexpr std::size_t kLongestName = 34;  // the draft line's limit
// A label absent from this list is never matched, so its lines would read as Damaged.
constexpr StatusLabel kLabels[] = {StatusLabel::Received,          StatusLabel::Altered,
                                   StatusLabel::Duplicate,         StatusLabel::BankNotRegistered,
                                   StatusLabel::NoAccount,         StatusLabel::Forwarded};

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Decimal digits as the log writes them: no sign, no leading zero.
bool takeNumber(std::string_view* text, std::uint64_t limit, std::uint64_t* value) {
  std::size_t length = 0;
  std::uint64_t read = 0;
  while (length < text->size() && (*text)[length] >= '0' && (*text)[length] <= '9') {
    read = read * 10 + static_cast<std::uint64_t>((*text)[length] - '0');
    // Checked after each digit, so that a long run of digits stops here before `read` can
    // overflow: with limit 65535, "65536" passes at 6553 and fails at its last digit.
    if (read > limit) return false;
    ++length;
  }
  // "0" alone is accepted; "07" and an empty run of digits are not.
  if (length == 0 || (length > 1 && (*text)[0] == '0')) return false;
  *value = read;
  text->remove_prefix(length);
  return true;
}

// "NET/NODE" after "(6:".
bool takeBank(std::string_view* text, NodeAddress* bank) {
  std::uint64_t net = 0, node = 0;
  if (!takeNumber(text, 0xFFFF, &net) || !startsWith(*text, "/")) return false;
  text->remove_prefix(1);
  if (!takeNumber(text, 0xFFFF, &node)) return false;
  bank->net = static_cast<std::uint16_t>(net);
  bank->node = static_cast<std::uint16_t>(node);
  return true;
}

// "name(6:net/node" followed by `after`. The name ends at the first "(6:"
// that a bank and `after` follow.
bool takeParty(std::string_view* text, std::string_view after, std::string_view* name, NodeAddress* bank) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text->find(kLogOpenAddress, from);
    if (open == std::string_view::npos || open > kLongestName) return false;
    // Tried on a copy, so a failed attempt leaves `*text` whole for the next one. In
    // "A(6:1/2(6:5/10)<-" the first "(6:" yields 1/2 but no ")<-" after it; the second gives the
    // name "A(6:1/2" and bank 5/10.
    std::string_view rest = text->substr(open + std::strlen(kLogOpenAddress));
    NodeAddress read;
    if (takeBank(&rest, &read) && startsWith(rest, after)) {
      *name = text->substr(0, open);
      *bank = read;
      rest.remove_prefix(after.size());
      *text = rest;
      return true;
    }
    from = open + 1;
  }
}

bool readEntry(std::string_view line, LogEntry* entry) {
  const StatusLabel* label = kLabels;
  const StatusLabel* end = kLabels + std::size(kLabels);
  // The length is tested first, since memcmp would read past the end of a shorter line.
  while (label != end && (line.size() < kStatusLabelLength ||
                          std::memcmp(line.data(), statusLabelBytes(*label), kStatusLabelLength) != 0)) {
    ++label;
  }
  if (label == end) return false;
  line.remove_prefix(kStatusLabelLength);
  std::string_view payee, remitter;
  NodeAddress payeeBank, remitterBank;
  std::uint64_t amount = 0;
  // The comparison with the currency sign covers all that remains, so trailing bytes make the line
  // Damaged.
  if (!takeParty(&line, kLogArrow, &payee, &payeeBank) ||
      !takeParty(&line, kLogBeforeAmount, &remitter, &remitterBank) || !takeNumber(&line, 0xFFFFFFFF, &amount) ||
      line != kLogCurrencySign) {
    return false;
  }
  // Filled only once everything matched: a failed line leaves `*entry` untouched.
  entry->label = *label;
  entry->payeeName = payee;
  entry->payeeBank = payeeBank;
  entry->remitterName = remitter;
  entry->remitterBank = remitterBank;
  entry->amount = static_cast<std::uint32_t>(amount);
  return true;
}

}  // namespace

LogLineKind readLogLine(std::string_view line, LogEntry* entry, platform::Moment* runStart) {
  if (line.empty()) return LogLineKind::Blank;
  if (startsWith(line, kLogRunMark)) {
    const std::string_view date = line.substr(std::strlen(kLogRunMark));
    // readFtsDate gets a bare pointer without a length, so the size must be checked before the
    // call.
    if (date.size() == kFtsDateLength &&
        readFtsDate(reinterpret_cast<const std::uint8_t*>(date.data()), runStart)) {
      return LogLineKind::RunHeader;
    }
    return LogLineKind::Damaged;
  }
  return readEntry(line, entry) ? LogLineKind::Entry : LogLineKind::Damaged;
}

}  // namespace veskoran
