// The fake DXtrade platform's own behaviour: its push endpoint accepts only
// the Atmosphere handshake and records it, scripted frames and control
// frames flow both ways, answers by path and pushes after answers, a held
// answer comes late while everything else is served, unknown requests are
// violations, the destructor returns with clients still connected or an
// answer held; the demo platform as the real client pieces see it, its
// orders held too; and the stand-alone program serves that platform.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dxtrade/headers.h"
#include "dxtrade/http_session.h"
#include "dxtrade/login.h"
#include "dxtrade/push_channel.h"
#include "support/fake_dxtrade.h"
#include "support/fake_dxtrade_platform.h"
#include "support/temp_dir.h"
#include "trading_state.h"

// POSIX leaves it to the program to declare this. FakeProgram hands it to posix_spawn so that the
// child runs with the test's own environment.
extern char** environ;

namespace vellomar::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A WebSocket client that blocks in each call; every read gives up after two
// seconds.
class PushClient {
 public:
  // Connects and shakes hands before the constructor returns. A failed connect throws, but a
  // refused handshake is kept in error_, so a test can expect the refusal. The decorator has to be
  // set before handshake(), because it edits the upgrade request that handshake() sends.
  PushClient(int port, std::string_view target) : ws_(io_) {
    ws_.next_layer().connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set("Cookie", "JSESSIONID=session-1");
      request.set("Origin", "http://127.0.0.1");
    }));
    ws_.handshake(fmt::format("127.0.0.1:{}", port), target, error_);
  }

  const beast::error_code& handshake_error() const { return error_; }

  // The next text frame, or the error that ended the read. A socket time-out
  // would not do: asio's blocking read waits on after it.
  std::string read() {
    // The handler below writes to `buffer` and `result` by reference, so this function must not
    // return while the read is still pending.
    beast::flat_buffer buffer;
    std::optional<beast::error_code> result;
    ws_.async_read(buffer, [&](beast::error_code error, std::size_t) { result = error; });
    // An io_context that has run out of work stays stopped, so without restart() the second call
    // of read() would return from run_for at once and report a time-out.
    io_.restart();
    io_.run_for(2s);
    // No result means that the two seconds ran out with the read pending. Cancelling the socket
    // and running the context again lets the handler finish while the locals it refers to still
    // exist.
    if (!result) {
      ws_.next_layer().cancel();
      io_.restart();
      io_.run();
      return "error: timed out";
    }
    if (*result) return "error: " + result->message();
    return beast::buffers_to_string(buffer.data());
  }
  void write(std::string_view text) { ws_.write(asio::buffer(text)); }
  std::optional<websocket::close_reason> close_reason() const { return ws_.reason(); }

 private:
  // The stream is built on this context, so the context is declared first and destroyed last.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::error_code error_;
};

TEST(FakeDxtradePush, AcceptsTheAtmosphereHandshakeAndRecordsIt) {
  FakeDxtrade fake;
  // Frames set here go out to a client once it has connected. The two reads further down expect
  // them in this order and byte for byte, length prefix included.
  fake.set_push_frames({"36|5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69|", R"(14|{"type":"X"})"});
  PushClient client(fake.port(), FakeDxtrade::kPushTarget);
  ASSERT_FALSE(client.handshake_error()) << client.handshake_error().message();

  ASSERT_TRUE(fake.wait_for_push_handshakes(1));
  const RecordedRequest handshake = fake.push_handshakes().front();
  EXPECT_EQ(handshake.method, "GET");
  EXPECT_EQ(handshake.target, FakeDxtrade::kPushTarget);
  EXPECT_EQ(handshake.header_values("Host"), std::vector<std::string>{fmt::format("127.0.0.1:{}", fake.port())});
  EXPECT_EQ(handshake.header_values("Cookie"), std::vector<std::string>{"JSESSIONID=session-1"});
  EXPECT_EQ(handshake.header_values("Origin"), std::vector<std::string>{"http://127.0.0.1"});
  EXPECT_EQ(handshake.header_values("Sec-WebSocket-Version"), std::vector<std::string>{"13"});
  EXPECT_EQ(handshake.header_values("Sec-WebSocket-Key").size(), 1u);

  EXPECT_EQ(client.read(), "36|5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69|");
  EXPECT_EQ(client.read(), R"(14|{"type":"X"})");
  client.write(R"({"body":{"settings":{}},"type":"SAVE_USER_SETTINGS"})");
  ASSERT_TRUE(fake.wait_for_push_received(1));
  EXPECT_THAT(fake.push_received(), ElementsAre(R"({"body":{"settings":{}},"type":"SAVE_USER_SETTINGS"})"));

  // The ping goes out before the text, so by the time read() returns the text it has passed the
  // ping and replied to it. Nothing else in this client would answer it, since control frames are
  // handled only while a read is running.
  ASSERT_TRUE(fake.push_ping("p-1"));
  ASSERT_TRUE(fake.push_text("after ping"));
  EXPECT_EQ(client.read(), "after ping");  // the client answers the ping while reading
  ASSERT_TRUE(fake.wait_for_push_pongs(1));
  EXPECT_THAT(fake.push_pongs(), ElementsAre("p-1"));

  // The close frame carries no status code, which the client sees as close_code::none. The close
  // also ends the fake's push connection, so the push_text that follows has nobody to write to and
  // returns false.
  ASSERT_TRUE(fake.push_close());
  EXPECT_EQ(client.read(), "error: The WebSocket stream was gracefully closed at both endpoints");
  ASSERT_TRUE(client.close_reason());
  EXPECT_EQ(client.close_reason()->code, websocket::close_code::none);
  EXPECT_FALSE(fake.push_text("too late"));
  EXPECT_EQ(fake.violations(), std::vector<std::string>{});
}

