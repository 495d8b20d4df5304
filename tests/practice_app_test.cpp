// The terminal application in demo mode, in this process: the practice
// platform, the real DXtrade connect and push channel, the order log. A
// live-like peer shows what a scripted one cannot: orders that fill, with
// versions, positions and figures that follow, realized P&L that agrees with
// the platform's own books, and a second account.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app.h"
#include "config_screen.h"
#include "demo.h"
#include "dxtrade/dxtrade_connect.h"
#include "dxtrade/push_channel.h"
#include "account_switch.h"
#include "keys.h"
#include "short_locates.h"
#include "order_entry.h"
#include "realized_pnl.h"
#include "support/app_turns.h"
#include "support/key_events.h"
#include "support/scoped_env.h"
#include "support/screen.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using term::ch;
using term::Key;
using term::named;
using testing::TempDir;

// The pointer leads into app.state.positions, so look it up again after each update instead of
// keeping it.
const Position* position_in(const App& app, std::string_view symbol) {
  for (const Position& position : app.state.positions) {
    if (position.symbol == symbol) return &position;
  }
  return nullptr;
}

// Zero stands both for no position and for a position without a quantity; use position_in where
// the difference matters.
double quantity_in(const App& app, std::string_view symbol) {
  const Position* position = position_in(app, symbol);
  return position ? position->quantity.value_or(0) : 0;
}

// Returns the first match in the map's own order, which need not be the newest order, so the
// condition should fit one order only. The pointer leads into seen_orders.
const Order* seen_order(const App& app, const std::function<bool(const Order&)>& wanted) {
  for (const auto& [key, order] : app.seen_orders) {
    if (wanted(order)) return &order;
  }
  return nullptr;
}

// Looks at the first leg only, and an order without legs counts as not closing.
bool is_closing(const Order& order) {
  return order.legs && !order.legs->empty() && order.legs->front().positionEffect == "CLOSING";
}

// Versions logged for one order id, in the order written.
std::vector<long long> logged_versions(const std::filesystem::path& db_path, const std::string& order_id) {
  std::vector<long long> versions;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_path;
    sqlite3_close(db);
    return versions;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT version FROM orders WHERE order_id = ? ORDER BY id", -1, &stmt, nullptr) ==
      SQLITE_OK) {
    // SQLITE_TRANSIENT makes SQLite take its own copy of the id.
    sqlite3_bind_text(stmt, 1, order_id.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) versions.push_back(sqlite3_column_int64(stmt, 0));
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return versions;
}

