/*
 * Translates TWS codes, texts and numbers into the platform's records, one record at a time and
 * without keeping state between calls. Codes go through fixed tables: an unknown order type or
 * status passes through, while an unknown security type is wrapped so that it stays visible.
 * Values TWS leaves empty or writes as 0 for "none" mostly become unset fields. The filing
 * functions decide which account an order belongs to, and both the order stream and the list
 * filter rely on that same rule.
 */
#include "ibkr/ibkr_convert.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vellomar::ibkr {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// to_account_metrics looks its figures up by these names, so removing one here leaves its field
// unset. The last entry asks for the ledger rows of all currencies. The array size must match the
// list: with 30 kept after a removal, an empty tag would end the joined request.
constexpr std::array<std::string_view, 30> kSummaryTags{"AccountType",
                                                        "NetLiquidation",
                                                        "TotalCashValue",
                                                        "SettledCash",
                                                        "AccruedCash",
                                                        "BuyingPower",
                                                        "EquityWithLoanValue",
                                                        "PreviousEquityWithLoanValue",
                                                        "GrossPositionValue",
                                                        "RegTEquity",
                                                        "RegTMargin",
                                                        "SMA",
                                                        "InitMarginReq",
                                                        "MaintMarginReq",
                                                        "AvailableFunds",
                                                        "ExcessLiquidity",
                                                        "Cushion",
                                                        "FullInitMarginReq",
                                                        "FullMaintMarginReq",
                                                        "FullAvailableFunds",
                                                        "FullExcessLiquidity",
                                                        "LookAheadNextChange",
                                                        "LookAheadInitMarginReq",
                                                        "LookAheadMaintMarginReq",
                                                        "LookAheadAvailableFunds",
                                                        "LookAheadExcessLiquidity",
                                                        "HighestSeverity",
                                                        "DayTradesRemaining",
                                                        "Leverage",
                                                        "$LEDGER:ALL"};

constexpr std::array<Pair, 4> kOrderTypes{{
    {"MKT", "MARKET"},
    {"LMT", "LIMIT"},
    {"STP", "STOP"},
    {"STP LMT", "STOP_LIMIT"},
}};

// Matching is exact and case-sensitive. A status not listed, such as "PendingCancel", reaches the
// platform in TWS's own spelling.
constexpr std::array<Pair, 8> kOrderStatuses{{
    {"ApiPending", "PENDING"},
    {"PendingSubmit", "PENDING"},
    {"PreSubmitted", "PENDING"},
    {"Submitted", "WORKING"},
    {"Filled", "FILLED"},
    {"Cancelled", "CANCELLED"},
    {"ApiCancelled", "CANCELLED"},
    {"Inactive", "REJECTED"},
}};

constexpr std::array<Pair, 14> kSecurityTypes{{
    {"STK", "Stock"},
    {"OPT", "Option"},
    {"FUT", "Future"},
    {"IND", "Index"},
    {"FOP", "FuturesOption"},
    {"CASH", "ForexPair"},
    {"BAG", "Spread"},
    {"WAR", "Warrant"},
    {"BOND", "Bond"},
    {"CMDTY", "Commodity"},
    {"NEWS", "News"},
    {"FUND", "MutualFund"},
    {"CRYPTO", "Crypto"},
    {"CFD", "CFD"},
}};

// The result points into the table's string literals and so stays valid. Callers that fall back on
// their own argument with value_or get a view of that argument instead, which is why they copy
// into a std::string before returning.
template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<Pair, N>& table, std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return std::nullopt;
}

// The whole text must be a number; locale-independent.
std::optional<double> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value{};
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(text.data(), last, value);
  // from_chars stops at the first character that does not fit, so "12abc" parses as 12 with `end`
  // short of `last`; comparing the two rejects it. A number too large for a double sets `error`.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::string wrapped(std::string_view word, std::string_view code) { return fmt::format("{}(\"{}\")", word, code); }