TEST(FakeDxtradePush, ThenPushFramesFollowTheAnswerOnThePushConnection) {
  FakeDxtrade fake;
  // One answer is fixed for an exact target, the other is computed from the request. Both can
  // carry frames for the push connection, and the computed one puts the full target, query
  // included, into its frame.
  fake.on("POST", "/api/poke", {.body = "poked", .then_push = {R"(7|{"a":1})", "second"}});
  fake.on_path("POST", "/api/respond", [](const RecordedRequest& request) {
    return ScriptedAnswer{.body = "responded", .then_push = {"for " + request.target}};
  });
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  const auto post = [&](const std::string& target) {
    auto response = (*agent)->send({.method = "POST", .url = fake.base_url() + target});
    EXPECT_TRUE(response) << response.error().display();
    return response ? response->body : std::string();
  };
  // Nobody listens yet: the answer still goes out, its frames nowhere.
  EXPECT_EQ(post("/api/poke"), "poked");

  PushClient client(fake.port(), FakeDxtrade::kPushTarget);
  ASSERT_FALSE(client.handshake_error()) << client.handshake_error().message();
  ASSERT_TRUE(fake.wait_for_push_handshakes(1));
  EXPECT_EQ(post("/api/poke"), "poked");
  EXPECT_EQ(post("/api/respond?n=2"), "responded");
  // /api/poke was posted twice, but its frames show up once. The first pair was dropped because no
  // client was connected; had it been queued, the third read would return the `{"a":1}` frame
  // again instead of the one for /api/respond.
  EXPECT_EQ(client.read(), R"(7|{"a":1})");
  EXPECT_EQ(client.read(), "second");
  EXPECT_EQ(client.read(), "for /api/respond?n=2");
  EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST(FakeDxtradePush, RefusesAnyOtherTargetAsAViolation) {
  FakeDxtrade fake;
  PushClient client(fake.port(), "/client/connector?X-Atmosphere-tracking-id=1");
  EXPECT_TRUE(client.handshake_error());
  // A refused handshake is still recorded and counted, so the wait ends even though no push
  // connection came about. Waiting first makes sure that the violation is there to be checked.
  ASSERT_TRUE(fake.wait_for_push_handshakes(1));
  EXPECT_THAT(fake.violations(), ElementsAre(HasSubstr("/client/connector?X-Atmosphere-tracking-id=1")));
  EXPECT_FALSE(fake.push_text("nobody"));
}

TEST(FakeDxtrade, AnswersWhatItDoesNotServeWith404AndAViolation) {
  FakeDxtrade fake;
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  auto response = (*agent)->send({.method = "DELETE", .url = fake.base_url() + "/api/orders/cancel?x=1"});
  // An HTTP error status is not a failed Result: send() succeeds and the 404 is found in the
  // response. The Result holds an error when no answer came at all.
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 404);
  EXPECT_THAT(fake.violations(), ElementsAre("unexpected request DELETE /api/orders/cancel?x=1"));
}

TEST(FakeDxtrade, OnPathAnswersByPathWhateverTheQueryAndAnExactTargetWins) {
  FakeDxtrade fake;
  fake.on_path("GET", "/api/things", [](const RecordedRequest& request) {
    return ScriptedAnswer{.status = 201, .body = "path " + request.target};
  });
  fake.on_path("PUT", "/api/echo", [](const RecordedRequest& request) { return ScriptedAnswer{.body = request.body}; });
  fake.on("GET", "/api/things?exact=1", {.status = 202, .body = "exact"});
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  struct Case {
    std::string method, target;
    std::optional<std::string> body;
    long status;
    std::string answer;
  };
  // Method and path both have to match. POST to /api/things is refused although GET is registered,
  // and /api/things/more shows that a path is not taken as a prefix. The exact target ?exact=1
  // gives 202, while ?exact=2 falls back to the path responder's 201. The echo responder sets no
  // status and gets 200.
  const std::vector<Case> cases = {
      {"GET", "/api/things", {}, 201, "path /api/things"},
      {"GET", "/api/things?a=1&b=2", {}, 201, "path /api/things?a=1&b=2"},
      {"GET", "/api/things?exact=1", {}, 202, "exact"},
      {"GET", "/api/things?exact=2", {}, 201, "path /api/things?exact=2"},
      {"PUT", "/api/echo?x=1", R"({"put":true})", 200, R"({"put":true})"},
      {"POST", "/api/things", "", 404, "Not Found"},
      {"GET", "/api/things/more", {}, 404, "Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto response = (*agent)->send({.method = c.method, .url = fake.base_url() + c.target, .body = c.body});
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.answer);
  }
  // The two unserved requests are listed in the order in which they were sent; the five served
  // ones leave no trace here.
  EXPECT_THAT(fake.violations(),
              ElementsAre("unexpected request POST /api/things", "unexpected request GET /api/things/more"));
}

