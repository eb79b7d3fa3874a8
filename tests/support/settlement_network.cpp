/*
 * Sets up three banks under one temporary directory, with drafts and a file attach waiting in
 * their netmail, and judges the state they end in. The constructor lays out the scenario;
 * clearNetwork runs the banks in turn and has carryMail move messages between them until a round
 * moves none; checkExactlyOnce then inspects ledgers, message bases, netmail, log and histories.
 * Balances and notices are held to the tables below, log lines and histories to a faultless run of
 * the same scenario. The checks add to one list of failures instead of stopping at the first.
 */
#include "support/settlement_network.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "draft/draft_line.h"
#include "draft/ledger.h"
#include "netmail/central_log.h"
#include "platform/posix_file_system.h"
#include "run/history.h"
#include "support/builders.h"
#include "support/hudson_reader.h"
#include "support/jam_base_reader.h"
#include "text/bytes.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};
// No bank of the network has this address, so a draft on it (draft 3) cannot be paid out and its
// remitter gets a refund.
constexpr NodeAddress kUnregistered{9, 9};

// Opening balances. The sums sent are not taken off them: Li Si still has these 1000 in the final
// table although drafts of 800 and 200 go out in that name. The final table only adds credits.
const std::vector<AccountSpec> kAccountsA = {
    {"Li Si", 1000}, {"Wang Wu", 500}, {"Sun Ba", 300}, {"Ma Liu", 200}, {"He Jiu", 100},
    {"Gao Shi", 100}};
const std::vector<AccountSpec> kAccountsB = {{"Zhang San", 100}, {"Chen Qi", 400}};
const std::vector<AccountSpec> kAccountsCentral = {{"Qian Qi", 50}};

// The balances once every draft has had its outcome: 99% of a settled
// draft reaches its payee, 99% of a returned one comes back to its remitter.
const std::map<std::string, std::vector<AccountSpec>> kFinalBalances = {
    {"6:7/1005",
     {{"Li Si", 1000 + 396},   // draft 7
      {"Wang Wu", 500 + 297},  // refund of draft 2
      {"Sun Ba", 300 + 99},    // refund of draft 3
      {"Ma Liu", 200},         // draft 4 altered: nothing comes back
      {"He Jiu", 100 + 148},   // refund of draft 9
      {"Gao Shi", 100}}},      // draft 10 altered
    {"6:120/34", {{"Zhang San", 100 + 792 + 49}, {"Chen Qi", 400 + 495}}},  // drafts 1, 12, 8
    {"6:600/1", {{"Qian Qi", 50 + 198}}},                               // draft 5
};

// The notices each base must hold, once each, by addressee.
const std::map<std::string, std::vector<std::string>> kNotices = {
    {"6:7/1005", {"Wang Wu", "Sun Ba", "Ma Liu", "Li Si", "He Jiu", "Gao Shi"}},
    {"6:120/34", {"Zhang San", "Zhang San", "Chen Qi"}},
    {"6:600/1", {"Qian Qi"}},
};

// The file taken in is compared with this text as a whole, so a copy cut short does not pass.
const char kAttachedText[] = "Morva exchange rates\r\n1 MORVA = 1 MORVA\r\n";

// Used at both ends: the constructor writes the sum into a ledger's header and checkLedger expects
// the final sum there. For 7/1005 that is 2200 at first and 3140 at the end, the difference being
// its credits of 396 + 297 + 99 + 148.
std::uint32_t totalOf(const std::vector<AccountSpec>& accounts) {
  std::uint32_t total = 0;
  for (const AccountSpec& account : accounts) total += account.balance;
  return total;
}

// `from` and `to` are the ends of this leg of the mail, while payeeBank and remitterBank belong to
// the draft itself. They differ once a draft has been passed on: draft 10 travels from 600/1
// although its remitter banks at 7/1005.
std::string draftMessage(NodeAddress from, NodeAddress to, const std::string& payee,
                         NodeAddress payeeBank, const std::string& remitter,
                         NodeAddress remitterBank, std::uint32_t amount, std::uint32_t serial,
                         bool intact = true) {
  DraftSpec draft;
  draft.payee = payee;
  draft.remitter = remitter;
  draft.payeeBank = payeeBank;
  draft.remitterBank = remitterBank;
  draft.amount = amount;
  draft.serial = serial;
  MessageSpec message;
  message.fromName = remitter;
  message.origin = from;
  message.destination = to;
  message.attribute = 0x0181;  // Private, KillSent, Local, as morva draft writes it
  std::string bytes = buildDraftMessage(message, draft);
  if (!intact) {
    // Another payee written over the name: the checksum no longer holds.
    std::size_t at = bytes.find(payee);
    // Seven bytes for seven, so nothing behind the name moves and only the content is wrong:
    // "Zhang San" becomes "Sun Ba an".
    bytes.replace(at, 7, "Sun Ba ");
  }
  return bytes;
}

