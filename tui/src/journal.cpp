/*
 * Reads the order log, an SQLite database, into days of orders with their realized P&L and a total
 * for each day. read_journal runs its steps in a fixed order: fetch the latest state of each
 * order, sort them oldest first, work out the P&L per account, and only then cut to the asked
 * days. Account and symbol are filtered in the SQL, the dates afterwards in code.
 */
#include "journal.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app.h"
#include "journal_time.h"
#include "realized_pnl.h"
#include "sqlite.h"

namespace vellomar {

namespace {

using std::chrono::sys_seconds;

// The writer may be in a checkpoint as the log is opened.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

constexpr const char* kHasTable = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'orders'";

// The latest state of every order: per account and key, the highest version
// and then the highest id (INSERT OR REPLACE gives a re-logged state a new
// one). The filters apply to that latest state. One statement, so one
// snapshot of a log being written.
constexpr const char* kLatestStates = R"sql(
SELECT id, logged_at, account_id, order_id, order_chain_id, version, instrument, side, order_type, status,
       final_status, quantity, limit_price, average_price, filled_quantity, tif, issue_time, transaction_time,
       raw_json
FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY account_id, COALESCE(NULLIF(order_chain_id, ''), order_id)
                                   ORDER BY version DESC NULLS LAST, id DESC) AS newness
      FROM orders
      WHERE COALESCE(NULLIF(order_chain_id, ''), NULLIF(order_id, '')) IS NOT NULL)
WHERE newness = 1 AND (?1 IS NULL OR account_id = ?1) AND (?2 IS NULL OR instrument = ?2)
)sql";

// Positions in the SELECT list of kLatestStates, counted from 0 to 18. A column added or moved
// there must be added or moved here, or fields would read their neighbours.
enum Column {
  kId,
  kLoggedAt,
  kAccountId,
  kOrderId,
  kOrderChainId,
  kVersion,
  kInstrument,
  kSide,
  kOrderType,
  kStatus,
  kFinalStatus,
  kQuantity,
  kLimitPrice,
  kAveragePrice,
  kFilledQuantity,
  kTif,
  kIssueTime,
  kTransactionTime,
  kRawJson,
};

// `when` and `id` give the sort order, `local` the day and the shown time, and `row` is what the
// journal hands out.
struct LoggedState {
  std::int64_t id = 0;
  sys_seconds when;
  LocalTime local;
  JournalRow row;
};

Error unreadable(const std::filesystem::path& log, const Error& cause) {
  return Error::io(fmt::format("cannot read the order log {}: {}", log.string(), cause.text()));
}

// A missing member and one of another type, null included, both give nothing.
OptText json_text(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? OptText(it->get<std::string>()) : std::nullopt;
}

OptNumber json_number(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_number() ? OptNumber(it->get<double>()) : std::nullopt;
}

// The log keeps an order's legs only in its JSON; a text that does not
// read leaves the order without legs.
std::optional<std::vector<OrderLeg>> logged_legs(const OptText& raw_json) {
  if (!raw_json) return std::nullopt;
  // The `false` turns exceptions off: a text that does not parse gives a discarded value, which is
  // not an object and ends at the next check.
  const nlohmann::json order = nlohmann::json::parse(*raw_json, nullptr, false);
  if (!order.is_object()) return std::nullopt;
  const auto legs = order.find("legs");
  if (legs == order.end() || !legs->is_array()) return std::nullopt;
  std::vector<OrderLeg> out;
  for (const nlohmann::json& leg : *legs) {
    if (!leg.is_object()) continue;
    out.push_back({json_text(leg, "instrument"), json_text(leg, "positionEffect"), json_number(leg, "price"),
                   json_number(leg, "legRatio"), json_number(leg, "quantity"), json_number(leg, "filledQuantity"),
                   json_number(leg, "remainingQuantity"), json_number(leg, "averagePrice")});
  }
  return out;
}

Order logged_order(const Statement& row) {
  Order order;
  order.orderId = row.column_text(kOrderId);
  order.orderChainId = row.column_text(kOrderChainId);
  order.version = row.column_int(kVersion);
  order.instrument = row.column_text(kInstrument);
  order.side = row.column_text(kSide);
  order.type = row.column_text(kOrderType);
  order.status = row.column_text(kStatus);
  // A NULL flag leaves finalStatus unset, which is not the same as a logged 0.
  if (const auto flag = row.column_int(kFinalStatus)) order.finalStatus = *flag != 0;
  order.quantity = row.column_double(kQuantity);
  order.limitPrice = row.column_double(kLimitPrice);
  order.averagePrice = row.column_double(kAveragePrice);
  order.filledQuantity = row.column_double(kFilledQuantity);
  order.tif = row.column_text(kTif);
  order.issueTime = row.column_text(kIssueTime);
  order.transactionTime = row.column_text(kTransactionTime);
  order.legs = logged_legs(row.column_text(kRawJson));
  return order;
}

