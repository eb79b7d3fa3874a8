// The statements' tables: for the terminal, a title and columns aligned by
// the width the characters take on the screen (a Chinese character two
// places); for a spreadsheet, RFC 4180 CSV (quoted where needed, CR LF).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace veskoran::morva {

using TableRow = std::vector<std::string>;

struct Table {
  std::string title;
  TableRow columns;
  std::vector<bool> numeric;  // by column: aligned to the right
  std::vector<TableRow> rows;
};

// The title, the column names, a rule and the rows; "(none)" for no rows.
void writeTextTable(std::ostream& out, const Table& table);

// One CSV record of `fields`.
void writeCsvRow(std::ostream& out, const TableRow& fields);

// The places `utf8` takes on a terminal.
std::size_t displayWidth(const std::string& utf8);

}  // namespace veskoran::morva
