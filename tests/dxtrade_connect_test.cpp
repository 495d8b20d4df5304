// The DXtrade connect sequence end to end against the fake platform: one
// push channel or two depending on the target account, the short-locate
// carry-over, the live-account guard, the default stock route saved by push
// message or by REST, and the broker it hands over: orders carry the route
// and the tracking id, a refused switch keeps the account, and a refresh
// answers what the push channel delivered.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dxtrade/dxtrade_broker.h"
#include "dxtrade/dxtrade_connect.h"
#include "support/fake_dxtrade.h"
#include "support/quick_connect_options.h"
#include "support/stderr_capture.h"

namespace vellomar::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::FakeDxtrade;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The id is exactly 36 characters long, which tracking_frame() writes as a literal size. An id of
// another length would need that number changed too.
constexpr std::string_view kTrackingId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Puts the payload's byte count and a bar in front of it, so "abc" becomes "3|abc". The count
// comes from std::string::size(), so it is bytes and not characters, and it leaves out the prefix
// itself.
std::string sized(const std::string& message) { return std::to_string(message.size()) + "|" + message; }

// The doubled braces are fmt's escape for literal ones, and the bool prints as a bare JSON true or
// false: ("DEMO-1", true) gives {"id":"DEMO-1","paperMoney":true}. The id is inserted unescaped,
// so it must not hold quotes or backslashes.
std::string account_json(const std::string& id, bool paper) {
  return fmt::format(R"({{"id":"{}","paperMoney":{}}})", id, paper);
}

// The available list is always DEMO-1 and DEMO-2, whatever the current account is, and the one
// paper flag is applied to all three entries. With paper = false there is therefore no paper
// account anywhere in the frame.
std::string accounts_frame(const std::string& current, bool paper = true) {
  return sized(fmt::format(R"({{"type":"ACCOUNTS","body":{{"currentAccount":{},"availableAccounts":[{},{}]}}}})",
                           account_json(current, paper), account_json("DEMO-1", paper),
                           account_json("DEMO-2", paper)));
}

// The codes go through nlohmann's dump(), which adds the brackets, quotes and escapes: {"A","B"}
// becomes ["A","B"].
std::string destinations_frame(const std::vector<std::string>& codes) {
  return sized(fmt::format(R"({{"type":"SHORT_LOCATE_DESTINATIONS","body":{{"destinationCodes":{}}}}})",
                           nlohmann::json(codes).dump()));
}

// Nests the route under the account and then under the asset class, as in
// {"defaultRoutes":{"DEMO-1":{"STOCK":"ARCA"}}}. This frame says which route applies. Whether the
// user has saved one is told by route_setting_frame().
std::string routes_frame(const std::string& account, const std::string& route) {
  return sized(fmt::format(R"({{"type":"VEZO_DEFAULT_BROKERAGE_ROUTING","body":{{"defaultRoutes":{{"{}":{{"STOCK":"{}"}}}}}}}})",
                           account, route));
}

// The account is part of the settings key, with a space before STOCK: "DEFAULT_ORDER_ROUTE_DEMO-1
// STOCK". The value "X" is deliberately no route that a test expects, because only the presence of
// the key matters: with it nothing is saved, and the session still takes its route from
// routes_frame().
std::string route_setting_frame(const std::string& account) {
  return sized(fmt::format(R"({{"type":"USER_SETTINGS","body":{{"settings":{{"DEFAULT_ORDER_ROUTE_{} STOCK":"X"}}}}}})",
                           account));
}

// The accountId stands beside the type and not inside the body, and the body is an array holding
// one position of 100.
std::string positions_frame(const std::string& account, const std::string& symbol) {
  return sized(fmt::format(R"({{"type":"POSITIONS","accountId":"{}","body":[{{"symbol":"{}","quantity":100}}]}})",
                           account, symbol));
}

// Unlike the frames made by sized(), this one has a closing bar after the id, and the 36 counts
// the id alone without that bar.
std::string tracking_frame() { return "36|" + std::string(kTrackingId) + "|"; }

// The two slashes added to the base URL check that the session trims them, since request URLs and
// error texts are compared against the bare URL. An empty account means that none is configured,
// so the connect takes the one the platform reports as current.
Config dxtrade_config(const FakeDxtrade& fake, std::optional<std::string> account = {}, bool allow_live = false) {
  Config config;
  config.broker.broker_type = BrokerType::DxTrade;
  config.broker.base_url = fake.base_url() + "//";
  config.account.id = std::move(account);
  config.account.allow_live = allow_live;
  return config;
}