// Turns TWS's empty text into an unset field, so readers need to test for one kind of absence
// only.
OptText non_empty(const std::string& text) { return text.empty() ? OptText{} : OptText{text}; }

// Rejoins the ";"-separated entries with "; " and drops empty ones: "A;;B;" becomes "A; B". Text
// with no entries gives an unset value.
OptText joined_trading_hours(std::string_view text) {
  std::string joined;
  while (!text.empty()) {
    const auto cut = text.find(';');
    const auto entry = text.substr(0, cut);
    if (!entry.empty()) joined += joined.empty() ? std::string(entry) : fmt::format("; {}", entry);
    // Without the npos case, cut + 1 would wrap to 0 and the last entry would be read forever.
    text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
  }
  return non_empty(joined);
}

}  // namespace

std::string account_summary_tags() { return fmt::format("{}", fmt::join(kSummaryTags, ",")); }

std::string order_type_name(std::string_view tws_type) {
  return std::string(look_up(kOrderTypes, tws_type).value_or(tws_type));
}

std::string order_status_name(std::string_view tws_status) {
  return std::string(look_up(kOrderStatuses, tws_status).value_or(tws_status));
}

std::string time_in_force_name(std::string_view tws_tif) {
  if (tws_tif == "GTC" || tws_tif == "IOC" || tws_tif == "GTD") return std::string(tws_tif);
  return "DAY";
}

std::string security_type_name(std::string_view sec_type) {
  if (auto name = look_up(kSecurityTypes, sec_type)) return std::string(*name);
  return wrapped("Other", sec_type);
}

// Where `statuses` has an entry for the order, its status word wins over the one in the open order
// itself. Without an entry, the filled and remaining quantities and the average price stay unset
// rather than 0.
Order to_order(const tws::OpenOrder& order, const OrderStatuses& statuses) {
  const auto known = statuses.find(order.order_id);
  const tws::OrderStatus* status = known == statuses.end() ? nullptr : &known->second;
  const std::string id = std::to_string(order.order_id);
  const std::string tif = time_in_force_name(order.tif);
  Order out;
  out.account = order.account;
  out.orderId = id;
  out.orderChainId = id;
  out.type = order_type_name(order.order_type);
  out.instrument = order.contract.symbol;
  // Any action other than "BUY" counts as a sale, including TWS's short-sale code "SSHORT".
  out.side = order.action == "BUY" ? "BUY" : "SELL";
  out.tif = tif;
  out.timeInForce = tif;
  out.status = order_status_name(status ? status->status : order.status);
  out.quantity = order.total_quantity;
  // TWS writes 0 as the limit price of orders without a limit (MKT, STP).
  if (order.limit_price && *order.limit_price != 0) out.limitPrice = order.limit_price;
  if (status) {
    out.filledQuantity = status->filled;
    out.remainingQuantity = status->remaining;
    // An average price of 0 means that nothing has been filled yet, so it is left unset.
    if (status->avg_fill_price > 0) out.averagePrice = status->avg_fill_price;
  }
  return out;
}

// An unset account and an empty one are treated the same.
std::string filing_account(const Order& order, std::string_view current) {
  return order.account && !order.account->empty() ? *order.account : std::string(current);
}

// Passing `account` as the fallback keeps orders that name no account: from orders of DU1, of none
// and of DU2, filing under DU1 keeps the first two.
std::vector<Order> orders_filed_under(std::vector<Order> orders, std::string_view account) {
  std::erase_if(orders, [&](const Order& order) { return filing_account(order, account) != account; });
  return orders;
}

