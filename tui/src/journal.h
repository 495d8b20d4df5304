// The order journal: what the order log holds, read without writing to it,
// as the latest state of every order, day by day in local time, with the
// realized P&L of closing orders by the orders table's own lot rule.
//
// - An order is what the screen calls one: its key (orderChainId, else
//   orderId) under one account id; rows without a key are left out, as the
//   screen leaves them out. Its latest state is its row with the highest
//   version, of equal versions (or none) the one logged last.
// - An order's time is its transactionTime, else its issueTime, else the
//   time it was logged; the first of them that reads as a time.
// - P&L is computed over all of an account's orders in the log, whatever the
//   filter, so a closing order can use a lot opened before the range; the
//   filter then picks the rows. The screen only knows the orders it has seen
//   since connecting, so its figures can differ from the journal's.
// - A day's total is the sum of the realized P&L of that day's rows.
//
// A missing log is an empty journal, as is a log whose table the logger has
// not yet made; a file SQLite cannot read is an error. The log may be
// written meanwhile (write-ahead log): a read sees one commit, whole.
// Local time is the process's zone (TZ). Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "records.h"

namespace vellomar {

struct JournalFilter {
  std::optional<std::chrono::year_month_day> from;  // local days, both inclusive
  std::optional<std::chrono::year_month_day> to;
  std::optional<std::string> account;  // exact
  std::optional<std::string> symbol;   // exact instrument
};

struct JournalRow {
  std::string time;  // local "YYYY-MM-DD HH:MM:SS"
  std::optional<std::string> account;
  std::string key;
  // The logged columns of the latest state, its legs from the logged JSON.
  Order order;
  std::optional<double> realized_pnl;
};

struct JournalDay {
  std::chrono::year_month_day day;
  std::vector<JournalRow> rows;  // oldest first
  double total = 0;
};

// Days oldest first, only days with rows.
Result<std::vector<JournalDay>> read_journal(const std::filesystem::path& log, const JournalFilter& filter);

}  // namespace vellomar