// Has no bounds check of its own; carryMail calls it only after making sure that the file holds at
// least 190 bytes.
std::uint16_t word(const std::string& bytes, std::size_t at) {
  return getU16(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
}

// Zone 6 is fixed for the whole network. The text is also the key into kFinalBalances and
// kNotices, where at() throws if it differs from the keys written there, so {120, 34} must give
// exactly "6:120/34".
std::string addressText(NodeAddress address) {
  return "6:" + std::to_string(address.net) + "/" + std::to_string(address.node);
}

// "kind S 7/1005 #1 Zhang San <- Li Si" from a stored message, or its
// subject when it has no draft line.
std::string describeMessage(const std::string& bytes) {
  // The search starts at 190, behind the message header, so nothing in the header can be taken for
  // a draft line. Callers must pass at least 190 bytes, because the fallback reads the subject at
  // offset 72 unchecked.
  std::size_t at = bytes.find("\x01KSID", 190);
  if (at == std::string::npos || at + 108 > bytes.size()) {
    return "subject " + std::string(bytes.c_str() + 72);
  }
  // In the 108 bytes of the line, byte 6 is the kind, bytes 7 to 42 the payee and 43 to 78 the
  // remitter. The numbers are read through DraftLine.
  std::string line = bytes.substr(at, 108);
  DraftLine draft;
  std::copy(line.begin(), line.end(), draft.bytes.begin());
  auto trimmed = [](std::string name) {
    // The padding is taken to start at the first two spaces in a row, so the single space inside
    // "Zhang San" stays.
    std::size_t end = name.find("  ");
    return end == std::string::npos ? name : name.substr(0, end);
  };
  NodeAddress remitterBank = draft.remitterBank();
  return std::string("kind ") + line[6] + " draft " + std::to_string(remitterBank.net) + "/" +
         std::to_string(remitterBank.node) + "#" + std::to_string(draft.serial()) + " " +
         trimmed(line.substr(7, 36)) + " <- " + trimmed(line.substr(43, 36)) + " " +
         std::to_string(draft.amount());
}

// What carryMail counts a message by: the whole draft line, or the subject when there is none. Two
// messages with the same draft line are the same draft here even if their headers differ, while a
// change in any byte of the line, such as the kind, makes another identity.
std::string identity(const std::string& bytes) {
  std::size_t at = bytes.find("\x01KSID", 190);
  if (at == std::string::npos || at + 108 > bytes.size()) return std::string(bytes.c_str() + 72);
  return bytes.substr(at, 108);
}

// Three comparisons that complement each other: the header against the sum of the records, the
// header against the expected total, and each expected account on its own. A credit booked to the
// wrong account passes the first two and is caught by the third.
void checkLedger(const BankNode& node, std::vector<std::string>& failures) {
  const std::string bank = SettlementNetwork::bankName(node);
  std::string bytes = readFileBytes(node.ledgerFile());
  if (bytes.size() < LedgerHeader::kSize) {
    failures.push_back(bank + " ledger: shorter than its header");
    // Without a whole header neither the total nor the records can be read, so nothing further is
    // compared.
    return;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // 64 bits, so that the sum of many 32-bit balances cannot wrap round and happen to match the
  // header.
  std::uint64_t sum = 0;
  for (std::size_t at = LedgerHeader::kSize; at + LedgerRecord::kSize <= bytes.size();
       at += LedgerRecord::kSize) {
    sum += getU32(data + at + LedgerRecord::kBalance);
    if (data[at + LedgerRecord::kCheckByte] != recordCheckByte(data + at)) {
      failures.push_back(bank + " ledger: a record's check byte does not hold");
    }
  }
  const std::vector<AccountSpec>& expected = kFinalBalances.at(bank);
  std::uint32_t header = getU32(data + LedgerHeader::kTotal);
  if (header != sum) {
    failures.push_back(bank + " ledger: header total " + std::to_string(header) +
                       " != sum of balances " + std::to_string(sum));
  }
  // The accounts listed for 120/34 come to 941 + 895 = 1836, against 500 at the start. A credit
  // given twice or not at all shows here even when header and records agree with each other.
  if (header != totalOf(expected)) {
    failures.push_back(bank + " ledger: header total " + std::to_string(header) +
                       " did not move by exactly the credits (expected " +
                       std::to_string(totalOf(expected)) + ")");
  }
  for (const AccountSpec& account : expected) {
    long long balance = node.balance(account.name);
    if (balance != account.balance) {
      failures.push_back(bank + " balance of " + account.name + ": " + std::to_string(balance) +
                         ", expected " + std::to_string(account.balance));
    }
  }
}

// `found` is taken by value because it is used up: names that were expected are erased, and what
// remains has notices nobody should have received.
void checkNotices(const std::string& bank, std::map<std::string, int> found,
                  std::vector<std::string>& failures) {
  std::map<std::string, int> expected;
  // A name listed twice is expected twice, as Zhang San is at 120/34 for drafts 1 and 12.
  for (const std::string& name : kNotices.at(bank)) ++expected[name];
  for (const auto& [name, count] : expected) {
    int got = found.count(name) ? found[name] : 0;
    if (got != count) {
      failures.push_back(bank + " notices for " + name + ": " + std::to_string(got) +
                         ", expected " + std::to_string(count));
    }
    found.erase(name);
  }
  for (const auto& [name, count] : found) {
    failures.push_back(bank + " notices for " + name + ": " + std::to_string(count) +
                       ", expected none");
  }
}

// Holds the files of the base against each other first and against the expected notices last, so
// both a half-written message and a missing or doubled one are found.
void checkHudson(const BankNode& node, std::vector<std::string>& failures) {
  const std::string bank = SettlementNetwork::bankName(node) + " Hudson base: ";
  HudsonBase base = readHudsonBase(node.messageBaseDir());
  std::size_t count = base.summary.count;
  // The summary must have its full 406 bytes. An empty one passes only together with an empty
  // header file, which is the state of a base that never received a message.
  if (base.infoBytes.size() != 406 && !(base.infoBytes.empty() && base.headers.empty())) {
    failures.push_back(bank + "MSGINFO.BBS is " + std::to_string(base.infoBytes.size()) +
                       " bytes");
  }
  // A message has one record in each of these files and one in the count, so an append that
  // stopped partway leaves the numbers unequal.
  if (count != base.index.size() || count != base.headers.size() ||
      count != base.toIndex.size()) {
    failures.push_back(bank + "MSGINFO counts " + std::to_string(count) + ", index " +
                       std::to_string(base.index.size()) + ", headers " +
                       std::to_string(base.headers.size()) + ", to-index " +
                       std::to_string(base.toIndex.size()));
  }
  std::size_t boards = 0;
  for (std::uint16_t board : base.summary.boards) boards += board;
  // The notices belong on board 1, which is boards[0]. Comparing both that count and the sum over
  // all boards with the total leaves no room for a message on another board.
  if (boards != count || base.summary.boards[0] != count) {
    failures.push_back(bank + "board counts (board 1: " + std::to_string(base.summary.boards[0]) +
                       ", all: " + std::to_string(boards) + ") != MSGINFO count " +
                       std::to_string(count));
  }
  std::map<std::string, int> notices;
  std::size_t nextBlock = 0;
  for (std::size_t i = 0; i < base.headers.size(); ++i) {
    const HudsonHeaderRecord& header = base.headers[i];
    if (i < base.index.size() &&
        (base.index[i].number != header.number || base.index[i].board != header.board)) {
      failures.push_back(bank + "index entry " + std::to_string(i) + " does not match header " +
                         std::to_string(i));
    }
    if (i < base.toIndex.size() && base.toIndex[i] != header.toName) {
      failures.push_back(bank + "to-index entry " + std::to_string(i) +
                         " does not match header " + std::to_string(i));
    }
    // The texts must follow one another from block 0 without gap or overlap. If header 0 has 3
    // blocks from block 0, header 1 must start at block 3. An empty messageText means that the
    // blocks reach past the text file or hold nothing.
    if (header.firstBlock != nextBlock || header.blockCount == 0 ||
        base.messageText(header).empty()) {
      failures.push_back(bank + "text blocks of header " + std::to_string(i) +
                         " out of step (first " + std::to_string(header.firstBlock) + ", count " +
                         std::to_string(header.blockCount) + ", expected first " +
                         std::to_string(nextBlock) + ")");
    }
    // Taken from the header as found, not from what was expected, so that one gap is reported once
    // and not again for each message behind it.
    nextBlock = header.firstBlock + header.blockCount;
    ++notices[header.toName];
  }
  // Blocks behind the last header's text belong to no message. With 3 blocks counted in all, the
  // file must be 768 bytes.
  if (base.textFile.size() != nextBlock * 256) {
    failures.push_back(bank + "MSGTXT.BBS holds " + std::to_string(base.textFile.size()) +
                       " bytes, the headers count " + std::to_string(nextBlock) + " blocks");
  }
  // (The writer leaves the lowest number as it found it, 0 in a new base.)
  if (!base.headers.empty() && base.summary.highest != base.headers.back().number) {
    failures.push_back(bank + "highest number in MSGINFO " +
                       std::to_string(base.summary.highest) + " != last header's " +
                       std::to_string(base.headers.back().number));
  }
  checkNotices(SettlementNetwork::bankName(node), notices, failures);
}

// The JAM counterpart of checkHudson: headers must lie end to end in index order, and both data
// files must end where the last message does.
void checkJam(const BankNode& node, std::vector<std::string>& failures) {
  const std::string bank = SettlementNetwork::bankName(node) + " JAM base: ";
  JamBase base = readJamBase(node.jamPath());
  if (base.headerFile.empty()) {
    if (!base.index.empty()) failures.push_back(bank + "index entries without a header file");
    // No header file means no messages. The empty map makes checkNotices report every notice this
    // bank should have.
    checkNotices(SettlementNetwork::bankName(node), {}, failures);
    return;
  }
  // The length is given because the signature ends in a NUL, which would otherwise be cut off.
  if (base.fixed.signature != std::string("JAM\0", 4)) {
    failures.push_back(bank + "fixed header signature missing");
  }
  if (base.fixed.activeMsgs != base.index.size()) {
    failures.push_back(bank + "ActiveMsgs " + std::to_string(base.fixed.activeMsgs) +
                       " != index entries " + std::to_string(base.index.size()));
  }
  std::map<std::string, int> notices;
  // The fixed header takes the first 1024 bytes, so the first message header is expected right
  // there.
  std::size_t headerEnd = 1024, textEnd = 0;
  for (std::size_t i = 0; i < base.index.size(); ++i) {
    const JamIndexRecord& entry = base.index[i];
    if (static_cast<std::size_t>(entry.hdrOffset) + 76 > base.headerFile.size()) {
      failures.push_back(bank + "index entry " + std::to_string(i) +
                         " points outside the header file");
      // Nothing can be decoded for this entry, so it moves neither headerEnd nor the notice
      // counts; the message it stood for is then missing in checkNotices as well.
      continue;
    }
    JamMessage message = base.messageAt(entry.hdrOffset);
    if (message.signature != std::string("JAM\0", 4)) {
      failures.push_back(bank + "no message header at index entry " + std::to_string(i));
      continue;
    }
    if (entry.hdrOffset != headerEnd) {
      failures.push_back(bank + "header of index entry " + std::to_string(i) + " at " +
                         std::to_string(entry.hdrOffset) + ", expected " +
                         std::to_string(headerEnd));
    }
    // A header at 1024 with 60 bytes of subfields ends at 1024 + 76 + 60 = 1160, where the next
    // one must begin. Starting from the offset found keeps one gap from being reported again for
    // the messages after it.
    headerEnd = entry.hdrOffset + 76 + message.subfieldLen;
    if (headerEnd > base.headerFile.size()) {
      failures.push_back(bank + "subfields of message " + std::to_string(i) +
                         " run past the header file");
    }
    // Numbers run on from baseMsgNum by index position, without holes.
    if (message.messageNumber != base.fixed.baseMsgNum + i) {
      failures.push_back(bank + "message " + std::to_string(i) + " is numbered " +
                         std::to_string(message.messageNumber));
    }
    if (static_cast<std::size_t>(message.txtOffset) + message.txtLen > base.textFile.size() ||
        message.txtLen == 0) {
      failures.push_back(bank + "text of message " + std::to_string(i) +
                         " lies outside the text file");
    }
    // Only the furthest end is kept, so the texts may lie in any order, but no bytes may follow
    // the last of them.
    textEnd = std::max<std::size_t>(textEnd, message.txtOffset + message.txtLen);
    std::string receiver;
    for (const auto& [id, value] : message.subfields) {
      if (id == 3) receiver = value;  // JAM subfield 3: the receiver's name
    }
    // A message without a receiver subfield counts under the empty name, which no bank expects,
    // and so shows up as a notice too many.
    ++notices[receiver];
  }
  if (base.headerFile.size() != headerEnd) {
    failures.push_back(bank + "header file holds " + std::to_string(base.headerFile.size()) +
                       " bytes, the index accounts for " + std::to_string(headerEnd));
  }
  if (base.textFile.size() != textEnd) {
    failures.push_back(bank + "text file holds " + std::to_string(base.textFile.size()) +
                       " bytes, the messages account for " + std::to_string(textEnd));
  }
  checkNotices(SettlementNetwork::bankName(node), notices, failures);
}

// The lines of the central log, split at CR LF; the last piece is what
// follows the last line end (empty when the log ends with one).
std::vector<std::string> logLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(log.substr(at, end - at));
  }
  // Added even when empty, so the result is never empty and its last element tells whether the log
  // ends in a line end: "a\r\n" gives "a" and "", while "a" gives just "a".
  lines.push_back(log.substr(at));
  return lines;
}