TEST(FakeDxtrade, AResponderThatThrowsIsAnswered500AndAViolation) {
  FakeDxtrade fake;
  // The exception must not escape from the fake's server. The client gets a 500, and the text of
  // the exception ends up in the violation, where the test that caused it can see it.
  fake.on_path("GET", "/api/broken", [](const RecordedRequest&) -> ScriptedAnswer {
    throw std::runtime_error("no answer");
  });
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  auto response = (*agent)->send({.method = "GET", .url = fake.base_url() + "/api/broken?x=1"});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 500);
  EXPECT_THAT(fake.violations(), ElementsAre("responder for GET /api/broken?x=1 failed: no answer"));
}

TEST(FakeDxtrade, RefusesAMalformedLoginBody) {
  FakeDxtrade fake;
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  // The body is valid JSON but has no password. The violation quotes the body as it was received,
  // so a failing test shows what the client really sent.
  auto response = (*agent)->send(
      {.method = "POST", .url = fake.base_url() + "/api/auth/login", .body = R"({"username":"demo"})"});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 400);
  EXPECT_THAT(fake.violations(), ElementsAre(HasSubstr(R"({"username":"demo"})")));
}

TEST(FakeDxtrade, SwitchChecksTheCsrfTokenAndTheAccount) {
  FakeDxtrade fake;
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  struct Case {
    std::string token, account;
    long status;
  };
  // The first case has the right token and the right account; each of the others spoils one of
  // them. A wrong token gives 403 and an unknown account 400. DEMO-2 is unknown here because the
  // demo platform is not installed on this fake.
  for (const Case& c : {Case{"csrf-7f3a9c", "DEMO-1", 200}, Case{"wrong", "DEMO-1", 403},
                        Case{"csrf-7f3a9c", "DEMO-2", 400}}) {
    auto response = (*agent)->send({.method = "POST",
                                    .url = fake.base_url() + "/api/accounts/switch?accountId=" + c.account,
                                    .headers = {{"X-CSRF-Token", c.token}}});
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, c.status) << c.token << " " << c.account;
  }
}

TEST(FakeDxtrade, StopsWithClientsStillConnected) {
  // Held in an optional so that the test can destroy the fake halfway through, while both clients
  // live on.
  std::optional<FakeDxtrade> fake(std::in_place);
  fake->on("GET", "/slow", {.stall = true});
  PushClient push(fake->port(), FakeDxtrade::kPushTarget);
  ASSERT_FALSE(push.handshake_error());
  auto agent = dxtrade::HttpAgent::create({.overall = std::chrono::seconds(10)});
  ASSERT_TRUE(agent);
  // The thread uses `agent` and `fake` by reference. It is declared after both, so it is joined
  // before they are destroyed, and the agent's ten-second limit bounds that join should the
  // connection stay open.
  std::jthread stalled([&] { (void)(*agent)->send({.method = "GET", .url = fake->base_url() + "/slow"}); });
  // The request has to be in flight before the reset. This is also what keeps the thread from
  // calling base_url() on a fake that is already gone.
  ASSERT_TRUE(fake->wait_for_requests(1));
  fake.reset();
  // How the connection ends is left open: a close frame and a plain disconnect both read as an
  // error. A time-out would also start with "error: ", so the check is that no text frame arrives.
  EXPECT_THAT(push.read(), ::testing::StartsWith("error: "));
}

// A request sent from a thread of its own on an agent of its own (an agent
// serves one request at a time), timed from just before it goes out.
struct TimedResponse {
  Result<dxtrade::HttpResponse> response;
  // Stays zero when no agent could be created, since nothing was sent.
  std::chrono::steady_clock::duration took{};
};

std::future<TimedResponse> send_in_background(dxtrade::HttpRequest request) {
  // std::launch::async starts the thread at once. A deferred task would run only when its result
  // is asked for, and wait_for() would then report `deferred` instead of `timeout` or `ready`. The
  // future's destructor waits for the thread, so a test that fails early still blocks until the
  // request ends, at most about the agent's ten seconds.
  return std::async(std::launch::async, [request = std::move(request)]() -> TimedResponse {
    auto agent = dxtrade::HttpAgent::create({.overall = 10s});
    if (!agent) return {std::unexpected(agent.error())};
    const auto start = std::chrono::steady_clock::now();
    auto response = (*agent)->send(request);
    return {std::move(response), std::chrono::steady_clock::now() - start};
  });
}

