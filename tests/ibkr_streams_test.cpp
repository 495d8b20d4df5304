// The IBKR stream threads against a fake TWS: the position poller follows
// the current account and keeps quiet when a poll fails, an account switch
// is announced and moves the P&L stream, P&L updates become figures, order
// messages become one-order Orders events, and everything ends after
// disconnect or when the threads cannot start.
#include <atomic>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/ibkr_connect.h"
#include "support/fake_tws.h"
#include "support/ibkr_config.h"
#include "support/stderr_capture.h"
#include "support/thread_start_failure.h"

namespace vellomar {
namespace {

using testing::FakeTws;
namespace server = testing::tws_server;

// Runs the broker's real stream threads against an in-process fake TWS and checks what comes out
// of the one event receiver. The fixture connects, starts the streams and keeps the broker and the
// receiver. A test then scripts the fake or calls the broker, and reads the outcome as queued
// events or as frames that reached the fake. Reading consumes events, including those a helper
// skips, so the order of reads within a test matters. The last two tests build their own fake,
// because one needs the default poll timing and the other needs thread starts to fail.
constexpr auto kWait = std::chrono::seconds(5);

class IbkrStreamsTest : public ::testing::Test {
 protected:
  // The fake gets its positions and summary before connecting, because the stream threads may ask
  // for them as soon as they start.
  void SetUp() override {
    tws_.set_positions({{.account = "DU111", .con_id = 265598, .symbol = "AAPL", .quantity = 100, .avg_cost = 150},
                        {.account = "DU222", .con_id = 76792991, .symbol = "TSLA", .quantity = 3, .avg_cost = 200}});
    tws_.set_account_summary({{"DU111", "NetLiquidation", "1000", "USD"}, {"DU111", "RealizedPnL", "7", "BASE"}});
    Config config = testing::ibkr_config(tws_.address());
    ibkr::ConnectOptions options;
    // A short tick brings polls well inside kWait; with the default options the first one is ten
    // seconds away.
    options.poll_tick = std::chrono::milliseconds(10);
    capture_stderr([&] {
      auto connection = ibkr::connect(config, options);
      ASSERT_TRUE(connection.has_value()) << connection.error().display();
      broker_ = connection->broker;
      auto receiver = connection->start_streams();
      ASSERT_TRUE(receiver.has_value());
      events_.emplace(std::move(*receiver));
    });
    // An ASSERT inside the lambda leaves only the lambda, so this check is what makes SetUp itself
    // fail when connecting or starting did.
    ASSERT_TRUE(events_.has_value());
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed SetUp, when there may be no broker yet. A test
    // that disconnects by itself resets broker_ to skip this.
    if (broker_) capture_stderr([&] { broker_->disconnect(); });
  }

  // The next event of type T that `wanted` accepts, skipping others; empty
  // when none came in time.
  template <typename T>
  std::optional<T> next_event(std::function<bool(const T&)> wanted = [](const T&) { return true; }) {
    // The deadline is set once, so skipped events use up the same five seconds. With polls
    // arriving all the time, a fresh timeout per event could keep the loop going forever.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = events_->recv_for(deadline - std::chrono::steady_clock::now());
      // A closed channel can deliver nothing more, so there is no point in waiting out the
      // deadline.
      if (received.status == RecvStatus::Closed) return std::nullopt;
      if (received.status == RecvStatus::Value) {
        auto* event = std::get_if<T>(&*received.value);
        if (event && wanted(*event)) return *event;
      }
    }
    return std::nullopt;
  }

  // Every event queued now, other than position polls.
  std::vector<BrokerEvent> queued_besides_positions() {
    std::vector<BrokerEvent> queued;
    // Never waits: the loop ends at the first result that is not a value, whether the queue is
    // empty or closed. Position events met on the way are dropped for good.
    for (auto received = events_->try_recv(); received.status == RecvStatus::Value; received = events_->try_recv()) {
      if (!std::holds_alternative<events::Positions>(*received.value)) queued.push_back(std::move(*received.value));
    }
    return queued;
  }

  // The frames with this message id that reached the fake so far.
  std::vector<tws::Fields> sent(int message_id) {
    std::vector<tws::Fields> found;
    for (auto& frame : tws_.received()) {
      // Fields are text, so the id is compared in decimal form. Matches keep the order received()
      // gave them, which lets tests tell the first request from the second.
      if (frame[0] == std::to_string(message_id)) found.push_back(std::move(frame));
    }
    return found;
  }