bool isLabelled(const std::string& line) {
  // Goes through the label values 0 to 5; a further label would need a higher bound here, or its
  // lines would count as foreign in checkLog. A line shorter than the label does not match.
  for (int label = 0; label < 6; ++label) {
    const char* bytes = reinterpret_cast<const char*>(statusLabelBytes(static_cast<StatusLabel>(label)));
    if (line.compare(0, kStatusLabelLength, bytes, kStatusLabelLength) == 0) return true;
  }
  return false;
}

// A multiset, because the order of the lines does not matter here but the number of equal ones
// does.
std::multiset<std::string> labelledLines(const std::string& log) {
  std::multiset<std::string> labelled;
  for (const std::string& line : logLines(log)) {
    if (isLabelled(line)) labelled.insert(line);
  }
  return labelled;
}

// What a history says became of each draft: "6:120/34 kind S 6:7/1005#1
// settled", one for each message record that tells of an outcome carried
// out (not of one left for a later run).
std::multiset<std::string> historyOutcomes(const BankNode& node, std::vector<std::string>* problems) {
  std::multiset<std::string> outcomes;
  // The older history is read along with the current one, so records are still counted after they
  // have moved there.
  for (const char* name : {kOlderHistoryName, kHistoryName}) {
    const std::string bytes = readFileBytes(node.bankDir() + name);
    const HistoryRead read = readHistory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // Both the reader's own flags and the length are looked at: bytes behind wholeEnd are a
    // problem even if neither flag is set. A caller that passes no list just gets the outcomes
    // that could be read.
    if (problems != nullptr && (read.tornTail || read.damaged || read.wholeEnd != bytes.size())) {
      problems->push_back(SettlementNetwork::bankName(node) + " " + name + ": " +
                          std::to_string(bytes.size() - read.wholeEnd) + " bytes at " +
                          std::to_string(read.wholeEnd) + " cannot be read" +
                          (read.tornTail ? " (a record cut short)" : ""));
    }
    for (const HistoryEntry& entry : read.entries) {
      // Two types tell of a draft's outcome: Message from the run that carried it out, and
      // Recovered from the one that completed it.
      if (entry.type != HistoryRecord::Message && entry.type != HistoryRecord::Recovered) continue;
      const OutcomeKind kind = entry.outcome.kind;
      // (What the intake records after a fault is the intake's own matter.)
      if (kind == OutcomeKind::NotHandled || kind == OutcomeKind::Unfinished || kind == OutcomeKind::LeftAlone ||
          kind == OutcomeKind::AlreadySettled || kind == OutcomeKind::TakenIn ||
          kind == OutcomeKind::AttachRefused) {
        continue;
      }
      // The bank comes first, so equal outcomes at different banks stay apart when checkHistories
      // pools them. The outcome goes in as its enum number, which is enough for comparing two runs
      // of the same build.
      outcomes.insert(SettlementNetwork::bankName(node) + " kind " +
                      std::string(1, static_cast<char>(entry.draftKind ? entry.draftKind : '-')) +
                      " " + addressText(entry.issuingBank) + "#" + std::to_string(entry.serial) +
                      " outcome " + std::to_string(static_cast<int>(kind)));
    }
  }
  return outcomes;
}