// Flattens the recorded requests to "METHOD target" strings in arrival order, so one ElementsAre
// or vector comparison checks the sequence, the count and the query strings together.
std::vector<std::string> targets(const FakeDxtrade& fake) {
  std::vector<std::string> out;
  for (const auto& request : fake.requests()) out.push_back(request.method + " " + request.target);
  return out;
}

class ConnectTest : public ::testing::Test {
 protected:
  // options() is static and so can be called while the members are still being built. The check is
  // an EXPECT because gtest's ASSERT macros return from the function, which a constructor does not
  // allow.
  ConnectTest() : fake_(options()) {
    EXPECT_TRUE(save_credentials("demo", "demo-password", store_).has_value());
  }

  // Tests that need a fake of their own reuse these options, so the accounts match those named by
  // accounts_frame(). A switch to an id outside this list, such as GHOST-9, is answered with 400.
  static FakeDxtrade::Options options() {
    FakeDxtrade::Options options;
    options.accounts = {"DEMO-1", "DEMO-2"};
    return options;
  }

  // The result starts as an error because the lambda has to assign to something that already
  // exists. A "not run" in a failure message means that connect() was never reached. The captured
  // stderr is left in log_ for the checks that follow.
  Result<Connection> connect_now(const Config& config) {
    Result<Connection> result = fail(Error::config("not run"));
    log_ = capture_stderr([&] { result = connect(config, testing::quick_connect_options(store_)); });
    return result;
  }

  // The cast is to a reference, so a broker of any other type throws std::bad_cast instead of
  // yielding null. The reference points into the connection and must not outlive it.
  const DxTradeBroker& broker_of(const Connection& connection) {
    return dynamic_cast<const DxTradeBroker&>(*connection.broker);
  }

  MemoryCredentialStore store_;
  FakeDxtrade fake_;
  std::string log_;
};

TEST_F(ConnectTest, WithoutAConfiguredAccountItSwitchesToTheCurrentOneOnOneChannel) {
  fake_.set_push_frames({tracking_frame(), accounts_frame("DEMO-1"), routes_frame("DEMO-1", "ARCA"),
                         route_setting_frame("DEMO-1")});
  auto connection = connect_now(dxtrade_config(fake_));
  // gtest evaluates the streamed message only when the assertion fails, so error() is not called
  // on a connection that succeeded.
  ASSERT_TRUE(connection.has_value()) << connection.error().display() << "\n" << log_;

  // The switch request is sent even though DEMO-1 is already the current account. What depends on
  // the target differing is the second channel, not the switch.
  EXPECT_THAT(targets(fake_), ElementsAre("GET /", "POST /api/auth/login", "POST /api/accounts/switch?accountId=DEMO-1"));
  EXPECT_EQ(fake_.push_handshakes().size(), 1u);
  EXPECT_EQ(fake_.push_client_closes(), 0u);
  EXPECT_THAT(fake_.push_received(), IsEmpty());  // the user has a route: nothing saved
  EXPECT_EQ(connection->initial_state.current_account->id, "DEMO-1");
  EXPECT_EQ(connection->broker->name(), "dxtrade");
  const Session& session = broker_of(*connection).session();
  // The config carried two trailing slashes and the session holds none.
  EXPECT_EQ(session.base_url(), fake_.base_url());
  EXPECT_EQ(session.tracking_id(), kTrackingId);
  EXPECT_EQ(session.stock_route(), "ARCA");
  EXPECT_EQ(session.current_account(), "DEMO-1");
  // One joined literal, so the four lines must be adjacent and in this order. Any log line added
  // between them breaks the match.
  EXPECT_THAT(log_, HasSubstr("[connect] Account switch: target=DEMO-1, current=Some(\"DEMO-1\"), needs_new_ws=false\n"
                              "[connect] Pre-drain short locate: 0 destinations, 0 requests\n"
                              "[connect] Post-drain short locate: 0 destinations, 0 requests\n"
                              "[connect] Final short locate: 0 destinations, 0 requests\n"));
  // The cookie line is matched from the closing bracket of whatever stands before "[connect]", so
  // that leading part may vary. The next checks require the cookie's name in the log and forbid
  // its value.
  EXPECT_THAT(log_, HasSubstr("] [connect] Final cookie keys: ["));
  EXPECT_THAT(log_, HasSubstr("\"JSESSIONID\""));
  EXPECT_THAT(log_, Not(HasSubstr("session-1")));  // a cookie value
  EXPECT_THAT(fake_.violations(), IsEmpty());
}

