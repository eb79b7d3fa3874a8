/*
 * Lays out tables as aligned text and writes single CSV records. The text form makes two passes
 * over the rows: the first finds the widest field of each column, the second pads each field to
 * that width. Both measure with displayWidth, so bytes and screen places are not confused. The CSV
 * form needs no widths and takes one record at a time.
 */
#include "statement/statement_table.h"

#include <algorithm>

namespace veskoran::morva {
namespace {

// East Asian wide characters: the ranges that GB2312 text converts into.
bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

}  // namespace

std::size_t displayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shift keeps just the payload bits of the lead byte. E4 B8 AD has length 3 and mask 0x0F,
    // so c goes 0x4, 0x138, 0x4E2D, which is wide and counts two places.
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    // The second condition keeps a sequence cut off at the end of the string from being read past
    // it.
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    width += isWide(c) ? 2 : 1;
    i += length;
  }
  return width;
}

void writeTextTable(std::ostream& out, const Table& table) {
  out << table.title << "\n";
  std::vector<std::size_t> widths;
  for (const std::string& column : table.columns) widths.push_back(displayWidth(column));
  for (const TableRow& row : table.rows) {
    // Fields beyond the last column name are neither measured nor printed; line() fills missing
    // ones with blanks.
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
  }
  auto line = [&](const TableRow& row) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const std::string& field = i < row.size() ? row[i] : std::string();
      // Cannot wrap below zero, because widths[i] is the maximum over these same fields.
      const std::size_t room = widths[i] - displayWidth(field);
      if (i > 0) text += "  ";
      const bool right = i < table.numeric.size() && table.numeric[i];
      if (right) text.append(room, ' ');
      text += field;
      if (!right) text.append(room, ' ');
    }
    // For a line of blanks npos + 1 is 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    out << text << "\n";
  };
  line(table.columns);
  std::size_t total = 0;
  for (std::size_t width : widths) total += width;
  // Two places per gap: widths 5 and 3 give 10 dashes. Without the test for no columns, size() - 1
  // would wrap around.
  out << std::string(total + 2 * (widths.empty() ? 0 : widths.size() - 1), '-') << "\n";
  for (const TableRow& row : table.rows) line(row);
  if (table.rows.empty()) out << "(none)\n";
  out << "\n";
}

void writeCsvRow(std::ostream& out, const TableRow& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out << ',';
    const std::string& field = fields[i];
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      out << field;
      continue;
    }
    out << '"';
    for (char c : field) {
      // A quote inside a quoted field is doubled: a"b is written as "a""b".
      if (c == '"') out << '"';
      out << c;
    }
    out << '"';
  }
  out << "\r\n";
}

}  // namespace veskoran::morva