// Connects a fresh demo platform and app for each test and tears them down again. Tests act
// through the same key handlers a user reaches and then run update_until, since results arrive
// from the platform over time and show only after the app has taken its turns. Helpers containing
// an ASSERT return early only from themselves.
class PracticeAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    demo_ = std::make_unique<Demo>();
    // The configuration and the connectors are both built from demo_->platform, so the demo has to
    // exist before the app and be destroyed after it.
    app_ = std::make_unique<App>(make_app(demo_config(demo_->platform), demo_connectors(demo_->platform)));
    make_demo(*app_, *demo_);
    // Set before connecting, so that the order log goes into the temporary folder.
    app_->order_db_path = dir_.path() / "demo-orders.db";
    connect(*app_);
    ASSERT_TRUE(update_until([&] { return app_->broker != nullptr; }, 20s)) << app_->status;
    // A broker alone is not enough: the tests read metrics and orders without checking for them,
    // so setup waits until both have arrived.
    ASSERT_TRUE(update_until([&] { return app_->state.metrics && !app_->seen_orders.empty(); }));
  }

  void TearDown() override {
    // Disconnects and finishes the order logs while app and platform still exist, then destroys
    // the app before the demo. The final check fails if a push reader is still running after five
    // seconds.
    if (app_) {
      disconnect(*app_);
      finish_order_logs(*app_);
    }
    app_.reset();
    demo_.reset();
    EXPECT_TRUE(dxtrade::wait_for_push_readers(5s));
  }

  bool update_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return testing::update_until(*app_, done, limit);
  }

  // An instrument of the platform that the current account neither holds
  // nor has traded today, so that its trades stand alone.
  std::string untouched_symbol() {
    // Collects the symbols of all positions and of all orders seen, whatever their status. A
    // cancelled order therefore also rules out its instrument.
    std::set<std::string> used;
    for (const Position& position : app_->state.positions) used.insert(position.symbol.value_or(""));
    for (const auto& [key, order] : app_->seen_orders) used.insert(order.instrument.value_or(""));
    for (const Instrument& instrument : app_->state.instruments) {
      if (instrument.symbol && !used.contains(*instrument.symbol)) return *instrument.symbol;
    }
    ADD_FAILURE() << "every instrument is in use";
    return "";
  }

  // Subscribes and waits for a two-sided quote.
  std::pair<double, double> bid_ask(const std::string& symbol) {
    (void)app_->broker->subscribe_quotes({symbol});
    // Looks the symbol up afresh on each call, because the entry may not exist yet and updates may
    // change it while waiting.
    const auto quote = [&]() -> const QuoteFigures* {
      const auto found = app_->state.quotes.find(symbol);
      return found == app_->state.quotes.end() ? nullptr : &found->second;
    };
    EXPECT_TRUE(update_until([&] { return quote() && quote()->bid && quote()->ask; })) << symbol;
    // After a timeout the failure is already recorded; returning zeros avoids reading an absent
    // price.
    if (!quote() || !quote()->bid || !quote()->ask) return {0, 0};
    return {*quote()->bid, *quote()->ask};
  }

  // Fills in the form key by key: b or s opens it, and a Tab after the symbol and after the
  // quantity moves on to the next field. Enter sends, settle waits for the answer, and Esc leaves
  // the form. Only the sending is checked here; whether the order fills or rests is for the caller
  // to wait for.
  void enter_order(Side side, const std::string& symbol, std::string_view quantity, double price) {
    handle_normal_key(*app_, ch(side == Side::Buy ? U'b' : U's'));
    ASSERT_EQ(app_->mode, Mode::OrderEntry);
    auto type = [&](std::string_view text) {
      for (char c : text) handle_entry_key(*app_, ch(static_cast<char32_t>(c)));
      handle_entry_key(*app_, named(Key::Tab));
    };
    type(symbol);
    type(quantity);
    // An emptied Price field takes the quote again, so the test sets it whole.
    app_->entry.price = fmt::format("{:.2f}", price);
    handle_entry_key(*app_, named(Key::Enter));
    ASSERT_TRUE(testing::settle(*app_));
    EXPECT_TRUE(app_->entry.message.starts_with("Sent: ")) << app_->entry.message;
    handle_entry_key(*app_, named(Key::Esc));
  }

  void select_position(const std::string& symbol) {
    if (app_->focus != Focus::Positions) handle_normal_key(*app_, named(Key::Tab));
    // Moves down until the wanted row is selected. The number of presses is limited to one more
    // than there are positions, so a symbol that is missing ends in the failed assertion and not
    // in an endless loop.
    for (std::size_t i = 0; i <= app_->state.positions.size() && selected_row_symbol(*app_) != symbol; ++i) {
      handle_normal_key(*app_, ch('j'));
    }
    ASSERT_EQ(selected_row_symbol(*app_), symbol);
  }

  void select_order(const std::string& key) {
    if (app_->focus != Focus::Orders) handle_normal_key(*app_, named(Key::Tab));
    const auto selected_key = [&]() -> std::optional<std::string> {
      // The selected row counts within the visible orders, not within seen_orders, so the key has
      // to be taken from that list. The index is checked first, as the selection may be unset or
      // lie past the end.
      const std::vector<const Order*> orders = visible_orders(*app_);
      const auto row = app_->orders_table.selected;
      if (!row || *row >= orders.size()) return std::nullopt;
      return order_key(*orders[*row]);
    };
    for (std::size_t i = 0; i <= app_->seen_orders.size() && selected_key() != key; ++i) {
      handle_normal_key(*app_, ch('j'));
    }
    ASSERT_EQ(selected_key(), key);
  }

  // Members are destroyed in reverse order: the app first, then the temporary folder, then the
  // demo that the app depends on. Keep that order if a member is added.
  std::unique_ptr<Demo> demo_;
  TempDir dir_;
  std::unique_ptr<App> app_;
};

