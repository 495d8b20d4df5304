// The practice platform driven through its Service calls, with the real
// DXtrade client's pieces on the other side: its header sets and request
// bodies go in, and every pushed frame is cut by its length prefixes, split
// and decoded by the client's decoders (none may come out unhandled) and
// applied to a TradingState, which is what the tests read. The clock is a
// number the tests move; the market's seed is fixed.
#include "platform.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "dxtrade/default_route.h"
#include "dxtrade/envelope.h"
#include "dxtrade/frames.h"
#include "dxtrade/headers.h"
#include "dxtrade/login.h"
#include "dxtrade/market_requests.h"
#include "dxtrade/order_requests.h"
#include "trading_state.h"

namespace vellomar::practice {
namespace {

using nlohmann::json;

constexpr std::int64_t kStartMs = 1'750'000'000'000;  // 2025-06-15 15:06:40 UTC
// Midnight UTC of the start day: the remainder is 54,400,000 ms (15:06:40), which leaves
// 1,749,945,600,000. The account's opening orders must have created times strictly between this
// and kStartMs, so a new start time must not fall on midnight.
constexpr std::int64_t kDayStartMs = kStartMs - kStartMs % 86'400'000;
constexpr std::string_view kBase = "http://127.0.0.1:8080";
constexpr std::string_view kPushTarget =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

// One message of a frame, kept as raw JSON next to the decoded state, so that tests can check
// order, repeats and fields as they were sent. The account is empty when the envelope names none.
struct Pushed {
  std::string type;
  std::string account;
  json body;
};

// One simulated client: its login secrets, the state built from its frames and a log of what was
// pushed. It is a plain value that can be copied, which lets a test change a token on a copy
// without harming the signed-in client.
struct Client {
  // Signed-in clients get ids from 1 up. A Client a test makes as a local keeps 0 and is not in
  // clients_, so no frame can be delivered to it.
  PushClient id = 0;
  std::string page_cookie;
  std::string session_cookie;
  std::string csrf_token;
  std::string tracking_id;
  TradingState state;
  // Grows in push order and is not cleared between calls. Tests note its size as a mark and later
  // read from that index on to see what one step caused.
  std::vector<Pushed> pushed;
  std::vector<Depth> depths;  // the trading state keeps neither
  std::vector<TimeAndSalePrint> prints;
  int heartbeats = 0;
  // Counts every frame received, heartbeats and the tracking id frame included, so a test that
  // wants only data frames has to subtract the heartbeats.
  int frames = 0;
};

// Returns the first header whose name matches exactly, case included. A missing header and one
// with an empty value both give an empty text.
std::string header(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

// NAME=VALUE; ... of a Set-Cookie answer, or an empty text.
std::string set_cookie_value(const HttpResponse& response, std::string_view name) {
  const std::string cookie = header(response, "Set-Cookie");
  const std::string prefix = std::string(name) + "=";
  if (!cookie.starts_with(prefix)) return {};
  // For "DXPAGE=abc; Path=/" the prefix is 7 long and the semicolon is at 10, so 3 characters are
  // taken. With no semicolon, npos less the prefix is still a huge count, and substr stops at the
  // end of the text.
  return cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
}

// The messages of a frame as its length prefixes cut it; framing that does
// not add up fails the test.
std::vector<std::string> cut_by_length(std::string_view frame) {
  // Each message is written as its length in bytes, a bar and the text, so "5|hello3|abc" gives
  // "hello" and "abc". This is cut independently of the client's own splitter, so receive() can
  // compare the two.
  std::vector<std::string> messages;
  while (!frame.empty()) {
    const auto bar = frame.find('|');
    std::size_t length = 0;
    // A missing bar is turned into a parse error, so that the one check below covers it together
    // with bad digits and short frames.
    const auto parsed = bar == std::string_view::npos
                            ? std::from_chars_result{frame.data(), std::errc::invalid_argument}
                            : std::from_chars(frame.data(), frame.data() + bar, length);
    // The number must run right up to the bar: "5x|hello" parses as 5 but stops early and is
    // refused. An empty prefix fails too, as from_chars finds no digit.
    if (parsed.ec != std::errc() || parsed.ptr != frame.data() + bar || bar + 1 + length > frame.size()) {
      ADD_FAILURE() << "framing does not add up: " << frame.substr(0, 120);
      // Gives back what was cut so far. For a frame that went through receive(), the count can
      // then also differ from the client's split.
      return messages;
    }
    messages.emplace_back(frame.substr(bar + 1, length));
    frame.remove_prefix(bar + 1 + length);
  }
  return messages;
}

// Plays the client's side of the push channel for one frame. The special frames are dealt with
// first, then each message is logged raw, decoded to events and applied to the state.
void receive(Client& client, const std::string& frame) {
  ++client.frames;
  // Has to come before the cutting: a heartbeat is well framed as one message "X", but that text
  // is not JSON and the parse below would throw.
  if (frame == "1|X") {
    ++client.heartbeats;
    return;
  }
  dxtrade::SplitFrame split = dxtrade::split_frame(frame);
  // The tracking id frame ends in an extra bar after its 36 characters, which cut_by_length would
  // report as broken framing. It therefore returns early, and may come just once per client.
  if (split.tracking_id) {
    EXPECT_EQ(frame, "36|" + *split.tracking_id + "|");
    EXPECT_TRUE(client.tracking_id.empty()) << "a second tracking id";
    client.tracking_id = *split.tracking_id;
    return;
  }
  const std::vector<std::string> messages = cut_by_length(frame);
  // The client's splitter and the plain length cut must agree on the number of messages. The loop
  // below uses one index for both lists, so it must not run when they differ.
  ASSERT_EQ(split.messages.size(), messages.size()) << "an envelope the client drops in " << frame;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Checked before message_events below, because the message is moved into that call and can't
    // be inspected afterwards.
    EXPECT_FALSE(std::holds_alternative<dxtrade::Unhandled>(split.messages[i])) << messages[i];
    const json envelope = json::parse(messages[i]);
    client.pushed.push_back({envelope["type"], envelope.value("accountId", ""), envelope["body"]});
    for (BrokerEvent& event : dxtrade::message_events(std::move(split.messages[i]))) {
      // Depths and prints are copied out before apply() takes the event by move. Reversing these
      // lines would read moved-from events.
      if (const auto* depth = std::get_if<events::Depth>(&event)) client.depths.push_back(depth->depth);
      if (const auto* print = std::get_if<events::TimeAndSale>(&event)) client.prints.push_back(print->print);
      client.state.apply(std::move(event));
    }
  }
}

// Copies the bodies of one message type from index "from" on. Most of these bodies are lists, so
// callers loop twice: over the messages, then over the items.
std::vector<json> bodies(const Client& client, std::string_view type, std::size_t from = 0) {
  std::vector<json> found;
  for (std::size_t i = from; i < client.pushed.size(); ++i) {
    if (client.pushed[i].type == type) found.push_back(client.pushed[i].body);
  }
  return found;
}

// The trading state holds order ids as text while the REST answers carry numbers, hence the
// conversion. The pointer goes into the client's state, so fetch it again after anything that may
// push orders.
const Order* order_of(const Client& client, std::int64_t id) {
  for (const Order& order : client.state.orders) {
    if (order.orderId == std::to_string(id)) return &order;
  }
  return nullptr;
}

// Null means the account holds no such position, which is how the closing test sees that a
// sold-out position is gone. As with order_of, don't keep the pointer across further pushes.
const Position* position_of(const Client& client, std::string_view symbol) {
  for (const Position& position : client.state.positions) {
    if (position.symbol == symbol) return &position;
  }
  return nullptr;
}

// Every pushed version of one order, in push order.
std::vector<json> versions_of(const Client& client, std::int64_t id, std::size_t from = 0) {
  std::vector<json> versions;
  for (const json& list : bodies(client, "ORDERS", from)) {
    for (const json& order : list) {
      // An order that comes again unchanged in a later list is counted once. Only neighbours are
      // compared, so a version that came back after a different one would be listed twice.
      if (order["orderId"] == id && (versions.empty() || versions.back() != order)) versions.push_back(order);
    }
  }
  return versions;
}

// Both sides of the quote must be present; the optionals are read without a check. The expected
// equity, margin and open profit are worked out from this price.
double mid(const QuoteFigures& quote) { return (*quote.bid + *quote.ask) / 2; }

dxtrade::OrderTicket limit_buy(std::string_view symbol, double quantity, double limit) {
  return {.symbol = symbol, .side = "BUY", .order_type = "LIMIT", .quantity = quantity, .limit_price = limit,
          .time_in_force = "DAY"};
}

// Each test gets a fresh platform, clock and client list. Calls go straight to the platform
// object, and whatever it puts in the outbox is delivered to the simulated clients before the
// helper returns, so state can be read right after a call.
class PracticePlatformTest : public ::testing::Test {
 protected:
  // Runs after all members are initialised, so the clock and the client list exist here although
  // they are declared further down.
  PracticePlatformTest() { start(false); }