TEST(FakeDxtrade, AHeldAnswerComesLateWhileEverythingElseIsServed) {
  // The hold must outlast all steps up to the `timeout` check on `late`. If they take longer than
  // two seconds, the late answer is already there and the test fails on timing alone.
  constexpr auto kHold = 2s;
  FakeDxtrade fake;
  fake.on("POST", "/api/late", {.body = "late", .then_push = {"after the late answer"}, .delay = kHold});
  fake.on("GET", "/api/quick", {.body = "quick"});
  PushClient client(fake.port(), FakeDxtrade::kPushTarget);
  ASSERT_FALSE(client.handshake_error()) << client.handshake_error().message();
  ASSERT_TRUE(fake.wait_for_push_handshakes(1));
  auto late = send_in_background({.method = "POST", .url = fake.base_url() + "/api/late"});
  // Makes sure that the held request has reached the fake before the quick one is sent; otherwise
  // the quick answer would prove nothing about serving during a hold.
  ASSERT_TRUE(fake.wait_for_requests(1));

  auto quick = send_in_background({.method = "GET", .url = fake.base_url() + "/api/quick"});
  ASSERT_EQ(quick.wait_for(5s), std::future_status::ready);
  const TimedResponse quick_answer = quick.get();
  ASSERT_TRUE(quick_answer.response) << quick_answer.response.error().display();
  EXPECT_EQ(quick_answer.response->body, "quick");
  // Pushed during the hold, this frame must arrive ahead of the one in then_push. That shows that
  // the frames of a held answer wait together with the answer.
  ASSERT_TRUE(fake.push_text("while held"));
  EXPECT_EQ(client.read(), "while held");  // and not the late answer's frame
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout);

  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  const TimedResponse late_answer = late.get();
  ASSERT_TRUE(late_answer.response) << late_answer.response.error().display();
  EXPECT_EQ(late_answer.response->body, "late");
  // `took` is measured from just before the send, while the hold starts when the request has been
  // read, so the client's time cannot be shorter than the hold.
  EXPECT_GE(late_answer.took, kHold);
  EXPECT_EQ(client.read(), "after the late answer");
  EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST(FakeDxtrade, StopsPromptlyWithAnAnswerHeld) {
  std::optional<FakeDxtrade> fake(std::in_place);
  // Sixty seconds is far beyond the five allowed below, so a destructor that waited for the held
  // answer would be noticed.
  fake->on("GET", "/held", {.body = "too late", .delay = 60s});
  auto held = send_in_background({.method = "GET", .url = fake->base_url() + "/held"});
  ASSERT_TRUE(fake->wait_for_requests(1));
  const auto start = std::chrono::steady_clock::now();
  fake.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Five seconds is less than the agent's own limit of ten, so the request is expected to end
  // through the closed connection and not by waiting for its time-out.
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(held.get().response);  // the connection closed unanswered
}

// Time limits for the real push client when it talks to a fake on the same machine. The fixture
// uses them for the channel opened in SetUp and for those that a test opens again later.
dxtrade::PushTimeouts quick_push() {
  dxtrade::PushTimeouts timeouts;
  timeouts.open = 5s;
  timeouts.handshake_read = 100ms;
  timeouts.first_drain = 2s;
  timeouts.second_drain = 300ms;
  timeouts.write = 2s;
  return timeouts;
}

// An order body as the client writes it: a limit order when a price is given.
std::string order_body(std::string_view account, std::string_view symbol, std::string_view side, double quantity,
                       std::optional<double> limit_price = std::nullopt) {
  // The leg's ratio stays 1; the size of the order goes into `quantity` of the body, sign
  // included, so a sale is written with a negative number such as -5.
  const nlohmann::json leg = {{"positionEffect", "OPENING"}, {"ratioQuantity", 1}, {"symbol", symbol}};
  // json::array keeps `legs` a list even with a single leg. With a price of 187.25 the type is
  // LIMIT and limitPrice is added at the end; without a price the type is MARKET and the key is
  // left out altogether, not written as null.
  nlohmann::json body = {{"accountId", account},
                         {"legs", nlohmann::json::array({leg})},
                         {"orderSide", side},
                         {"orderType", limit_price ? "LIMIT" : "MARKET"},
                         {"quantity", quantity},
                         {"requestId", "gwt-uid-4321-test"},
                         {"timeInForce", "DAY"}};
  if (limit_price) body["limitPrice"] = *limit_price;
  return body.dump();
}

// The demo platform through the client's own login, push channel and
// switch; the test sends the order requests itself.
class DemoPlatform : public ::testing::Test {
 protected:
  // Runs in an order that cannot be changed: the platform is installed before any request, the
  // login needs the agent, and the push channel needs the session's cookies. Calling
  // platform_options() here and not in a constructor lets a derived fixture's override take
  // effect. A failed ASSERT keeps the test body from running.
  void SetUp() override {
    install_demo_platform(fake_, platform_options());
    auto agent = dxtrade::HttpAgent::create();
    ASSERT_TRUE(agent) << agent.error().display();
    agent_ = std::move(*agent);
    auto session = dxtrade::login(*agent_, fake_.base_url(), "demo", "demo-password");
    ASSERT_TRUE(session) << session.error().display();
    session_ = std::move(*session);
    auto push = open_push();
    ASSERT_TRUE(push) << push.error().display();
    push_ = std::move(*push);
  }

  // The hook through which a derived fixture changes the platform before it is installed; the
  // default leaves its options untouched.
  virtual DemoPlatformOptions platform_options() const { return {}; }

  // Reads the cookies anew on each call, so a channel opened later carries what the session holds
  // by then. The result is separate from push_, which stays open with its own state.
  Result<dxtrade::PushHandshake> open_push() {
    return dxtrade::open_push_channel(fake_.base_url(), session_.cookies->cookie_header(), quick_push());
  }

