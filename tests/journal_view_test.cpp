// The journal popup on a log written by the real order logger: the newest
// day first, the current account's orders only, Left and Right through the
// days, the day's total on the last line, and a missing log said plainly.
// The orders are logged at 15:00 and 16:00 UTC: the same local day in every
// zone from UTC-14 to UTC+7.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app.h"
#include "journal_view.h"
#include "keys.h"
#include "order_log.h"
#include "support/app_turns.h"
#include "support/key_events.h"
#include "support/screen.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using term::ch;
using term::Key;
using term::named;
using testing::TempDir;

Order fill(std::string id, std::string effect, std::string side, double price, std::string time) {
  Order o;
  o.orderId = id;
  o.orderChainId = std::move(id);
  o.version = 1;
  o.status = "FILLED";
  o.instrument = "AAPL";
  o.side = std::move(side);
  o.type = "LIMIT";
  o.finalStatus = true;
  o.quantity = 10;
  o.limitPrice = price;
  o.averagePrice = price;
  o.filledQuantity = 10;
  o.transactionTime = std::move(time);
  o.legs = std::vector<OrderLeg>{{.instrument = "AAPL", .positionEffect = std::move(effect)}};
  return o;
}

class JournalViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.order_db_path = dir_ / "orders.db";
    auto logger = OrderLogger::start(app_.order_db_path);
    ASSERT_TRUE(logger.has_value()) << logger.error().display();
    logger->log("ACC-1", {fill("1", "OPENING", "BUY", 100, "2026-03-02T15:00:00Z"),
                          fill("2", "CLOSING", "SELL", 101.5, "2026-03-03T15:00:00Z")});
    logger->log("ACC-2", {fill("3", "OPENING", "BUY", 50, "2026-03-03T16:00:00Z")});
    logger->stop();
    ASSERT_TRUE(logger->wait_for(10s));
    app_.state.accounts = {{.id = "ACC-1"}};
    app_.state.current_account = app_.state.accounts[0];
  }

  void open() {
    ASSERT_FALSE(handle_normal_key(app_, ch('J')));
    ASSERT_EQ(app_.mode, Mode::Journal);
    ASSERT_TRUE(testing::settle(app_));
  }

  bool shows(std::string_view text) { return testing::row_of(testing::draw_screen(app_), text) >= 0; }

  TempDir dir_;
  App app_ = make_app(Config{}, {});
};

TEST_F(JournalViewTest, TheNewestDayOfTheCurrentAccountShowsFirst) {
  open();
  ASSERT_EQ(app_.journal.days.size(), 2u) << "ACC-2's order stays out";
  EXPECT_TRUE(shows(" Journal ACC-1 — 2026-03-03 "));
  EXPECT_TRUE(shows("Day total +15.00"));
  EXPECT_TRUE(shows("+15.00"));
  EXPECT_FALSE(shows("50.00"));

  handle_journal_key(app_, named(Key::Left));
  EXPECT_TRUE(shows(" Journal ACC-1 — 2026-03-02 "));
  handle_journal_key(app_, named(Key::Left));
  EXPECT_TRUE(shows(" Journal ACC-1 — 2026-03-02 ")) << "the first day is the first";
  handle_journal_key(app_, named(Key::Right));
  EXPECT_TRUE(shows(" Journal ACC-1 — 2026-03-03 "));
  handle_journal_key(app_, named(Key::Esc));
  EXPECT_EQ(app_.mode, Mode::Normal);
}

TEST_F(JournalViewTest, AMissingLogSaysSo) {
  app_.order_db_path = dir_ / "none.db";
  open();
  EXPECT_TRUE(shows("No orders in the log"));
  EXPECT_FALSE(std::filesystem::exists(app_.order_db_path));
}

}  // namespace
}  // namespace vellomar