  // Declared first and so destroyed last: the receiver and the broker reference go before the fake
  // they were connected to.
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
  // A poll for DU111 may already be queued or under way at the switch, so a few Positions events
  // may pass before one for DU222. The third is the last chance.
  for (int i = 0; i < 3 && (!later || later->account_id != "DU222"); ++i) later = next_event<events::Positions>();
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->account_id, "DU222");
  ASSERT_EQ(later->positions.size(), 1u);
  EXPECT_EQ(later->positions[0].symbol, "TSLA");
}

TEST_F(IbkrStreamsTest, ARefusedPollLeavesTheLastPositionsStanding) {
  ASSERT_TRUE(next_event<events::Positions>().has_value());
  std::atomic<int> refused{0};
  tws_.on(tws::out::kReqPositions, [&refused](const tws::Fields&, FakeTws& tws) {
    // The error has id -1 and so names no request, yet the poller has to take it as the answer to
    // its positions request; the log line checked at the end quotes it.
    tws.send(server::err_msg(-1, 321, "Error validating request: positions are not available", ""));
    ++refused;
  });
  auto refused_at_least = [&](int count) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (refused < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return refused >= count;
  };
  // Counting requests stands in for watching the poller. A second request means the first refusal
  // is dealt with, so positions from earlier good polls are already queued and can be drained. By
  // the fourth, at least one more refusal has been handled since, and anything it wrongly sent
  // would be in the queue.
  std::string lines = capture_stderr([&] {
    // Polls answered before the refusals began may still be queued; drop them.
    ASSERT_TRUE(refused_at_least(2));
    while (events_->try_recv().status == RecvStatus::Value) {
    }
    // The poller asks again only after it has dealt with the previous answer.
    ASSERT_TRUE(refused_at_least(4));
  });
  for (auto received = events_->try_recv(); received.status == RecvStatus::Value; received = events_->try_recv()) {
    EXPECT_FALSE(std::holds_alternative<events::Positions>(*received.value)) << "a refused poll sent positions";
  }
  EXPECT_THAT(lines, ::testing::HasSubstr("[ibkr] failed to fetch positions: TWS error 321: "));
}

TEST_F(IbkrStreamsTest, ASwitchIsAnnouncedAndMovesThePnlStream) {
  // The subscription's first update, sent when it was requested, has no values.
  ASSERT_TRUE(next_event<events::AccountMetrics>().has_value());
  tws_.set_account_summary({{"DU111", "NetLiquidation", "1000", "USD"},
                            {"DU222", "NetLiquidation", "2000", "USD"},
                            {"DU222", "RealizedPnL", "7", "BASE"}});
  // Read before the switch, while there is a single P&L request; the cancel must later carry this
  // same id.
  const std::string first_pnl_id = sent(tws::out::kReqPnl).at(0).at(1);

  ASSERT_TRUE(broker_->switch_account("DU222").has_value());
  // Draining without a wait works only because switch_account queues its announcement and the new
  // figures before it returns, in that order. Other streams may add events after them, hence the
  // "at least two" below.
  auto announced = queued_besides_positions();
  ASSERT_GE(announced.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<events::AccountSwitched>(announced[0]));
  EXPECT_EQ(std::get<events::AccountSwitched>(announced[0]).account_id, "DU222");
  ASSERT_TRUE(std::holds_alternative<events::AccountMetrics>(announced[1]));
  const auto& snapshot = std::get<events::AccountMetrics>(announced[1]);
  EXPECT_EQ(snapshot.account_id, "DU222");
  EXPECT_EQ(snapshot.metrics.netLiquidation, 2000);

  // The cancel comes from the stream moving over, so it is waited for.
  ASSERT_TRUE(tws_.wait_for(tws::out::kCancelPnl, 1));
  EXPECT_EQ(sent(tws::out::kCancelPnl).at(0).at(1), first_pnl_id);
  // Nothing waits for the second request, so it must have reached the fake by the time the cancel
  // has.
  auto requests = sent(tws::out::kReqPnl);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].at(2), "DU222");

  ASSERT_TRUE(tws_.push_pnl({.daily = 12.5, .unrealized = -3.0, .realized = std::nullopt}));
  // The filter passes over updates without the pushed values, such as the new subscription's empty
  // first one.
  auto update = next_event<events::AccountMetrics>([](const auto& e) { return e.metrics.dayNetPl == 12.5; });
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->account_id, "DU222");
  // One event joins two sources: 2000 comes from the account summary, while -3.0 comes from the
  // P&L push.
  EXPECT_EQ(update->metrics.netLiquidation, 2000);
  EXPECT_EQ(update->metrics.openPl, -3.0);
  EXPECT_EQ(update->metrics.dayClosedPl, 0);  // no realized value from TWS: 0, not the summary's 7
  EXPECT_FALSE(update->metrics.settledFunds.has_value());
  EXPECT_FALSE(update->metrics.dayOpenPl.has_value());
}