  // Replaces the platform and drops its clients, so references from an earlier sign_in() are dead
  // afterwards. The clock and the id counter are not reset; a test that compares two runs has to
  // set the clock back itself.
  void start(bool flood) {
    clients_.clear();
    // The clock is a callback that reads now_ms_ through this, so the platform sees each change
    // the tests make. The seed is fixed, so the same calls at the same times give the same market.
    platform_ = std::make_unique<Platform>(PlatformOptions{
        .password = "s3cret", .seed = 7, .now_ms = [this] { return now_ms_; }, .flood = flood});
  }

  // Hands each frame to the client it is addressed to, in outbox order. A frame for an id that is
  // not in clients_ fails the test, which also catches pushes to a channel that was refused.
  void deliver(Outbox& outbox) {
    for (const PushFrame& frame : outbox) {
      const auto found = std::ranges::find(clients_, frame.client, &Client::id);
      ASSERT_NE(found, clients_.end()) << "a frame for unknown client " << frame.client;
      receive(*found, frame.text);
    }
    // Emptied so that a caller can pass the same outbox to several platform calls without
    // delivering a frame twice.
    outbox.clear();
  }

  // Pushes reach the clients before the response is returned. After place(), for instance, the
  // order and its fill can already be looked up.
  HttpResponse send(const HttpRequest& request) {
    Outbox outbox;
    HttpResponse response = platform_->answer(request, outbox);
    deliver(outbox);
    return response;
  }

  // Fetches the page without any cookie and keeps the two secrets that come with it: the page
  // cookie for the login and the token for later REST calls.
  HttpResponse start_page(Client& client) {
    HttpResponse page = send({.method = "GET", .target = "/", .headers = dxtrade::page_headers()});
    client.page_cookie = set_cookie_value(page, "DXPAGE");
    client.csrf_token = dxtrade::extract_csrf_token(page.body);
    return page;
  }

  // Sends the page cookie alone and leaves the client unchanged. The caller stores the session
  // cookie, so a failed login can be inspected and tried again.
  HttpResponse log_in(const Client& client, std::string_view password) {
    const json body = {{"password", password}, {"username", "demo"}};
    return send({.method = "POST",
                 .target = "/api/auth/login",
                 .headers = dxtrade::login_headers(kBase, "DXPAGE=" + client.page_cookie),
                 .body = body.dump()});
  }

  // An empty result means the channel opened; otherwise it holds the refusal. Frames sent on
  // opening are delivered before it returns.
  std::optional<HttpResponse> open_push(PushClient id, std::string_view target, std::string cookie) {
    Outbox outbox;
    auto refusal = platform_->open_push(
        id, {.method = "GET", .target = std::string(target), .headers = {{"Cookie", std::move(cookie)}}}, outbox);
    deliver(outbox);
    return refusal;
  }

  // The order is fixed: page, login, then push channel, as each step needs a secret from the one
  // before. The client must be in clients_ with its id before the channel opens, since the first
  // frames are delivered during that call.
  Client& sign_in() {
    Client& client = clients_.emplace_back();
    client.id = next_client_++;
    start_page(client);
    const HttpResponse login = log_in(client, "s3cret");
    client.session_cookie = set_cookie_value(login, "JSESSIONID");
    EXPECT_FALSE(client.session_cookie.empty());
    EXPECT_EQ(open_push(client.id, kPushTarget, jar(client)), std::nullopt);
    return client;
  }

  static std::string jar(const Client& client) {
    return "DXPAGE=" + client.page_cookie + "; JSESSIONID=" + client.session_cookie;
  }

  // As the client sends a REST call: its 16 headers, then the second
  // Cookie header of its HTTP agent.
  HttpResponse call(const Client& client, std::string method, std::string target, std::string body = "") {
    HeaderList headers = dxtrade::api_headers(kBase, client.csrf_token, client.tracking_id, jar(client));
    // The two cookies stand in the other order and without a space after the semicolon, so each
    // call has the platform cope with both spellings.
    headers.emplace_back("Cookie", "JSESSIONID=" + client.session_cookie + ";DXPAGE=" + client.page_cookie);
    return send({.method = std::move(method), .target = std::move(target), .headers = std::move(headers),
                 .body = std::move(body)});
  }

  // Places the ticket on the account the client's state shows as current, so it follows an account
  // switch. The client must be signed in, as the id is read without a check.
  std::int64_t place(const Client& client, const dxtrade::OrderTicket& ticket) {
    const auto body = dxtrade::order_body(ticket, client.state.current_account->id, "SMART", "gwt-uid-1234-t");
    const HttpResponse answer = call(client, "POST", "/api/orders/single", *body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    // The typed zero makes value() return 64 bits; a plain 0 would make it an int. An answer
    // without an orderId gives 0.
    return json::parse(answer.body).value("orderId", std::int64_t{0});
  }

  // Makes both subscription calls in turn. The tests read quotes.at() right afterwards, which
  // throws for a missing symbol, so the snapshot has to arrive during these calls.
  void subscribe(const Client& client, const std::vector<std::string>& symbols) {
    EXPECT_EQ(call(client, "PUT", "/api/instruments/subscribeInstrumentSymbols",
                   *dxtrade::quote_instruments_body(symbols)).status, 200);
    EXPECT_EQ(call(client, "PUT", "/api/marketdata", *dxtrade::quote_marketdata_body(symbols)).status, 200);
  }

  // Adds or removes order books. Adding a symbol brings two books for it, ORDER and
  // COMPOSITE_REGIONAL, as the book test checks.
  void subscribe_books(const Client& client, const std::vector<std::string>& add,
                       const std::vector<std::string>& remove = {}) {
    EXPECT_EQ(call(client, "PUT", "/api/marketdepth", *dxtrade::depth_body(add, remove)).status, 200);
  }

  void subscribe_prints(const Client& client, const std::vector<std::string>& add,
                        const std::vector<std::string>& remove = {}) {
    EXPECT_EQ(call(client, "PUT", "/api/timeandsale", *dxtrade::time_and_sales_body(add, remove)).status, 200);
  }

  // Moves the clock first and then lets the platform act, delivering after each tick. With the
  // default step, 10 ticks are one second and 600 are a minute.
  void tick(int count = 1, std::int64_t step_ms = 100) {
    for (int i = 0; i < count; ++i) {
      now_ms_ += step_ms;
      Outbox outbox;
      platform_->tick(outbox);
      deliver(outbox);
    }
  }

  std::int64_t now_ms_ = kStartMs;
  std::unique_ptr<Platform> platform_;
  // A deque, because sign_in() returns references and tests hold several at once. Adding at the
  // end leaves references to its elements valid, which a vector would not promise.
  std::deque<Client> clients_;
  PushClient next_client_ = 1;
};

TEST_F(PracticePlatformTest, SignInPushesTheWholeAccountFirst) {
  const Client& client = sign_in();
  EXPECT_EQ(client.tracking_id.size(), 36u);
  const TradingState& state = client.state;
  ASSERT_TRUE(state.current_account);
  EXPECT_EQ(state.current_account->id, "DEMO-1");
  ASSERT_EQ(state.accounts.size(), 2u);
  for (const Account& account : state.accounts) {
    EXPECT_EQ(account.paperMoney, true);
    EXPECT_EQ(account.cashType, "MARGIN");
    EXPECT_EQ(account.currency, "USD");
  }

  ASSERT_EQ(state.positions.size(), 2u);
  const Position& aapl = *position_of(client, "AAPL");
  EXPECT_EQ(aapl.uid, "DEMO-1-AAPL");
  EXPECT_EQ(aapl.positionKey, (PositionKey{.instrumentId = "5001", .positionCode = "DEMO-1-AAPL"}));
  EXPECT_EQ(aapl.quantity, 100);
  EXPECT_DOUBLE_EQ(*aapl.costBasis, 185.20);

  ASSERT_TRUE(state.metrics);
  const AccountMetrics& metrics = *state.metrics;
  for (const OptNumber* figure : {&metrics.availableFunds, &metrics.openPl, &metrics.equity, &metrics.initialMargin,
                                  &metrics.maintenanceMargin, &metrics.netLiquidation, &metrics.cashWithoutLoan,
                                  &metrics.stockBuyingPower, &metrics.settledFunds, &metrics.dayClosedPl,
                                  &metrics.dayNetPl, &metrics.dayOpenPl}) {
    EXPECT_TRUE(figure->has_value());
  }
  // Compared exactly, which works because 87.5 has an exact binary form.
  EXPECT_EQ(metrics.dayClosedPl, 87.5);  // the NVDA round trip: 50 x (117.85 - 116.10)

  std::map<std::string, int> statuses;
  int closing = 0;
  for (const Order& order : state.orders) {
    // An order without a status is counted under an empty key, which then makes the map comparison
    // below fail.
    ++statuses[order.status.value_or("")];
    closing += order.legs->front().positionEffect == "CLOSING" && order.status == "COMPLETED";
  }
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"CANCELED", 1}, {"COMPLETED", 4}, {"WORKING", 1}}));
  EXPECT_EQ(closing, 1);
  // Kept in a named variable so that it outlives the loop. Before C++23, looping over the front of
  // a temporary vector would read freed memory.
  const std::vector<json> order_lists = bodies(client, "ORDERS");
  for (const json& order : order_lists.front()) {
    EXPECT_GT(order["createdTime"], kDayStartMs);
    EXPECT_LT(order["createdTime"], kStartMs);
  }

  EXPECT_EQ(state.instruments.size(), 6u);
  EXPECT_EQ(state.default_routes.at("DEMO-2").at("STOCK"), "SMART");
  EXPECT_TRUE(state.user_settings.empty());
  EXPECT_EQ(state.short_locate_destinations.size(), 1u);
  // So the client saves its default route once connected.
  EXPECT_EQ(dxtrade::plan_stock_route(state, "DEMO-1").route_to_save, "SMART");
}

