/*
 * Sums cleared drafts by bank pair and outcome and writes the sums as text tables or CSV. add()
 * classifies a draft with clearingOf, works out its fee with feeOf and adds both to one sum in
 * flows_. write() derives the positions, the outstanding forwards and the totals from flows_
 * alone, so the drafts must be added before it is called. It changes no state and can be called
 * again.
 */
#include "statement/central_statement.h"

#include <set>

#include "commands/command_line.h"
#include "draft/draft_line.h"
#include "statement/statement_bank.h"
#include "statement/statement_table.h"

namespace veskoran::morva {
namespace {

// The net goes in the high half: net 2, node 5 becomes 2 * 65536 + 5 = 131077. unpacked() reverses
// this.
std::uint32_t packed(NodeAddress bank) { return std::uint32_t{bank.net} << 16 | bank.node; }
NodeAddress unpacked(std::uint32_t bank) {
  return NodeAddress{static_cast<std::uint16_t>(bank >> 16), static_cast<std::uint16_t>(bank & 0xFFFF)};
}
std::string bankText(std::uint32_t bank) { return formatAddress(unpacked(bank)); }

// Gives the letter that reasonText and feeOf understand; 0 stands for no reason and makes
// outcomeText leave the reason off.
char reasonOf(StatusLabel label) {
  switch (label) {
    case StatusLabel::Altered:
      return 'C';
    case StatusLabel::BankNotRegistered:
      return 'N';
    case StatusLabel::NoAccount:
      return 'R';
    default:
      return 0;
  }
}

const char* reasonText(char reason) {
  switch (reason) {
    case 'C':
      return "altered";
    case 'N':
      return "bank not registered";
    case 'R':
      return "no such account";
    default:
      return "kind not known";
  }
}

// A refusal with reason 'C' reads "refused at the central bank, altered (C)".
std::string outcomeText(Clearing clearing, char reason) {
  std::string text = clearingName(clearing);
  if (reason != 0) text += std::string(", ") + reasonText(reason) + " (" + reason + ")";
  return text;
}

// The order counts: drafts from A to B and drafts from B to A have different keys, and write()
// nets them later.
std::uint64_t bothBanks(std::uint32_t first, std::uint32_t second) { return std::uint64_t{first} << 32 | second; }

std::string signedText(std::int64_t value) {
  std::string text(value > 0 ? "+" : "");  // not a literal joined to a temporary: GCC 12's -Wrestrict
  text += std::to_string(value);
  return text;
}

}  // namespace

const char* clearingName(Clearing clearing) {
  switch (clearing) {
    case Clearing::Forwarded:
      return "forwarded";
    case Clearing::SettledHere:
      return "settled at the central bank";
    case Clearing::ReturnedHome:
      return "returned by the payee's bank";
    case Clearing::RefundedHere:
      return "refunded at the central bank";
    case Clearing::Duplicate:
      return "dropped as a duplicate";
    case Clearing::Refused:
      return "refused at the central bank";
    case Clearing::KindNotRecorded:
      return "kind not in the history";
  }
  return "?";
}

// The label decides first: a duplicate or a refusal is classified without looking at the kind.
// Received and Forwarded say only where the draft went, so they need the kind to tell a draft from
// a return.
ClearingOf clearingOf(const ClearedDraft& draft) {
  const LogEntry& entry = draft.entry;
  // As the draft arrived; a return carries its bank groups exchanged.
  ClearingOf as{Clearing::KindNotRecorded, 0, entry.remitterBank, entry.payeeBank};
  const bool inTransit = draft.kind == DraftKind::kInTransit;
  switch (entry.label) {
    case StatusLabel::Duplicate:
      as.clearing = Clearing::Duplicate;
      return as;
    case StatusLabel::Altered:
    case StatusLabel::BankNotRegistered:
    case StatusLabel::NoAccount:
      as.clearing = Clearing::Refused;
      as.reason = reasonOf(entry.label);
      return as;
    case StatusLabel::Forwarded:
    case StatusLabel::Received:
      break;
  }
  // Without a pairing the kind is not used, and the draft stays KindNotRecorded with its banks as
  // logged.
  if (!draft.paired) return as;
  const bool received = entry.label == StatusLabel::Received;
  if (inTransit) {
    as.clearing = received ? Clearing::SettledHere : Clearing::Forwarded;
    return as;
  }
  as.clearing = received ? Clearing::RefundedHere : Clearing::ReturnedHome;
  as.reason = static_cast<char>(draft.kind);
  // A draft from A to B that comes back is logged with remitter B and payee A. The exchange
  // restores A to B, so that write() subtracts the return under the same key that the forward was
  // added to.
  std::swap(as.sender, as.receiver);
  return as;
}

std::uint32_t feeOf(const ClearingOf& clearing, std::uint32_t amount) {
  if (clearing.clearing == Clearing::Duplicate || clearing.clearing == Clearing::KindNotRecorded ||
      clearing.reason == 'C') {
    return 0;
  }
  // The credit is rounded down, so the fee is rounded up: 150 gives a credit of 148 and a fee of
  // 2, and an amount of 1 is all fee. The product needs 64 bits, since amounts above 43383508
  // times 99 exceed 32.
  return amount - static_cast<std::uint32_t>(std::uint64_t{amount} * 99 / 100);
}

void CentralStatement::add(const ClearedDraft& draft) {
  // Both ends of the period are included.
  if (draft.time < since_ || draft.time > until_) return;
  const ClearingOf way = clearingOf(draft);
  const std::uint32_t amount = draft.entry.amount;
  // One sum a line: what its bank received, its positions and what did not
  // come back all follow from what was sent, when the statement is written.
  Sum& sum = flows_[FlowKey{bothBanks(packed(way.sender), packed(way.receiver)),
                            static_cast<std::uint16_t>(static_cast<unsigned>(way.clearing) << 8 |
                                                       static_cast<unsigned char>(way.reason))}];
  ++sum.count;
  sum.amount += amount;
  sum.fee += feeOf(way, amount);
}

// Works in three steps: one pass over flows_ fills the sorted lines, positions and outstanding
// forwards; these become four tables; then the tables go out as CSV or as text. Both forms thus
// show the same figures.
void CentralStatement::write(std::ostream& out, bool csv) const {
  std::map<Key, Sum> sorted;
  // What the sender's bank owes the receiver's, by both; the forwards less
  // the returns that came back (count, amount); the lines without a kind.
  std::map<std::uint64_t, std::int64_t> positions;
  std::map<std::uint64_t, std::pair<std::int64_t, std::int64_t>> outstanding;
  Sum unplaced;
  for (const auto& [key, sum] : flows_) {
    const auto sender = static_cast<std::uint32_t>(key.banks >> 32);
    const auto receiver = static_cast<std::uint32_t>(key.banks & 0xFFFFFFFF);
    // Undoes the packing in add(), with the outcome in the high byte and the reason in the low
    // one: Refused with 'C' is 5 << 8 | 0x43 = 0x0543.
    const auto clearing = static_cast<Clearing>(key.what >> 8);
    const auto reason = static_cast<char>(key.what & 0xFF);
    // Each flow is entered twice, once from each bank's side, so adding up the whole drafts column
    // counts every draft double.
    sorted[Key{sender, false, receiver, clearing, reason}] = sum;
    sorted[Key{receiver, true, sender, clearing, reason}] = sum;
    const auto amount = static_cast<std::int64_t>(sum.amount), count = static_cast<std::int64_t>(sum.count);
    // Forwards and returns change both maps, hence the fall-through; what the central bank settles
    // or refunds itself changes only the positions. With 100 and 50 forwarded and the 50 returned,
    // one draft of 100 is outstanding and the position is 100. The figures are signed because a
    // return may fall in the period when its forward does not.
    switch (clearing) {
      case Clearing::Forwarded:
        outstanding[key.banks].first += count;
        outstanding[key.banks].second += amount;
        [[fallthrough]];
      case Clearing::SettledHere:
        positions[key.banks] += amount;
        break;
      case Clearing::ReturnedHome:
        outstanding[key.banks].first -= count;
        outstanding[key.banks].second -= amount;
        [[fallthrough]];
      case Clearing::RefundedHere:
        positions[key.banks] -= amount;
        break;
      case Clearing::KindNotRecorded:
        unplaced.count += sum.count;
        unplaced.amount += sum.amount;
        break;
      // No money moved between the banks, so these appear only in the table of drafts.
      case Clearing::Duplicate:
      case Clearing::Refused:
        break;
    }
  }
  Table flows{"Drafts by bank and outcome",
              {"bank", "direction", "counterpart", "outcome", "drafts", "amount", "fee"},
              {false, false, false, false, true, true, true},
              {}};
  for (const auto& [key, sum] : sorted) {
    // The names must follow the order of the fields in Key.
    const auto& [bank, received, counterpart, clearing, reason] = key;
    flows.rows.push_back({bankText(bank), received ? "received from" : "sent to", bankText(counterpart),
                          outcomeText(clearing, reason), std::to_string(sum.count), std::to_string(sum.amount),
                          std::to_string(sum.fee)});
  }

  // What each bank holds against each other one: the drafts it received
  // less those it sent, settled or passed on and not come back.
  std::set<std::uint32_t> banks;
  for (const auto& [pair, amount] : positions) {
    banks.insert(static_cast<std::uint32_t>(pair >> 32));
    banks.insert(static_cast<std::uint32_t>(pair & 0xFFFFFFFF));
  }
  // A direction in which nothing was sent has no entry and owes 0.
  auto owed = [&](std::uint32_t from, std::uint32_t to) -> std::int64_t {
    auto found = positions.find(bothBanks(from, to));
    return found == positions.end() ? 0 : found->second;
  };
  Table pairs{"Net positions between banks", {"bank", "against", "position"}, {false, false, true}, {}};
  Table network{"Net positions against the network", {"bank", "position"}, {false, true}, {}};
  std::int64_t sum = 0;
  for (std::uint32_t bank : banks) {
    std::int64_t position = 0;
    for (std::uint32_t other : banks) {
      if (other == bank) continue;
      // Positive means that the other bank owes this one. If A sent B drafts of 300 and B sent A
      // 100, B stands at +200 against A, and A at -200 against B.
      const std::int64_t against = owed(other, bank) - owed(bank, other);
      // A pair that nets to 0 is still listed if drafts are owed both ways; a pair with nothing
      // owed is left out.
      if (against != 0 || owed(other, bank) != 0) pairs.rows.push_back({bankText(bank), bankText(other), signedText(against)});
      position += against;
    }
    network.rows.push_back({bankText(bank), signedText(position)});
    // Each pair enters the sum once with each sign, so the positions cancel out.
    sum += position;
  }

  Table transit{"Forwarded in the period less the returns that came back in it (settled at the payee's bank or on its way at the end)",
                {"from", "to", "drafts", "amount"},
                {false, false, true, true},
                {}};
  // A pair whose forwards all came back keeps its row, with 0 drafts and 0 amount.
  for (const auto& [pair, figures] : outstanding) {
    transit.rows.push_back({bankText(static_cast<std::uint32_t>(pair >> 32)),
                            bankText(static_cast<std::uint32_t>(pair & 0xFFFFFFFF)), std::to_string(figures.first),
                            std::to_string(figures.second)});
  }

  const std::string sumText = sum == 0 ? "the net positions sum to 0: they balance"
                                       : "the net positions sum to " + signedText(sum) + ": they do not balance";
  const std::string unplacedText =
      unplaced.count == 0 ? std::string()
                           : std::to_string(unplaced.count) + " drafts of " + std::to_string(unplaced.amount) +
                                 " whose kind no history holds are left out of the positions";
  // All sections share the eight columns of the header, so every row must fill eight cells, empty
  // ones included. Positions go in the amount column.
  if (csv) {
    writeCsvRow(out, {"section", "bank", "direction", "counterpart", "outcome", "drafts", "amount", "fee"});
    for (const TableRow& row : flows.rows) {
      writeCsvRow(out, {"drafts", row[0], row[1], row[2], row[3], row[4], row[5], row[6]});
    }
    for (const TableRow& row : pairs.rows) writeCsvRow(out, {"position", row[0], "against", row[1], "", "", row[2], ""});
    for (const TableRow& row : network.rows) writeCsvRow(out, {"position", row[0], "against", "network", "", "", row[1], ""});
    for (const TableRow& row : transit.rows) {
      writeCsvRow(out, {"not come back", row[0], "sent to", row[1], "forwarded", row[2], row[3], ""});
    }
    writeCsvRow(out, {"sum of positions", "", "", "", "", "", std::to_string(sum), ""});
    if (unplaced.count != 0) {
      writeCsvRow(out, {"kind not in the history", "", "", "", "", std::to_string(unplaced.count),
                        std::to_string(unplaced.amount), ""});
    }
    return;
  }
  // The limits 0 and 0xFFFFFFFF shut out no 32-bit time in add(), so they are worded as the log's
  // own start and end.
  out << "Clearing statement of the central bank, " << (since_ == 0 ? std::string("from the log's start") : "from " + isoDateTime(since_))
      << (until_ == 0xFFFFFFFF ? std::string(" to its end") : " to " + isoDateTime(until_)) << "\n\n";
  writeTextTable(out, flows);
  writeTextTable(out, pairs);
  writeTextTable(out, network);
  writeTextTable(out, transit);
  out << sumText << "\n";
  if (!unplacedText.empty()) out << unplacedText << "\n";
}

}  // namespace veskoran::morva