TEST_F(IbkrStreamsTest, AFailedSummaryLeavesOnlyThePnlFigures) {
  ASSERT_TRUE(next_event<events::AccountMetrics>().has_value());
  // The error must echo the request's own id to reach it. In a summary request that is field 2,
  // whereas the P&L frames carry theirs in field 1.
  tws_.on(tws::out::kReqAccountSummary, [](const tws::Fields& request, FakeTws& tws) {
    tws.send(server::err_msg(std::stoi(request[2]), 322, "Error processing request"));
  });
  ASSERT_TRUE(tws_.push_pnl({.daily = 1.5, .unrealized = 2.0, .realized = 3.0}));
  auto update = next_event<events::AccountMetrics>();
  ASSERT_TRUE(update.has_value());
  // Comparing the whole struct also proves that net liquidation and the other summary figures stay
  // at their defaults.
  AccountMetrics expected;
  expected.openPl = 2.0;
  expected.dayClosedPl = 3.0;
  expected.dayNetPl = 1.5;
  EXPECT_EQ(update->metrics, expected);
}

TEST_F(IbkrStreamsTest, AStatusWaitsForItsOpenOrder) {
  // This status arrives before the order it belongs to is known, so no event can be built from it
  // yet.
  tws_.send(server::order_status({.order_id = 9, .status = "Filled", .filled = 5, .remaining = 0,
                                  .avg_fill_price = 10.5}));
  tws_.send(server::open_order({.order_id = 9, .con_id = 265598, .symbol = "AAPL", .action = "BUY", .quantity = 5,
                                .order_type = "MKT", .tif = "DAY", .account = "DU111", .status = "PreSubmitted"}));
  auto orders = next_event<events::Orders>();
  ASSERT_TRUE(orders.has_value());
  EXPECT_EQ(orders->account_id, "DU111");
  ASSERT_EQ(orders->orders.size(), 1u);
  EXPECT_EQ(orders->orders[0].orderId, "9");
  // The status held back wins over the open order's own "PreSubmitted", and is reported in
  // capitals.
  EXPECT_EQ(orders->orders[0].status, "FILLED");
  EXPECT_EQ(orders->orders[0].filledQuantity, 5);

  // A status identical to the last one still produces an event once the order is known.
  tws_.send(server::order_status({.order_id = 9, .status = "Filled", .filled = 5, .remaining = 0,
                                  .avg_fill_price = 10.5}));
  auto again = next_event<events::Orders>();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->orders[0].averagePrice, 10.5);
}

// After a switch, updates of the account left behind stay filed under it;
// a status, which names no account, under the account of its order.
TEST_F(IbkrStreamsTest, AnOrderUpdateIsFiledUnderTheOrdersOwnAccount) {
  ASSERT_TRUE(broker_->switch_account("DU222").has_value());
  const server::Order left_behind{.order_id = 9, .con_id = 265598, .symbol = "AAPL", .action = "BUY", .quantity = 5,
                                  .order_type = "LMT", .limit_price = 150.0, .tif = "DAY", .account = "DU111"};
  server::Order resent = left_behind;
  resent.account = "";
  server::Order unnamed = resent;
  unnamed.order_id = 10;
  struct Case {
    const char* what;
    tws::Fields message;
    std::string order_id;
    std::string account;
  };
  // The cases build on each other and must run in this order. The first ties order 9 to DU111,
  // which the fill and the resent order, naming no account, then rely on. Order 10 was never seen
  // with an account, so it falls to the current one, DU222.
  const Case cases[] = {
      {"open order", server::open_order(left_behind), "9", "DU111"},
      {"fill", server::order_status({.order_id = 9, .status = "Filled", .filled = 5, .avg_fill_price = 150}), "9",
       "DU111"},
      {"open order sent again naming no account", server::open_order(resent), "9", "DU111"},
      {"open order naming no account", server::open_order(unnamed), "10", "DU222"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tws_.send(c.message));
    auto update = next_event<events::Orders>([&](const events::Orders& e) {
      // The size check guards the index and passes over an Orders event from the switch that does
      // not hold exactly one order.
      return e.orders.size() == 1 && e.orders[0].orderId == c.order_id;
    });
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->account_id, c.account);
  }
}

TEST_F(IbkrStreamsTest, EveryThreadEndsAfterDisconnect) {
  std::string lines = capture_stderr([&] {
    broker_->disconnect();
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      // Leftover events are read and discarded until the channel closes. The exit lines must be
      // logged by then, since the capture ends with this loop.
      if (events_->recv_for(std::chrono::milliseconds(100)).status == RecvStatus::Closed) break;
    }
  });
  EXPECT_EQ(events_->try_recv().status, RecvStatus::Closed);
  EXPECT_THAT(lines, ::testing::HasSubstr("[ibkr] position polling thread exited\n"));
  EXPECT_THAT(lines, ::testing::HasSubstr("[ibkr] P&L stream thread exited\n"));
  EXPECT_THAT(lines, ::testing::HasSubstr("[ibkr] order stream thread exited\n"));
  // Keeps TearDown from disconnecting a second time.
  broker_.reset();
}

