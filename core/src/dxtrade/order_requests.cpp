/*
 * Builds the order, cancel, close and history requests and sends them through the session.
 * place_order and close_position first make a request id, then the body, and a failure in either
 * step returns before anything is sent. place_order then posts one body twice, first to the
 * pre-check and next to the order path, and the pre-check's outcome reaches only the log. Errors
 * travel as Result values up to the caller, except for the history request, whose outcome is
 * dropped.
 */
#include "dxtrade/order_requests.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diagnostics.h"
#include "dxtrade/url_query.h"

namespace vellomar::dxtrade {

namespace {

using nlohmann::json;

constexpr std::string_view kPreCheckPath = "/api/prospectiveMetrics/orders/single";
constexpr std::string_view kOrderPath = "/api/orders/single";

// The generator throws entropy_error when the system gives it no randomness. Both its construction
// and its call sit inside the try, so either failure becomes an Io error.
Result<boost::uuids::uuid> random_uuid() {
  try {
    boost::uuids::random_generator generate;
    return generate();
  } catch (const boost::uuids::entropy_error& error) {
    return fail(Error::io(fmt::format("no randomness for a request id: {}", error.what())));
  }
}

// dump() throws on text that is not valid UTF-8; the caller gets an Error.
template <typename Json>
Result<std::string> compact_text(const Json& value) {
  // Serves both json and ordered_json; the two share one type_error class, so a single catch
  // covers them.
  try {
    return value.dump();
  } catch (const json::type_error& error) {
    return fail(Error::json(fmt::format("cannot write the request body: {}", error.what())));
  }
}

// Clamps because converting an out-of-range double to an integer is undefined behaviour. The value
// must not be NaN, which would pass both comparisons; quantity_value rules that out first.
std::int64_t saturated_int64(double whole) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // 2^63 is exact as a double but one above the int64 maximum, hence ">=" here. -2^63 itself fits,
  // hence the strict "<" below. A value of 1e19 gives 9223372036854775807.
  if (whole >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (whole < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

// Negative for "SELL"; a whole non-zero quantity as an integer, anything
// else as a floating-point number (zero goes out as 0.0).
json quantity_value(std::string_view side, double quantity) {
  // Dropping the caller's sign first makes the side alone decide it: "SELL" with 100 or -100 gives
  // -100, and "BUY" with -100 gives 100. The match is exact, so any other side text counts as
  // positive.
  const double magnitude = std::fabs(quantity);
  const double signed_quantity = side == "SELL" ? -magnitude : magnitude;
  // JSON has no NaN or infinity, so these become null. The test must come before the integer
  // conversion below.
  if (!std::isfinite(signed_quantity)) return nullptr;
  // A quantity of 2.5 stays 2.5, while 100.0 falls through and is written as 100.
  if (quantity == 0 || std::trunc(signed_quantity) != signed_quantity) return signed_quantity;
  return saturated_int64(signed_quantity);
}

// A price that is not finite is written as null, so its member stays in the body.
json price_value(double price) {
  if (!std::isfinite(price)) return nullptr;
  return price;
}

// "STOP_LIMIT" passes both this test and the next, so such an order can carry both prices. The
// comparison is case-sensitive.
bool has_limit_price(std::string_view order_type) { return order_type == "LIMIT" || order_type == "STOP_LIMIT"; }

bool has_stop_price(std::string_view order_type) {
  return order_type == "STOP_MARKET" || order_type == "STOP_LIMIT";
}

json leg_object(const OrderTicket& ticket) {
  // The ratio is fixed at 1 because the order has a single leg; the actual quantity stands at the
  // top level of the body.
  json leg = {{"positionEffect", ticket.position_effect.value_or("OPENING")},
              {"ratioQuantity", 1},
              {"symbol", ticket.symbol}};
  if (ticket.instrument_id) {
    // An id that does not parse is left out silently and the order still goes out, identified by
    // its symbol.
    if (const auto id = parse_instrument_id(*ticket.instrument_id)) leg["instrumentId"] = *id;
  }
  return leg;
}

// The pre-check only informs; whatever its outcome, the order goes out.
void report_pre_check(const Result<HttpResponse>& answer) {
  if (!answer) {
    log_plain(fmt::format("[order] pre-check failed (continuing): {}", answer.error().text()));
  } else if (is_error_status(answer->status)) {
    log_plain(fmt::format("[order] pre-check failed (continuing): {}", error_status_text(*answer)));
  } else {
    // An unreadable body is passed on as empty text, which does not parse and so logs the response
    // line with nothing after the colon.
    log_plain(pre_check_line(answer->body_error ? std::string_view() : std::string_view(answer->body)));
  }
}

}  // namespace

// Only a numeric resultingBP is required for the figures line; the other two fall back to 0 and
// false. {"resultingBP":1234.5} gives "resultingBP=1234.50, estimatedBPEffect=0.0000, PDT=false".
std::string pre_check_line(std::string_view body) {
  // With exceptions turned off, invalid JSON yields a discarded value that is not an object, so it
  // falls through to the raw line.
  const json answer = json::parse(body, nullptr, false);
  if (answer.is_object()) {
    const auto bp = answer.find("resultingBP");
    if (bp != answer.end() && bp->is_number()) {
      const auto effect = answer.find("estimatedBPEffect");
      const double bp_effect = effect != answer.end() && effect->is_number() ? effect->get<double>() : 0.0;
      bool day_trader = false;
      const auto metrics = answer.find("metrics");
      if (metrics != answer.end() && metrics->is_object()) {
        const auto pdt = metrics->find("potentialDayTrader");
        day_trader = pdt != metrics->end() && pdt->is_boolean() && pdt->get<bool>();
      }
      return fmt::format("[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}",
                         bp->get<double>(), bp_effect, day_trader);
    }
  }
  // The precision cuts the text to 500 characters, so a long answer cannot flood the log.
  return fmt::format("[order] pre-check response: {:.500}", body);
}

int request_number(const boost::uuids::uuid& uuid) {
  int remainder = 0;
  // Reducing after each byte keeps the value below 9000, so the largest step, 8999 * 256 + 255 =
  // 2303999, fits an int. If only the last two bytes are non-zero, 48 and 57, the steps give 48,
  // then 12345 % 9000 = 3345, and the result is 4345. Results run from 1000 to 9999.
  for (const std::uint8_t byte : uuid) remainder = (remainder * 256 + byte) % 9000;
  return remainder + 1000;
}

Result<std::string> order_request_id(std::string_view tracking_id) {
  const auto uuid = random_uuid();
  if (!uuid) return fail(uuid.error());
  return fmt::format("gwt-uid-{}-{}", request_number(*uuid), tracking_id);
}

// Draws two UUIDs, so the number is not derived from the UUID printed after it.
Result<std::string> close_request_id() {
  const auto number_uuid = random_uuid();
  if (!number_uuid) return fail(number_uuid.error());
  const auto suffix_uuid = random_uuid();
  if (!suffix_uuid) return fail(suffix_uuid.error());
  return fmt::format("gwt-uid-{}-{}", request_number(*number_uuid), boost::uuids::to_string(*suffix_uuid));
}

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
  // from_chars takes a "-" but not a "+"; a "+" must be followed by a digit.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus and then be read as -5.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Empty text and values beyond int64 set the error, while trailing characters, as in "12a",
  // leave stop short of the end.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

Result<std::string> order_body(const OrderTicket& ticket, std::string_view account_id,
                               const std::optional<std::string>& stock_route, std::string_view request_id) {
  // This json type keeps its members sorted by name, so the optional ones added below still land
  // in ascending order.
  json body = {{"accountId", account_id},
               {"legs", json::array({leg_object(ticket)})},
               {"orderSide", ticket.side},
               {"orderType", ticket.order_type},
               {"quantity", quantity_value(ticket.side, ticket.quantity)},
               {"requestId", request_id},
               {"timeInForce", ticket.time_in_force}};
  if (stock_route) body["additionalParameters"] = {{"DXBRO_ROUTING", *stock_route}};
  // A price that the order type does not use is dropped: a "MARKET" ticket with a limit price goes
  // out without limitPrice. A "LIMIT" ticket without a price is sent without one too.
  if (ticket.limit_price && has_limit_price(ticket.order_type)) body["limitPrice"] = price_value(*ticket.limit_price);
  if (ticket.stop_price && has_stop_price(ticket.order_type)) body["stopPrice"] = price_value(*ticket.stop_price);
  return compact_text(body);
}

Result<std::string> close_position_body(std::optional<std::string_view> account_id, std::string_view position_code,
                                        std::string_view symbol, std::string_view request_id) {
  // ordered_json writes members in the order they were added, so the sequence of these assignments
  // is the sequence in the text.
  nlohmann::ordered_json key = nlohmann::ordered_json::object();
  if (account_id) key["accountId"] = *account_id;
  key["positionCode"] = position_code;
  key["symbol"] = symbol;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["positionKey"] = std::move(key);
  body["requestId"] = request_id;
  return compact_text(body);
}

Result<std::string> place_order(const Session& session, const OrderTicket& ticket) {
  // Without a current account the order still goes out, with an empty accountId.
  const std::string account_id = session.current_account().value_or("");
  const auto request_id = order_request_id(session.tracking_id());
  if (!request_id) return fail(request_id.error());
  // Built once and used for both posts, so the pre-check and the order carry the same request id.
  const auto body = order_body(ticket, account_id, session.stock_route(), *request_id);
  if (!body) return fail(body.error());

  log_plain(fmt::format("[order] payload: {}", *body));
  const std::string pre_check_url = session.url(kPreCheckPath);
  log_plain(fmt::format("[order] POST {} (pre-check)", pre_check_url));
  // The call completes and its outcome is logged before the order is posted; no result here
  // returns early.
  report_pre_check(session.send("POST", pre_check_url, *body));

  const std::string order_url = session.url(kOrderPath);
  log_plain(fmt::format("[order] POST {} (order)", order_url));
  return success_body(session.send("POST", order_url, *body));
}

Result<std::string> cancel_order(const Session& session, std::string_view account_id,
                                 std::string_view order_chain_id) {
  const std::string url = session.url(fmt::format("/api/orders/cancel?accountId={}&orderChainId={}",
                                                  query_value(account_id), query_value(order_chain_id)));
  return success_body(session.send("DELETE", url));
}

Result<std::string> close_position(const Session& session, std::string_view position_code, std::string_view symbol) {
  // Held in a local because close_position_body receives only a view of it. Unlike place_order, a
  // missing account leaves accountId out of the body.
  const std::optional<std::string> account_id = session.current_account();
  const auto request_id = close_request_id();
  if (!request_id) return fail(request_id.error());
  const auto body = close_position_body(account_id, position_code, symbol, *request_id);
  if (!body) return fail(body.error());
  return success_body(session.send("POST", session.url("/api/positions/close"), *body));
}

// Both times are formatted as plain decimal numbers and need no URL encoding; the range itself is
// not checked.
void request_order_history(const Session& session, std::int64_t from_ms, std::int64_t to_ms) {
  // The orders come back on the push channel; a failed request leaves nothing to undo.
  static_cast<void>(
      session.send("POST", session.url(fmt::format("/api/orders/historyToOrders?from={}&to={}", from_ms, to_ms)), ""));
}

}  // namespace vellomar::dxtrade