// The first time that parses wins, not the first that is present: an unreadable transactionTime
// falls back to issueTime, then to the time of logging.
std::optional<sys_seconds> order_time(const Order& order, const OptText& logged_at) {
  for (const OptText* text : {&order.transactionTime, &order.issueTime, &logged_at}) {
    if (!*text) continue;
    if (const auto when = parse_log_time(**text)) return when;
  }
  return std::nullopt;
}

// A state whose time cannot be placed at all (a log not written by the
// program) has no day and is left out.
std::optional<LoggedState> logged_state(const Statement& row) {
  Order order = logged_order(row);
  const auto when = order_time(order, row.column_text(kLoggedAt));
  const auto local = when ? local_time(*when) : std::nullopt;
  // The key is taken here because `order` is moved into the row below.
  const auto key = order_key(order);
  if (!local || !key) return std::nullopt;
  JournalRow journal_row{local->text, row.column_text(kAccountId), *key, std::move(order), std::nullopt};
  return LoggedState{row.column_int(kId).value_or(0), *when, *local, std::move(journal_row)};
}

Result<bool> has_orders_table(Database& db) {
  auto statement = db.prepare(kHasTable);
  if (!statement) return fail(statement.error());
  return statement->step();
}

// Every account's latest states, oldest first.
Result<std::vector<LoggedState>> read_latest_states(Database& db, const JournalFilter& filter) {
  auto statement = db.prepare(kLatestStates);
  if (!statement) return fail(statement.error());
  // An unset filter goes in as NULL, and the `IS NULL` tests in the statement then let every row
  // through.
  if (auto r = statement->bind_borrowed(1, filter.account); !r) return fail(r.error());
  if (auto r = statement->bind_borrowed(2, filter.symbol); !r) return fail(r.error());
  std::vector<LoggedState> states;
  for (;;) {
    auto more = statement->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto state = logged_state(*statement)) states.push_back(std::move(*state));
  }
  // The id settles equal times: of two orders in the same second, the one with the lower id comes
  // first. The later steps keep this order within each account and each day.
  std::ranges::stable_sort(states, [](const LoggedState& a, const LoggedState& b) {
    return std::pair(a.when, a.id) < std::pair(b.when, b.id);
  });
  return states;
}

// Accounts are worked out apart, since the latest states are kept per account and the same key may
// occur in two of them. The map holds pointers into `states`, so the vector must not grow or be
// reordered in here.
void add_realized_pnl(std::vector<LoggedState>& states) {
  std::map<std::optional<std::string>, std::vector<LoggedState*>> accounts;
  for (LoggedState& state : states) accounts[state.row.account].push_back(&state);
  for (const auto& [account, account_states] : accounts) {
    std::vector<const Order*> orders;
    for (const LoggedState* state : account_states) orders.push_back(&state->row.order);
    const std::map<std::string, double> pnl = realized_pnl(orders);
    for (LoggedState* state : account_states) {
      const auto found = pnl.find(state->row.key);
      if (found != pnl.end()) state->row.realized_pnl = found->second;
    }
  }
}

// Both ends count: from the 3rd to the 5th takes in three days. An unset end is open.
bool in_range(const std::chrono::year_month_day& day, const JournalFilter& filter) {
  return (!filter.from || day >= *filter.from) && (!filter.to || day <= *filter.to);
}

std::vector<JournalDay> days_in_range(std::vector<LoggedState> states, const JournalFilter& filter) {
  std::map<std::chrono::year_month_day, JournalDay> days;
  for (LoggedState& state : states) {
    if (!in_range(state.local.day, filter)) continue;
    JournalDay& day = days.try_emplace(state.local.day, JournalDay{state.local.day, {}, 0}).first->second;
    // Read before the row is moved away on the next line. A row with no realized P&L adds 0 but is
    // still listed under its day.
    day.total += state.row.realized_pnl.value_or(0);
    day.rows.push_back(std::move(state.row));
  }
  // The map is keyed by date, so the days come out oldest first; a day without orders does not
  // appear.
  std::vector<JournalDay> out;
  for (auto& [date, day] : days) out.push_back(std::move(day));
  return out;
}

}  // namespace

Result<std::vector<JournalDay>> read_journal(const std::filesystem::path& log, const JournalFilter& filter) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(log, ec);
  // An absent file sets no error code, so an error here means the path could not be examined.
  if (ec) return fail(unreadable(log, Error::io(ec)));
  if (!exists) return std::vector<JournalDay>{};
  auto db = Database::open_read_only(log);
  if (!db) return fail(Error::io(fmt::format("cannot read the order log {}", db.error().text())));
  if (auto r = db->busy_timeout(kBusyTimeout); !r) return fail(unreadable(log, r.error()));
  const auto has_table = has_orders_table(*db);
  if (!has_table) return fail(unreadable(log, has_table.error()));
  // Like an absent log, one without its table is an empty journal, not an error.
  if (!*has_table) return std::vector<JournalDay>{};
  auto states = read_latest_states(*db, filter);
  if (!states) return fail(unreadable(log, states.error()));
  // Must come before the date cut: with 10 bought at 5 on day one and sold at 6 on day two, a
  // journal of day two alone still needs the buy to find the 10 gained.
  add_realized_pnl(*states);
  return days_in_range(std::move(*states), filter);
}

}  // namespace vellomar