// The log and the histories of the scenario cleared without a fault.
struct CleanRecords {
  std::multiset<std::string> logLines;
  std::multiset<std::string> outcomes;
};

// Runs the whole scenario once, in this process and on the real file system, at the first call;
// later calls get the same records. The lambda must not reach checkLog or checkHistories, which
// would come back here before the static is ready.
const CleanRecords& cleanRecords() {
  static const CleanRecords records = [] {
    SettlementNetwork network(false);
    platform::PosixFileSystem files;
    clearNetwork(network, [&](BankNode& node) { return node.runInProcess(files); });
    CleanRecords clean;
    // The files have to be read before the lambda returns, while the network and its temporary
    // directory still exist.
    clean.logLines = labelledLines(readFileBytes(network.central.logFile()));
    for (const BankNode* node : network.nodes) {
      const std::multiset<std::string> outcomes = historyOutcomes(*node, nullptr);
      clean.outcomes.insert(outcomes.begin(), outcomes.end());
    }
    return clean;
  }();
  return records;
}

// Each labelled draft's line stands in the central log once and whole, and
// nothing else but run headers and empty lines.
void checkLog(const BankNode& central, std::vector<std::string>& failures) {
  const std::string log = readFileBytes(central.logFile());
  const std::vector<std::string> lines = logLines(log);
  // logLines puts whatever follows the last CR LF here, so a line whose writing broke off is
  // reported as it stands.
  if (!lines.back().empty()) failures.push_back("central log: ends in a fragment: " + lines.back());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A run header is recognised by its form alone: 23 characters, the first four of them "--- ".
    const bool header = line.size() == 23 && line.compare(0, 4, "--- ") == 0;
    if (!line.empty() && !header && !isLabelled(line)) {
      failures.push_back("central log: line " + std::to_string(i + 1) + " is no whole line: " + line);
    }
  }
  const std::multiset<std::string> found = labelledLines(log);
  const std::multiset<std::string>& expected = cleanRecords().logLines;
  // Walking a multiset meets equal lines one by one, so a line expected twice but found once is
  // reported twice with the same counts.
  for (const std::string& line : expected) {
    if (found.count(line) != expected.count(line)) {
      failures.push_back("central log: " + std::to_string(found.count(line)) + " times, expected " +
                         std::to_string(expected.count(line)) + ": " + line);
    }
  }
  // The other direction: the loop above looks only at lines that were expected and cannot see one
  // that is new.
  for (const std::string& line : found) {
    if (expected.count(line) == 0) failures.push_back("central log: a line no draft had: " + line);
  }
}