TEST_F(PracticeAppTest, EveryPanelHasContentFromTheStart) {
  EXPECT_EQ(app_->status, "Connected to dxtrade");
  ASSERT_EQ(app_->state.accounts.size(), 2u);
  ASSERT_TRUE(app_->state.current_account);
  EXPECT_EQ(app_->state.current_account->paperMoney, true);
  EXPECT_FALSE(app_->state.positions.empty());
  ASSERT_TRUE(app_->state.metrics->equity);
  EXPECT_GT(*app_->state.metrics->equity, 0);
  const term::Buffer screen = testing::draw_screen(*app_);
  EXPECT_GE(testing::find_text(screen, 0, " DEMO "), 0) << screen.row_text(0);
}

TEST_F(PracticeAppTest, QuotesMoveAndStayTwoSided) {
  const std::string symbol = app_->state.positions.front().symbol.value_or("");
  const auto [bid, ask] = bid_ask(symbol);
  EXPECT_LT(bid, ask);
  ASSERT_TRUE(update_until([&] {
    // The quote is read again on each turn and compared with the copies taken above; a change on
    // either side counts as movement.
    const QuoteFigures& quote = app_->state.quotes.at(symbol);
    return quote.bid != bid || quote.ask != ask;
  })) << "the quote of " << symbol << " never moved";
  const QuoteFigures& moved = app_->state.quotes.at(symbol);
  EXPECT_LT(*moved.bid, *moved.ask);
}

TEST_F(PracticeAppTest, AMarketableLimitBuyFillsAndItsCloseShowsTheRealizedPnlThePlatformBooked) {
  // An instrument without earlier trades means that the closing order can only be matched against
  // the lot bought here.
  const std::string symbol = untouched_symbol();
  const double day_closed_before = app_->state.metrics->dayClosedPl.value_or(0);
  const auto [bid, ask] = bid_ask(symbol);
  // Through the ask by 50 cents: the quote may move before the order lands.
  const double limit = ask + 0.50;
  enter_order(Side::Buy, symbol, "10", limit);

  ASSERT_TRUE(update_until([&] { return quantity_in(*app_, symbol) == 10; })) << app_->status;
  const Order* buy = seen_order(*app_, [&](const Order& order) { return order.instrument == symbol; });
  ASSERT_NE(buy, nullptr);
  // The order has two versions, one when it is accepted and one when it fills. The log check at
  // the end expects both, though the app keeps just the latest.
  EXPECT_EQ(buy->status, "COMPLETED");
  EXPECT_EQ(buy->version, 2);
  ASSERT_TRUE(buy->averagePrice);
  // The price and the id are copied because the pointer should not be relied on once further
  // updates run.
  const double paid = *buy->averagePrice;
  // A limit buy may fill for less than its limit but never for more.
  EXPECT_LE(paid, limit);
  EXPECT_EQ(position_in(*app_, symbol)->costBasis, paid);
  const std::string buy_id = buy->orderId.value_or("");

  select_position(symbol);
  handle_normal_key(*app_, ch('x'));
  // The position can vanish before the closing order shows as completed, so the two are waited for
  // separately.
  ASSERT_TRUE(update_until([&] { return position_in(*app_, symbol) == nullptr; })) << app_->status;
  const Order* close = nullptr;
  ASSERT_TRUE(update_until([&] {
    // Assigned inside the condition so that the pointer comes from the latest turn. Asking for a
    // closing leg keeps the buy of the same symbol from matching.
    close = seen_order(*app_, [&](const Order& order) {
      return order.instrument == symbol && is_closing(order) && order.status == "COMPLETED";
    });
    return close != nullptr;
  }));
  const std::string close_key = order_key(*close).value_or("");
  const double close_price = close->averagePrice.value_or(0);

  // The table's FIFO lots and the platform's books must agree to the cent.
  const double expected = (close_price - paid) * 10;
  const auto pnl = realized_pnl(visible_orders(*app_));
  ASSERT_TRUE(pnl.contains(close_key));
  EXPECT_NEAR(pnl.at(close_key), expected, 1e-6);
  // The account may have closed other trades today, so the figure is compared with its value
  // before the buy plus this result. It may also arrive later than the order, hence the wait.
  ASSERT_TRUE(update_until([&] {
    return std::abs(app_->state.metrics->dayClosedPl.value_or(0) - (day_closed_before + expected)) < 1e-6;
  })) << "dayClosedPl " << app_->state.metrics->dayClosedPl.value_or(0) << ", expected "
      << day_closed_before + expected;
  EXPECT_TRUE(testing::row_of(testing::draw_screen(*app_), fmt::format("{:+.2f}", expected)) >= 0);

  // Ending the connection and finishing the logs first makes sure both versions are in the file
  // before it is read.
  disconnect(*app_);
  finish_order_logs(*app_);
  EXPECT_EQ(logged_versions(app_->order_db_path, buy_id), (std::vector<long long>{1, 2}));
}