TEST_F(PracticePlatformTest, EveryPageAndLoginGetsFreshSecrets) {
  Client first, second;
  start_page(first);
  start_page(second);
  EXPECT_EQ(first.csrf_token.size(), 32u);
  EXPECT_NE(first.csrf_token, second.csrf_token);
  EXPECT_NE(first.page_cookie, second.page_cookie);

  // The first reference stays good while the second client signs in, thanks to the deque.
  const Client& one = sign_in();
  const Client& two = sign_in();
  EXPECT_NE(one.session_cookie, two.session_cookie);
  EXPECT_NE(one.tracking_id, two.tracking_id);
  // Each session answers to its own page's token only.
  Client crossed = one;
  crossed.csrf_token = two.csrf_token;
  EXPECT_EQ(call(one, "POST", "/api/orders/historyToOrders?from=0&to=1").status, 200);
  EXPECT_EQ(call(crossed, "POST", "/api/orders/historyToOrders?from=0&to=1").status, 403);
}

TEST_F(PracticePlatformTest, WrongCredentialsMakeNoSession) {
  Client client;
  start_page(client);
  const HttpResponse wrong = log_in(client, "guess");
  // A failed login is told by the body and the missing cookie, not by the status, which is 200
  // either way.
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(json::parse(wrong.body)["loginInfoTO"]["successful"], false);
  EXPECT_EQ(header(wrong, "Set-Cookie"), "");
  // The page is still good for the right password.
  const HttpResponse right = log_in(client, "s3cret");
  EXPECT_EQ(json::parse(right.body)["loginInfoTO"]["successful"], true);
  EXPECT_FALSE(set_cookie_value(right, "JSESSIONID").empty());
  // But not twice.
  EXPECT_EQ(log_in(client, "s3cret").status, 403);
}

TEST_F(PracticePlatformTest, RefusesWhatASessionDoesNotCover) {
  const Client& client = sign_in();
  const std::string target = "/api/suggest/multiasset?text=a";
  std::string wrong_token = client.csrf_token;
  // Changes the last character and nothing else, so the token keeps its length but is sure to
  // differ.
  wrong_token.back() = wrong_token.back() == '0' ? '1' : '0';
  struct Case {
    std::string name;
    HeaderList headers;
    std::string target;
    int status;
  };
  // No valid session gives 401, a valid session with a missing or wrong token gives 403, and an
  // unknown target gives 404 once the rest is in order. The last row is the control: the same
  // request with everything right passes.
  const std::vector<Case> cases = {
      {"no cookie", {{"X-CSRF-Token", client.csrf_token}}, target, 401},
      {"forged session", {{"Cookie", "JSESSIONID=forged"}, {"X-CSRF-Token", client.csrf_token}}, target, 401},
      {"page cookie only", {{"Cookie", "DXPAGE=" + client.page_cookie}, {"X-CSRF-Token", client.csrf_token}}, target,
       401},
      {"no token", {{"Cookie", jar(client)}}, target, 403},
      {"wrong token", {{"Cookie", jar(client)}, {"X-CSRF-Token", wrong_token}}, target, 403},
      {"unknown call", {{"Cookie", jar(client)}, {"X-CSRF-Token", client.csrf_token}}, "/api/nothing", 404},
      {"unknown page", {{"Cookie", jar(client)}}, "/favicon.ico", 404},
      {"good", {{"Cookie", jar(client)}, {"X-CSRF-Token", client.csrf_token}}, target, 200},
  };
  for (const Case& c : cases) {
    const HttpResponse answer = send({.method = "GET", .target = c.target, .headers = c.headers});
    EXPECT_EQ(answer.status, c.status) << c.name;
    // Refusals must be JSON objects as well, since a body that is not JSON would make the parse
    // throw.
    EXPECT_TRUE(json::parse(answer.body).is_object()) << c.name;
  }

  // No client has id 99, so a refused opening that still pushed something would fail in deliver().
  EXPECT_EQ(open_push(99, kPushTarget, "JSESSIONID=forged")->status, 401);
  EXPECT_EQ(open_push(99, "/elsewhere", jar(client))->status, 404);
  Client anonymous;
  EXPECT_EQ(log_in(anonymous, "s3cret").status, 403);
}