// Every history record can be read, and every draft has one record of what
// became of it (from the run that carried it out, or from the one that
// completed it from the journal), and none of what did not happen.
void checkHistories(const std::vector<BankNode*>& nodes, std::vector<std::string>& failures) {
  std::multiset<std::string> found;
  for (const BankNode* node : nodes) {
    // Damage is reported for the histories under test through `failures`; cleanRecords asks for
    // the outcomes alone.
    const std::multiset<std::string> outcomes = historyOutcomes(*node, &failures);
    found.insert(outcomes.begin(), outcomes.end());
  }
  // Compared over all banks together, in both directions as in checkLog.
  const std::multiset<std::string>& expected = cleanRecords().outcomes;
  for (const std::string& outcome : expected) {
    if (found.count(outcome) != expected.count(outcome)) {
      failures.push_back("history: " + std::to_string(found.count(outcome)) + " records, expected " +
                         std::to_string(expected.count(outcome)) + ", of " + outcome);
    }
  }
  for (const std::string& outcome : found) {
    if (expected.count(outcome) == 0) failures.push_back("history: a record of what did not happen: " + outcome);
  }
}

}  // namespace

SettlementNetwork::SettlementNetwork(bool withPrograms)
    : central(root.path(), "c", kCentral, kAccountsCentral, withPrograms),
      memberA(root.path(), "a", kMemberA, kAccountsA, withPrograms),
      memberB(root.path(), "b", kMemberB, kAccountsB, withPrograms) {
  // Ledgers whose header total is the sum of their balances.
  writeFileBytes(central.ledgerFile(), buildLedger(kAccountsCentral, totalOf(kAccountsCentral)));
  writeFileBytes(memberA.ledgerFile(), buildLedger(kAccountsA, totalOf(kAccountsA)));
  writeFileBytes(memberB.ledgerFile(), buildLedger(kAccountsB, totalOf(kAccountsB)));
  // checkExactlyOnce accordingly reads the notices of 7/1005 with checkJam and those of the other
  // two banks with checkHudson.
  memberA.useJamBase(false);

  // Drafts 1 to 9 as the mailer delivered them to the central bank.
  central.deliver("1.msg", draftMessage(kMemberA, kCentral, "Zhang San", kMemberB, "Li Si",
                                        kMemberA, 800, 1));
  // Zhao Liu has no account at 120/34, so 297 of the 300 come back to Wang Wu.
  central.deliver("2.msg", draftMessage(kMemberA, kCentral, "Zhao Liu", kMemberB, "Wang Wu",
                                        kMemberA, 300, 2));
  // The payee's bank is not in the network; 99 of the 100 come back to Sun Ba.
  central.deliver("3.msg", draftMessage(kMemberA, kCentral, "Zhou Jiu", kUnregistered, "Sun Ba",
                                        kMemberA, 100, 3));
  // Draft 4, altered. Ma Liu is to get a notice but no money.
  central.deliver("4.msg", draftMessage(kMemberA, kCentral, "Zhang San", kMemberB, "Ma Liu",
                                        kMemberA, 60, 4, false));
  // Draft 5 is payable at the central bank itself: 198 of the 200 go to Qian Qi there.
  central.deliver("5.msg", draftMessage(kMemberA, kCentral, "Qian Qi", kCentral, "Li Si",
                                        kMemberA, 200, 5));
  // Draft 1 once more, equal in every field. The final balance of Zhang San has its 792 only once,
  // and no notice is expected for the repeat.
  central.deliver("6.msg", draftMessage(kMemberA, kCentral, "Zhang San", kMemberB, "Li Si",
                                        kMemberA, 800, 1));
  // Draft 7 has serial 1 like draft 1 but another remitting bank. It must not be taken for a
  // repeat, and 396 of the 400 reach Li Si.
  central.deliver("7.msg", draftMessage(kMemberB, kCentral, "Li Si", kMemberA, "Chen Qi",
                                        kMemberB, 400, 1));
  // No account Nobody exists at 7/1005, so Chen Qi gets back 495 of the 500.
  central.deliver("8.msg", draftMessage(kMemberB, kCentral, "Nobody", kMemberA, "Chen Qi",
                                        kMemberB, 500, 2));
  // A payee unknown at the central bank itself. 99% of 150 is 148.5, and the final table has 148:
  // the fraction is dropped, as with draft 12, where 50 gives 49.
  central.deliver("9.msg", draftMessage(kMemberA, kCentral, "Nobody", kCentral, "He Jiu",
                                        kMemberA, 150, 6));
  // Draft 12: a second credit to Zhang San, settled in the same run as draft 1.
  central.deliver("11.msg", draftMessage(kMemberA, kCentral, "Zhang San", kMemberB, "Wang Wu",
                                         kMemberA, 50, 8));
  // Draft 10 as the central bank forwarded it, altered on its way to 120/34.
  memberB.deliver("1.msg", draftMessage(kCentral, kMemberB, "Zhang San", kMemberB, "Gao Shi",
                                        kMemberA, 90, 7, false));
  // The attach: the file waits in 7/1005's inbound, its secfile, the message
  // at the central bank.
  std::filesystem::create_directories(memberA.directory() + "/inbound");
  memberA.useSecfile(memberA.directory() + "/inbound/");
  writeFileBytes(attachedSource(), kAttachedText);
  MessageSpec attach;
  attach.fromName = "Morva Bank";
  // In a file attach the subject names the file, here by its path at the receiving bank.
  attach.subject = attachedSource();
  attach.origin = kCentral;
  attach.destination = kMemberA;
  attach.attribute = 0x0191;  // FileAttached, Private, KillSent, Local
  central.deliver("10.msg", buildMessage(attach));
}

