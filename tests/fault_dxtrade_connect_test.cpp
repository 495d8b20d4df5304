// The DXtrade platform dropping the connection at each step of connect and
// under each REST operation after it, against the fake platform on
// 127.0.0.1: a step without an answer ends connect with its error, a drain
// that loses its channel ends early and connect goes on, a failed route save
// is only a warning, and a failed operation leaves the session usable.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/dxtrade_broker.h"
#include "dxtrade/dxtrade_connect.h"
#include "support/fake_dxtrade.h"
#include "support/quick_connect_options.h"
#include "support/stderr_capture.h"

namespace vellomar::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::FakeDxtrade;
using testing::ScriptedAnswer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Drain windows no connect may wait out here: a drain that is still
// running when half of this has passed missed the end of its channel.
constexpr auto kLongWindow = 60s;

std::string sized(const std::string& message) { return std::to_string(message.size()) + "|" + message; }

std::string tracking_frame() { return "36|0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0|"; }

std::string accounts_frame(const std::string& current) {
  return sized(fmt::format(
      R"({{"type":"ACCOUNTS","body":{{"currentAccount":{{"id":"{0}","paperMoney":true}},)"
      R"("availableAccounts":[{{"id":"DEMO-1","paperMoney":true}},{{"id":"DEMO-2","paperMoney":true}}]}}}})",
      current));
}

std::string positions_frame() {
  return sized(R"({"type":"POSITIONS","accountId":"DEMO-1","body":[{"symbol":"AAPL","quantity":100}]})");
}

class FaultConnectTest : public ::testing::Test {
 protected:
  FaultConnectTest() : fake_(FakeDxtrade::Options{.accounts = {"DEMO-1", "DEMO-2"}}) {
    EXPECT_TRUE(save_credentials("demo", "demo-password", store_).has_value());
    fake_.set_push_frames({tracking_frame(), accounts_frame("DEMO-1")});
  }

  Config config() const {
    Config config;
    config.broker.broker_type = BrokerType::DxTrade;
    config.broker.base_url = fake_.base_url();
    config.account.id = "DEMO-1";
    config.account.allow_live = true;
    return config;
  }

  // Cuts the push channel mid-frame once `ready` holds, from another thread.
  void cut_push_when(std::function<bool()> ready) {
    cutter_ = std::jthread([this, ready = std::move(ready)] {
      if (ready()) fake_.push_cut(positions_frame(), 20);
    });
  }

  Result<Connection> connect_now(const ConnectOptions& options) {
    Result<Connection> result = fail(Error::config("not run"));
    const auto start = std::chrono::steady_clock::now();
    log_ = capture_stderr([&] { result = connect(config(), options); });
    took_ = std::chrono::steady_clock::now() - start;
    if (cutter_.joinable()) cutter_.join();
    return result;
  }

  std::size_t count_requests(const std::string& method, const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : fake_.requests()) {
      count += request.method == method && request.target.substr(0, request.target.find('?')) == path;
    }
    return count;
  }

  MemoryCredentialStore store_;
  FakeDxtrade fake_;
  std::jthread cutter_;
  std::string log_;
  std::chrono::steady_clock::duration took_{};
};

const std::string kSwitchTarget = "/api/accounts/switch?accountId=DEMO-1";

struct FailedStep {
  std::string name;
  std::function<void(FakeDxtrade&)> fault;
  ErrorKind kind;
  std::size_t handshakes;  // push handshakes that completed
};

void PrintTo(const FailedStep& step, std::ostream* out) { *out << step.name; }

class ConnectStepDropped : public FaultConnectTest, public ::testing::WithParamInterface<FailedStep> {};