// The tables of the account switched to fill at once, not at the next poll.
TEST(IbkrStreams, ASwitchSendsTheNewAccountsPositionsAndOwnOrdersAfterItsFigures) {
  FakeTws tws({.accounts = {"DU111", "DU222"}});
  tws.set_positions({{.account = "DU111", .con_id = 265598, .symbol = "AAPL", .quantity = 100, .avg_cost = 150},
                     {.account = "DU222", .con_id = 76792991, .symbol = "TSLA", .quantity = 3, .avg_cost = 200}});
  tws.set_account_summary({{"DU222", "NetLiquidation", "2000", "USD"}});
  auto order = [](std::int32_t id, std::string account) {
    return server::Order{.order_id = id, .con_id = 265598, .symbol = "AAPL", .action = "BUY", .quantity = 1,
                         .order_type = "LMT", .limit_price = 150.0, .tif = "DAY", .account = std::move(account)};
  };
  // Order 5 belongs to the account being left and must not be listed. Two orders for DU222 make
  // its list distinguishable from a one-order update.
  tws.set_open_orders({order(5, "DU111"), order(6, "DU222"), order(7, "DU222")});
  // The first poll is ten seconds away, so every Positions event is the switch's.
  std::shared_ptr<Broker> broker;
  std::optional<EventReceiver> events;
  capture_stderr([&] {
    auto connection = ibkr::connect(testing::ibkr_config(tws.address()));
    ASSERT_TRUE(connection.has_value()) << connection.error().display();
    broker = connection->broker;
    auto receiver = connection->start_streams();
    ASSERT_TRUE(receiver.has_value());
    events.emplace(std::move(*receiver));
  });
  ASSERT_TRUE(events.has_value());

  ASSERT_TRUE(broker->switch_account("DU222").has_value());
  // What the switch itself sent, up to its orders: the order stream's
  // one-order updates and the P&L stream's figures run alongside.
  std::vector<std::string> sent;
  // Reads without waiting, so everything the switch sends must be queued before switch_account
  // returns.
  for (auto got = events->try_recv(); got.status == RecvStatus::Value; got = events->try_recv()) {
    const BrokerEvent& event = *got.value;
    if (auto* e = std::get_if<events::AccountSwitched>(&event)) sent.push_back("switched " + e->account_id);
    // P&L updates that carry no net liquidation are left out, so they cannot slip in between the
    // expected entries.
    if (auto* e = std::get_if<events::AccountMetrics>(&event); e && e->metrics.netLiquidation) {
      sent.push_back("figures " + e->account_id);
    }
    if (auto* e = std::get_if<events::Positions>(&event)) {
      std::string text = "positions " + e->account_id;
      for (const auto& position : e->positions) text += " " + position.symbol.value_or("?");
      sent.push_back(text);
    }
    // Any size but one marks the switch's full list, including an empty one, which would then show
    // up as a mismatch below.
    if (auto* e = std::get_if<events::Orders>(&event); e && e->orders.size() != 1) {
      std::string text = "orders " + e->account_id;
      for (const auto& listed : e->orders) text += " " + listed.orderId.value_or("?");
      sent.push_back(text);
      break;
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"switched DU222", "figures DU222", "positions DU222 TSLA",
                                            "orders DU222 6 7"}));
  capture_stderr([&] { broker->disconnect(); });
}

TEST(IbkrStreams, ThreadsThatCannotStartEndTheSession) {
  FakeTws tws({.accounts = {"DU111"}});
  std::optional<Result<Connection>> connection;
  capture_stderr([&] { connection = ibkr::connect(testing::ibkr_config(tws.address())); });
  ASSERT_TRUE(connection->has_value()) << connection->error().display();
  std::optional<Result<EventReceiver>> started;
  {
    // Covers start_streams only: the connection was made before, and thread starts work again once
    // this scope ends.
    testing::ThreadStartFailure no_threads;
    started.emplace((*connection)->start_streams());
  }
  ASSERT_FALSE(started->has_value());
  EXPECT_THAT(started->error().display(), ::testing::StartsWith("config error: cannot start the IBKR stream threads: "));
  // The broker object outlives the failed start, but its session is over, so a later call reports
  // the disconnect instead of reaching TWS.
  EXPECT_EQ((*connection)->broker->fetch_orders().error(), Error::config("IBKR client disconnected"));
}

}  // namespace
}  // namespace vellomar