TEST_F(PracticePlatformTest, MarketableLimitBuyFillsAtTheAsk) {
  Client& client = sign_in();
  subscribe(client, {"AAPL"});
  // Quote and metrics are copied, not referenced, because the order placed below changes the state
  // they come from.
  const QuoteFigures quote = client.state.quotes.at("AAPL");
  const AccountMetrics before = *client.state.metrics;
  const double limit = *quote.ask + 0.5;

  const auto body = dxtrade::order_body(limit_buy("AAPL", 10, limit), "DEMO-1", "SMART", "gwt-uid-1-t");
  const json check = json::parse(call(client, "POST", "/api/prospectiveMetrics/orders/single", *body).body);
  // The check charges the whole limit price, not the ask: 10 shares at a limit of 150.00 would
  // give -1500.
  EXPECT_NEAR(check["estimatedBPEffect"].get<double>(), -10 * limit, 1e-6);
  EXPECT_NEAR(check["resultingBP"].get<double>(), *before.stockBuyingPower - 10 * limit, 1e-6);

  const std::size_t mark = client.pushed.size();
  const std::int64_t id = place(client, limit_buy("AAPL", 10, limit));
  const std::vector<json> versions = versions_of(client, id, mark);
  // Even an order that fills at once is pushed twice, first as WORKING and then as filled. A
  // client that skips the first version still ends up with the right state.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0]["version"], 1);
  EXPECT_EQ(versions[0]["status"], "WORKING");
  EXPECT_EQ(versions[1]["version"], 2);
  EXPECT_TRUE(versions[1].contains("lastFillTime"));

  const Order& order = *order_of(client, id);
  EXPECT_EQ(order.status, "COMPLETED");
  EXPECT_EQ(order.finalStatus, true);
  // The limit is 0.50 above the ask, so this tells a fill at the ask from a fill at the limit.
  EXPECT_EQ(order.averagePrice, *quote.ask);
  EXPECT_EQ(order.filledQuantity, 10);
  EXPECT_EQ(order.remainingQuantity, 0);
  EXPECT_EQ(order.legs->front().positionEffect, "OPENING");
  EXPECT_EQ(order.clientOrderId, "gwt-uid-1234-t");

  const Position& aapl = *position_of(client, "AAPL");
  EXPECT_EQ(aapl.quantity, 110);
  // The cost basis is the average weighted by shares. With an ask of 186.20 it would be (18520 +
  // 1862) / 110, about 185.29.
  EXPECT_NEAR(*aapl.costBasis, (100 * 185.20 + 10 * *quote.ask) / 110, 1e-9);
  const AccountMetrics& after = *client.state.metrics;
  // Shares are bought at the ask but valued at the middle price, so equity falls by half the
  // spread per share: a spread of 0.02 costs 0.10 on 10 shares. No tick runs in between, so the
  // quote is the same before and after.
  EXPECT_NEAR(*after.equity - *before.equity, -10 * (*quote.ask - mid(quote)), 1e-6);
  // The initial margin is half the value of the position, so it rises by half of what the 10 new
  // shares are worth.
  EXPECT_NEAR(*after.initialMargin - *before.initialMargin, 0.5 * 10 * mid(quote), 1e-6);
  EXPECT_EQ(after.dayClosedPl, before.dayClosedPl);
}

TEST_F(PracticePlatformTest, RestingLimitFillsAtItsLimitOnceTheAskReachesIt) {
  Client& client = sign_in();
  subscribe(client, {"AAPL"});
  // Five cents below the bid, so the order can't fill at once. The rounding takes out binary noise
  // from the subtraction, because prices off the 0.01 grid are rejected.
  const double limit = std::round((*client.state.quotes.at("AAPL").bid - 0.05) * 100) / 100;
  const std::int64_t id = place(client, limit_buy("AAPL", 5, limit));
  ASSERT_EQ(order_of(client, id)->status, "WORKING");

  int ticks = 0;
  // The cap of 20,000 ticks, 2,000 seconds of market time, ends the loop if the walk does not come
  // down. The order is looked up anew on each pass because each tick may push a new version.
  while (order_of(client, id)->status == "WORKING" && ticks < 20'000) {
    tick();
    ++ticks;
    const double ask = *client.state.quotes.at("AAPL").ask;
    // Fills come in the tick whose quote reaches the limit, never before.
    EXPECT_EQ(order_of(client, id)->status == "COMPLETED", ask <= limit + 1e-9) << "tick " << ticks;
  }
  const Order& order = *order_of(client, id);
  ASSERT_EQ(order.status, "COMPLETED") << "no fill in " << ticks << " ticks";
  // The fill is at the limit even when the ask has dropped below it. Version 2 in the next check
  // means that waiting made no versions of its own.
  EXPECT_EQ(order.averagePrice, limit);
  EXPECT_EQ(order.version, 2);
  EXPECT_EQ(position_of(client, "AAPL")->quantity, 105);
}

TEST_F(PracticePlatformTest, CancelEndsOnlyAWorkingOrder) {
  Client& client = sign_in();
  std::optional<std::string> working, completed;
  for (const Order& order : client.state.orders) {
    if (order.status == "WORKING") working = order.orderChainId;
    if (order.status == "COMPLETED") completed = order.orderChainId;
  }
  ASSERT_TRUE(working && completed);
  const auto cancel = [&](std::string_view account, std::string_view chain) {
    return call(client, "DELETE", fmt::format("/api/orders/cancel?accountId={}&orderChainId={}", account, chain));
  };
  // Tried while the order is still working, so the refusal is due to the wrong account. After the
  // cancel below, it would be refused for being finished.
  EXPECT_EQ(cancel("DEMO-2", *working).status, 400);
  EXPECT_EQ(cancel("DEMO-1", *working).status, 200);
  // The chain id is read as the order id here; for this order the two are the same number.
  const Order& canceled = *order_of(client, std::stoll(*working));
  EXPECT_EQ(canceled.status, "CANCELED");
  EXPECT_EQ(canceled.finalStatus, true);
  EXPECT_EQ(canceled.version, 2);
  EXPECT_EQ(cancel("DEMO-1", *working).status, 400);
  EXPECT_EQ(cancel("DEMO-1", *completed).status, 400);
  EXPECT_EQ(cancel("DEMO-1", "999999").status, 400);
  EXPECT_EQ(cancel("DEMO-1", "12x").status, 400);
}

TEST_F(PracticePlatformTest, ClosingAPositionSellsItAllAndRealisesTheProfit) {
  Client& client = sign_in();
  subscribe(client, {"AAPL"});
  const double bid = *client.state.quotes.at("AAPL").bid;
  const double closed_before = *client.state.metrics->dayClosedPl;
  const auto body = dxtrade::close_position_body("DEMO-1", "DEMO-1-AAPL", "AAPL", "gwt-uid-5-x");
  const HttpResponse answer = call(client, "POST", "/api/positions/close", *body);
  ASSERT_EQ(answer.status, 200);

  const Order& order = *order_of(client, json::parse(answer.body)["orderId"].get<std::int64_t>());
  EXPECT_EQ(order.type, "MARKET");
  EXPECT_EQ(order.side, "SELL");
  // The pushed quantity carries the side as a sign, so a sale of 100 shares reads -100.
  EXPECT_EQ(order.quantity, -100);
  EXPECT_EQ(order.status, "COMPLETED");
  EXPECT_EQ(order.averagePrice, bid);
  EXPECT_EQ(order.legs->front().positionEffect, "CLOSING");
  EXPECT_EQ(position_of(client, "AAPL"), nullptr);
  EXPECT_EQ(client.state.positions.size(), 1u);
  // Exact in cents: 100 shares sold at the bid against a cost of 185.20.
  const double realized = static_cast<double>(std::llround(bid * 100) * 100 - 18520 * 100) / 100;
  EXPECT_DOUBLE_EQ(*client.state.metrics->dayClosedPl, closed_before + realized);

  // The very same body is refused the second time because the position it names is gone. The next
  // line sends a key that is a number where an object belongs.
  EXPECT_EQ(call(client, "POST", "/api/positions/close", *body).status, 400);
  EXPECT_EQ(call(client, "POST", "/api/positions/close", R"({"positionKey":7})").status, 400);
}

