/*
 * Turns the practice platform's books, orders, listings and quotes into nlohmann JSON. Small
 * builders in the unnamed namespace make one account, position, order leg or book side, and the
 * public body functions put these together into arrays and objects. A body bound for the push
 * channel then goes through push_message, which wraps it in an envelope, writes it as ASCII text
 * and frames it last, because the frame states the length of the finished text. The functions keep
 * no state between calls and only read what they are given. Money held as whole cents passes
 * through dollars() on its way out, while limit prices and the account figures are written as they
 * come.
 */
#include "wire.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "web.h"

namespace vellomar::practice {

namespace {

// Whole numbers as JSON integers, anything else as it came.
json number_json(double value) {
  // Below 9e15 a double still holds whole numbers exactly and the cast fits 64 bits. NaN fails the
  // first test and infinity the second, so neither reaches the cast. 10.0 leaves as 10, 2.5 stays
  // 2.5.
  if (std::trunc(value) == value && std::abs(value) < 9e15) return static_cast<std::int64_t>(value);
  return value;
}

// One id serves as both id and accountCode; the other members are the same for each account.
json account_json(std::string_view id) {
  return {{"id", id}, {"accountCode", id}, {"paperMoney", true}, {"cashType", "MARGIN"}, {"currency", "USD"}};
}

// Needs a non-zero quantity, which is used as a divisor, and a symbol that find_listing knows,
// because its result is dereferenced at once.
json position_json(std::string_view account, const std::string& symbol, const Holding& holding,
                   std::string_view user) {
  const std::string code = position_code(account, symbol);
  const double cost = dollars(holding.cost_cents);
  // Whole cents a share divide exactly, so a single fill's basis is its price to the bit.
  const bool whole_cents = holding.cost_cents % holding.quantity == 0;
  // 30 shares for 3030 cents divide evenly to 101 cents, so the basis is 1.01, rounded once. 3
  // shares for 1000 cents leave a remainder of 1, so 10.00 is divided by 3 in floating point and
  // gives 3.333….
  const double basis = whole_cents ? dollars(holding.cost_cents / holding.quantity)
                                   : cost / static_cast<double>(holding.quantity);
  return {{"uid", code},
          {"accountId", account},
          {"positionKey", {{"instrumentId", find_listing(symbol)->instrument_id}, {"positionCode", code}}},
          {"symbol", symbol},
          {"quantity", holding.quantity},
          {"cost", cost},
          {"costBasis", basis},
          {"openCost", cost},
          {"marginRate", 0.5},
          {"time", holding.opened_ms},
          {"modifiedTime", holding.modified_ms},
          {"userLogin", user}};
}

// The shares of a record that passed the checks; a rejected one shows none
// filled and none remaining.
double order_size(const OrderRecord& order) {
  return order.status == OrderStatus::Rejected ? 0 : std::abs(order.request.quantity);
}

// Fills are all or nothing here: with a fill price the whole size counts as filled, without one
// nothing does. For a quantity of 10, a working order without a fill shows 0 filled and 10
// remaining, a filled one 10 and 0, and one cancelled unfilled 0 and 0. "quantity" keeps the sign
// of the request, while the other two are absolute.
json leg_json(const OrderRecord& order) {
  const OrderRequest& request = order.request;
  const double filled = order.fill_cents ? order_size(order) : 0;
  json leg = {{"instrument", request.symbol},
              {"positionEffect", request.position_effect},
              {"legRatio", 1},
              {"quantity", number_json(request.quantity)},
              {"filledQuantity", number_json(filled)},
              {"remainingQuantity", number_json(order.status == OrderStatus::Working ? order_size(order) : 0)}};
  // Both prices are left out when there is no value, so a reader meets a missing member and not a
  // null.
  if (order.fill_cents) leg["averagePrice"] = dollars(*order.fill_cents);
  if (request.limit_price) leg["price"] = *request.limit_price;
  return leg;
}

json levels_json(const std::vector<BookLevel>& levels) {
  // Starting from an explicit array makes an empty side leave as [] instead of null.
  json out = json::array();
  for (const BookLevel& level : levels) {
    json entry = {{"price", dollars(level.price)}, {"size", level.size}};
    // A level without venues gets no marketMakerTOs member at all, rather than an empty list.
    if (!level.venues.empty()) {
      json venues = json::array();
      for (const auto& [code, size] : level.venues) venues.push_back({{"exchangeCode", code}, {"size", size}});
      entry["marketMakerTOs"] = std::move(venues);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

double dollars(std::int64_t cents) { return static_cast<double>(cents) / 100; }

// size() counts bytes, which match characters only for ASCII text, so callers escape first. The 7
// bytes of {"a":1} become 7|{"a":1}.
std::string framed(std::string_view message) { return fmt::format("{}|{}", message.size(), message); }

// An empty account leaves accountId out of the envelope. The text is escaped before it is framed,
// so that the stated length is right whether the reader counts bytes or characters.
std::string push_message(std::string_view type, const json& body, std::string_view account) {
  json envelope = {{"type", type}, {"body", body}};
  if (!account.empty()) envelope["accountId"] = account;
  return framed(ascii_json(envelope));
}

// The current account is built from the given id alone, without looking it up among the books.
json accounts_body(const std::vector<AccountBook>& books, std::string_view current) {
  json available = json::array();
  for (const AccountBook& book : books) available.push_back(account_json(book.id));
  return {{"currentAccount", account_json(current)}, {"availableAccounts", std::move(available)}};
}

// The figures are copied without conversion, so they must already be in the unit the client is to
// show.
json metrics_body(const Figures& figures) {
  return {{"allMetrics",
           {{"availableFunds", figures.availableFunds},
            {"openPl", figures.openPl},
            {"equity", figures.equity},
            {"initialMargin", figures.initialMargin},
            {"maintenanceMargin", figures.maintenanceMargin},
            {"netLiquidation", figures.netLiquidation},
            {"cashWithoutLoan", figures.cashWithoutLoan},
            {"stockBuyingPower", figures.stockBuyingPower},
            {"settledFunds", figures.settledFunds},
            {"dayClosedPl", figures.dayClosedPl},
            {"dayNetPl", figures.dayNetPl},
            {"dayOpenPl", figures.dayOpenPl}}}};
}

json positions_body(const AccountBook& book, std::string_view user) {
  json positions = json::array();
  for (const auto& [symbol, holding] : book.ledger.holdings) {
    positions.push_back(position_json(book.id, symbol, holding, user));
  }
  return positions;
}

json orders_body(const AccountBook& book) {
  json orders = json::array();
  for (const OrderRecord& order : book.orders) orders.push_back(order_json(order));
  return orders;
}

// Repeats the leg's amounts at order level, by the same rules as leg_json, so the two places must
// change together. The limit price is "limitPrice" here but "price" in the leg. The one id fills
// orderId and orderChainId, and any status other than Working counts as final.
json order_json(const OrderRecord& order) {
  const OrderRequest& request = order.request;
  json out = {{"account", request.account},
              {"orderId", order.id},
              {"orderChainId", order.id},
              {"orderCode", fmt::format("ORD-{}", order.id)},
              {"clientOrderId", request.request_id},
              {"version", order.version},
              {"type", request.type},
              {"instrument", request.symbol},
              {"status", status_name(order.status)},
              {"finalStatus", order.status != OrderStatus::Working},
              {"side", request.side},
              {"timeInForce", request.time_in_force},
              {"legCount", 1},
              {"quantity", number_json(request.quantity)},
              {"filledQuantity", number_json(order.fill_cents ? order_size(order) : 0)},
              {"remainingQuantity", number_json(order.status == OrderStatus::Working ? order_size(order) : 0)},
              {"createdTime", order.created_ms},
              {"modifiedTime", order.modified_ms},
              {"legs", json::array({leg_json(order)})}};
  if (request.limit_price) out["limitPrice"] = *request.limit_price;
  // The fill time is written only together with a fill price, so an unfilled order shows neither.
  if (order.fill_cents) {
    out["averagePrice"] = dollars(*order.fill_cents);
    out["lastFillTime"] = order.filled_ms;
  }
  if (!order.reject_reason.empty()) out["rejectReason"] = order.reject_reason;
  return out;
}

// The order code has the same form as in order_json, so the message can be matched to its order.
// The array is spelled out because nlohmann would otherwise have to guess between object and array
// from the braces.
json rejection_body(const OrderRecord& order) {
  return json::array({{{"messageCategory", "TRADE_LOG"},
                       {"timestamp", order.modified_ms},
                       {"parametersTO",
                        {{"orderStatus", "REJECTED"},
                         {"rejectReason", order.reject_reason},
                         {"symbol", order.request.symbol},
                         {"orderCode", fmt::format("ORD-{}", order.id)}}}}});
}

// The constants describe whole-share trading in one-cent steps: two price decimals, no quantity
// decimals. They agree with the two-decimal prices made by dollars() and must change together with
// them.
json instrument_json(const Listing& listing) {
  return {{"id", listing.instrument_id},
          {"symbol", listing.symbol},
          {"description", listing.description},
          {"type", listing.type},
          {"currency", "USD"},
          {"currencyPrecision", 2},
          {"precision", 2},
          {"pipsSize", 0.01},
          {"quantityIncrement", 1},
          {"quantityPrecision", 0},
          {"priceIncrement", 0.01},
          {"lotSize", 1},
          {"multiplier", 1},
          {"open", true},
          {"tradingHours", "09:30-16:00 America/New_York"},
          {"additionalFields", {{"exchange", listing.exchange}}}};
}

json instruments_body() {
  json instruments = json::array();
  for (const Listing& listing : listings()) instruments.push_back(instrument_json(listing));
  return instruments;
}

// The tick size repeats the price increment that instrument_json states for the same listing.
json suggestion_json(const Listing& listing) {
  return {{"id", listing.instrument_id},
          {"name", listing.symbol},
          {"description", listing.description},
          {"type", listing.type},
          {"exchange", listing.exchange},
          {"tickSize", 0.01}};
}

json quote_json(const Listing& listing, const MarketQuote& quote) {
  return {{"symbol", listing.symbol}, {"bid", dollars(quote.bid)}, {"ask", dollars(quote.ask)}, {"date", quote.time}};
}

// Takes its time from the same quote as quote_json, so a quote and a trade sent from one snapshot
// carry the same time.
json trade_json(const Listing& listing, const MarketQuote& quote) {
  return {{"symbol", listing.symbol}, {"last", dollars(quote.last)}, {"volume", quote.volume}, {"time", quote.time}};
}

// The model is echoed unchanged, so the answer names the depth model that was asked for.
json ladder_json(const Listing& listing, std::string_view model, const OrderBook& book) {
  return {{"orderBookSymbol", {{"symbol", listing.symbol}, {"modelFilter", model}}},
          {"bids", levels_json(book.bids)},
          {"asks", levels_json(book.asks)}};
}

json time_and_sale_json(const Listing& listing, const MarketQuote& quote) {
  // Price and time are the ones trade_json reports for this quote, but the size is that of the
  // last trade alone, not the volume.
  const json print = {{"time", quote.time},
                      {"exchangeCode", print_venue(listing, quote)},
                      {"price", dollars(quote.last)},
                      {"size", quote.last_size}};
  return {{"symbol", listing.symbol}, {"list", json::array({print})}};
}

}  // namespace vellomar::practice