std::string SettlementNetwork::bankName(const BankNode& node) { return addressText(node.address()); }

// Cuts the first mention of the temporary directory and the separator behind it and keeps the text
// around it: with the root /tmp/x, "/tmp/x/a/inbound" gives "a/inbound". Something must follow the
// root in the path.
std::string SettlementNetwork::shortPath(const std::string& path) const {
  std::size_t at = path.find(root.path());
  if (at == std::string::npos) return path;
  return path.substr(0, at) + path.substr(at + root.path().size() + 1);
}

// Plays the mailer: moves each message addressed to another bank of the network into that bank's
// netmail and returns how many it moved, which is how clearNetwork knows when to stop.
int SettlementNetwork::carryMail() {
  int moved = 0;
  for (BankNode* from : nodes) {
    for (const std::string& name : from->netmailFiles()) {
      if (!isMessageName(name)) continue;
      std::string bytes = readFileBytes(from->netmailDir() + name);
      if (bytes.size() < 190) continue;
      // Net first and node second, although the node lies earlier in the header (166) than the net
      // (174).
      NodeAddress destination{word(bytes, 174), word(bytes, 166)};
      // Mail already at its destination waits for that bank's own run. This also stops a message
      // delivered earlier in this same call from being moved again.
      if (destination == from->address()) continue;
      for (BankNode* to : nodes) {
        if (!(to->address() == destination)) continue;
        // Numbered from a counter of this network with an "m" in front, so the names do not repeat
        // and stay apart from "1.msg" and the others the constructor delivers.
        std::string delivered = std::to_string(++serial_);
        delivered.insert(delivered.begin(), 'm');
        delivered += ".msg";
        to->deliver(delivered, bytes);
        std::filesystem::remove(from->netmailDir() + name);
        // Counted by route and identity. A draft that a bank sends twice arrives under two file
        // names but raises the same count to 2, which checkExactlyOnce reports.
        ++carried_[bankName(*from) + " -> " + bankName(*to) + " " + identity(bytes)];
        ++moved;
      }
    }
  }
  return moved;
}