TEST_F(PracticePlatformTest, SwitchingAccountPushesTheOtherAccount) {
  Client& client = sign_in();
  const std::size_t mark = client.pushed.size();
  EXPECT_EQ(call(client, "POST", "/api/accounts/switch?accountId=DEMO-9").status, 400);
  // A refused switch must push nothing, so the mark taken above also holds for the good switch
  // that follows.
  EXPECT_EQ(client.pushed.size(), mark);

  ASSERT_EQ(call(client, "POST", "/api/accounts/switch?accountId=DEMO-2").status, 200);
  std::vector<std::string> types;
  for (std::size_t i = mark; i < client.pushed.size(); ++i) {
    types.push_back(client.pushed[i].type);
    // The other four messages must name the new account already. ACCOUNTS is left out of this
    // check.
    if (client.pushed[i].type != "ACCOUNTS") {
      EXPECT_EQ(client.pushed[i].account, "DEMO-2");
    }
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"ACCOUNT_SWITCHED", "ACCOUNTS", "ACCOUNT_METRICS", "POSITIONS", "ORDERS"}));
  const TradingState& state = client.state;
  EXPECT_EQ(state.current_account->id, "DEMO-2");
  EXPECT_EQ(state.metrics->dayClosedPl, 22.0);  // AAPL round trip: 20 x (187.10 - 186.00)
  ASSERT_EQ(state.positions.size(), 3u);
  EXPECT_EQ(position_of(client, "TSLA")->quantity, -30);
  for (const Order& order : state.orders) EXPECT_EQ(order.account, "DEMO-2");

  // Orders now go to DEMO-2; a short sale needs no locate.
  subscribe(client, {"TSLA"});
  // place() reads the current account from the state, so this goes to DEMO-2 without naming it.
  // The account is short 30 shares already, and selling 5 more makes it -35.
  const std::int64_t id = place(client, {.symbol = "TSLA", .side = "SELL", .order_type = "MARKET", .quantity = 5,
                                         .time_in_force = "GTC"});
  EXPECT_EQ(order_of(client, id)->status, "COMPLETED");
  EXPECT_EQ(position_of(client, "TSLA")->quantity, -35);
}

TEST_F(PracticePlatformTest, RefusedOrdersAreBookedAsRejected) {
  Client& client = sign_in();
  subscribe(client, {"AAPL"});
  const double ask = *client.state.quotes.at("AAPL").ask;
  struct Case {
    std::string name;
    std::string symbol;
    std::string type;
    double quantity;
    std::optional<double> limit;
    std::optional<std::string> route;
    std::string reason;  // empty: accepted
  };
  // Rows with an empty reason expect WORKING and not COMPLETED, so their limits near 150 must stay
  // below the ask. Moving the market's AAPL price under that level would break them.
  const std::vector<Case> cases = {
      {"float noise", "AAPL", "LIMIT", 10, 15014 * 0.01, "SMART", ""},  // 150.14000000000001
      {"no route", "AAPL", "LIMIT", 10, 150.0, std::nullopt, ""},
      {"unknown symbol", "ZZZZ", "LIMIT", 10, 150.0, "SMART", "Unknown symbol"},
      {"zero quantity", "AAPL", "LIMIT", 0, 150.0, "SMART", "whole number"},
      {"part share", "AAPL", "LIMIT", 12.5, 150.0, "SMART", "whole number"},
      {"price between ticks", "AAPL", "LIMIT", 10, 187.255, "SMART", "multiple of 0.01"},
      {"negative price", "AAPL", "LIMIT", 10, -1.0, "SMART", "multiple of 0.01"},
      {"no limit", "AAPL", "LIMIT", 10, std::nullopt, "SMART", "multiple of 0.01"},
      {"stop order", "AAPL", "STOP_MARKET", 10, std::nullopt, "SMART", "order type"},
      {"unknown route", "AAPL", "LIMIT", 10, 150.0, "NOWHERE", "Unknown route"},
      {"too big", "AAPL", "LIMIT", 1e6, ask, "SMART", "buying power"},
  };
  for (const Case& c : cases) {
    const std::size_t mark = client.pushed.size();
    const dxtrade::OrderTicket ticket{.symbol = c.symbol, .side = "BUY", .order_type = c.type, .quantity = c.quantity,
                                      .limit_price = c.limit, .time_in_force = "DAY"};
    const auto body = dxtrade::order_body(ticket, "DEMO-1", c.route, "gwt-uid-2-t");
    const HttpResponse answer = call(client, "POST", "/api/orders/single", *body);
    // An order that is well formed but not acceptable is still answered 200 with an id and booked
    // as REJECTED. A body of the wrong shape gets 400 and is not booked, as the next test shows.
    ASSERT_EQ(answer.status, 200) << c.name;
    const std::int64_t id = json::parse(answer.body)["orderId"];
    const Order& order = *order_of(client, id);
    if (c.reason.empty()) {
      EXPECT_EQ(order.status, "WORKING") << c.name << ": " << order.rejectReason.value_or("");
      continue;
    }
    EXPECT_EQ(order.status, "REJECTED") << c.name;
    EXPECT_EQ(order.finalStatus, true) << c.name;
    EXPECT_NE(order.rejectReason.value_or("").find(c.reason), std::string::npos)
        << c.name << ": " << order.rejectReason.value_or("(none)");
    const std::vector<json> messages = bodies(client, "MESSAGE", mark);
    // Each rejection brings exactly one message, tied to its order by the order code. The mark is
    // taken anew for each row, so earlier rejections are not counted.
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0][0]["parametersTO"]["orderCode"], order.orderCode) << c.name;
  }
}

TEST_F(PracticePlatformTest, MalformedOrdersAreAnswered400) {
  const Client& client = sign_in();
  const json good = json::parse(R"({"accountId":"DEMO-1","legs":[{"symbol":"AAPL"}],"orderSide":"BUY",
                                      "orderType":"MARKET","quantity":1,"timeInForce":"DAY"})");
  // Applies a JSON Patch to a copy, so each body differs from the good one in a single point and
  // the refusal can be put down to it. The path "/legs/-" appends, which makes an order with two
  // legs.
  const auto changed = [&](const json& patch) { return good.patch(patch).dump(); };
  const std::vector<std::string> bodies_sent = {
      "not json",
      "{}",
      changed(json::parse(R"([{"op":"replace","path":"/legs","value":[]}])")),
      changed(json::parse(R"([{"op":"add","path":"/legs/-","value":{"symbol":"MSFT"}}])")),
      changed(json::parse(R"([{"op":"replace","path":"/quantity","value":"1"}])")),
      changed(json::parse(R"([{"op":"remove","path":"/timeInForce"}])")),
      changed(json::parse(R"([{"op":"add","path":"/additionalParameters","value":{"DXBRO_ROUTING":5}}])")),
      changed(json::parse(R"([{"op":"replace","path":"/accountId","value":"DEMO-7"}])")),
  };
  const std::size_t orders = client.state.orders.size();
  for (const std::string& body : bodies_sent) {
    const HttpResponse answer = call(client, "POST", "/api/orders/single", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_TRUE(json::parse(answer.body).contains("message")) << body;
  }
  EXPECT_EQ(client.state.orders.size(), orders);
  // The control: the unpatched order is accepted, so the refusals above come from the patches.
  EXPECT_EQ(call(client, "POST", "/api/orders/single", good.dump()).status, 200);
}