TEST_F(PracticeAppTest, ALimitBuyBelowTheMarketWorksUntilCancelled) {
  const std::string symbol = untouched_symbol();
  const auto [bid, ask] = bid_ask(symbol);
  // Half the bid, rounded down to a whole cent, is far enough away not to fill: a bid of 101.37
  // gives 50.685 and so a limit of 50.68.
  enter_order(Side::Buy, symbol, "5", std::floor(bid * 0.5 * 100) / 100);
  const auto working = [&](const Order& order) { return order.instrument == symbol && order.status == "WORKING"; };
  ASSERT_TRUE(update_until([&] { return seen_order(*app_, working) != nullptr; })) << app_->status;
  // Keeps the key and not the pointer: after the cancel the order no longer matches "working", but
  // its entry is still found under the same key.
  const std::string key = order_key(*seen_order(*app_, working)).value_or("");

  select_order(key);
  handle_normal_key(*app_, ch('x'));
  ASSERT_TRUE(update_until([&] { return app_->seen_orders.at(key).status == "CANCELED"; })) << app_->status;
  EXPECT_EQ(app_->seen_orders.at(key).version, 2);
  EXPECT_EQ(quantity_in(*app_, symbol), 0);
}

TEST_F(PracticeAppTest, TheAccountSwitchShowsTheOtherAccountsBooks) {
  const std::string first = app_->state.current_account->id;
  // Takes whichever of the two accounts is not current, so the test does not depend on their order
  // in the list.
  const std::string other = app_->state.accounts[0].id == first ? app_->state.accounts[1].id
                                                                : app_->state.accounts[0].id;
  // Copied now, because the switch replaces the metrics.
  const double first_equity = *app_->state.metrics->equity;
  handle_normal_key(*app_, ch('a'));
  ASSERT_EQ(app_->mode, Mode::AccountSwitch);
  while (app_->state.accounts[app_->account_index].id != other) handle_switch_key(*app_, named(Key::Down));
  handle_switch_key(*app_, named(Key::Enter));
  // The current account may change before its data is there, so the wait also asks for metrics and
  // positions. Without positions the loop at the end would check nothing.
  ASSERT_TRUE(update_until([&] {
    return app_->state.current_account && app_->state.current_account->id == other && app_->state.metrics &&
           !app_->state.positions.empty();
  })) << app_->status;
  // Different equity shows that the figures were really replaced and not carried over from the
  // first account.
  EXPECT_NE(*app_->state.metrics->equity, first_equity);
  for (const Position& position : app_->state.positions) EXPECT_EQ(position.accountId, other);
}

