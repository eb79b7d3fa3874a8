/*
 * Builds byte strings in the fixed layouts the tests feed to the system; nothing is written to
 * disk here. Base-62 digits make up the numbers of a draft line, whose checksum is summed once the
 * other fields are in place, and the finished line goes into the text behind a 190-byte message
 * header. CONFIG.RA and account files start from zeros and get their fields at set offsets. A spec
 * can also ask for data that is off, such as a wrong checksum or a short CONFIG.RA.
 */
#include "support/builders.h"

#include <stdexcept>

#include "draft/ledger.h"
#include "text/bytes.h"

namespace veskoran::testing {
namespace {

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Cuts as well as fills: a text longer than the field loses its tail, so the fields after it keep
// their offsets.
std::string padded(const std::string& text, std::size_t width, char fill) {
  std::string field = text.substr(0, width);
  field.resize(width, fill);
  return field;
}

// Stores the low byte first whatever the machine's byte order; both bytes must already exist in
// the string.
void putWord(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

}  // namespace

std::string base62Digits3(std::uint16_t value) {
  std::string digits(3, '0');
  // 3844 is 62 * 62. 1005 splits into 0, 16 and 13, giving "0GD"; the largest value, 65535, gives
  // 17 here, so the index stays inside the table.
  digits[0] = kDigits[value / 3844];
  digits[1] = kDigits[(value / 62) % 62];
  digits[2] = kDigits[value % 62];
  return digits;
}

std::string base62Digits4(std::uint32_t value) {
  // 65535 * 62 + 61 is 4063231, the last amount whose upper three digits fit the 16-bit cast
  // below. 800 is 12 * 62 + 56 and gives "00Cu".
  if (value > 4063231) throw std::invalid_argument("amount above 4063231");
  return base62Digits3(static_cast<std::uint16_t>(value / 62)) + kDigits[value % 62];
}

std::string buildDraftLine(const DraftSpec& spec) {
  std::string line;
  line += '\x01';
  line += "KSID ";
  line += spec.kind;
  line += padded(spec.payee, 36, ' ');
  line += padded(spec.remitter, 36, ' ');
  line += base62Digits3(spec.payeeBank.net) + base62Digits3(spec.payeeBank.node);
  line += base62Digits3(spec.remitterBank.net) + base62Digits3(spec.remitterBank.node);
  line += base62Digits4(spec.amount);
  line += padded(spec.uninterpreted, 4, '0');
  // The low word goes first: serial 1 becomes "001000".
  line += base62Digits3(static_cast<std::uint16_t>(spec.serial & 0xFFFF));
  line += base62Digits3(static_cast<std::uint16_t>(spec.serial >> 16));
  std::uint16_t sum = 0;
  // Sums payee through serial and leaves out the seven bytes before them. Without the unsigned
  // cast a name byte above 0x7F could count as negative.
  for (std::size_t i = 7; i < 105; ++i) sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(line[i]));
  if (!spec.correctChecksum) sum = static_cast<std::uint16_t>(sum + 1);
  line += base62Digits3(sum);
  return line;
}

std::string buildMessage(const MessageSpec& spec) {
  std::string bytes(190, '\0');
  bytes.replace(0, 36, padded(spec.fromName, 36, '\0'));
  bytes.replace(36, 36, padded(spec.toName, 36, '\0'));
  bytes.replace(72, 72, padded(spec.subject, 72, '\0'));
  bytes.replace(144, 20, padded(spec.dateText, 20, '\0'));
  putWord(bytes, 164, spec.timesRead);
  putWord(bytes, 166, spec.destination.node);
  putWord(bytes, 168, spec.origin.node);
  // The nodes are stored destination first, the nets further down origin first.
  putWord(bytes, 170, spec.cost);
  putWord(bytes, 172, spec.origin.net);
  putWord(bytes, 174, spec.destination.net);
  putWord(bytes, 176, static_cast<std::uint16_t>(spec.dateWritten & 0xFFFF));
  putWord(bytes, 178, static_cast<std::uint16_t>(spec.dateWritten >> 16));
  putWord(bytes, 180, static_cast<std::uint16_t>(spec.dateArrived & 0xFFFF));
  putWord(bytes, 182, static_cast<std::uint16_t>(spec.dateArrived >> 16));
  putWord(bytes, 184, spec.replyTo);
  putWord(bytes, 186, spec.attribute);
  putWord(bytes, 188, spec.nextReply);
  return bytes + spec.text;
}

std::string buildDraftMessage(MessageSpec spec, const DraftSpec& draft) {
  // Replaces any text the spec came with. The closing NUL is added as a counted string, because a
  // plain literal would end before it.
  spec.text = "\x01INTL 6:" + std::to_string(spec.destination.net) + "/" +
              std::to_string(spec.destination.node) + " 6:" + std::to_string(spec.origin.net) +
              "/" + std::to_string(spec.origin.node) + "\r" + buildDraftLine(draft) +
              "\rBank draft\r" + std::string(1, '\0');
  return buildMessage(spec);
}

std::string buildConfig(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string text;
  for (const auto& [key, value] : lines) text += key + "=" + value + "\r\n";
  return text;
}

std::string buildConfigRa(const std::string& messageBasePath, std::size_t size) {
  std::string bytes(size, '\0');
  // A file shorter than 1092 bytes stays all zeros and carries no path; otherwise a length byte
  // precedes the path's characters.
  if (size >= 1092) {
    bytes[995] = static_cast<char>(messageBasePath.size());
    bytes.replace(996, messageBasePath.size(), messageBasePath);
  }
  return bytes;
}

std::string buildLedger(const std::vector<AccountSpec>& accounts, std::uint32_t total,
                        std::uint16_t formatWord) {
  std::string bytes(LedgerHeader::kSize, '\0');
  // Valid only until the first append below, which may move the bytes.
  auto* header = reinterpret_cast<std::uint8_t*>(bytes.data());
  putU16(header, formatWord);
  putU32(header + LedgerHeader::kTotal, total);
  for (const auto& account : accounts) {
    std::uint8_t record[LedgerRecord::kSize] = {};
    record[0] = static_cast<std::uint8_t>(account.name.size());
    for (std::size_t i = 0; i < account.name.size() && i < 35; ++i) {
      record[1 + i] = static_cast<std::uint8_t>(account.name[i]);
    }
    putU32(record + LedgerRecord::kBalance, account.balance);
    // Computed last, from the record with name and balance already in it.
    record[LedgerRecord::kCheckByte] = recordCheckByte(record);
    bytes.append(reinterpret_cast<const char*>(record), LedgerRecord::kSize);
  }
  return bytes;
}

}  // namespace veskoran::testing