// Current account DEMO-1 and target DEMO-2 force a new channel. Destinations A, B and C from the
// first channel are set aside before it opens, and come back only if the second channel reports
// none. If it reports Z, the result is Z alone and not a merge of the two lists.
TEST_F(ConnectTest, ATargetOtherThanTheCurrentAccountOpensASecondChannelAndKeepsTheLocatesItDoesNotReport) {
  struct Case {
    const char* name;
    std::vector<std::string> second_frames;
    std::vector<std::string> destinations;
  };
  const Case cases[] = {
      {"none reported: the saved three survive", {tracking_frame(), accounts_frame("DEMO-2")}, {"A", "B", "C"}},
      {"one reported: it stays",
       {tracking_frame(), accounts_frame("DEMO-2"), destinations_frame({"Z"})},
       {"Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fake, so the handshake and close counts below start from zero.
    FakeDxtrade fake(options());
    fake.set_push_frames({tracking_frame(), accounts_frame("DEMO-1"), destinations_frame({"A", "B", "C"})});
    Result<Connection> connection = fail(Error::config("not run"));
    ConnectOptions slow_switch = testing::quick_connect_options(store_);
    // Long enough for the frames of the second channel to be set first.
    slow_switch.switch_wait = 500ms;
    // The third request is the account switch, after GET / and the login. Replacing the frames at
    // that point leaves the first channel with the old set and gives the second one the new set.
    // Replacing them earlier could change what the first channel delivers.
    std::thread frames_after_switch([&] {
      if (fake.wait_for_requests(3)) fake.set_push_frames(c.second_frames);
    });
    log_ = capture_stderr([&] { connection = connect(dxtrade_config(fake, "DEMO-2"), slow_switch); });
    // Joined before the first ASSERT, because a failing ASSERT returns from the test and
    // destroying a std::thread that is still joinable ends the whole process.
    frames_after_switch.join();
    ASSERT_TRUE(connection.has_value()) << connection.error().display() << "\n" << log_;

    EXPECT_EQ(fake.push_handshakes().size(), 2u);
    // The first channel was closed, the second is kept for the reader.
    EXPECT_TRUE(fake.wait_for_push_client_closes(1));
    // The wait above is satisfied by one close or more. This line then rules out a second one,
    // which would mean that the kept channel was closed as well.
    EXPECT_EQ(fake.push_client_closes(), 1u);
    EXPECT_EQ(connection->initial_state.current_account->id, "DEMO-2");
    EXPECT_EQ(connection->initial_state.short_locate_destinations, c.destinations);
    EXPECT_EQ(broker_of(*connection).session().current_account(), "DEMO-2");
    // The three destinations are already counted before the post-switch drain, so they can only
    // have come from the first channel.
    EXPECT_THAT(log_, HasSubstr("[connect] Account switch: target=DEMO-2, current=Some(\"DEMO-1\"), needs_new_ws=true\n"
                                "[connect] Pre-drain short locate: 3 destinations, 0 requests\n"));
    EXPECT_THAT(log_, HasSubstr("[connect] Saved 3 destinations and 0 locates before new WS\n"));
    EXPECT_THAT(log_, HasSubstr(fmt::format("[connect] Final short locate: {} destinations, 0 requests\n",
                                            c.destinations.size())));
  }
}

// The guard refuses anything not known to be a paper account: paperMoney false is refused, and so
// is having no account at all. Only allow_live lets a live account through.
TEST_F(ConnectTest, TheLiveAccountGuard) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    bool allow_live;
    // Empty means that the connect must succeed.
    std::optional<Error> error;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"a live account",
       {tracking_frame(), accounts_frame("DEMO-1", false)},
       false,
       Error::live_account_guard("DEMO-1", false),
       {"GET /", "POST /api/auth/login", "POST /api/accounts/switch?accountId=DEMO-1"}},
      {"no account at all: no switch either", {tracking_frame()}, false, Error::live_account_guard("unknown", {}),
       {"GET /", "POST /api/auth/login"}},
      {"a live account allowed",
       {tracking_frame(), accounts_frame("DEMO-1", false), route_setting_frame("DEMO-1")},
       true,
       {},
       {"GET /", "POST /api/auth/login", "POST /api/accounts/switch?accountId=DEMO-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDxtrade fake(options());
    fake.set_push_frames(c.frames);
    ConnectOptions options = testing::quick_connect_options(store_);
    options.push.first_drain = 500ms;
    Result<Connection> connection = fail(Error::config("not run"));
    log_ = capture_stderr([&] { connection = connect(dxtrade_config(fake, {}, c.allow_live), options); });
    if (c.error) {
      ASSERT_FALSE(connection.has_value());
      // The whole error is compared, so the account id and the paper flag it carries must match:
      // false for a live account, empty where no account was reported.
      EXPECT_EQ(connection.error(), *c.error);
    } else {
      EXPECT_TRUE(connection.has_value()) << connection.error().display();
    }
    // Checked for refused connects too. It fixes the order of steps: for a live account the switch
    // has already been sent when the guard refuses, while without an account the sequence stops
    // after the login.
    EXPECT_EQ(targets(fake), c.requests);
  }
  // The empty flag prints as None, which tells an account of unknown kind from a live one.
  EXPECT_EQ(Error::live_account_guard("unknown", {}).display(),
            "live account guard: account unknown is not a paper account (paperMoney=None). Set allow_live = true "
            "to trade on live accounts.");
}

// No routes frame and no setting arrive, so the route falls back to SMART. That choice is both
// kept in the session and saved for the user.
TEST_F(ConnectTest, WithoutARouteSettingSmartIsSavedOnThePushChannel) {
  fake_.set_push_frames({tracking_frame(), accounts_frame("DEMO-1")});
  auto connection = connect_now(dxtrade_config(fake_, "DEMO-1"));
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  // The message reaches the fake on another thread of control, so the test waits for it before
  // looking at what was received.
  ASSERT_TRUE(fake_.wait_for_push_received(1));
  // Compared as exact text, so key order counts: "body" stands before "type", the alphabetical
  // order in which nlohmann writes object keys by default.
  EXPECT_THAT(fake_.push_received(),
              ElementsAre(R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_DEMO-1 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})"));
  EXPECT_EQ(broker_of(*connection).session().stock_route(), "SMART");
  // Push and REST are alternatives, and a save that went out on the channel must not be repeated
  // by REST.
  EXPECT_THAT(targets(fake_), Not(::testing::Contains("PUT /api/users/settings")));
}

// The routes frame gives EDGX but no setting frame follows, so a save is due. With the channel
// gone by then it falls to REST, and the 500 answered there costs only a warning: the connect
// still succeeds with EDGX in the session.
TEST_F(ConnectTest, AChannelClosedDuringTheSwitchDrainEndsTheDrainAndTheRouteGoesByRest) {
  fake_.set_push_frames({tracking_frame(), accounts_frame("DEMO-1"), routes_frame("DEMO-1", "EDGX")});
  fake_.on("PUT", "/api/users/settings", {.status = 500, .body = "settings store down"});
  ConnectOptions options = testing::quick_connect_options(store_);
  options.switch_drain = 5s;  // ended early by the close
  // Waiting for the third request, the switch, places the close after the first drain has
  // delivered its frames. An earlier close could lose the account and the route.
  std::thread close_after_switch([&] {
    if (fake_.wait_for_requests(3)) fake_.push_close();
  });
  Result<Connection> connection = fail(Error::config("not run"));
  const auto start = std::chrono::steady_clock::now();
  log_ = capture_stderr([&] { connection = connect(dxtrade_config(fake_, "DEMO-1"), options); });
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the ASSERT below, since an early return with the thread still joinable would
  // terminate the process.
  close_after_switch.join();
  ASSERT_TRUE(connection.has_value()) << connection.error().display() << "\n" << log_;
  EXPECT_LT(took, 4s);  // the drain did not wait out its window
  EXPECT_EQ(connection->initial_state.current_account->id, "DEMO-1");
  EXPECT_EQ(broker_of(*connection).session().stock_route(), "EDGX");

  const auto requests = fake_.requests();
  // The usual three requests plus the save. The exact count also makes the index 3 below valid.
  ASSERT_EQ(requests.size(), 4u);
  const auto& put = requests[3];
  EXPECT_EQ(put.method + " " + put.target, "PUT /api/users/settings");
  // The REST body holds the settings object alone, without the "type" and "body" wrapper of the
  // push message.
  EXPECT_EQ(put.body, R"({"settings":{"DEFAULT_ORDER_ROUTE_DEMO-1 STOCK":"EDGX"}})");
  // Collects the names with repeats and in the order sent, so the check below covers header order
  // as well as presence.
  std::vector<std::string> names;
  for (const auto& [name, value] : put.headers) names.push_back(name);
  // The second Cookie header is the agent's own cookie store's.
  EXPECT_THAT(names,
              ElementsAre("Host", "User-Agent", "Content-Type", "X-CSRF-Token", "Cookie", "Cookie", "Content-Length"));
  EXPECT_THAT(put.header_values("X-CSRF-Token"), ElementsAre("csrf-7f3a9c"));
  EXPECT_THAT(log_, HasSubstr("[connect] WARNING: Could not set default stock route via REST: HTTP 500 from " +
                              fake_.base_url() + "/api/users/settings: settings store down\n"));
}

// At connect a refused target still becomes the session's account, so GHOST-9 stays current after
// its 400. Later, through the broker, a refusal is returned as an error and the account is left as
// it was.
TEST_F(ConnectTest, ASwitchRefusedAtConnectIsOnlyLoggedButOneRefusedLaterFailsAndKeepsTheAccount) {
  fake_.set_push_frames({tracking_frame(), accounts_frame("DEMO-1"), route_setting_frame("DEMO-1")});
  auto connection = connect_now(dxtrade_config(fake_, "GHOST-9"));
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  EXPECT_THAT(log_, HasSubstr("[auth] switch_account got 400 for account GHOST-9: "));
  Broker& broker = *connection->broker;
  auto refused = broker.switch_account("GHOST-7");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
  EXPECT_THAT(refused.error().text(),
              ::testing::StartsWith("HTTP 400 from " + fake_.base_url() + "/api/accounts/switch?accountId=GHOST-7"));
  // Still GHOST-9, the target given at connect. The refused GHOST-7 must not have been stored
  // before the answer came back.
  EXPECT_EQ(broker_of(*connection).session().current_account(), "GHOST-9");

  // An earlier refusal does not block a later switch, and success is what moves the session's
  // account.
  ASSERT_TRUE(broker.switch_account("DEMO-2").has_value());
  EXPECT_EQ(broker_of(*connection).session().current_account(), "DEMO-2");
}

TEST_F(ConnectTest, MissingCredentialsEndTheConnectWithTheStoresError) {
  // A separate store, because the fixture's constructor has already put credentials into store_.
  MemoryCredentialStore empty;
  ConnectOptions options = testing::quick_connect_options(empty);
  auto connection = connect(dxtrade_config(fake_), options);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), load_credentials(empty).error());
  // The credentials are loaded before anything is sent, so a missing password leaves no trace at
  // the platform.
  EXPECT_THAT(fake_.requests(), IsEmpty());
}