TEST_F(PracticeAppTest, SavingSettingsInTheDemoLeavesTheConfigurationFileAlone) {
  TempDir appdata;
  // Points the configuration folder at an empty temporary one. If saving did write a file it would
  // land there, where the check below finds it, and not in the user's own settings.
  testing::ScopedEnv env("APPDATA", appdata.path().c_str());
  open_config_screen(*app_);
  ASSERT_TRUE(testing::settle(*app_));
  EXPECT_EQ(app_->config_form.username, demo_->platform.username());
  save_config_form(*app_);
  ASSERT_TRUE(testing::settle(*app_));
  EXPECT_EQ(app_->status, "Demo: settings kept for this session only");
  EXPECT_FALSE(std::filesystem::exists(appdata.path() / "vellomar" / "config.toml"));
  // Saving passes the form back into the running configuration, and the password has to survive
  // that round trip.
  EXPECT_EQ(app_->config.broker.password, demo_->platform.password());
}

// A configured account that is not the platform's current one: the connect
// switches, drains and opens a second push channel, as against a real one.
// The platform prices a locate a moment after it is asked for; the popup
// shows the offer as it comes and accepts it.
TEST_F(PracticeAppTest, ALocateIsRequestedOfferedAndAcceptedFromThePopup) {
  // The popup requests a locate for the selected symbol, so the row is chosen before L is pressed.
  select_position("AAPL");
  update(*app_);
  handle_normal_key(*app_, ch('L'));
  ASSERT_EQ(app_->mode, Mode::ShortLocates);
  handle_locates_key(*app_, ch('n'));
  for (const char c : std::string_view("300")) handle_locates_key(*app_, ch(static_cast<char32_t>(c)));
  handle_locates_key(*app_, named(Key::Enter));
  const auto offered = [&]() -> std::optional<std::size_t> {
    const std::vector<ShortLocate>& locates = app_->state.short_locates;
    for (std::size_t i = 0; i < locates.size(); ++i) {
      if (locates[i].symbol == "AAPL" && locates[i].status == ShortLocateStatus::Offered) return i;
    }
    return std::nullopt;
  };
  // Waits for the offer and for the message, as the list and the answer to the request are updated
  // separately.
  ASSERT_TRUE(update_until([&] { return offered() && app_->locates.message == "Locate requested: 300 AAPL"; }))
      << app_->locates.message;
  const std::size_t row = *offered();
  // Presses Down row + 1 times, so the first row takes one press and the third takes three.
  for (std::size_t i = 0; i <= row; ++i) handle_locates_key(*app_, named(Key::Down));
  // The id is kept because the row number may no longer fit once the list is updated.
  const std::string id = app_->state.short_locates[row].id;
  handle_locates_key(*app_, ch('a'));
  // The platform's push and the answer to the accept may come in either order.
  const auto accepted = [&] {
    return std::ranges::any_of(app_->state.short_locates, [&](const ShortLocate& locate) {
      return locate.id == id && locate.status == ShortLocateStatus::Accepted;
    });
  };
  const std::string answer = fmt::format("Locate {} accepted", id);
  EXPECT_TRUE(update_until([&] { return accepted() && app_->locates.message == answer; })) << app_->locates.message;
}

TEST(PracticeConnect, AConfiguredSecondAccountIsTheOneTraded) {
  auto demo = std::make_unique<Demo>();
  Config config = demo_config(demo->platform);
  // Has to be set before make_app, which receives the finished configuration.
  config.account.id = "DEMO-2";
  TempDir dir;
  auto app = std::make_unique<App>(make_app(config, demo_connectors(demo->platform)));
  make_demo(*app, *demo);
  app->order_db_path = dir.path() / "demo-orders.db";
  connect(*app);
  ASSERT_TRUE(testing::update_until(*app, [&] { return app->broker != nullptr; }, 20s)) << app->status;
  // Waiting for a position keeps the loop below from passing on an empty list.
  ASSERT_TRUE(testing::update_until(*app, [&] { return !app->state.positions.empty(); }, 10s));
  ASSERT_TRUE(app->state.current_account);
  EXPECT_EQ(app->state.current_account->id, "DEMO-2");
  for (const Position& position : app->state.positions) EXPECT_EQ(position.accountId, "DEMO-2");

  // The same order as in the fixture's TearDown, written out here because this test builds its own
  // app and demo.
  disconnect(*app);
  finish_order_logs(*app);
  app.reset();
  demo.reset();
  EXPECT_TRUE(dxtrade::wait_for_push_readers(5s));
}

}  // namespace
}  // namespace vellomar
