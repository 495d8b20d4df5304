// A real DxTradeBroker against the practice platform on loopback: its
// depth and time-and-sales subscriptions bring Depth and TimeAndSale events
// through the push channel's reader, and removing the symbol ends them.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "broker_event.h"
#include "dxtrade/dxtrade_connect.h"
#include "dxtrade/push_channel.h"
#include "practice_platform.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test gets its own platform, broker and event receiver. The tests drive the broker through
// broker_ and read what comes back through take_until.
class PracticeStreamsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves SetUp early and the test body is skipped, but TearDown still runs;
  // resetting members that were never filled is harmless. The connection itself is a local, so the
  // fixture keeps just its broker and the receiver that start_streams returns.
  void SetUp() override {
    platform_ = std::make_unique<practice::PracticePlatform>(practice::PracticeOptions{.seed = 7});
    Config config;
    config.broker.base_url = platform_->base_url();
    config.broker.username = platform_->username();
    config.broker.password = platform_->password();
    auto connection = dxtrade::connect(config, dxtrade::in_process_platform_options());
    ASSERT_TRUE(connection.has_value()) << connection.error().text();
    broker_ = connection->broker;
    auto events = connection->start_streams();
    ASSERT_TRUE(events.has_value()) << events.error().text();
    events_.emplace(std::move(*events));
  }

  // The reader ends once the platform closes its channel.
  void TearDown() override {
    events_.reset();
    broker_.reset();
    platform_.reset();
    // The wait has to follow the platform's reset: before it the channel is still open and the
    // readers have no reason to end.
    EXPECT_TRUE(dxtrade::wait_for_push_readers(5s));
  }

  // Hands every event to `done` until it says so; false when `limit` passes first.
  bool take_until(const std::function<bool(const BrokerEvent&)>& done, std::chrono::milliseconds limit = 15s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      // Short waits let the loop look at the deadline again about every 100 ms on a quiet stream.
      // A closed stream gives false at once, without using up the limit. Events that `done` turns
      // down are consumed, so a later call can't see them.
      auto received = events_->recv_for(100ms);
      if (received.status == RecvStatus::Closed) return false;
      if (received.status == RecvStatus::Value && done(*received.value)) return true;
    }
    return false;
  }

  std::unique_ptr<practice::PracticePlatform> platform_;
  std::shared_ptr<Broker> broker_;
  std::optional<EventReceiver> events_;
};

// The pointer refers into the event and is good only as long as the event lives. Kinds of event
// other than these three give nullptr, which callers must check.
const std::string* symbol_of(const BrokerEvent& event) {
  if (const auto* depth = std::get_if<events::Depth>(&event)) return &depth->depth.symbol;
  if (const auto* print = std::get_if<events::TimeAndSale>(&event)) return &print->print.symbol;
  if (const auto* price = std::get_if<events::PriceUpdate>(&event)) return &price->quote.symbol;
  return nullptr;
}

TEST_F(PracticeStreamsTest, BooksAndPrintsArriveUntilTheSymbolIsRemoved) {
  ASSERT_TRUE(broker_->subscribe_quotes({"AAPL"}).has_value());
  ASSERT_TRUE(broker_->subscribe_depth({"AAPL"}, {}).has_value());
  ASSERT_TRUE(broker_->subscribe_time_and_sales({"AAPL"}, {}).has_value());
  std::optional<Depth> depth;
  std::optional<TimeAndSalePrint> print;
  // The two streams may start in either order, so this keeps the latest of each until both are
  // there. A failure prints which one was missing.
  ASSERT_TRUE(take_until([&](const BrokerEvent& event) {
    if (const auto* got = std::get_if<events::Depth>(&event)) depth = got->depth;
    if (const auto* got = std::get_if<events::TimeAndSale>(&event)) print = got->print;
    return depth && print;
  })) << "depth " << depth.has_value() << ", print " << print.has_value();

  EXPECT_EQ(depth->symbol, "AAPL");
  ASSERT_EQ(depth->bids.size(), 10u);
  ASSERT_EQ(depth->asks.size(), 10u);
  EXPECT_LT(depth->bids.front().price, depth->asks.front().price);
  // Bids must fall and asks must rise strictly from the front, so two levels at the same price
  // fail as well.
  for (std::size_t i = 1; i < 10; ++i) {
    EXPECT_LT(depth->bids[i].price, depth->bids[i - 1].price);
    EXPECT_GT(depth->asks[i].price, depth->asks[i - 1].price);
  }
  EXPECT_EQ(print->symbol, "AAPL");
  EXPECT_GT(print->price, 0);
  EXPECT_GT(print->size, 0);
  EXPECT_GT(print->time, 0);

  ASSERT_TRUE(broker_->subscribe_depth({}, {"AAPL"}).has_value());
  ASSERT_TRUE(broker_->subscribe_time_and_sales({}, {"AAPL"}).has_value());
  // Frames on their way before the removal may still come; the MSFT
  // snapshot asked for after it arrives behind them.
  ASSERT_TRUE(broker_->subscribe_quotes({"MSFT"}).has_value());
  // Set by the first MSFT price; AAPL events before it are ignored, since they may have been sent
  // before the removal.
  bool behind = false;
  int moves = 0;
  int late = 0;
  ASSERT_TRUE(take_until([&](const BrokerEvent& event) {
    const std::string* symbol = symbol_of(event);
    if (symbol == nullptr) return false;
    const bool price = std::holds_alternative<events::PriceUpdate>(event);
    if (price && *symbol == "MSFT") behind = true;
    if (!behind || *symbol != "AAPL") return false;
    // A book or print for AAPL behind the marker means that a removed subscription still delivers.
    if (!price) ++late;
    if (price && std::get<events::PriceUpdate>(event).quote.figures.bid) ++moves;
    // AAPL's quotes were never unsubscribed, so three more with a bid show that the stream is
    // still running. Without them, late == 0 would also hold on a stream that had simply gone
    // silent.
    return moves == 3;
  })) << "AAPL's quotes stopped too";
  EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace vellomar
