// The practice platform's trading calls: orders and their buying-power
// pre-check, cancels, position closes, the order-history request and the
// account switch. Malformed requests and unknown accounts, orders or
// positions are answered 400 with a message; an order that is well formed
// but refused is still booked, as REJECTED.
#include "brokerage.h"
#include "routes.h"
#include "web.h"
#include "wire.h"

namespace vellomar::practice {

namespace {

// Both ids are the same number; cancel takes it back as orderChainId.
HttpResponse order_id_answer(std::int64_t id) { return json_answer(200, {{"orderId", id}, {"orderChainId", id}}); }

// The account comes from the order itself, not from the session. Both 400 answers come before
// place_order, so they leave nothing booked.
HttpResponse place(State& state, Session&, const HttpRequest& request, Mail& mail) {
  auto order = read_order_request(request.body);
  if (!order) return message_answer(400, "Malformed order");
  AccountBook* book = find_account(state, order->account);
  if (book == nullptr) return message_answer(400, "Unknown account");
  return order_id_answer(place_order(state, *book, std::move(*order), mail));
}

// Works out what an order would cost without placing it. A refusal is answered 400 with its reason
// here, whereas place still returns an order id for such an order.
HttpResponse pre_check(State& state, Session&, const HttpRequest& request, Mail&) {
  const auto order = read_order_request(request.body);
  if (!order) return message_answer(400, "Malformed order");
  const AccountBook* book = find_account(state, order->account);
  if (book == nullptr) return message_answer(400, "Unknown account");
  if (const auto refusal = order_refusal(*order)) return message_answer(400, *refusal);
  const double use =
      buying_power_use(book->ledger, order->symbol, signed_shares(*order), worst_price_cents(state, *order));
  const double buying_power = account_figures(book->ledger, state.market).stockBuyingPower;
  // With buying power 10000 and a use of 1500, resultingBP is 8500 and estimatedBPEffect is -1500.
  return json_answer(200, {{"resultingBP", buying_power - use},
                           {"estimatedBPEffect", -use},
                           {"metrics", {{"potentialDayTrader", false}}}});
}

HttpResponse cancel(State& state, Session&, const HttpRequest& request, Mail& mail) {
  AccountBook* book = find_account(state, query_value(request.target, "accountId").value_or(""));
  if (book == nullptr) return message_answer(400, "Unknown account");
  const auto id = whole_number(query_value(request.target, "orderChainId").value_or(""));
  // Missing, empty or non-numeric ids fail whole_number, and cancel_order is then not called.
  if (!id || !cancel_order(state, *book, *id, mail)) return message_answer(400, "No such working order");
  return json_answer(200, {{"orderChainId", *id}});
}

// The order that closes a position: the whole quantity the other way, at
// the market.
std::optional<OrderRequest> closing_order(const AccountBook& book, std::string_view code, std::string request_id) {
  // The code is never taken apart; it is rebuilt for each holding and compared. A holding of 100
  // closes with SELL and quantity -100, one of -40 with BUY and quantity 40, so the sign of the
  // quantity has to agree with the side.
  for (const auto& [symbol, holding] : book.ledger.holdings) {
    if (position_code(book.id, symbol) != code) continue;
    return OrderRequest{.account = book.id,
                        .symbol = symbol,
                        .position_effect = "CLOSING",
                        .side = holding.quantity > 0 ? "SELL" : "BUY",
                        .type = "MARKET",
                        .time_in_force = "DAY",
                        .request_id = std::move(request_id),
                        .quantity = static_cast<double>(-holding.quantity)};
  }
  return std::nullopt;
}

// Turns a position key into a market order and sends it through place_order, the same path as an
// order the client wrote itself.
HttpResponse close_position(State& state, Session& session, const HttpRequest& request, Mail& mail) {
  const json body = json::parse(request.body, nullptr, false);
  // value() throws on anything but an object, so the body is tested first. The json() default
  // makes missing fields null, and fields are fetched as json so that a wrong type leads to a 400
  // and not to an exception.
  const json key = body.is_object() ? body.value("positionKey", json()) : json();
  if (!key.is_object() || !key.value("positionCode", json()).is_string()) {
    return message_answer(400, "Malformed position close");
  }
  // Without an accountId the session's current account is used. One that is present but not text,
  // null included, is answered as an unknown account.
  const json account = key.value("accountId", json(session.account));
  AccountBook* book = account.is_string() ? find_account(state, account.get<std::string>()) : nullptr;
  if (book == nullptr) return message_answer(400, "Unknown account");
  // The request id is optional, and one that is not text is replaced by an empty string instead of
  // failing the close.
  const json request_id = body.value("requestId", json(""));
  auto order = closing_order(*book, key["positionCode"].get<std::string>(),
                             request_id.is_string() ? request_id.get<std::string>() : "");
  if (!order) return message_answer(400, "Unknown position");
  return order_id_answer(place_order(state, *book, std::move(*order), mail));
}

// The orders travel over the push channel to every client of the session; the HTTP answer is just
// an empty object. The unchecked lookup relies on session.account naming an existing account.
HttpResponse order_history(State& state, Session& session, const HttpRequest&, Mail& mail) {
  mail.add_to(session, orders_message(*find_account(state, session.account)));
  return json_answer(200, json::object());
}

HttpResponse switch_account(State& state, Session& session, const HttpRequest& request, Mail& mail) {
  const AccountBook* book = find_account(state, query_value(request.target, "accountId").value_or(""));
  if (book == nullptr) return message_answer(400, "Unknown account");
  // Set only once the account is found, so a failed switch changes nothing, and set before
  // show_account is handed the session. The ACCOUNT_SWITCHED message is added ahead of anything
  // show_account adds.
  session.account = book->id;
  mail.add_to(session, push_message("ACCOUNT_SWITCHED", {{"accountId", book->id}}, book->id));
  show_account(state, session, mail);
  return json_answer(200, json::object());
}

// Paths are listed without a query; cancel and switch_account read their parameters from the
// request target.
constexpr ApiRoute kRoutes[] = {
    {"POST", "/api/orders/single", place},
    {"POST", "/api/prospectiveMetrics/orders/single", pre_check},
    {"DELETE", "/api/orders/cancel", cancel},
    {"POST", "/api/positions/close", close_position},
    {"POST", "/api/orders/historyToOrders", order_history},
    {"POST", "/api/accounts/switch", switch_account},
};

}  // namespace

// The span points at a static array, so callers may keep it.
std::span<const ApiRoute> trading_routes() { return kRoutes; }

}  // namespace vellomar::practice
