// The order journal as text, in three forms. Every form has one line (or
// object) per order with the same fields: local time, account, order key,
// symbol, side, type, quantity, limit price, fill price, filled quantity,
// status and realized P&L.
// - table: for reading; aligned columns under a header line, numbers as the
//   screen shows them (quantities unsigned, "--" for an absent price), and a
//   "Day total" line after each day's rows; days apart by a blank line.
// - csv: RFC 4180 (CRLF line ends, a field with a comma, quote, CR or LF in
//   quotes, quotes doubled), a header line, then one record per order. The
//   last column, day_total, is filled on the last order of each day only,
//   so the column sums to the total of all days. Values as logged; an
//   absent value is an empty field; P&L to the cent.
// - json: an array of days, each {"date", "orders": [...], "day_total"};
//   values as logged, numbers as numbers, absent values null, P&L to the
//   cent.
// An empty journal is the header line alone (table, csv) or [] (json).
#pragma once

#include <string>
#include <vector>

#include "journal.h"

namespace vellomar {

enum class JournalFormat { Table, Csv, Json };

std::string journal_table(const std::vector<JournalDay>& days);
std::string journal_csv(const std::vector<JournalDay>& days);
std::string journal_json(const std::vector<JournalDay>& days);

std::string format_journal(const std::vector<JournalDay>& days, JournalFormat format);

}  // namespace vellomar
