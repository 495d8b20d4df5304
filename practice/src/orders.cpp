/*
 * Takes an order from JSON text to a fill price, as pure functions that keep no state. The calls
 * build on each other: read_order_request checks shape and member types, order_refusal then checks
 * the values, and only a request it returns nothing for may go on to signed_shares, arrival_fill
 * or resting_fill. Those three dereference optionals without testing them, relying on the earlier
 * checks. Shares and prices arrive as doubles and become whole shares and whole cents here.
 */
#include "orders.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

namespace vellomar::practice {

namespace {

using nlohmann::json;

constexpr std::array kRoutes = {std::string_view("SMART"), std::string_view("ARCA"), std::string_view("NSDQ")};
// Both limits lie far below 2^53, so whole doubles up to them are exact and the casts to int64
// cannot overflow.
constexpr double kMaxShares = 1e9;
constexpr double kMaxPriceCents = 1e9;

// Reads a member that may be missing or null into `out`; false when it
// has the wrong type.
bool read_text(const json& object, std::string_view key, std::optional<std::string>& out) {
  // Missing and null both succeed and leave `out` empty, so the caller decides whether the member
  // is required.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Integers and floats both count as numbers, so 100 and 100.0 read alike, while a quoted "100"
// fails.
bool read_number(const json& object, std::string_view key, std::optional<double>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_number()) return false;
  out = found->get<double>();
  return true;
}

// The route sits one level down. Without that object there is simply no route, but a value there
// that is not an object fails the whole request.
bool read_route(const json& body, std::optional<std::string>& route) {
  const auto parameters = body.find("additionalParameters");
  if (parameters == body.end() || parameters->is_null()) return true;
  return parameters->is_object() && read_text(*parameters, "DXBRO_ROUTING", route);
}

// The pointer leads into `body` and is valid only while that lives. An order with no leg or with
// several gives null.
const json* single_leg(const json& body) {
  const auto legs = body.find("legs");
  if (legs == body.end() || !legs->is_array() || legs->size() != 1 || !legs->front().is_object()) return nullptr;
  return &legs->front();
}

// The shares of a signed quantity, or nothing.
std::optional<std::int64_t> whole_shares(double quantity, std::string_view side) {
  // Flipping the sign for SELL makes one range test enough for both sides: SELL -100 gives 100,
  // while SELL 100 gives -100 and fails.
  const double shares = side == "SELL" ? -quantity : quantity;
  // Written as a negated range so that NaN, which fails each comparison, is refused too. 0.5 falls
  // below 1, and 1.5 differs from its truncation.
  if (!(shares >= 1 && shares <= kMaxShares) || std::trunc(shares) != shares) return std::nullopt;
  return static_cast<std::int64_t>(shares);
}

bool known_route(std::string_view route) { return std::ranges::find(kRoutes, route) != kRoutes.end(); }

}  // namespace

std::optional<OrderRequest> read_order_request(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next test.
  const json body = json::parse(text, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  const json* leg = single_leg(body);
  if (leg == nullptr) return std::nullopt;
  std::optional<std::string> account, symbol, effect, side, type, time_in_force, request_id, route;
  std::optional<double> quantity, limit_price;
  const bool shaped = read_text(body, "accountId", account) && read_text(*leg, "symbol", symbol) &&
                      read_text(*leg, "positionEffect", effect) && read_text(body, "orderSide", side) &&
                      read_text(body, "orderType", type) && read_text(body, "timeInForce", time_in_force) &&
                      read_text(body, "requestId", request_id) && read_number(body, "quantity", quantity) &&
                      read_number(body, "limitPrice", limit_price) && read_route(body, route);
  // Position effect, request id and route may be absent. So may the limit price, which
  // order_refusal later demands of LIMIT orders only.
  if (!shaped || !account || !symbol || !side || !type || !time_in_force || !quantity) return std::nullopt;
  return OrderRequest{.account = std::move(*account),
                      .symbol = std::move(*symbol),
                      .position_effect = effect.value_or("OPENING"),
                      .side = std::move(*side),
                      .type = std::move(*type),
                      .time_in_force = std::move(*time_in_force),
                      .request_id = request_id.value_or(""),
                      .quantity = *quantity,
                      .limit_price = limit_price,
                      .route = std::move(route)};
}

std::int64_t signed_shares(const OrderRequest& request) {
  // The dereference is undefined for a quantity whole_shares turns down. The result gets its sign
  // back: SELL -100 becomes 100 here and is returned as -100.
  const std::int64_t shares = *whole_shares(request.quantity, request.side);
  return request.side == "SELL" ? -shares : shares;
}

std::optional<std::int64_t> price_cents(double price) {
  const double cents = price * 100;
  // The lower bound turns away zero, negative and NaN prices before rounding; the upper one keeps
  // the cast in range.
  if (!(cents >= 0.5 && cents <= kMaxPriceCents)) return std::nullopt;
  const double whole = std::round(cents);
  // The tolerance absorbs binary rounding: 1.15 * 100 comes out just under 115 and is taken as
  // 115, while 10.005 gives about 1000.5, half a cent from 1001, and is refused.
  if (std::abs(cents - whole) > 1e-6) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

// The first failing check supplies the message. The side must be checked before the quantity,
// because whole_shares treats anything but SELL as a buy.
std::optional<std::string> order_refusal(const OrderRequest& request) {
  if (!find_listing(request.symbol)) return "Unknown symbol " + request.symbol;
  if (request.side != "BUY" && request.side != "SELL") return "Unsupported side " + request.side;
  if (request.type != "MARKET" && request.type != "LIMIT") return "Unsupported order type " + request.type;
  if (request.time_in_force != "DAY" && request.time_in_force != "GTC") {
    return "Unsupported time in force " + request.time_in_force;
  }
  if (!whole_shares(request.quantity, request.side)) return std::string("Quantity must be a positive whole number");
  // A price on a MARKET order is not looked at.
  if (request.type == "LIMIT" && !(request.limit_price && price_cents(*request.limit_price))) {
    return std::string("Limit price must be a positive multiple of 0.01");
  }
  if (request.route && !known_route(*request.route)) return "Unknown route " + *request.route;
  return std::nullopt;
}

std::string_view status_name(OrderStatus status) {
  switch (status) {
    case OrderStatus::Working: return "WORKING";
    case OrderStatus::Completed: return "COMPLETED";
    case OrderStatus::Canceled: return "CANCELED";
    case OrderStatus::Rejected: return "REJECTED";
  }
  // Reached only by a value outside the enumerators.
  return "REJECTED";
}

std::optional<std::int64_t> arrival_fill(const OrderRecord& order, const MarketQuote& quote) {
  const bool buy = order.request.side == "BUY";
  const std::int64_t at_quote = buy ? quote.ask : quote.bid;
  if (order.request.type == "MARKET") return at_quote;
  // Both dereferences hold only because order_refusal has required a valid price of LIMIT orders.
  const std::int64_t limit = *price_cents(*order.request.limit_price);
  // A crossing order gets the quote, which may be better than its limit: BUY at 1000 against an
  // ask of 990 fills at 990.
  if (buy ? at_quote <= limit : at_quote >= limit) return at_quote;
  return std::nullopt;
}

std::optional<std::int64_t> resting_fill(const OrderRecord& order, const MarketQuote& quote) {
  if (order.request.type != "LIMIT") return std::nullopt;
  const std::int64_t limit = *price_cents(*order.request.limit_price);
  const bool buy = order.request.side == "BUY";
  // The same cross fills at the limit here: a resting BUY at 1000 fills at 1000 when the ask drops
  // to 990.
  if (buy ? quote.ask <= limit : quote.bid >= limit) return limit;
  return std::nullopt;
}

}  // namespace vellomar::practice