  dxtrade::HttpResponse send(std::string method, const std::string& target,
                             std::optional<std::string> body = std::nullopt) {
    // Error statuses are passed on for the caller to check. If no answer came, the failure is
    // recorded and an empty response returned, because ASSERT cannot be used in a function that
    // returns a value. This goes through the shared agent_, which serves one request at a time, so
    // a test with a send() still pending must use another agent.
    auto response = agent_->send({.method = std::move(method), .url = fake_.base_url() + target, .body = body});
    EXPECT_TRUE(response) << response.error().display();
    return response ? *response : dxtrade::HttpResponse{};
  }

  Result<void> switch_to(std::string_view account) {
    // The cookie lock is held for the whole switch, because switch_account works directly on the
    // locked map.
    return session_.cookies->with_lock([&](dxtrade::CookieMap& cookies) {
      return dxtrade::switch_account(*agent_, fake_.base_url(), session_.csrf_token, account, cookies);
    });
  }

  // Applies what the push channel brings until `done(state)` holds; false
  // when it does not within five seconds.
  template <typename Done>
  bool drain_until(Done done) {
    // The condition is tested before the first drain, so a state that already fits returns at
    // once. The deadline is looked at between drains and can be overrun by one of them. What was
    // drained stays in push_.state, also when the result is false.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done(push_.state)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      dxtrade::drain_push_channel(*push_.channel, push_.state, 1ms, 100ms);
    }
    return true;
  }

  // Declared first and so destroyed last: the push channel, the session and the agent are gone
  // before the fake they talk to.
  FakeDxtrade fake_;
  std::unique_ptr<dxtrade::HttpAgent> agent_;
  dxtrade::LoginSession session_;
  dxtrade::PushHandshake push_;
};

std::vector<std::string> account_ids(const TradingState& state) {
  std::vector<std::string> ids;
  for (const Account& account : state.accounts) ids.push_back(account.id);
  return ids;
}

TEST_F(DemoPlatform, TheFirstPushShowsBothAccountsWithDemo1Current) {
  // Nothing is drained in this test. The state checked is the one that open_push_channel had
  // already gathered when SetUp finished.
  const TradingState& state = push_.state;
  EXPECT_EQ(push_.tracking_id, kDemoTrackingId);
  EXPECT_THAT(account_ids(state), ElementsAre("DEMO-1", "DEMO-2"));
  for (const Account& account : state.accounts) {
    EXPECT_EQ(account.paperMoney, true) << account.id;
    EXPECT_EQ(account.currency, "USD") << account.id;
  }
  ASSERT_TRUE(state.current_account);
  EXPECT_EQ(state.current_account->id, "DEMO-1");
  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->equity, 100'000);
  EXPECT_EQ(state.metrics->stockBuyingPower, 400'000);
  ASSERT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.positions[0].symbol, "AAPL");
  EXPECT_EQ(state.positions[0].quantity, 100);
  ASSERT_TRUE(state.positions[0].positionKey);
  EXPECT_EQ(state.positions[0].positionKey->positionCode, "DEMO-1-AAPL");
  EXPECT_THAT(state.orders, IsEmpty());
  const std::map<std::string, std::string> routes = {{"DEFAULT_ORDER_ROUTE_DEMO-1 STOCK", "SMART"},
                                                     {"DEFAULT_ORDER_ROUTE_DEMO-2 STOCK", "SMART"}};
  EXPECT_EQ(state.user_settings, routes);
  EXPECT_THAT(fake_.violations(), IsEmpty());
}

