/*
 * Turns a FakeDxtrade into a small trading platform with two demo accounts whose orders can be
 * placed, cancelled and listed. install_demo_platform registers one responder per method and path;
 * those that need state share one Platform and take its lock. Most results reach the client as
 * push frames attached to the HTTP answer, not in its body: placing or cancelling an order changes
 * the stored list and pushes that account's list whole. Switching accounts changes which account
 * later handshakes and order history requests describe. Orders are never filled, so positions and
 * metrics stay as the account table gives them.
 */
#include "fake_dxtrade_platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_dxtrade_answers.h"

namespace vellomar::testing {

namespace {

using json = nlohmann::json;

struct DemoAccount {
  std::string_view id;
  double equity;
  double buying_power;
  double open_pl;
  // Its one long position.
  std::string_view symbol;
  std::int64_t instrument_id;
  double quantity;
  double cost_basis;
};

// The open profit has to agree with quote_for: AAPL's mid price is 187.26, and (187.26 - 180.5) *
// 100 = 676; MSFT's is 411.12, and (411.12 - 402.25) * 50 = 443.5. Change a quote, a quantity or a
// cost basis and this figure must change with it.
constexpr std::array kAccounts = {
    DemoAccount{"DEMO-1", 100'000, 400'000, 676, "AAPL", 5001, 100, 180.5},
    DemoAccount{"DEMO-2", 50'000, 200'000, 443.5, "MSFT", 5002, 50, 402.25},
};

// The result points into the constant table, so it stays valid without the platform's lock; an
// unknown id gives null.
const DemoAccount* find_account(std::string_view id) {
  const auto found = std::ranges::find(kAccounts, id, &DemoAccount::id);
  return found == kAccounts.end() ? nullptr : &*found;
}

std::vector<std::string> account_ids() {
  std::vector<std::string> ids;
  for (const auto& account : kAccounts) ids.emplace_back(account.id);
  return ids;
}

// In cents, so that every price is the double its decimal literal gives.
struct DemoQuote {
  std::int64_t bid;
  std::int64_t ask;
};

DemoQuote quote_for(std::string_view symbol) {
  if (symbol == "AAPL") return {18725, 18727};
  if (symbol == "MSFT") return {41110, 41114};
  // Any other symbol gets a price of its own, the same on every run.
  std::int64_t sum = 0;
  // The cast keeps bytes above 127 from counting as negative where char is signed, so the sum, and
  // with it the price, cannot drop below its floor.
  for (const char c : symbol) sum += static_cast<unsigned char>(c);
  // Bids fall between 2000 and 49999 cents. For "IBM" the bytes add up to 216, 216 * 37 = 7992 is
  // below 48000, and the quote is 99.92 bid, 99.94 ask.
  const std::int64_t bid = 2000 + sum * 37 % 48000;
  return {bid, bid + 2};
}

double dollars(std::int64_t cents) { return static_cast<double>(cents) / 100; }

struct Platform {
  std::mutex mutex;  // guards everything below
  // Must stay the id of an entry in kAccounts, because account_frames dereferences the lookup
  // without a check; switch_account refuses other ids before it assigns.
  std::string current{kAccounts.front().id};
  // std::less<> lets the map be searched with a string_view without building a string. An account
  // has no entry until its first order.
  std::map<std::string, std::vector<json>, std::less<>> orders;  // by account, oldest first
  std::int64_t next_chain_id = 1001;
};

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An Atmosphere frame: the message's length, "|", the message.
std::string framed(std::string_view message) { return fmt::format("{}|{}", message.size(), message); }

// An empty account leaves accountId out of the envelope, as for messages that concern no single
// account. The length put in front is taken from the serialized envelope, so nothing may be added
// to it after framing.
std::string message(std::string_view type, std::string_view account, json body) {
  json envelope = {{"type", type}, {"body", std::move(body)}};
  if (!account.empty()) envelope["accountId"] = account;
  return framed(envelope.dump());
}

json account_json(const DemoAccount& account) {
  return {{"id", account.id},
          {"accountCode", account.id},
          {"paperMoney", true},
          {"cashType", "MARGIN"},
          {"currency", "USD"}};
}

json accounts_body(const DemoAccount& current) {
  json available = json::array();
  for (const auto& account : kAccounts) available.push_back(account_json(account));
  return {{"currentAccount", account_json(current)}, {"availableAccounts", std::move(available)}};
}

json metrics_body(const DemoAccount& account) {
  // A quarter of the position's cost, the same rate position_json reports as marginRate. DEMO-1
  // holds 100 at 180.5, so its margin is 4512.5 and its available funds are 95487.5.
  const double margin = account.quantity * account.cost_basis / 4;
  return {{"allMetrics",
           {{"equity", account.equity},
            {"netLiquidation", account.equity},
            {"availableFunds", account.equity - margin},
            {"cashWithoutLoan", account.equity},
            {"settledFunds", account.equity},
            {"stockBuyingPower", account.buying_power},
            {"initialMargin", margin},
            {"maintenanceMargin", margin},
            {"openPl", account.open_pl},
            {"dayOpenPl", account.open_pl},
            {"dayClosedPl", 0.0},
            {"dayNetPl", account.open_pl}}}};
}

json position_json(const DemoAccount& account) {
  const std::string code = fmt::format("{}-{}", account.id, account.symbol);
  const double cost = account.quantity * account.cost_basis;
  return {{"uid", code},
          {"accountId", account.id},
          {"positionKey", {{"instrumentId", account.instrument_id}, {"positionCode", code}}},
          {"symbol", account.symbol},
          {"quantity", account.quantity},
          {"cost", cost},
          {"costBasis", account.cost_basis},
          {"openCost", cost},
          {"marginRate", 0.25},
          {"userLogin", "demo"}};
}

// The callers below hold the platform's lock.
std::string orders_message(const Platform& platform, std::string_view account) {
  // An account without orders still gets a message, with an empty array, so the client can tell
  // "no orders" from "not sent yet".
  const auto found = platform.orders.find(account);
  json body = found == platform.orders.end() ? json::array() : json(found->second);
  return message("ORDERS", account, std::move(body));
}

// The full picture of the current account, used both after a handshake and after a switch, so the
// two cannot drift apart.
std::vector<std::string> account_frames(const Platform& platform) {
  const DemoAccount& account = *find_account(platform.current);
  return {message("ACCOUNTS", "", accounts_body(account)),
          message("ACCOUNT_METRICS", account.id, metrics_body(account)),
          message("POSITIONS", account.id, json::array({position_json(account)})),
          orders_message(platform, account.id)};
}

std::vector<std::string> handshake_frames(const Platform& platform) {
  // The tracking id goes first and, unlike the frames after it, has a second bar behind the
  // message: an id "abc" would be sent as 3|abc|.
  std::vector<std::string> frames = {framed(kDemoTrackingId) + "|"};
  for (auto& frame : account_frames(platform)) frames.push_back(std::move(frame));
  json settings = json::object();
  for (const auto& account : kAccounts) settings[fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", account.id)] = "SMART";
  frames.push_back(message("USER_SETTINGS", "", {{"settings", std::move(settings)}}));
  return frames;
}

ScriptedAnswer json_answer(int status, const json& body, std::vector<std::string> then_push = {}) {
  return {.status = status,
          .headers = {{"Content-Type", "application/json"}},
          .body = body.dump(),
          .then_push = std::move(then_push)};
}

// The value of `name` in the target's query as sent: the client does not
// encode its values.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    // The size test comes first so that reading the character after the name stays in range.
    // Requiring "=" there keeps accountId from matching accountIdX=1, while "accountId=" matches
    // with an empty value. The first match wins.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    // The last pair has no "&" behind it, so its size plus one would run past the end; min stops
    // exactly there and ends the loop.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
  }
  return std::nullopt;
}

std::optional<std::string> text_member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<double> number_member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

struct OrderRequest {
  std::string account;
  std::string symbol;
  std::string position_effect;
  std::string side;
  std::string type;
  std::string time_in_force;
  std::string request_id;
  double quantity = 0;  // negative for a sale
  // Empty when the body has no numeric limitPrice; check_order then falls back to the ask price
  // and working_order writes no price.
  std::optional<double> limit_price;
};

// Nothing unless the body is a single-leg order as the client writes it.
std::optional<OrderRequest> read_order(const std::string& text) {
  // Invalid JSON gives a discarded value instead of an exception, so it ends up as a malformed
  // order and not as the 500 a throwing responder gets.
  const json body = json::parse(text, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  const auto legs = body.find("legs");
  if (legs == body.end() || !legs->is_array() || legs->size() != 1 || !legs->front().is_object()) return std::nullopt;
  const json& leg = legs->front();
  auto account = text_member(body, "accountId");
  auto symbol = text_member(leg, "symbol");
  auto side = text_member(body, "orderSide");
  auto type = text_member(body, "orderType");
  auto time_in_force = text_member(body, "timeInForce");
  const auto quantity = number_member(body, "quantity");
  // These six members are required. A missing position effect counts as OPENING and a missing
  // request id as empty text, and neither makes the order malformed.
  if (!account || !symbol || !side || !type || !time_in_force || !quantity) return std::nullopt;
  return OrderRequest{.account = std::move(*account),
                      .symbol = std::move(*symbol),
                      .position_effect = text_member(leg, "positionEffect").value_or("OPENING"),
                      .side = std::move(*side),
                      .type = std::move(*type),
                      .time_in_force = std::move(*time_in_force),
                      .request_id = text_member(body, "requestId").value_or(""),
                      .quantity = *quantity,
                      .limit_price = number_member(body, "limitPrice")};
}

json working_order(const OrderRequest& request, std::int64_t chain_id) {
  // The remaining quantity has no sign while quantity keeps it: a sale of 100 has quantity -100
  // and remainingQuantity 100.
  const double remaining = std::abs(request.quantity);
  const std::int64_t now = now_millis();
  json leg = {{"instrument", request.symbol},
              {"positionEffect", request.position_effect},
              {"legRatio", 1},
              {"quantity", request.quantity},
              {"filledQuantity", 0},
              {"remainingQuantity", remaining}};
  json order = {{"account", request.account},
                {"orderId", chain_id},
                {"orderChainId", chain_id},
                {"orderCode", fmt::format("DX-{}", chain_id)},
                {"clientOrderId", request.request_id},
                {"version", 1},
                {"type", request.type},
                {"instrument", request.symbol},
                {"status", "WORKING"},
                {"finalStatus", false},
                {"side", request.side},
                {"timeInForce", request.time_in_force},
                {"legCount", 1},
                {"quantity", request.quantity},
                {"filledQuantity", 0},
                {"remainingQuantity", remaining},
                {"createdTime", now},
                {"modifiedTime", now}};
  // The limit is written to both the leg and the order, so this has to happen before the leg is
  // moved into the legs array.
  if (request.limit_price) {
    leg["price"] = *request.limit_price;
    order["limitPrice"] = *request.limit_price;
  }
  order["legs"] = json::array({std::move(leg)});
  return order;
}

// Reads just the request and constant tables, so it needs no lock and stores nothing.
ScriptedAnswer check_order(const RecordedRequest& request) {
  const auto order = read_order(request.body);
  if (!order) return json_answer(400, {{"message", "malformed order"}});
  const DemoAccount* account = find_account(order->account);
  if (!account) return json_answer(400, {{"message", "unknown account"}});
  const double price = order->limit_price.value_or(dollars(quote_for(order->symbol).ask));
  // The effect is negative for purchases and sales alike. Ten AAPL without a limit use the ask of
  // 187.27: the effect is -1872.7, which leaves DEMO-1 a buying power of 398127.3.
  const double effect = -std::abs(order->quantity) * price;
  return json_answer(200, {{"resultingBP", account->buying_power + effect},
                           {"estimatedBPEffect", effect},
                           {"metrics", {{"potentialDayTrader", false}}}});
}

ScriptedAnswer place_order(Platform& platform, const RecordedRequest& request) {
  const auto order = read_order(request.body);
  if (!order) return json_answer(400, {{"message", "malformed order"}});
  if (!find_account(order->account)) return json_answer(400, {{"message", "unknown account"}});
  // Refused orders return before this point and use up no chain id. The lock is held until the
  // answer is built, so the pushed list is the one that includes this order. It goes to the
  // account named in the body, whichever is current.
  std::lock_guard lock(platform.mutex);
  const std::int64_t chain_id = platform.next_chain_id++;
  platform.orders[order->account].push_back(working_order(*order, chain_id));
  return json_answer(200, {{"orderId", chain_id}, {"orderChainId", chain_id}},
                     {orders_message(platform, order->account)});
}

// The pointer leads into the account's vector: use it only under the platform's lock and before
// another order is added, which may move the elements.
json* find_order(Platform& platform, std::string_view account, std::string_view chain_id) {
  const auto orders = platform.orders.find(account);
  if (orders == platform.orders.end()) return nullptr;
  const auto found = std::ranges::find_if(orders->second, [&](const json& order) {
    // Comparing as text means an empty or non-numeric id simply matches nothing and needs no
    // parsing.
    return std::to_string(order.at("orderChainId").get<std::int64_t>()) == chain_id;
  });
  return found == orders->second.end() ? nullptr : &*found;
}

ScriptedAnswer cancel_order(Platform& platform, const RecordedRequest& request) {
  const std::string account = query_value(request.target, "accountId").value_or("");
  const std::string chain_id = query_value(request.target, "orderChainId").value_or("");
  std::lock_guard lock(platform.mutex);
  json* order = find_order(platform, account, chain_id);
  if (!order) return json_answer(400, {{"message", "unknown order"}});
  // A cancelled order stays in the list, so a second cancel finds it and is refused here. The
  // first one raises its version from 1 to 2.
  if ((*order)["status"] != "WORKING") return json_answer(400, {{"message", "order is not working"}});
  (*order)["status"] = "CANCELED";
  (*order)["finalStatus"] = true;
  (*order)["version"] = (*order)["version"].get<std::int64_t>() + 1;
  (*order)["modifiedTime"] = now_millis();
  return json_answer(200, {{"orderChainId", (*order)["orderChainId"]}}, {orders_message(platform, account)});
}

ScriptedAnswer switch_account(FakeDxtrade& fake, Platform& platform, const RecordedRequest& request) {
  const std::string id = query_value(request.target, "accountId").value_or("");
  // The accounts come from this file's table, not from the fake's options, so DEMO-2 is accepted
  // even with the default options. A refusal returns before any state changes.
  if (auto refusal = switch_refusal(fake.options().csrf_token, account_ids(), request, id)) return *refusal;
  std::lock_guard lock(platform.mutex);
  platform.current = id;
  // A client that opens a new push channel after the switch sees it there too.
  fake.set_push_frames(handshake_frames(platform));
  // The notice of the switch precedes the new account's data on a channel that stays open. The
  // tracking id and user settings belong to a handshake and are not repeated.
  ScriptedAnswer answer{.status = 200, .then_push = {message("ACCOUNT_SWITCHED", id, {{"accountId", id}})}};
  for (auto& frame : account_frames(platform)) answer.then_push.push_back(std::move(frame));
  return answer;
}

json quote_json(const std::string& symbol) {
  const DemoQuote quote = quote_for(symbol);
  return {{"symbol", symbol},
          {"bid", dollars(quote.bid)},
          {"ask", dollars(quote.ask)},
          {"markPrice", dollars((quote.bid + quote.ask) / 2)}};
}

ScriptedAnswer subscribe_quotes(const RecordedRequest& request) {
  const json body = json::parse(request.body, nullptr, false);
  const auto symbols = body.find("symbolsToAdd");  // end() for anything but an object
  if (symbols == body.end() || !symbols->is_array()) return json_answer(400, {{"message", "malformed subscription"}});
  json quotes = json::array();
  for (const json& symbol : *symbols) {
    // One entry that is not text refuses the whole subscription; quotes already collected are
    // discarded with the local array.
    if (!symbol.is_string()) return json_answer(400, {{"message", "malformed subscription"}});
    quotes.push_back(quote_json(symbol.get<std::string>()));
  }
  ScriptedAnswer answer{.status = 200};
  // An empty list of symbols is accepted but pushes no frame.
  if (!quotes.empty()) answer.then_push.push_back(message("QUOTE", "", std::move(quotes)));
  return answer;
}

ScriptedAnswer order_history(Platform& platform) {
  // The HTTP body stays empty; the orders travel in the pushed frame, and the lock keeps the
  // current account and its list consistent.
  std::lock_guard lock(platform.mutex);
  return {.status = 200, .then_push = {orders_message(platform, platform.current)}};
}

}  // namespace

// Call this before the client opens its push channel, since the initial frames go out right after
// the handshake. The switch responder keeps a reference to the fake, which is why it relies on
// being stored and run by that same fake.
void install_demo_platform(FakeDxtrade& fake, DemoPlatformOptions options) {
  auto platform = std::make_shared<Platform>();
  {
    std::lock_guard lock(platform->mutex);
    fake.set_push_frames(handshake_frames(*platform));
  }
  fake.on_path("POST", "/api/accounts/switch",
               [&fake, platform](const RecordedRequest& request) { return switch_account(fake, *platform, request); });
  fake.on_path("POST", "/api/prospectiveMetrics/orders/single", check_order);
  // The order is stored as soon as the request is read; order_hold delays just the answer and its
  // frame, refusals included. A cancel served on another connection meanwhile can therefore push
  // its list first, and the held frame still shows the order as WORKING.
  fake.on_path("POST", "/api/orders/single", [platform, options](const RecordedRequest& request) {
    ScriptedAnswer answer = place_order(*platform, request);
    answer.delay = options.order_hold;
    return answer;
  });
  fake.on_path("DELETE", "/api/orders/cancel",
               [platform](const RecordedRequest& request) { return cancel_order(*platform, request); });
  fake.on_path("POST", "/api/orders/historyToOrders",
               [platform](const RecordedRequest&) { return order_history(*platform); });
  fake.on_path("PUT", "/api/instruments/subscribeInstrumentSymbols",
               [](const RecordedRequest&) { return ScriptedAnswer{}; });
  fake.on_path("PUT", "/api/marketdata", subscribe_quotes);
  fake.on_path("PUT", "/api/users/settings", [](const RecordedRequest&) { return ScriptedAnswer{}; });
  // Acknowledges the request with an empty object; the position stays open and nothing is pushed.
  fake.on_path("POST", "/api/positions/close", [](const RecordedRequest&) { return json_answer(200, json::object()); });
}

}  // namespace vellomar::testing