TEST_F(ConnectTest, TheBrokerOrdersWithTheRouteAndRefreshesFromWhatWasPushed) {
  fake_.set_push_frames({tracking_frame(), accounts_frame("DEMO-1"), routes_frame("DEMO-1", "ARCA"),
                         route_setting_frame("DEMO-1"), positions_frame("DEMO-1", "AAPL")});
  // A preview endpoint and the order endpoint each get a canned answer. The order must be the last
  // request made, which is how it is found below.
  fake_.on("POST", "/api/prospectiveMetrics/orders/single", {.body = R"({"resultingBP":1000})"});
  fake_.on("POST", "/api/orders/single", {.body = R"({"orderId":77})"});
  auto connection = connect_now(dxtrade_config(fake_));
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  Broker& broker = *connection->broker;

  std::string answer;
  // An ASSERT inside the lambda leaves only the lambda and not the test. A failed order would
  // leave the answer empty, and the comparison after the block catches that.
  log_ = capture_stderr([&] {
    auto placed = broker.place_order("AAPL", "BUY", "LIMIT", 10, 187.25, std::nullopt, "DAY", std::nullopt, "5501");
    ASSERT_TRUE(placed.has_value()) << placed.error().display();
    answer = *placed;
  });
  EXPECT_EQ(answer, R"({"orderId":77})");
  const auto order = fake_.requests().back();
  ASSERT_EQ(order.target, "/api/orders/single");
  const auto body = nlohmann::json::parse(order.body);
  EXPECT_EQ(body["accountId"], "DEMO-1");
  // The nested pair is read by nlohmann as an object, {"DXBRO_ROUTING":"ARCA"}. The route comes
  // from the pushed frame and not from the "X" in the user setting.
  EXPECT_EQ(body["additionalParameters"], nlohmann::json({{"DXBRO_ROUTING", "ARCA"}}));
  EXPECT_THAT(body["requestId"].get<std::string>(), ::testing::EndsWith("-" + std::string(kTrackingId)));
  EXPECT_THAT(order.header_values("X-Atmosphere-tracking-id"), ElementsAre(std::string(kTrackingId)));

  fake_.on("POST", "/api/positions/close", {.body = "closing"});
  fake_.on("POST", "/api/shortlocate/issue?accountId=DEMO-1&symbol=AAPL&quantity=100", {.body = "{}"});
  ASSERT_EQ(broker.close_position("DEMO-1-AAPL", "AAPL"), "closing");
  ASSERT_TRUE(broker.subscribe_quotes({"AAPL"}).has_value());
  ASSERT_TRUE(broker.request_short_locate("AAPL", 100).has_value());
  // The three calls make four requests, because subscribing to quotes takes two: the symbols and
  // then the market data. They are therefore read from the end, with the close at size - 4 and the
  // short locate last.
  const auto requests = fake_.requests();
  // The size is unsigned, so without this check the subtractions below could wrap round to a huge
  // index.
  ASSERT_GE(requests.size(), 4u);
  const auto close = requests[requests.size() - 4];
  EXPECT_EQ(close.method + " " + close.target, "POST /api/positions/close");
  // MatchesRegex must match the whole body. The request id is random in its four digits, and the
  // 36 characters after them have the length of the tracking id.
  EXPECT_THAT(close.body, ::testing::MatchesRegex(R"(\{"positionKey":\{"accountId":"DEMO-1","positionCode":"DEMO-1-AAPL",)"
                                                  R"("symbol":"AAPL"\},"requestId":"gwt-uid-[0-9]{4}-[0-9a-f-]{36}"\})"));
  EXPECT_EQ(requests[requests.size() - 3].target, "/api/instruments/subscribeInstrumentSymbols");
  EXPECT_EQ(requests[requests.size() - 3].body, R"({"instruments":["AAPL"]})");
  EXPECT_EQ(requests[requests.size() - 2].target, "/api/marketdata");
  EXPECT_EQ(requests.back().method + " " + requests.back().target,
            "POST /api/shortlocate/issue?accountId=DEMO-1&symbol=AAPL&quantity=100");
  EXPECT_THAT(requests.back().header_values("X-CSRF-Token"), ElementsAre("csrf-7f3a9c"));

  // Before the reader runs, the lists the connect drains saw.
  auto positions = broker.fetch_positions();
  ASSERT_TRUE(positions.has_value());
  EXPECT_EQ(positions->account_id, "DEMO-1");
  ASSERT_EQ(positions->positions.size(), 1u);
  EXPECT_EQ(positions->positions[0].symbol, "AAPL");

  auto events = connection->start_streams();
  ASSERT_TRUE(events.has_value()) << events.error().display();
  // Sent only after the streams have started, so MSFT can reach the broker through the running
  // reader and not through the connect drains.
  ASSERT_TRUE(fake_.push_text(positions_frame("DEMO-1", "MSFT")));
  bool pushed = false;
  // Polls for up to 100 x 20 ms, about two seconds, because the reader works on its own time. The
  // size must be 1, so the pushed list has to replace AAPL and not be added to it.
  for (int i = 0; i < 100 && !pushed; ++i) {
    auto now = broker.fetch_positions();
    pushed = now.has_value() && now->positions.size() == 1 && now->positions[0].symbol == "MSFT";
    if (!pushed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(pushed);

  // A channel that dies leaves the broker working with what it had.
  ASSERT_TRUE(fake_.push_close());
  // Gives the reader time to notice the close before the cached positions are read again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(broker.fetch_positions()->positions.at(0).symbol, "MSFT");
  // The expected target shows the chain id percent-encoded: in "OC 1&x" the space becomes %20 and
  // the ampersand %26. Left raw, the ampersand would start a new query parameter.
  fake_.on("DELETE", "/api/orders/cancel?accountId=DEMO-1&orderChainId=OC%201%26x", {.body = "ok"});
  auto cancelled = broker.cancel_order("DEMO-1", "OC 1&x");
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().display();
  EXPECT_EQ(*cancelled, "ok");
}

}  // namespace
}  // namespace vellomar::dxtrade
