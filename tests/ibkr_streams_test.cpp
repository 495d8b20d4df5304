// The IBKR stream threads against a fake TWS: the position poller follows
// the current account, P&L updates become figures, order messages become
// one-order Orders events, and everything ends after disconnect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/ibkr_connect.h"
#include "support/fake_tws.h"
#include "support/ibkr_config.h"
#include "support/stderr_capture.h"

namespace vellomar {
namespace {

using testing::FakeTws;
namespace server = testing::tws_server;

constexpr auto kWait = std::chrono::seconds(5);

class IbkrStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tws_.set_positions({{.account = "DU111", .con_id = 265598, .symbol = "AAPL", .quantity = 100, .avg_cost = 150},
                        {.account = "DU222", .con_id = 76792991, .symbol = "TSLA", .quantity = 3, .avg_cost = 200}});
    tws_.set_account_summary({{"DU111", "NetLiquidation", "1000", "USD"}, {"DU111", "RealizedPnL", "7", "BASE"}});
    Config config = testing::ibkr_config(tws_.address());
    ibkr::ConnectOptions options;
    options.poll_tick = std::chrono::milliseconds(10);
    capture_stderr([&] {
      auto connection = ibkr::connect(config, options);
      ASSERT_TRUE(connection.has_value()) << connection.error().display();
      broker_ = connection->broker;
      auto receiver = connection->start_streams();
      ASSERT_TRUE(receiver.has_value());
      events_.emplace(std::move(*receiver));
    });
    ASSERT_TRUE(events_.has_value());
  }
  void TearDown() override {
    if (broker_) capture_stderr([&] { broker_->disconnect(); });
  }

  // The next event of type T, skipping others; empty when none came in time.
  template <typename T>
  std::optional<T> next_event() {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = events_->recv_for(deadline - std::chrono::steady_clock::now());
      if (received.status == RecvStatus::Closed) return std::nullopt;
      if (received.status == RecvStatus::Value) {
        if (auto* event = std::get_if<T>(&*received.value)) return *event;
      }
    }
    return std::nullopt;
  }

  FakeTws tws_{{.accounts = {"DU111", "DU222"}}};
  std::shared_ptr<Broker> broker_;
  std::optional<EventReceiver> events_;
};

TEST_F(IbkrStreamsTest, PositionPollsFollowTheCurrentAccount) {
  auto first = next_event<events::Positions>();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->account_id, "DU111");
  ASSERT_EQ(first->positions.size(), 1u);
  EXPECT_EQ(first->positions[0].symbol, "AAPL");

  ASSERT_TRUE(broker_->switch_account("DU222").has_value());
  std::optional<events::Positions> later;
  for (int i = 0; i < 3 && (!later || later->account_id != "DU222"); ++i) later = next_event<events::Positions>();
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->account_id, "DU222");
  ASSERT_EQ(later->positions.size(), 1u);
  EXPECT_EQ(later->positions[0].symbol, "TSLA");
}

TEST_F(IbkrStreamsTest, PnlUpdatesCarryTheAccountFigures) {
  // The subscription's first update, sent when it was requested, has no values.
  ASSERT_TRUE(next_event<events::AccountMetrics>().has_value());
  ASSERT_TRUE(broker_->switch_account("DU222").has_value());
  ASSERT_TRUE(tws_.push_pnl({.daily = 12.5, .unrealized = -3.0, .realized = std::nullopt}));
  auto update = next_event<events::AccountMetrics>();
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->account_id, "DU111");  // the account current when the streams started
  EXPECT_EQ(update->metrics.netLiquidation, 1000);
  EXPECT_EQ(update->metrics.openPl, -3.0);
  EXPECT_EQ(update->metrics.dayClosedPl, 0);  // no realized value from TWS: 0, not the summary's 7
  EXPECT_EQ(update->metrics.dayNetPl, 12.5);
  EXPECT_FALSE(update->metrics.settledFunds.has_value());
  EXPECT_FALSE(update->metrics.dayOpenPl.has_value());
}

TEST_F(IbkrStreamsTest, AFailedSummaryLeavesOnlyThePnlFigures) {
  ASSERT_TRUE(next_event<events::AccountMetrics>().has_value());
  tws_.on(tws::out::kReqAccountSummary, [](const tws::Fields& request, FakeTws& tws) {
    tws.send(server::err_msg(std::stoi(request[2]), 322, "Error processing request"));
  });
  ASSERT_TRUE(tws_.push_pnl({.daily = 1.5, .unrealized = 2.0, .realized = 3.0}));
  auto update = next_event<events::AccountMetrics>();
  ASSERT_TRUE(update.has_value());
  AccountMetrics expected;
  expected.openPl = 2.0;
  expected.dayClosedPl = 3.0;
  expected.dayNetPl = 1.5;
  EXPECT_EQ(update->metrics, expected);
}

TEST_F(IbkrStreamsTest, AStatusWaitsForItsOpenOrder) {
  tws_.send(server::order_status({.order_id = 9, .status = "Filled", .filled = 5, .remaining = 0,
                                  .avg_fill_price = 10.5}));
  tws_.send(server::open_order({.order_id = 9, .con_id = 265598, .symbol = "AAPL", .action = "BUY", .quantity = 5,
                                .order_type = "MKT", .tif = "DAY", .account = "DU111", .status = "PreSubmitted"}));
  auto orders = next_event<events::Orders>();
  ASSERT_TRUE(orders.has_value());
  EXPECT_EQ(orders->account_id, "DU111");
  ASSERT_EQ(orders->orders.size(), 1u);
  EXPECT_EQ(orders->orders[0].orderId, "9");
  EXPECT_EQ(orders->orders[0].status, "FILLED");
  EXPECT_EQ(orders->orders[0].filledQuantity, 5);

  tws_.send(server::order_status({.order_id = 9, .status = "Filled", .filled = 5, .remaining = 0,
                                  .avg_fill_price = 10.5}));
  auto again = next_event<events::Orders>();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->orders[0].averagePrice, 10.5);
}

TEST_F(IbkrStreamsTest, EveryThreadEndsAfterDisconnect) {
  std::string lines = capture_stderr([&] {
    broker_->disconnect();
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (events_->recv_for(std::chrono::milliseconds(100)).status == RecvStatus::Closed) break;
    }
  });
  EXPECT_EQ(events_->try_recv().status, RecvStatus::Closed);
  EXPECT_THAT(lines, ::testing::HasSubstr("[ibkr] position polling thread exited\n"));
  EXPECT_THAT(lines, ::testing::HasSubstr("[ibkr] P&L stream thread exited\n"));
  EXPECT_THAT(lines, ::testing::HasSubstr("[ibkr] order stream thread exited\n"));
  broker_.reset();
}

}  // namespace
}  // namespace vellomar