TEST_F(DemoPlatform, OrdersArePushedWorkingAndACancelPushesThemCanceled) {
  const TradingState& state = push_.state;
  const std::string limit_buy = order_body("DEMO-1", "AAPL", "BUY", 10, 187.25);
  const auto check = send("POST", "/api/prospectiveMetrics/orders/single", limit_buy);
  ASSERT_EQ(check.status, 200) << check.body;
  const auto figures = nlohmann::json::parse(check.body);
  // Ten shares at 187.25 cost 1,872.50, and 400,000 less 1,872.50 leaves 398,127.50. The effect is
  // the same amount with a minus sign. Halves are exact in a double, so a plain comparison is
  // enough.
  EXPECT_EQ(figures.at("resultingBP"), 398'127.5);
  EXPECT_EQ(figures.at("estimatedBPEffect"), -1'872.5);
  EXPECT_EQ(figures.at("metrics").at("potentialDayTrader"), false);

  const auto placed = send("POST", "/api/orders/single", limit_buy);
  ASSERT_EQ(placed.status, 200) << placed.body;
  // dump() turns a numeric id into its plain digits, which is the form needed for the comparison
  // with the state's text id and for the cancel query.
  const std::string chain_id = nlohmann::json::parse(placed.body).at("orderChainId").dump();
  ASSERT_TRUE(drain_until([](const TradingState& s) { return s.orders.size() == 1; }));
  // Use this reference only until the next drain, which may replace or move the list. The later
  // checks therefore index state.orders again.
  const Order& order = state.orders[0];
  EXPECT_EQ(order.orderChainId, chain_id);
  EXPECT_EQ(order.account, "DEMO-1");
  EXPECT_EQ(order.instrument, "AAPL");
  EXPECT_EQ(order.side, "BUY");
  EXPECT_EQ(order.type, "LIMIT");
  EXPECT_EQ(order.status, "WORKING");
  EXPECT_EQ(order.finalStatus, false);
  EXPECT_EQ(order.quantity, 10);
  EXPECT_EQ(order.limitPrice, 187.25);
  EXPECT_EQ(order.remainingQuantity, 10);
  EXPECT_EQ(order.tif, "DAY");
  ASSERT_TRUE(order.legs);
  ASSERT_EQ(order.legs->size(), 1u);
  EXPECT_EQ(order.legs->front().instrument, "AAPL");

  // A second order: the pushed list holds both.
  ASSERT_EQ(send("POST", "/api/orders/single", order_body("DEMO-1", "MSFT", "SELL", -5)).status, 200);
  ASSERT_TRUE(drain_until([](const TradingState& s) { return s.orders.size() == 2; }));
  EXPECT_EQ(state.orders[1].instrument, "MSFT");
  EXPECT_EQ(state.orders[1].side, "SELL");
  EXPECT_EQ(state.orders[1].type, "MARKET");
  EXPECT_NE(state.orders[1].orderChainId, chain_id);

  const std::string cancel = "/api/orders/cancel?accountId=DEMO-1&orderChainId=" + chain_id;
  ASSERT_EQ(send("DELETE", cancel).status, 200);
  // The size is checked first so that orders[0] exists, and so that the push with the cancelled
  // order is known to hold the other order as well.
  const auto first_is_final = [](const TradingState& s) {
    return s.orders.size() == 2 && s.orders[0].finalStatus == true;
  };
  ASSERT_TRUE(drain_until(first_is_final));
  EXPECT_EQ(state.orders[0].status, "CANCELED");
  EXPECT_EQ(state.orders[0].finalStatus, true);
  // The cancel does not add an entry; the same order comes back in the same place with a higher
  // version.
  EXPECT_EQ(state.orders[0].version, 2);
  EXPECT_EQ(state.orders[1].status, "WORKING");

  struct Refusal {
    std::string method, target;
    std::optional<std::string> body;
    std::string message;
  };
  // The first row repeats the cancel that has just succeeded, so the order is no longer working.
  // The third uses a real id under the wrong account and gets the same answer as an id that does
  // not exist. The last two fail at different steps: one body cannot be parsed, the other is well
  // formed but names an account that is not there.
  const std::vector<Refusal> refusals = {
      {"DELETE", cancel, {}, "order is not working"},
      {"DELETE", "/api/orders/cancel?accountId=DEMO-1&orderChainId=999", {}, "unknown order"},
      {"DELETE", "/api/orders/cancel?accountId=DEMO-2&orderChainId=" + chain_id, {}, "unknown order"},
      {"POST", "/api/orders/single", "{not json", "malformed order"},
      {"POST", "/api/orders/single", order_body("DEMO-9", "AAPL", "BUY", 1), "unknown account"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.method + " " + r.target);
    const auto response = send(r.method, r.target, r.body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, nlohmann::json({{"message", r.message}}).dump());
  }

  // The order history brings the whole list back.
  push_.state.orders.clear();
  // The local list was emptied just before, so two orders can be seen again only if this request
  // caused a new push. The cancelled order is part of it.
  ASSERT_EQ(send("POST", "/api/orders/historyToOrders?from=0&to=1").status, 200);
  ASSERT_TRUE(drain_until([](const TradingState& s) { return s.orders.size() == 2; }));
  EXPECT_EQ(state.orders[0].status, "CANCELED");
  // The refused requests above count as normal answers of the platform, not as violations.
  EXPECT_THAT(fake_.violations(), IsEmpty());
}

TEST_F(DemoPlatform, ASwitchToDemo2ShowsItsFiguresAndPositions) {
  const TradingState& state = push_.state;
  // Puts an order on DEMO-1 first. Without it, the empty order list after the switch would hold
  // even if the old account's orders were never cleared.
  ASSERT_EQ(send("POST", "/api/orders/single", order_body("DEMO-1", "AAPL", "BUY", 10, 187.25)).status, 200);
  ASSERT_TRUE(drain_until([](const TradingState& s) { return s.orders.size() == 1; }));

  ASSERT_TRUE(switch_to("DEMO-2"));
  ASSERT_TRUE(drain_until([](const TradingState& s) {
    return s.current_account && s.current_account->id == "DEMO-2" && !s.positions.empty();
  }));
  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->equity, 50'000);
  EXPECT_EQ(state.metrics->stockBuyingPower, 200'000);
  ASSERT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.positions[0].symbol, "MSFT");
  EXPECT_EQ(state.positions[0].quantity, 50);
  EXPECT_THAT(state.orders, IsEmpty());

  // A push channel opened after the switch starts on the new account.
  auto reopened = open_push();
  ASSERT_TRUE(reopened) << reopened.error().display();
  ASSERT_TRUE(reopened->state.current_account);
  EXPECT_EQ(reopened->state.current_account->id, "DEMO-2");
  ASSERT_TRUE(reopened->state.metrics);
  EXPECT_EQ(reopened->state.metrics->equity, 50'000);
  ASSERT_EQ(reopened->state.positions.size(), 1u);
  EXPECT_EQ(reopened->state.positions[0].symbol, "MSFT");
  EXPECT_THAT(fake_.violations(), IsEmpty());
}

TEST_F(DemoPlatform, SwitchRefusesAWrongTokenAndAnUnknownAccount) {
  struct Case {
    std::string token, account;
    long status;
  };
  // Each case has one fault: the right token with an unknown account, then a wrong token with an
  // account that exists. The requests are built by hand because switch_to() sends the session's
  // own token.
  for (const Case& c : {Case{"csrf-7f3a9c", "DEMO-9", 400}, Case{"wrong", "DEMO-2", 403}}) {
    auto response = agent_->send({.method = "POST",
                                  .url = fake_.base_url() + "/api/accounts/switch?accountId=" + c.account,
                                  .headers = {{"X-CSRF-Token", c.token}}});
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, c.status) << c.token << " " << c.account;
  }
  // Nothing changed: a new push channel still starts on DEMO-1.
  auto reopened = open_push();
  ASSERT_TRUE(reopened) << reopened.error().display();
  ASSERT_TRUE(reopened->state.current_account);
  EXPECT_EQ(reopened->state.current_account->id, "DEMO-1");
}

TEST_F(DemoPlatform, AQuoteSubscriptionPushesABidAndAskPerSymbol) {
  const auto instruments = send("PUT", "/api/instruments/subscribeInstrumentSymbols", R"({"instruments":["AAPL"]})");
  EXPECT_EQ(instruments.status, 200);
  const auto subscribed =
      send("PUT", "/api/marketdata", R"({"symbolsToAdd":["AAPL","MSFT","ZZZZ"],"symbolsToRemove":[]})");
  ASSERT_EQ(subscribed.status, 200);
  // Refers to the map inside push_.state, so it shows the quotes that the drain below brings in.
  const auto& quotes = push_.state.quotes;
  ASSERT_TRUE(drain_until([](const TradingState& s) { return s.quotes.size() == 3; }));
  EXPECT_EQ(quotes.at("AAPL").bid, 187.25);
  EXPECT_EQ(quotes.at("AAPL").ask, 187.27);
  EXPECT_EQ(quotes.at("MSFT").bid, 411.10);
  EXPECT_EQ(quotes.at("MSFT").ask, 411.14);
  const QuoteFigures& other = quotes.at("ZZZZ");
  // ZZZZ has no fixed price to compare with; it is enough that both sides exist and that the bid
  // is below the ask. Both must be present before they are dereferenced.
  ASSERT_TRUE(other.bid && other.ask);
  EXPECT_LT(*other.bid, *other.ask);
  // symbolsToAdd has to be a list; a bare string is refused even though the symbol itself is
  // known.
  EXPECT_EQ(send("PUT", "/api/marketdata", R"({"symbolsToAdd":"AAPL"})").status, 400);
}

class HeldDemoPlatform : public DemoPlatform {
 protected:
  static constexpr auto kHold = 2s;
  // Picked up by the inherited SetUp, so the hold is in place before the test sends its first
  // order.
  DemoPlatformOptions platform_options() const override { return {.order_hold = kHold}; }
};

TEST_F(HeldDemoPlatform, AnOrderIsAnsweredAndPushedOnlyAfterTheHoldWhileQuotesFlow) {
  const TradingState& state = push_.state;
  // SetUp has already sent requests, the login among them, so the wait for the order counts on
  // from here and not from zero.
  const std::size_t requests_before = fake_.requests().size();
  const auto start = std::chrono::steady_clock::now();
  // The order blocks agent_ on another thread until the hold is over. That is why the quote
  // request below goes through send_in_background with an agent of its own.
  auto placed = std::async(std::launch::async,
                           [&] { return send("POST", "/api/orders/single", order_body("DEMO-1", "AAPL", "BUY", 10)); });
  ASSERT_TRUE(fake_.wait_for_requests(requests_before + 1));

  auto quotes = send_in_background({.method = "PUT",
                                    .url = fake_.base_url() + "/api/marketdata",
                                    .body = R"({"symbolsToAdd":["MSFT"],"symbolsToRemove":[]})"});
  ASSERT_EQ(quotes.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(drain_until([](const TradingState& s) { return s.quotes.contains("MSFT"); }));
  EXPECT_THAT(state.orders, IsEmpty());
  // The order is still unanswered although the quote has already arrived. As the hold is two
  // seconds, the steps since the order was sent have to fit into that time.
  EXPECT_EQ(placed.wait_for(0s), std::future_status::timeout);

  ASSERT_TRUE(drain_until([](const TradingState& s) { return s.orders.size() == 1; }));
  // `start` was taken before the order was sent, so a push that arrives earlier than kHold after
  // it cannot have waited for the full hold.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kHold);
  ASSERT_EQ(placed.wait_for(5s), std::future_status::ready);
  const dxtrade::HttpResponse answer = placed.get();
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(state.orders[0].orderChainId, nlohmann::json::parse(answer.body).at("orderChainId").dump());
  EXPECT_EQ(state.orders[0].status, "WORKING");
  EXPECT_THAT(fake_.violations(), IsEmpty());
}

// Waits up to five seconds for the child to exit; its exit status, or -1.
int wait_for_exit(pid_t pid) {
  // 500 polls ten milliseconds apart make up the five seconds. WNOHANG returns 0 while the child
  // is running, so the loop goes on. A child ended by a signal has no exit status and gives -1, as
  // does one that has to be killed after the loop; that one is also waited for, so no zombie is
  // left.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// fake-dxtrade with its port file in a folder of its own and the given
// arguments after it; killed when the test ends without exit_status().
class FakeProgram {
 public:
  explicit FakeProgram(const std::vector<std::string>& more) {
    std::vector<std::string> args = {VELLOMAR_FAKE_DXTRADE, "--port-file", port_file_};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so they are collected after the last insert; a
    // vector that grew later would move the strings and leave them dangling.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno. A pid_ of 0 stands for "not
    // started" and is what started() and the destructor look at.
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~FakeProgram() {
    // exit_status() also collects the child, so a test that stops early leaves neither a running
    // program nor a zombie.
    if (pid_ != 0) (void)exit_status(SIGKILL);
  }
  FakeProgram(const FakeProgram&) = delete;
  FakeProgram& operator=(const FakeProgram&) = delete;

  bool started() const { return pid_ != 0; }

  // Once the program has written it; 0 when it has not within five seconds.
  int port() const {
    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
      // The file is opened afresh on each round. While it is missing or still empty, nothing can
      // be read and `port` stays 0, which keeps the loop going.
      std::ifstream(port_file_) >> port;
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return port;
  }

  // Sends `signal` first unless it is 0; as wait_for_exit.
  int exit_status(int signal = 0) {
    if (signal != 0) ::kill(pid_, signal);
    // pid_ is cleared before the wait, so the destructor does not signal a process id that the
    // system may have given away again. Call this once, and only after a successful start: with
    // pid_ at 0, kill() would reach the test's own process group.
    return wait_for_exit(std::exchange(pid_, 0));
  }

 private:
  TempDir dir_;
  // The initialiser uses dir_, so dir_ has to stay declared above it. Both are ready before the
  // constructor's body puts the path on the command line.
  std::string port_file_ = (dir_.path() / "port").string();
  pid_t pid_ = 0;
};

TEST(FakeDxtradeProgram, ServesTheDemoPlatformUntilSigterm) {
  FakeProgram program({});
  ASSERT_TRUE(program.started());
  const int port = program.port();
  ASSERT_NE(port, 0);
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  auto session = dxtrade::login(**agent, fmt::format("http://127.0.0.1:{}", port), "demo", "demo-password");
  EXPECT_TRUE(session) << session.error().display();
  PushClient push(port, FakeDxtrade::kPushTarget);
  ASSERT_FALSE(push.handshake_error());
  // The tracking id comes first and the accounts second; the order of the reads is part of the
  // check.
  EXPECT_EQ(push.read(), "36|5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69|");
  EXPECT_THAT(push.read(), HasSubstr(R"("type":"ACCOUNTS")"));
  // DEMO-2 exists only on the demo platform.
  auto switched = (*agent)->send({.method = "POST",
                                  .url = fmt::format("http://127.0.0.1:{}/api/accounts/switch?accountId=DEMO-2", port),
                                  .headers = {{"X-CSRF-Token", "csrf-7f3a9c"}}});
  ASSERT_TRUE(switched) << switched.error().display();
  EXPECT_EQ(switched->status, 200);

  // The push client is still connected at this point, so the exit status also shows that an open
  // connection does not stop the program from ending in good order.
  EXPECT_EQ(program.exit_status(SIGTERM), 0);
}

TEST(FakeDxtradeProgram, HoldOrdersAnswersEveryOrderThatLate) {
  FakeProgram program({"--hold-orders", "700"});
  ASSERT_TRUE(program.started());
  const int port = program.port();
  ASSERT_NE(port, 0);
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  // Two orders in a row show that the hold applies to each of them and is not used up by the
  // first.
  for (const char* symbol : {"AAPL", "MSFT"}) {
    SCOPED_TRACE(symbol);
    const auto start = std::chrono::steady_clock::now();
    auto placed = (*agent)->send({.method = "POST",
                                  .url = fmt::format("http://127.0.0.1:{}/api/orders/single", port),
                                  .body = order_body("DEMO-1", symbol, "BUY", 1)});
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_EQ(placed->status, 200) << placed->body;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
  }
  EXPECT_EQ(program.exit_status(SIGTERM), 0);
}

TEST(FakeDxtradeProgram, RefusesAHoldThatIsNotWholeMilliseconds) {
  // Each text fails in its own way: -1 is a whole number but below zero, 5x and 1.5 leave
  // characters over after the digits, and the empty one has no digits at all.
  for (const char* hold : {"-1", "5x", "", "1.5"}) {
    SCOPED_TRACE(hold);
    FakeProgram program({"--hold-orders", hold});
    ASSERT_TRUE(program.started());
    // No signal is sent, because the program is expected to end by itself with the status of its
    // usage message. A program that accepted the value would go on serving and give -1 after five
    // seconds.
    EXPECT_EQ(program.exit_status(), 2);
  }
}

}  // namespace
}  // namespace vellomar::testing
