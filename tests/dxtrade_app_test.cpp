// The terminal application on the DXtrade backend against the fake platform:
// it connects through the real connect thread, shows what the push channel
// delivered, places an order from the order entry and shows the pushed
// update, and a refresh keeps the pushed positions on screen, also while a
// switch is on its way to the screen.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "dxtrade/dxtrade_connect.h"
#include "keys.h"
#include "order_entry.h"
#include "support/app_turns.h"
#include "support/fake_dxtrade.h"
#include "support/fake_dxtrade_platform.h"
#include "support/key_events.h"
#include "support/screen.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using term::ch;
using term::Key;
using term::named;
using testing::FakeDxtrade;
using testing::TempDir;

// One platform for the whole run, never destroyed: a push reader the
// application has let go of ends only at its next heartbeat, and a platform
// that went away first would wake it while the process is exiting.
FakeDxtrade& platform() {
  static FakeDxtrade* const fake = [] {
    auto* made = new FakeDxtrade();
    testing::install_demo_platform(*made);
    return made;
  }();
  return *fake;
}

constexpr auto kOrderHold = 1500ms;

// The same platform, answering every order kOrderHold late.
FakeDxtrade& holding_platform() {
  static FakeDxtrade* const fake = [] {
    auto* made = new FakeDxtrade();
    testing::install_demo_platform(*made, {.order_hold = kOrderHold});
    return made;
  }();
  return *fake;
}

class DxtradeAppTest : public ::testing::Test {
 protected:
  explicit DxtradeAppTest(FakeDxtrade& fake = platform()) : fake_(fake) {}

  void SetUp() override {
    ASSERT_TRUE(save_credentials("demo", "demo-password", store_).has_value());
    // The fake runs in this process, as the demo's platform does.
    dxtrade::ConnectOptions options = dxtrade::in_process_platform_options();
    options.credentials = &store_;
    Config config;
    config.broker.broker_type = BrokerType::DxTrade;
    config.broker.base_url = fake_.base_url();
    app_ = std::make_unique<App>(make_app(
        config, {.dxtrade = [options](Config settings) { return dxtrade::connect(settings, options); }}));
    app_->order_db_path = dir_ / "orders.db";
    connect(*app_);
    ASSERT_TRUE(update_until([&] { return app_->broker != nullptr; }, 15s)) << app_->status;
    ASSERT_TRUE(update_until([&] { return shows("AAPL"); }));
  }
  // A reader still decoding while the process exits would use libraries
  // already torn down; the platform's close ends it now.
  void TearDown() override {
    if (app_) disconnect(*app_);
    fake_.push_close();
    EXPECT_TRUE(dxtrade::wait_for_push_readers(5s));
  }

  bool update_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return testing::update_until(*app_, done, limit);
  }

  bool shows(std::string_view text) { return testing::row_of(testing::draw_screen(*app_), text) >= 0; }

  // Types the order entry's fields and sends: a buy of `quantity` AAPL.
  void send_from_the_order_entry(std::string_view quantity) {
    handle_normal_key(*app_, ch('b'));
    ASSERT_EQ(app_->mode, Mode::OrderEntry);
    auto type = [&](std::string_view text) {
      for (char c : text) handle_entry_key(*app_, ch(static_cast<char32_t>(c)));
      handle_entry_key(*app_, named(Key::Tab));
    };
    type("aapl");
    type(quantity);
    while (!app_->entry.price.empty()) handle_entry_key(*app_, named(Key::Backspace));
    type("187.30");
    handle_entry_key(*app_, named(Key::Enter));
  }

  FakeDxtrade& fake_;
  MemoryCredentialStore store_;
  TempDir dir_;
  std::unique_ptr<App> app_;
};

TEST_F(DxtradeAppTest, ShowsTheAccountItsFiguresAndPosition) {
  EXPECT_EQ(app_->status, "Connected to dxtrade");
  const term::Buffer screen = testing::draw_screen(*app_);
  EXPECT_GE(testing::find_text(screen, 0, "DEMO-1  PAPER"), 0) << screen.row_text(0);
  EXPECT_TRUE(shows("100000.00"));
  EXPECT_TRUE(shows(" CONNECTED "));
  ASSERT_EQ(app_->state.accounts.size(), 2u);
}

TEST_F(DxtradeAppTest, AnOrderFromTheOrderEntryShowsAsWorkingAndACancelAsCanceled) {
  send_from_the_order_entry("10");
  EXPECT_EQ(app_->entry.message, "Sending BUY 10 AAPL…");
  ASSERT_TRUE(update_until([&] { return app_->entry.message.starts_with("Sent: "); })) << app_->entry.message;
  handle_entry_key(*app_, named(Key::Esc));

  ASSERT_TRUE(update_until([&] { return shows("WORKING"); }));
  ASSERT_EQ(app_->state.orders.size(), 1u);
  EXPECT_EQ(app_->state.orders[0].account, "DEMO-1");

  handle_normal_key(*app_, named(Key::Tab));
  handle_normal_key(*app_, ch('x'));
  ASSERT_TRUE(testing::settle(*app_));
  EXPECT_TRUE(app_->status.starts_with("Cancelling ")) << app_->status;
  ASSERT_TRUE(update_until([&] { return shows("CANCELED"); }));
}