std::optional<Position> to_position(const tws::PositionData& position, std::string_view account) {
  // The size is tested for presence before it is read. A size of 0 is how TWS reports a closed
  // position.
  if (position.account != account || !position.position || *position.position == 0) return std::nullopt;
  const double size = *position.position;
  const auto& contract = position.contract;
  Position out;
  out.uid = fmt::format("{}-{}", contract.symbol, contract.con_id);
  out.accountId = position.account;
  out.symbol = contract.symbol;
  out.positionKey = PositionKey{.instrumentId = std::to_string(contract.con_id), .positionCode = contract.symbol};
  out.quantity = size;
  // Cost stays positive for shorts, while quantity keeps its sign: -100 at an average cost of 12.5
  // gives quantity -100, cost 1250 and costBasis 12.5.
  out.cost = position.average_cost * std::abs(size);
  out.costBasis = position.average_cost;
  return out;
}

std::optional<AccountMetrics> to_account_metrics(const std::vector<tws::AccountSummary>& rows,
                                                 std::string_view account) {
  // std::less<> lets the lookup below search with a string_view without building a std::string.
  std::map<std::string, double, std::less<>> values;
  for (const auto& row : rows) {
    if (row.account != account) continue;
    // Rows with text values, such as AccountType, are dropped here.
    if (auto value = parse_number(row.value)) values[row.tag] = *value;
  }
  // One numeric row of any tag is enough to get past this, so a returned record can still have all
  // its fields unset.
  if (values.empty()) return std::nullopt;
  // A tag that did not arrive gives an unset field, which keeps "unknown" apart from a real 0.
  auto tag = [&values](std::string_view name) -> OptNumber {
    auto found = values.find(name);
    return found == values.end() ? OptNumber{} : OptNumber{found->second};
  };
  AccountMetrics out;
  out.availableFunds = tag("AvailableFunds");
  // follow_pnl overwrites this and dayClosedPl with the figures of the P&L stream before sending,
  // so these values show mainly in the snapshot taken by connect.
  out.openPl = tag("UnrealizedPnL");
  out.equity = tag("EquityWithLoanValue");
  out.initialMargin = tag("InitMarginReq");
  out.maintenanceMargin = tag("MaintMarginReq");
  out.netLiquidation = tag("NetLiquidation");
  out.cashWithoutLoan = tag("TotalCashValue");
  out.stockBuyingPower = tag("BuyingPower");
  out.dayClosedPl = tag("RealizedPnL");
  return out;
}

SymbolMatch to_symbol_match(const tws::SymbolSample& sample) {
  const auto& contract = sample.contract;
  SymbolMatch out;
  out.id = std::to_string(contract.con_id);
  out.name = contract.symbol;
  out.description = non_empty(sample.description);
  out.type = security_type_name(contract.sec_type);
  // The wrapper is added even to an empty exchange, giving Exchange("").
  out.exchange = wrapped("Exchange", contract.primary_exchange);
  return out;
}

Instrument to_instrument(const tws::ContractDetails& details) {
  const auto& contract = details.contract;
  Instrument out;
  out.id = std::to_string(contract.con_id);
  out.symbol = contract.symbol;
  // The market name stands in when there is no long name; with both empty the description is
  // unset.
  out.description = non_empty(details.long_name.empty() ? details.market_name : details.long_name);
  out.type = security_type_name(contract.sec_type);
  out.currency = contract.currency;
  // A tick of 0 is no usable price step, so the increment stays unset.
  if (details.min_tick > 0) out.priceIncrement = details.min_tick;
  // TWS sends the multiplier as text: "100" becomes 100, and an empty one stays unset.
  out.multiplier = parse_number(contract.multiplier);
  out.tradingHours = joined_trading_hours(details.trading_hours);
  return out;
}

// guard_allows depends on paperMoney being set here: "DU123" passes without allow_live, "U123"
// does not. The prefix test is case-sensitive.
Account to_account(const std::string& account_id) {
  Account out;
  out.id = account_id;
  out.accountCode = account_id;
  out.currency = "USD";
  out.paperMoney = account_id.starts_with("DU");
  return out;
}

}  // namespace vellomar::ibkr