// To be called when clearNetwork has finished, since mail still under way counts as left over. The
// first call also runs the faultless scenario, by way of cleanRecords.
std::vector<std::string> SettlementNetwork::checkExactlyOnce() const {
  std::vector<std::string> failures;
  for (BankNode* node : nodes) checkLedger(*node, failures);
  checkHudson(central, failures);
  checkJam(memberA, failures);
  checkHudson(memberB, failures);
  for (const auto& [what, count] : carried_) {
    if (count > 1) {
      // The key reads "6:7/1005 -> 6:600/1 " and then the identity. The search for the dividing
      // space starts behind the arrow, because the spaces around the arrow come earlier.
      std::size_t space = what.find(' ', what.find("-> ") + 3);
      std::string route = what.substr(0, space);
      std::string line = what.substr(space + 1);
      // 108 bytes mean a draft line rather than a subject. The 190 NULs stand in for a message
      // header, behind which describeMessage starts its search.
      std::string described =
          line.size() == 108 ? describeMessage(std::string(190, '\0') + line) : "subject " + line;
      failures.push_back(route + " sent " + std::to_string(count) + " times: " + described);
    }
  }
  for (BankNode* node : nodes) {
    for (const std::string& name : node->netmailFiles()) {
      // Once everything is settled no message may remain, neither one that a bank left unhandled
      // nor one addressed to a bank that does not exist.
      if (!isMessageName(name)) continue;
      std::string bytes = readFileBytes(node->netmailDir() + name);
      failures.push_back(bankName(*node) + " netmail: " + name + " left (" +
                         (bytes.size() >= 190 ? describeMessage(bytes) : "short file") + ")");
    }
  }
  if (readFileBytes(attachedTarget()) != kAttachedText) {
    failures.push_back("6:7/1005 attached file not taken in whole");
  }
  // Taken in exactly once: no second copy stays behind where it was, nor a
  // piece of one where it was made, to be taken for the file.
  if (std::filesystem::exists(attachedSource())) {
    failures.push_back("6:7/1005 attached file still in secfile after its intake");
  }
  if (std::filesystem::exists(memberA.bankDir() + "VESKORAN.TMP")) {
    failures.push_back("6:7/1005 intake's copy VESKORAN.TMP left in the bank directory");
  }
  checkLog(central, failures);
  checkHistories(nodes, failures);
  return failures;
}

// The returned round is the one in which it stopped. Reaching the limit also returns `rounds`, so
// that value alone does not tell whether the mail had come to rest.
int clearNetwork(SettlementNetwork& network, const std::function<int(BankNode&)>& run,
                 const std::function<bool(BankNode&, int)>& afterRun, int rounds) {
  for (int round = 1; round <= rounds; ++round) {
    for (BankNode* node : network.nodes) {
      int exitCode = run(*node);
      // Returning false ends everything at once, before the remaining banks run and before this
      // round's mail is carried. Without afterRun the exit codes are not looked at.
      if (afterRun && !afterRun(*node, exitCode)) return round;
    }
    // Mail moves only between rounds, so what one bank sends is seen by the others in the next
    // round at the earliest. A round that moves none has left nothing new to handle.
    if (network.carryMail() == 0) return round;
  }
  return rounds;
}

}  // namespace veskoran::testing
