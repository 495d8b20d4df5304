/*
 * Turns journal days into one string, as a table, csv or json. The table takes two passes, because
 * a column is as wide as its widest cell: the first builds the cells and widens the columns, the
 * second pads and joins them. Csv and json are written row by row in one pass, from the logged
 * values instead of the screen's number texts. No state is kept between calls.
 */
#include "journal_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "journal_time.h"
#include "number_text.h"

namespace vellomar {

namespace {

// ---- table ----------------------------------------------------------------

struct TableColumn {
  std::string_view heading;
  bool numeric;  // right-aligned
};

constexpr std::array<TableColumn, 12> kTableColumns = {{{"Time", false},
                                                        {"Account", false},
                                                        {"Order", false},
                                                        {"Symbol", false},
                                                        {"Side", false},
                                                        {"Type", false},
                                                        {"Qty", true},
                                                        {"Limit", true},
                                                        {"Fill", true},
                                                        {"Filled", true},
                                                        {"Status", false},
                                                        {"P&L", true}}};
// P&L has to stay the last column: day_total_line fills the space of all columns before this index
// with its label and ends the line after this one.
constexpr std::size_t kPnlColumn = kTableColumns.size() - 1;
constexpr std::string_view kGap = "  ";

using Cells = std::array<std::string, kTableColumns.size()>;
using Widths = std::array<std::size_t, kTableColumns.size()>;

std::string text_or_unknown(const std::optional<std::string>& text) { return text.value_or("?"); }

// The order must follow kTableColumns, since cells meet their heading, width and alignment by
// index alone. An absent quantity is shown as 0, an absent filled quantity as "--", and an absent
// P&L leaves the cell empty.
Cells table_cells(const JournalRow& row) {
  const Order& o = row.order;
  return {row.time,
          text_or_unknown(row.account),
          row.key,
          text_or_unknown(o.instrument),
          text_or_unknown(o.side),
          text_or_unknown(o.type),
          quantity_text(std::abs(o.quantity.value_or(0))),
          price_text(o.limitPrice),
          price_text(o.averagePrice),
          o.filledQuantity ? quantity_text(std::abs(*o.filledQuantity)) : "--",
          text_or_unknown(o.status),
          row.realized_pnl ? pnl_text(*row.realized_pnl) : ""};
}

// Characters, not bytes: UTF-8 continuation bytes take no column.
std::size_t width(std::string_view text) {
  // The two high bits of a continuation byte are 10, so the mask gives 0x80 for it. An é is the
  // bytes C3 A9: C3 is counted, A9 is not, and the width is 1.
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

void pad(std::string& line, std::string_view text, std::size_t to, bool right) {
  // The min keeps the unsigned subtraction from wrapping. With a column of 5 and a text of width 8
  // it is 5 - 5, so no spaces are added and the text stays whole.
  const std::string spaces(to - std::min(to, width(text)), ' ');
  line += right ? spaces + std::string(text) : std::string(text) + spaces;
}

std::string trimmed(std::string line) {
  // For a line of spaces alone the search gives npos, and npos + 1 is 0, so everything is erased.
  // Trailing spaces are common here, as a row without P&L ends in a padded empty cell.
  line.erase(line.find_last_not_of(' ') + 1);
  return line + "\n";
}

std::string table_line(const Cells& cells, const Widths& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += kGap;
    pad(line, cells[i], widths[i], kTableColumns[i].numeric);
  }
  return trimmed(std::move(line));
}

// The label at the left, the total right-aligned under the P&L column.
std::string day_total_line(const JournalDay& day, const Widths& widths) {
  std::size_t pnl_start = 0;
  // Every column before P&L takes its own width and the gap after it: after two columns of widths
  // 19 and 7 the next one starts at 19 + 2 + 7 + 2 = 30.
  for (std::size_t i = 0; i < kPnlColumn; ++i) pnl_start += widths[i] + kGap.size();
  std::string line;
  pad(line, "Day total " + date_text(day.day), pnl_start, false);
  pad(line, pnl_text(day.total), widths[kPnlColumn], true);
  return trimmed(std::move(line));
}

// ---- csv ------------------------------------------------------------------

constexpr std::string_view kCsvHeader =
    "time,account,order,symbol,side,type,quantity,limit_price,fill_price,filled_quantity,status,realized_pnl,"
    "day_total\r\n";

// Only a field that needs quotes gets them. The three characters a"b become the six characters
// "a""b" between commas: the inner quote is written twice, then the closing one is added.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_number(const std::optional<double>& value) { return value ? plain_decimal(*value) : ""; }

std::string csv_cents(const std::optional<double>& value) { return value ? fixed_text(*value, 2) : ""; }

// The fields must keep the order of kCsvHeader, which is a plain text that the compiler does not
// compare with this list; a column added to one has to be added to the other at the same place.
std::string csv_record(const JournalRow& row, const std::optional<double>& day_total) {
  const Order& o = row.order;
  const std::array<std::string, 13> fields = {row.time,
                                              row.account.value_or(""),
                                              row.key,
                                              o.instrument.value_or(""),
                                              o.side.value_or(""),
                                              o.type.value_or(""),
                                              csv_number(o.quantity),
                                              csv_number(o.limitPrice),
                                              csv_number(o.averagePrice),
                                              csv_number(o.filledQuantity),
                                              o.status.value_or(""),
                                              csv_cents(row.realized_pnl),
                                              csv_cents(day_total)};
  std::string record;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) record += ',';
    record += csv_field(fields[i]);
  }
  return record + "\r\n";
}