// A step that gets no answer ends connect with the transport's own error,
// never an HTTP status the server did not send.
TEST_P(ConnectStepDropped, EndsTheConnectWithTheTransportError) {
  GetParam().fault(fake_);
  auto connection = connect_now(testing::quick_connect_options(store_));
  ASSERT_FALSE(connection.has_value()) << log_;
  EXPECT_EQ(connection.error().kind(), GetParam().kind) << connection.error().display();
  EXPECT_THAT(connection.error().text(), Not(StartsWith("HTTP ")));
  EXPECT_FALSE(connection.error().text().empty());
  EXPECT_EQ(fake_.push_handshakes().size(), GetParam().handshakes);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectStepDropped,
    ::testing::Values(
        FailedStep{"start_page", [](FakeDxtrade& f) { f.on("GET", "/", {.drop = true}); }, ErrorKind::Http, 0},
        FailedStep{"login", [](FakeDxtrade& f) { f.on("POST", "/api/auth/login", {.drop = true}); },
                   ErrorKind::Http, 0},
        FailedStep{"push_handshake",
                   [](FakeDxtrade& f) { f.on("GET", std::string(FakeDxtrade::kPushTarget), {.drop = true}); },
                   ErrorKind::WebSocket, 0},
        FailedStep{"account_switch", [](FakeDxtrade& f) { f.on("POST", kSwitchTarget, {.drop = true}); },
                   ErrorKind::Http, 1},
        // The platform reports DEMO-2 as current, so switching to DEMO-1 opens a second channel.
        FailedStep{"second_push_handshake",
                   [](FakeDxtrade& f) {
                     f.set_push_frames({tracking_frame(), accounts_frame("DEMO-2")});
                     f.on_path("POST", "/api/accounts/switch", [&f](const auto&) {
                       f.on("GET", std::string(FakeDxtrade::kPushTarget), {.drop = true});
                       return ScriptedAnswer{};
                     });
                   },
                   ErrorKind::WebSocket, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(FaultConnectTest, AFirstDrainCutMidFrameEndsAtOnceAndTheSecondChannelCarriesOn) {
  fake_.set_push_frames({tracking_frame()});
  cut_push_when([this] { return fake_.wait_for_push_handshakes(1); });
  // The accounts come only on the channel opened after the switch.
  fake_.on_path("POST", "/api/accounts/switch", [this](const auto&) {
    fake_.set_push_frames({tracking_frame(), accounts_frame("DEMO-1")});
    return ScriptedAnswer{};
  });
  ConnectOptions options = testing::quick_connect_options(store_);
  options.push.first_drain = kLongWindow;
  auto connection = connect_now(options);
  ASSERT_TRUE(connection.has_value()) << connection.error().display() << "\n" << log_;
  EXPECT_LT(took_, kLongWindow / 2);
  EXPECT_EQ(fake_.push_handshakes().size(), 2u);
  ASSERT_TRUE(connection->initial_state.current_account.has_value());
  EXPECT_EQ(connection->initial_state.current_account->id, "DEMO-1");
}

// The route cannot go out on a dead channel, so it goes by REST; whether
// that is answered or dropped too, connect succeeds.
TEST_F(FaultConnectTest, ASwitchDrainCutMidFrameEndsAtOnceAndTheRouteGoesByRest) {
  struct Case {
    std::string name;
    ScriptedAnswer settings_answer;
    bool warned;
  };
  for (const Case& c : {Case{"answered", {.body = "{}"}, false}, Case{"dropped", {.drop = true}, true}}) {
    SCOPED_TRACE(c.name);
    fake_.on("PUT", "/api/users/settings", c.settings_answer);
    const std::size_t before = fake_.requests().size();
    cut_push_when([this, before] { return fake_.wait_for_requests(before + 3); });  // page, login, switch
    ConnectOptions options = testing::quick_connect_options(store_);
    options.switch_drain = kLongWindow;
    auto connection = connect_now(options);
    ASSERT_TRUE(connection.has_value()) << connection.error().display() << "\n" << log_;
    EXPECT_LT(took_, kLongWindow / 2);
    EXPECT_EQ(connection->initial_state.current_account->id, "DEMO-1");
    EXPECT_EQ(dynamic_cast<const DxTradeBroker&>(*connection->broker).session().stock_route(), "SMART");
    EXPECT_EQ(log_.find("[connect] WARNING: Could not set default stock route via REST: ") != std::string::npos,
              c.warned)
        << log_;
  }
  EXPECT_EQ(count_requests("PUT", "/api/users/settings"), 2u);
}

struct DroppedOperation {
  std::string name;
  std::string method, path;
  std::function<Result<std::string>(Broker&)> call;
  bool fails;  // else it succeeds all the same
};

void PrintTo(const DroppedOperation& op, std::ostream* out) { *out << op.name; }

class OperationDropped : public FaultConnectTest, public ::testing::WithParamInterface<DroppedOperation> {};

Result<std::string> text_of(Result<void> done) {
  if (!done) return fail(done.error());
  return std::string("done");
}

// The operation goes out once and fails with the transport's error or,
// where the platform's answer does not matter, succeeds; either way the
// session stays usable.
TEST_P(OperationDropped, IsSentOnceFailsAloneAndLeavesTheSessionWorking) {
  const DroppedOperation& op = GetParam();
  auto connection = connect_now(testing::quick_connect_options(store_));
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  Broker& broker = *connection->broker;
  fake_.on_path(op.method, op.path, [](const auto&) { return ScriptedAnswer{.drop = true}; });
  const std::size_t before = count_requests(op.method, op.path);

  std::optional<Result<std::string>> result;
  const std::string lines = capture_stderr([&] { result = op.call(broker); });
  ASSERT_EQ(result->has_value(), !op.fails) << lines;
  if (op.fails) {
    EXPECT_EQ(result->error().kind(), ErrorKind::Http);
    EXPECT_THAT(result->error().text(), Not(StartsWith("HTTP ")));
  }
  EXPECT_EQ(count_requests(op.method, op.path), before + 1);

  fake_.on_path(op.method, op.path, [](const auto&) { return ScriptedAnswer{.body = R"({"orderId":8})"}; });
  std::optional<Result<std::string>> again;
  capture_stderr([&] { again = op.call(broker); });
  EXPECT_TRUE(again->has_value()) << again->error().display();
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OperationDropped,
    ::testing::Values(
        DroppedOperation{"order", "POST", "/api/orders/single",
                         [](Broker& b) {
                           return b.place_order("AAPL", "BUY", "MARKET", 10, std::nullopt, std::nullopt, "DAY",
                                                std::nullopt, std::nullopt);
                         },
                         true},
        DroppedOperation{"cancel", "DELETE", "/api/orders/cancel",
                         [](Broker& b) { return b.cancel_order("DEMO-1", "OC-1"); }, true},
        DroppedOperation{"close_position", "POST", "/api/positions/close",
                         [](Broker& b) { return b.close_position("DEMO-1-AAPL", "AAPL"); }, true},
        DroppedOperation{"order_history", "POST", "/api/orders/historyToOrders",
                         [](Broker& b) { return text_of(b.request_order_history(0, 1)); }, false},
        DroppedOperation{"account_switch", "POST", "/api/accounts/switch",
                         [](Broker& b) { return text_of(b.switch_account("DEMO-2")); }, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(FaultConnectTest, APreCheckWithoutAnswerIsReportedAndTheOrderStillGoesOut) {
  auto connection = connect_now(testing::quick_connect_options(store_));
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  fake_.on("POST", "/api/prospectiveMetrics/orders/single", {.drop = true});
  fake_.on("POST", "/api/orders/single", {.body = R"({"orderId":7})"});
  std::optional<Result<std::string>> placed;
  const std::string lines = capture_stderr([&] {
    placed = connection->broker->place_order("AAPL", "SELL", "MARKET", 5, std::nullopt, std::nullopt, "DAY",
                                             std::nullopt, std::nullopt);
  });
  ASSERT_TRUE(placed->has_value()) << placed->error().display();
  EXPECT_EQ(**placed, R"({"orderId":7})");
  EXPECT_THAT(lines, HasSubstr("[order] pre-check failed (continuing): "));
}

}  // namespace
}  // namespace vellomar::dxtrade