TEST_F(PracticePlatformTest, QuotesStayPlausibleOverManyTicks) {
  Client& client = sign_in();
  const std::vector<std::string> symbols = {"AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "SPY"};
  subscribe(client, symbols);
  std::map<std::string, double> start;
  for (const std::string& symbol : symbols) start[symbol] = mid(client.state.quotes.at(symbol));

  const std::size_t mark = client.pushed.size();
  const int frames_before = client.frames;
  tick(3000);  // five minutes
  std::map<std::string, int> moves;
  std::map<std::string, std::int64_t> volume;
  // Starts at the number of symbols because the platform's own counter includes the snapshots,
  // which were pushed before the mark and so are not seen by the loop below.
  std::uint64_t quotes = symbols.size();  // the snapshots
  for (const json& list : bodies(client, "QUOTE", mark)) {
    for (const json& quote : list) {
      const std::string symbol = quote["symbol"];
      const double bid = quote["bid"], ask = quote["ask"];
      // Rounded because the difference of two cent prices is rarely an exact binary number: a
      // spread of one cent may come out slightly under 1 and fail the lower bound.
      const double spread_cents = std::round((ask - bid) * 100);
      EXPECT_GT(bid, 0) << symbol;
      EXPECT_GE(spread_cents, 1) << symbol;
      EXPECT_LE(spread_cents, 3) << symbol;
      EXPECT_DOUBLE_EQ(bid * 100, std::round(bid * 100)) << symbol << " bid " << bid;
      EXPECT_DOUBLE_EQ(ask * 100, std::round(ask * 100)) << symbol << " ask " << ask;
      // Compares with the middle price at the start, so five minutes may carry a symbol at most 16
      // percent either way.
      EXPECT_LT(std::abs(bid / start[symbol] - 1), 0.16) << symbol << " wandered to " << bid;
      ++moves[symbol];
      ++quotes;
    }
  }
  for (const json& list : bodies(client, "TRADE", mark)) {
    for (const json& trade : list) {
      // A symbol not seen yet starts at 0 in the map, so its first trade passes; from then on the
      // day's volume must not fall.
      EXPECT_GE(trade["volume"].get<std::int64_t>(), volume[trade["symbol"]]);
      volume[trade["symbol"]] = trade["volume"];
    }
  }
  // About three moves a second each, in at most one frame a tick.
  for (const std::string& symbol : symbols) EXPECT_GT(moves[symbol], 600) << symbol;
  // Quotes, trades and account figures of one tick have to share a frame. Heartbeats are taken off
  // because they are sent as frames of their own: 3000 ticks are 300 seconds, which brings about
  // 30 of them.
  EXPECT_LE(client.frames - client.heartbeats - frames_before, 3000);
  EXPECT_EQ(platform_->quotes_pushed(), quotes);
}

TEST_F(PracticePlatformTest, FloodMovesEverySubscribedSymbolOnEveryTick) {
  // The constructor has already made a normal platform, so it is replaced here, before anyone
  // signs in.
  start(true);
  Client& client = sign_in();
  subscribe(client, {"AAPL", "SPY"});
  const std::size_t mark = client.pushed.size();
  tick(50);
  int ticks_with_both = 0;
  for (const json& list : bodies(client, "QUOTE", mark)) {
    // Adds 1 for each list that holds both symbols in this order. Both moves must therefore be in
    // one message, not in two of the same tick.
    ticks_with_both += list.size() == 2 && list[0]["symbol"] == "AAPL" && list[1]["symbol"] == "SPY";
  }
  EXPECT_EQ(ticks_with_both, 50);
}

TEST_F(PracticePlatformTest, FiguresFollowTheQuotesAboutOnceASecond) {
  Client& client = sign_in();
  subscribe(client, {"AAPL", "MSFT"});
  // Values the positions at the middle price. It throws if a held symbol has no quote, which is
  // why both of the account's symbols are subscribed first.
  const auto value = [&](const TradingState& state) {
    double total = 0;
    for (const Position& position : state.positions) {
      total += *position.quantity * mid(state.quotes.at(*position.symbol));
    }
    return total;
  };
  // Equity less the value of the positions leaves the cash part. Nothing is traded in this test,
  // so it stays constant and can be used to predict equity later.
  const double cash = *client.state.metrics->equity - value(client.state);
  int pushes = 0;
  for (int second = 0; second < 30; ++second) {
    const std::size_t mark = client.pushed.size();
    tick(10);
    const std::size_t count = bodies(client, "ACCOUNT_METRICS", mark).size();
    EXPECT_LE(count, 1u);
    // Without a push the figures are older than the quotes, so there is nothing to compare. The
    // count at the end makes sure that this does not skip too many rounds.
    if (count == 0) continue;
    ++pushes;
    const TradingState& state = client.state;
    const AccountMetrics& metrics = *state.metrics;
    double open_pl = 0, gross = 0;
    for (const Position& position : state.positions) {
      // Uses the quotes as they stand after all ten ticks. The pushed figures match only if they
      // were worked out from those same quotes, so a push timed earlier in the second would fail
      // whenever a quote moved after it.
      const double at = mid(state.quotes.at(*position.symbol));
      open_pl += *position.quantity * (at - *position.costBasis);
      gross += std::abs(*position.quantity) * at;
    }
    EXPECT_NEAR(*metrics.equity, cash + value(state), 1e-6);
    EXPECT_NEAR(*metrics.openPl, open_pl, 1e-6);
    EXPECT_NEAR(*metrics.initialMargin, gross / 2, 1e-6);
    // Buying power is twice the equity not tied up as margin. With equity of 100,000 and positions
    // worth 60,000, the margin is 30,000 and the buying power 140,000.
    EXPECT_NEAR(*metrics.stockBuyingPower, 2 * (*metrics.equity - gross / 2), 1e-6);
    EXPECT_NEAR(*metrics.dayNetPl, *metrics.dayClosedPl + *metrics.dayOpenPl, 1e-6);
  }
  EXPECT_GT(pushes, 20);
}

TEST_F(PracticePlatformTest, ShortLocateIsOfferedThenAcceptedDeclinedOrLeftToExpire) {
  Client& client = sign_in();
  // Looks up the newest locate on each call, so it follows status changes and moves on to the next
  // request once one is issued.
  const auto locate = [&]() -> const ShortLocate& { return client.state.short_locates.back(); };
  const auto issue = [&](std::string_view symbol, std::string_view quantity) {
    return call(client, "POST", fmt::format("/api/shortlocate/issue?accountId=DEMO-1&symbol={}&quantity={}", symbol,
                                            quantity));
  };
  EXPECT_EQ(issue("ZZZZ", "100").status, 400);
  EXPECT_EQ(issue("AAPL", "0").status, 400);

  const HttpResponse issued = issue("AAPL", "100");
  EXPECT_EQ(json::parse(issued.body)["status"], "OK");
  ASSERT_EQ(client.state.short_locates.size(), 1u);
  EXPECT_EQ(locate().status, ShortLocateStatus::Pending);
  EXPECT_EQ(locate().requestedQuantity, 100);
  // Half a second leaves the request pending; the next five ticks complete the second after which
  // the offer is made.
  tick(5);
  EXPECT_EQ(locate().status, ShortLocateStatus::Pending);
  tick(5);
  ASSERT_EQ(locate().status, ShortLocateStatus::Offered);
  // The start is 15:06:40, the offer comes one second later and lasts 60 seconds, which gives
  // 15:07:41. The cost is 100 shares at 0.01, so 1.0. Changing kStartMs or the ticks before this
  // line changes the expected time.
  EXPECT_EQ(locate().offer, (ShortLocateOffer{.expires = "2025-06-15T15:07:41Z", .quantity = 100, .rate = 0.01,
                                              .totalCost = 1.0}));
  const std::string accept = "/api/shortlocate/accept?accountId=DEMO-1&shortLocateOrderId=" + locate().id;
  EXPECT_EQ(call(client, "POST", accept).status, 200);
  EXPECT_EQ(locate().status, ShortLocateStatus::Accepted);
  EXPECT_EQ(call(client, "POST", accept).status, 400);

  issue("TSLA", "50");
  tick(10);
  ASSERT_EQ(locate().status, ShortLocateStatus::Offered);
  EXPECT_EQ(call(client, "POST", "/api/shortlocate/decline?accountId=DEMO-1&locateId=" + locate().id).status, 200);
  EXPECT_EQ(locate().status, ShortLocateStatus::Declined);
  EXPECT_EQ(locate().symbol, "TSLA");

  issue("NVDA", "10");
  tick(10);
  // These ticks are a second long. After 59 of them the offer still stands, and the next one
  // reaches its 60 seconds and ends it.
  tick(59, 1000);
  EXPECT_EQ(locate().status, ShortLocateStatus::Offered);
  tick(1, 1000);
  EXPECT_EQ(locate().status, ShortLocateStatus::Expired);
  EXPECT_EQ(call(client, "POST", "/api/shortlocate/accept?accountId=&shortLocateOrderId=" + locate().id).status, 400);
  // Accepted, declined and expired locates all stay in the list.
  EXPECT_EQ(client.state.short_locates.size(), 3u);
}

TEST_F(PracticePlatformTest, SettingsAreSavedFromThePushChannelAndOverRest) {
  Client& client = sign_in();
  const std::string key = dxtrade::stock_route_setting_key("DEMO-1");
  Outbox outbox;
  // Goes to the platform directly, as this arrives on the push channel and not as a REST call. The
  // two messages after it are of an unknown type and not JSON; they must be passed over without
  // disturbing the saved setting.
  platform_->push_received(client.id, dxtrade::save_route_message(key, "SMART"), outbox);
  platform_->push_received(client.id, R"({"type":"SOMETHING_ELSE"})", outbox);
  platform_->push_received(client.id, "not json", outbox);
  deliver(outbox);
  EXPECT_EQ(client.state.user_settings, (std::map<std::string, std::string>{{key, "SMART"}}));
  // With the route saved, the client no longer plans to save one; right after sign-in it still
  // does.
  EXPECT_EQ(dxtrade::plan_stock_route(client.state, "DEMO-1").route_to_save, std::nullopt);

  HttpRequest put{.method = "PUT", .target = "/api/users/settings", .body = R"({"settings":{"theme":"dark"}})"};
  put.headers = {{"Content-Type", "application/json; charset=UTF-8"}, {"X-CSRF-Token", client.csrf_token},
                 {"Cookie", jar(client)}};
  EXPECT_EQ(send(put).status, 200);
  // The route saved over the push channel and the theme sent over REST end up in the same
  // settings, neither replacing the other.
  EXPECT_EQ(client.state.user_settings.size(), 2u);
  put.body = R"({"settings":{"theme":7}})";
  EXPECT_EQ(send(put).status, 400);
  EXPECT_EQ(client.state.user_settings.at("theme"), "dark");

  // A later session starts with settings of its own.
  EXPECT_TRUE(sign_in().state.user_settings.empty());
}

TEST_F(PracticePlatformTest, SearchAndLookupReadAsTheClientReadsThem) {
  const Client& client = sign_in();
  const auto search = [&](std::string_view text) {
    const HttpResponse answer =
        call(client, "GET", fmt::format("/api/suggest/multiasset?text={}&instrumentTypes=STOCK&groupBy=NONE", text));
    const auto matches = dxtrade::read_symbol_matches(answer.body);
    std::vector<std::string> names;
    for (const SymbolMatch& match : matches.value()) names.push_back(*match.name);
    return names;
  };
  EXPECT_EQ(search("apple"), std::vector<std::string>{"AAPL"});
  EXPECT_EQ(search("spdr+s%26p"), std::vector<std::string>{"SPY"});
  EXPECT_EQ(search("A").size(), 4u);  // AAPL, NVDA, AMZN, TSLA
  EXPECT_TRUE(search("zzz").empty());

  const HttpResponse info = call(client, "GET", "/api/instruments/info?symbol=MSFT&timezoneOffset=-300");
  const auto instrument = dxtrade::read_instrument(info.body);
  ASSERT_TRUE(instrument);
  EXPECT_EQ(instrument->symbol, "MSFT");
  EXPECT_EQ(instrument->priceIncrement, 0.01);
  EXPECT_EQ(call(client, "GET", "/api/instruments/info?symbol=XYZ").status, 404);
}

TEST_F(PracticePlatformTest, HeartbeatEveryTenSeconds) {
  const Client& client = sign_in();
  // 99 ticks are 9.9 seconds, just short of the first heartbeat; one more reaches 10.
  tick(99);
  EXPECT_EQ(client.heartbeats, 0);
  tick(1);
  EXPECT_EQ(client.heartbeats, 1);
  tick(100);
  EXPECT_EQ(client.heartbeats, 2);
}

TEST_F(PracticePlatformTest, SessionsShareAccountsButKeepTheirOwnView) {
  Client& first = sign_in();
  Client& second = sign_in();
  subscribe(first, {"AAPL"});
  const std::int64_t id = place(first, {.symbol = "AAPL", .side = "BUY", .order_type = "MARKET", .quantity = 1,
                                        .time_in_force = "DAY"});
  // The second session neither placed the order nor subscribed to anything, yet it sees the order
  // and the position because it views the same account. Quotes, in contrast, go only to the
  // session that asked for them.
  ASSERT_NE(order_of(second, id), nullptr);
  EXPECT_EQ(position_of(second, "AAPL")->quantity, 101);
  EXPECT_TRUE(second.state.quotes.empty());

  ASSERT_EQ(call(second, "POST", "/api/accounts/switch?accountId=DEMO-2").status, 200);
  EXPECT_EQ(first.state.current_account->id, "DEMO-1");
  const std::size_t mark = second.pushed.size();
  place(first, {.symbol = "AAPL", .side = "BUY", .order_type = "MARKET", .quantity = 1, .time_in_force = "DAY"});
  // After its switch the second session views DEMO-2, so an order on DEMO-1 must not reach it.
  EXPECT_TRUE(bodies(second, "ORDERS", mark).empty());

  platform_->push_closed(first.id);
  const int frames = first.frames;
  // 20 seconds give the open session two heartbeats and the closed one nothing. The closed client
  // stays in clients_, so a stray frame would show in its count.
  tick(200);
  EXPECT_EQ(first.frames, frames);
  EXPECT_EQ(second.heartbeats, 2);
}


// The last QUOTE and TRADE of one symbol, as a client follows them in push order.
struct Tape {
  double bid = 0;
  double ask = 0;
  double last = 0;
  std::int64_t time = 0;
  std::int64_t volume = 0;
  // The first TRADE is the snapshot, so this then holds the whole volume of the day so far. It
  // means one trade only from the second TRADE on.
  std::int64_t traded = 0;  // shares since the TRADE before
  int quotes = 0;
  int trades = 0;

  // Must be given every message in push order, as each trade is measured against the one before.
  // The type is tested before the symbol because value() throws on items that are not objects.
  void read(const Pushed& message, std::string_view symbol) {
    for (const json& item : message.body) {
      if (message.type == "QUOTE" && item.value("symbol", "") == symbol) {
        bid = item["bid"];
        ask = item["ask"];
        ++quotes;
      } else if (message.type == "TRADE" && item.value("symbol", "") == symbol) {
        // Has to come before the volume is overwritten in the next line.
        traded = item["volume"].get<std::int64_t>() - volume;
        volume = item["volume"];
        last = item["last"];
        time = item["time"];
        ++trades;
      }
    }
  }
};

TEST_F(PracticePlatformTest, OrderBooksSitAroundTheQuoteUnderEveryModelAsked) {
  Client& client = sign_in();
  subscribe(client, {"AAPL", "MSFT"});
  subscribe_books(client, {"AAPL"});
  // Two books arrive in the snapshot, but the client turns only the ORDER book into a Depth, hence
  // one.
  ASSERT_EQ(client.depths.size(), 1u) << "a snapshot at once";
  tick(200);

  Tape tape;
  int ladders = 0;
  for (const Pushed& message : client.pushed) {
    // Read before the type check so that the tape has the latest quote when a book arrives. This
    // relies on the platform pushing a move's QUOTE ahead of its LADDER.
    tape.read(message, "AAPL");
    if (message.type != "LADDER") continue;
    ++ladders;
    std::vector<std::string> models;
    for (const json& book : message.body) {
      EXPECT_EQ(book["orderBookSymbol"]["symbol"], "AAPL");
      models.push_back(book["orderBookSymbol"]["modelFilter"]);
      const bool regional = models.back() == "COMPOSITE_REGIONAL";
      // Bids step down from the best price and asks step up, one cent a level. A bid of 150.00
      // gives 150.00, 149.99 and so on to 149.91 on the tenth level.
      for (const auto& [side, best, step] : {std::tuple{"bids", tape.bid, -0.01}, {"asks", tape.ask, 0.01}}) {
        const json& levels = book[side];
        ASSERT_EQ(levels.size(), 10u) << side;
        for (std::size_t i = 0; i < levels.size(); ++i) {
          EXPECT_NEAR(levels[i]["price"].get<double>(), best + step * static_cast<double>(i), 1e-6) << side << i;
          const std::int64_t size = levels[i]["size"];
          EXPECT_GT(size, 0);
          EXPECT_EQ(size % 100, 0);
          std::int64_t on_venues = 0;
          for (const json& venue : levels[i].value("marketMakerTOs", json::array())) {
            on_venues += venue["size"].get<std::int64_t>();
          }
          // In the regional book the venue sizes must add up to the size of the level. The ORDER
          // book lists no venues, so its sum stays 0.
          EXPECT_EQ(on_venues, regional ? size : 0) << models.back() << " " << side << i;
        }
      }
    }
    EXPECT_EQ(models, (std::vector<std::string>{"ORDER", "COMPOSITE_REGIONAL"}));
  }
  // One book a move, each with the move's quote.
  EXPECT_EQ(ladders, tape.quotes);
  EXPECT_GT(ladders, 30);

  ASSERT_EQ(client.depths.size(), static_cast<std::size_t>(ladders)) << "one Depth per ORDER book";
  // Each book becomes one row of 20 sizes, and the set keeps distinct rows. Sizes that stayed put
  // while prices moved would leave far fewer rows than books.
  std::set<std::vector<std::int64_t>> sizes;
  for (const Depth& depth : client.depths) {
    std::vector<std::int64_t> row;
    for (const DepthLevel& level : depth.bids) row.push_back(level.size);
    for (const DepthLevel& level : depth.asks) row.push_back(level.size);
    sizes.insert(row);
  }
  EXPECT_GT(sizes.size(), client.depths.size() / 2) << "sizes move with the trades";
}

TEST_F(PracticePlatformTest, TimeAndSalePrintsAreTheMarketsTrades) {
  Client& client = sign_in();
  subscribe(client, {"AAPL", "TSLA"});
  subscribe_prints(client, {"AAPL"});
  EXPECT_TRUE(client.prints.empty()) << "prints come with trades, not with the subscription";
  tick(200);

  Tape tape;
  int prints = 0;
  for (const Pushed& message : client.pushed) {
    tape.read(message, "AAPL");
    if (message.type != "TIME_AND_SALE") continue;
    ASSERT_EQ(message.body.size(), 1u);
    EXPECT_EQ(message.body[0]["symbol"], "AAPL");
    ASSERT_EQ(message.body[0]["list"].size(), 1u);
    const json& print = message.body[0]["list"][0];
    ++prints;
    // The tape holds the TRADE that came before this print, so a trade has to be pushed ahead of
    // its print for price, size and time to match.
    EXPECT_EQ(print["price"].get<double>(), tape.last);
    EXPECT_GE(print["price"].get<double>(), tape.bid);
    EXPECT_LE(print["price"].get<double>(), tape.ask);
    EXPECT_EQ(print["size"].get<std::int64_t>(), tape.traded);
    EXPECT_EQ(print["time"].get<std::int64_t>(), tape.time);
  }
  // The snapshot TRADE has no print, which accounts for the one taken off.
  EXPECT_EQ(prints, tape.trades - 1) << "every trade after the snapshot";
  EXPECT_GT(prints, 30);
  ASSERT_EQ(client.prints.size(), static_cast<std::size_t>(prints));
  for (const TimeAndSalePrint& print : client.prints) {
    EXPECT_EQ(print.symbol, "AAPL");
    EXPECT_FALSE(print.exchangeCode.empty());
    EXPECT_GT(print.size, 0);
  }
}

TEST_F(PracticePlatformTest, RemovedStreamsStopAndAClosedChannelGetsNothing) {
  Client& client = sign_in();
  // There is no quote subscription in this test: books and prints have to flow without one.
  subscribe_books(client, {"AAPL", "SPY"});
  subscribe_prints(client, {"AAPL", "SPY"});
  tick(30);
  subscribe_books(client, {}, {"AAPL"});
  subscribe_prints(client, {}, {"AAPL"});
  // One model of a symbol can go alone.
  EXPECT_EQ(call(client, "PUT", "/api/marketdepth",
                 R"({"symbolsToAdd":[],"symbolsToRemove":[{"modelFilter":"ORDER","symbol":"SPY"}]})").status, 200);
  const std::size_t mark = client.pushed.size();
  const std::size_t depths = client.depths.size();
  tick(100);

  int books = 0;
  for (const json& list : bodies(client, "LADDER", mark)) {
    for (const json& book : list) {
      EXPECT_EQ(book["orderBookSymbol"], json({{"modelFilter", "COMPOSITE_REGIONAL"}, {"symbol", "SPY"}}));
      ++books;
    }
  }
  EXPECT_GT(books, 10);
  // The remaining SPY book is regional and yields no Depth event, so the count must stand still
  // although books keep coming.
  EXPECT_EQ(client.depths.size(), depths) << "no ORDER book is left";
  int prints = 0;
  for (const json& list : bodies(client, "TIME_AND_SALE", mark)) {
    for (const json& symbol : list) {
      EXPECT_EQ(symbol["symbol"], "SPY");
      ++prints;
    }
  }
  EXPECT_GT(prints, 10);

  platform_->push_closed(client.id);
  const int frames = client.frames;
  tick(100);
  EXPECT_EQ(client.frames, frames);
}

TEST_F(PracticePlatformTest, BooksAndPrintsLeaveTheWalkAsTheSeedMakesIt) {
  // Runs the same market from the same time and seed, with or without the extra streams. The clock
  // must be set back by hand because start() leaves it, and the quotes are returned as copies
  // because the next start() destroys the client.
  const auto quotes_seen = [&](bool with_streams) {
    now_ms_ = kStartMs;
    start(false);
    Client& client = sign_in();
    subscribe(client, {"AAPL"});
    if (with_streams) {
      subscribe_books(client, {"AAPL", "MSFT"});
      subscribe_prints(client, {"AAPL", "MSFT"});
    }
    tick(300);
    return bodies(client, "QUOTE");
  };
  const std::vector<json> plain = quotes_seen(false);
  // Makes sure there is something to compare, as two empty lists would be equal too.
  EXPECT_GT(plain.size(), 50u);
  // Extra streams must not shift the random numbers behind the prices. MSFT books and prints are
  // included, so this also holds for a symbol whose quotes the client did not ask for.
  EXPECT_EQ(quotes_seen(true), plain);
}

TEST_F(PracticePlatformTest, FloodMovesABookOnEveryTick) {
  start(true);
  Client& client = sign_in();
  subscribe_books(client, {"NVDA"});
  // Taken after the subscription, so the snapshot is left out and 20 ticks must give exactly 20
  // books.
  const std::size_t mark = client.pushed.size();
  tick(20);
  EXPECT_EQ(bodies(client, "LADDER", mark).size(), 20u);
}

TEST_F(PracticePlatformTest, StreamSubscriptionsOfAnotherShapeAreRefused) {
  const Client& client = sign_in();
  // Depth entries must be objects with a text modelFilter and a symbol, while time and sale
  // entries are plain texts. Each row breaks one of these rules or puts something other than a
  // list where a list belongs.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"/api/marketdepth", "[]"},
      {"/api/marketdepth", R"({"symbolsToAdd":{"modelFilter":"ORDER","symbol":"AAPL"}})"},
      {"/api/marketdepth", R"({"symbolsToAdd":["AAPL"]})"},
      {"/api/marketdepth", R"({"symbolsToAdd":[{"symbol":"AAPL"}]})"},
      {"/api/marketdepth", R"({"symbolsToRemove":[{"modelFilter":1,"symbol":"AAPL"}]})"},
      {"/api/timeandsale", R"({"symbolsToAdd":[{"symbol":"AAPL"}]})"},
      {"/api/timeandsale", R"({"symbolsToRemove":"AAPL"})"},
  };
  for (const auto& [path, body] : refused) EXPECT_EQ(call(client, "PUT", path, body).status, 400) << path << body;
  // Unknown symbols and models are taken and ignored.
  const std::string unknown =
      R"({"symbolsToAdd":[{"modelFilter":"LEVEL3","symbol":"AAPL"},{"modelFilter":"ORDER","symbol":"XYZ"}]})";
  EXPECT_EQ(call(client, "PUT", "/api/marketdepth", unknown).status, 200);
  EXPECT_EQ(call(client, "PUT", "/api/timeandsale", R"({"symbolsToAdd":["XYZ"]})").status, 200);
  const std::size_t mark = client.pushed.size();
  tick(50);
  // Several of the refused bodies name AAPL, a real symbol, so the silence over 50 ticks also
  // shows that a refused request left no subscription behind.
  EXPECT_TRUE(bodies(client, "LADDER", mark).empty());
  EXPECT_TRUE(bodies(client, "TIME_AND_SALE", mark).empty());
}

}  // namespace
}  // namespace vellomar::practice