TEST_F(DxtradeAppTest, ARefreshKeepsThePushedPositions) {
  handle_normal_key(*app_, ch('r'));
  ASSERT_TRUE(update_until([&] { return app_->status == "Refreshed"; })) << app_->status;
  EXPECT_TRUE(shows("AAPL"));
  ASSERT_EQ(app_->state.positions.size(), 1u);
}

// The platform has pushed the switch and DEMO-2's lists, but the screen has
// not drained them yet when r is pressed: DEMO-2's lists must not show under
// DEMO-1, and they show once the switch reaches the screen.
TEST_F(DxtradeAppTest, ARefreshRacingASwitchFilesTheListsUnderTheirAccount) {
  const auto& accounts = app_->state.accounts;
  const auto demo2 = std::ranges::find(accounts, "DEMO-2", &Account::id);
  ASSERT_NE(demo2, accounts.end());
  app_->account_index = static_cast<std::size_t>(demo2 - accounts.begin());
  // The platform outlives this test; the next one starts on DEMO-1 again.
  struct SwitchBack {
    std::shared_ptr<Broker> broker;
    ~SwitchBack() { (void)broker->switch_account("DEMO-1"); }
  } switch_back{app_->broker};
  confirm_account_switch(*app_);
  ASSERT_TRUE(testing::settle(*app_));
  ASSERT_EQ(app_->status, "Switching to DEMO-2");

  bool pushed = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 5s; !pushed && std::chrono::steady_clock::now() < deadline;) {
    auto lists = app_->broker->fetch_positions();
    pushed = lists && lists->account_id == "DEMO-2" && lists->positions.size() == 1 &&
             lists->positions[0].symbol == "MSFT";
    if (!pushed) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(pushed);

  handle_normal_key(*app_, ch('r'));
  ASSERT_TRUE(testing::settle(*app_));
  EXPECT_EQ(app_->status, "Refreshed");
  ASSERT_TRUE(app_->state.current_account.has_value());
  EXPECT_EQ(app_->state.current_account->id, "DEMO-1");
  ASSERT_EQ(app_->state.positions.size(), 1u);
  EXPECT_EQ(app_->state.positions[0].symbol, "AAPL");

  EXPECT_TRUE(update_until([&] { return app_->state.current_account->id == "DEMO-2" && shows("MSFT"); }));
  ASSERT_EQ(app_->state.positions.size(), 1u);
  EXPECT_EQ(app_->state.positions[0].symbol, "MSFT");
}

class DxtradeHeldOrderTest : public DxtradeAppTest {
 protected:
  DxtradeHeldOrderTest() : DxtradeAppTest(holding_platform()) {}

  // The platform's order requests (not the pre-checks) and cancels, in the order received.
  std::vector<std::string> trades() {
    std::vector<std::string> found;
    for (const auto& request : fake_.requests()) {
      if (request.target.starts_with("/api/orders/single")) {
        found.push_back(request.body.find("\"BUY\"") != std::string::npos ? "buy" : "sell");
      } else if (request.target.starts_with("/api/orders/cancel")) {
        found.push_back("cancel");
      }
    }
    return found;
  }
};

// While the platform holds the order, keys are answered and frames drawn;
// the answer then lands on the status line and the order in the table.
TEST_F(DxtradeHeldOrderTest, AnOrderThePlatformHoldsLeavesTheScreenWorkingAndLandsLater) {
  send_from_the_order_entry("10");
  EXPECT_EQ(app_->entry.message, "Sending BUY 10 AAPL…");
  handle_entry_key(*app_, named(Key::Esc));
  EXPECT_EQ(app_->mode, Mode::Normal);
  for (const Focus expected : {Focus::Orders, Focus::Positions, Focus::Orders}) {
    handle_normal_key(*app_, named(Key::Tab));
    update(*app_);
    EXPECT_EQ(app_->focus, expected);
    EXPECT_TRUE(shows("Sending BUY 10 AAPL…"));
  }
  EXPECT_FALSE(shows("WORKING")) << "the platform answered before its hold was over";

  ASSERT_TRUE(update_until([&] { return app_->status.starts_with("Sent: "); }, 10s)) << app_->status;
  ASSERT_TRUE(update_until([&] { return shows("WORKING"); }));
}

// A hotkey's order held by the platform, a cancel and a second hotkey
// pressed meanwhile: the platform receives them in the order pressed.
TEST_F(DxtradeHeldOrderTest, TradesReachThePlatformInTheOrderPressed) {
  send_from_the_order_entry("3");
  handle_entry_key(*app_, named(Key::Esc));
  ASSERT_TRUE(update_until([&] { return app_->status.starts_with("Sent: ") && shows("WORKING"); }, 10s));
  const std::size_t before = trades().size();
  app_->config.hotkeys = {{"e", "limit_buy", 1.0, 0.0}, {"f", "limit_sell", 1.0, 0.0}};
  handle_normal_key(*app_, named(Key::Tab));  // the orders table: its newest order is selected
  ASSERT_TRUE(update_until([&] { return app_->state.quotes.contains("AAPL"); }));

  handle_normal_key(*app_, ch('e'));
  handle_normal_key(*app_, ch('x'));
  handle_normal_key(*app_, ch('f'));

  ASSERT_TRUE(update_until([&] { return trades().size() == before + 3 && !operations_pending(*app_); }, 15s))
      << app_->status;
  const std::vector<std::string> all = trades();
  const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"buy", "cancel", "sell"}));
  EXPECT_TRUE(app_->status.starts_with("Sell AAPL ×1 @ ")) << app_->status;
}

}  // namespace
}  // namespace vellomar