// ---- json -----------------------------------------------------------------

using Json = nlohmann::ordered_json;

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Never -0.
double cents(double value) {
  // 12.3456 becomes 1234.56, then 1235, then 12.35. A value of -0.004 rounds to -0, which compares
  // equal to 0 and is replaced by the positive zero.
  const double rounded = std::round(value * 100) / 100;
  return rounded == 0 ? 0.0 : rounded;
}

Json json_order(const JournalRow& row) {
  const Order& o = row.order;
  // An ordered_json object keeps its keys in the order they are inserted, so the order of these
  // assignments is the order in the output.
  Json object = Json::object();
  object["time"] = row.time;
  object["account"] = or_null(row.account);
  object["order"] = row.key;
  object["symbol"] = or_null(o.instrument);
  object["side"] = or_null(o.side);
  object["type"] = or_null(o.type);
  object["quantity"] = or_null(o.quantity);
  object["limit_price"] = or_null(o.limitPrice);
  object["fill_price"] = or_null(o.averagePrice);
  object["filled_quantity"] = or_null(o.filledQuantity);
  object["status"] = or_null(o.status);
  object["realized_pnl"] = row.realized_pnl ? Json(cents(*row.realized_pnl)) : Json(nullptr);
  return object;
}

}  // namespace

std::string journal_table(const std::vector<JournalDay>& days) {
  Cells header;
  Widths widths{};
  for (std::size_t i = 0; i < kTableColumns.size(); ++i) {
    header[i] = std::string(kTableColumns[i].heading);
    // Widths start from the headings, so the header line comes out right for an empty journal too.
    widths[i] = width(header[i]);
  }
  std::vector<std::vector<Cells>> day_cells;
  for (const JournalDay& day : days) {
    // The total has to widen the column as well, because it can be longer than every row it sums:
    // 600 and 700 make 1300.
    widths[kPnlColumn] = std::max(widths[kPnlColumn], width(pnl_text(day.total)));
    // One entry is added per day, even for a day without rows, so that the second pass can use the
    // same index for days and day_cells.
    auto& cells = day_cells.emplace_back();
    for (const JournalRow& row : day.rows) {
      cells.push_back(table_cells(row));
      for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], width(cells.back()[i]));
    }
  }
  std::string out = table_line(header, widths);
  for (std::size_t d = 0; d < days.size(); ++d) {
    if (d > 0) out += "\n";
    for (const Cells& cells : day_cells[d]) out += table_line(cells, widths);
    out += day_total_line(days[d], widths);
  }
  return out;
}

std::string journal_csv(const std::vector<JournalDay>& days) {
  std::string out(kCsvHeader);
  for (const JournalDay& day : days) {
    for (std::size_t i = 0; i < day.rows.size(); ++i) {
      const bool last = i + 1 == day.rows.size();
      // The total travels on a record, so a day without rows would lose it; read_journal returns
      // only days with rows.
      out += csv_record(day.rows[i], last ? std::optional(day.total) : std::nullopt);
    }
  }
  return out;
}

std::string journal_json(const std::vector<JournalDay>& days) {
  Json out = Json::array();
  for (const JournalDay& day : days) {
    Json orders = Json::array();
    for (const JournalRow& row : day.rows) orders.push_back(json_order(row));
    // A braced list whose elements are all pairs starting with a string is taken by nlohmann as
    // one object, not as an array of arrays.
    out.push_back({{"date", date_text(day.day)}, {"orders", std::move(orders)}, {"day_total", cents(day.total)}});
  }
  // Texts that are not UTF-8 are written with replacement characters, not refused.
  return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string format_journal(const std::vector<JournalDay>& days, JournalFormat format) {
  switch (format) {
    case JournalFormat::Table:
      return journal_table(days);
    case JournalFormat::Csv:
      return journal_csv(days);
    case JournalFormat::Json:
      return journal_json(days);
  }
  // Reached only with a value outside the enumeration, as each of the three formats returns above.
  return {};
}

}  // namespace vellomar
