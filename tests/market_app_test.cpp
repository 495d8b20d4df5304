// The market column's side of the application: what is asked of the broker
// as the active symbol, the watchlist and the column change, what is kept of
// the market events, and the watchlist and chart keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "app.h"
#include "keys.h"
#include "market_keys.h"
#include "market_view.h"
#include "support/app_turns.h"
#include "support/fake_broker.h"
#include "support/key_events.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::FakeBroker;
using term::ch;
using term::Key;
using term::named;

// Fixture around one app and a fake broker that records its calls as text. A test sets the config,
// connects, adds positions, runs turns and then reads the recorded calls back through calls_of.
class MarketAppTest : public ::testing::Test {
 protected:
  // The line limit goes to the fake before the app attaches, so it is in place from the first
  // request. A failed ASSERT in these helpers only leaves the helper; the calling test carries on.
  void connect(std::optional<std::size_t> quote_lines = std::nullopt) {
    broker_->set_quote_line_limit(quote_lines);
    ASSERT_TRUE(attach_broker(app_, broker_).has_value());
  }

  // Appends to the positions and selects row 0, so the first symbol given becomes the active one
  // on the next turn.
  void hold_positions(const std::vector<std::string>& symbols) {
    for (const std::string& symbol : symbols) app_.state.positions.push_back({.symbol = symbol, .quantity = 1.0});
    app_.positions_table.selected = 0;
  }

  // One loop turn, then every operation it started has run.
  void turn() {
    update(app_);
    ASSERT_TRUE(testing::settle(app_));
  }

  // Matches by prefix and keeps call order. The result is a copy covering the whole run, so later
  // expectations list the earlier calls again.
  std::vector<std::string> calls_of(std::string_view operation) const {
    std::vector<std::string> found;
    for (const std::string& call : broker_->calls()) {
      if (call.starts_with(operation)) found.push_back(call);
    }
    return found;
  }

  // For keys the handler answers with a false result; any other answer fails the test. It runs no
  // turn, so broker requests that follow from the key need turn() or update() afterwards.
  void press(const term::KeyEvent& key) { ASSERT_FALSE(handle_normal_key(app_, key)); }

  // The test keeps its own share so it can read the calls after the app has been given the broker.
  // Being declared before app_, it is also destroyed after it.
  std::shared_ptr<FakeBroker> broker_ = std::make_shared<FakeBroker>();
  App app_ = make_app(Config{}, {});
};

TEST_F(MarketAppTest, QuotesGoToTheActiveSymbolAndTheWatchlistLeastWantedFirst) {
  app_.config.watchlist.symbols = {"MSFT", "AAPL", "SPY"};
  connect();
  hold_positions({"AAPL", "TSLA"});
  turn();
  // The active symbol goes last and the watchlist runs backwards before it. AAPL is both active
  // and watched but is sent once: MSFT, SPY reversed, then AAPL.
  EXPECT_THAT(calls_of("subscribe_quotes"), ElementsAre("subscribe_quotes SPY,MSFT,AAPL"));

  press(named(Key::Down));
  turn();
  // With TSLA active, AAPL drops back to its watchlist place between SPY and MSFT.
  EXPECT_THAT(calls_of("subscribe_quotes"), ElementsAre("subscribe_quotes SPY,MSFT,AAPL",
                                                         "subscribe_quotes SPY,AAPL,MSFT,TSLA"));
  turn();
  EXPECT_EQ(calls_of("subscribe_quotes").size(), 2u) << "an unchanged screen asks nothing again";
}

TEST_F(MarketAppTest, DepthAndPrintsFollowTheActiveSymbolOnlyWhileTheColumnShows) {
  connect();
  hold_positions({"AAPL", "TSLA"});
  turn();
  EXPECT_THAT(calls_of("subscribe_depth"), IsEmpty());

  app_.market_shown = true;
  turn();
  press(named(Key::Down));
  turn();
  app_.market_shown = false;
  turn();
  // The recorded text is the new symbol, then the one it replaces. A trailing space means nothing
  // was replaced, and the double space means the column was hidden and TSLA was only dropped.
  EXPECT_THAT(calls_of("subscribe_depth"),
              ElementsAre("subscribe_depth AAPL ", "subscribe_depth TSLA AAPL", "subscribe_depth  TSLA"));
  EXPECT_THAT(calls_of("subscribe_time_and_sales"),
              ElementsAre("subscribe_time_and_sales AAPL ", "subscribe_time_and_sales TSLA AAPL",
                          "subscribe_time_and_sales  TSLA"));
}

TEST_F(MarketAppTest, ChangesWhileAnOperationRunsAreSentOnceAsTheyEndUp) {
  connect();
  app_.market_shown = true;
  hold_positions({"A", "B", "C", "D"});
  // The hold must be set before the first update. That update is called directly because turn()
  // would wait for the held operation to finish.
  broker_->hold("subscribe_quotes");
  update(app_);
  // Makes sure the request for A has reached the broker before the selection moves, so the three
  // presses fall within a running operation.
  ASSERT_TRUE(broker_->wait_for_held_call());
  for (int i = 0; i < 3; ++i) {
    press(named(Key::Down));
    update(app_);
  }
  broker_->release();
  ASSERT_TRUE(testing::settle(app_));
  // B and C were passed over while the first call was held, so they are never requested. Depth for
  // D therefore replaces A, the last symbol actually sent, not C.
  EXPECT_THAT(calls_of("subscribe_quotes"), ElementsAre("subscribe_quotes A", "subscribe_quotes D"));
  EXPECT_THAT(calls_of("subscribe_depth"), ElementsAre("subscribe_depth A ", "subscribe_depth D A"));
}

TEST_F(MarketAppTest, WithFewQuoteLinesTheActiveSymbolComesFirstThenTheWatchlistInOrder) {
  for (int i = 0; i < 12; ++i) app_.config.watchlist.symbols.push_back(fmt::format("W{}", i));
  connect(10);
  hold_positions({"W5"});
  turn();
  // Active W5 takes one of the ten lines, leaving nine for W0 to W4 and W6 to W9 in watchlist
  // order. They are sent in reverse with W5 last, and W10 and W11 get none.
  EXPECT_THAT(calls_of("subscribe_quotes"), ElementsAre("subscribe_quotes W9,W8,W7,W6,W4,W3,W2,W1,W0,W5"));
  for (const char* symbol : {"W0", "W5", "W9"}) EXPECT_TRUE(has_quote_line(app_, symbol)) << symbol;
  for (const char* symbol : {"W10", "W11"}) EXPECT_FALSE(has_quote_line(app_, symbol)) << symbol;

  // This app has no broker attached and so no limit, which leaves even the last symbol with a
  // line.
  App unlimited = make_app(Config{}, {});
  unlimited.config.watchlist.symbols = app_.config.watchlist.symbols;
  EXPECT_TRUE(has_quote_line(unlimited, "W11"));
}

TEST_F(MarketAppTest, PrintsMeetTheQuoteOfTheirMomentAndOnlyShownSymbolsKeepThem) {
  connect();
  hold_positions({"AAPL"});
  turn();
  // The app reads from a channel the test fills, so the order of quotes and prints is fixed before
  // one drain handles them all.
  auto [sender, receiver] = make_channel<BrokerEvent>();
  app_.events = std::move(receiver);
  const auto quote = [](double bid, double ask, std::optional<double> last) {
    return events::PriceUpdate{.quote = {"AAPL", {.bid = bid, .ask = ask, .last = last}}};
  };
  const auto print = [](const char* symbol, double price) {
    return events::TimeAndSale{{.symbol = symbol, .price = price, .size = 100, .time = 1}};
  };
  ASSERT_TRUE(sender.send(quote(10.0, 10.1, std::nullopt)));
  ASSERT_TRUE(sender.send(print("AAPL", 10.1)));
  ASSERT_TRUE(sender.send(quote(10.2, 10.3, 10.25)));
  ASSERT_TRUE(sender.send(print("AAPL", 10.1)));
  ASSERT_TRUE(sender.send(quote(10.3, 10.4, 10.35)));
  ASSERT_TRUE(sender.send(print("MSFT", 50.0)));
  ASSERT_TRUE(sender.send(events::Depth{{"AAPL", {{.price = 10.2, .size = 5}, {.price = 10.2, .size = 7}}, {}}}));
  ASSERT_TRUE(sender.send(events::Depth{{"MSFT", {{.price = 50.0, .size = 1}}, {}}}));
  drain_events(app_);

  const SymbolMarket& aapl = app_.market.symbols.at("AAPL");
  ASSERT_EQ(aapl.prints.size(), 2u);
  // Both prints are at 10.1. The first meets the 10.0/10.1 quote and is at the ask; the second
  // meets 10.2/10.3 and is below the bid. Judged by the final quote, both would be below the bid.
  EXPECT_EQ(aapl.prints[0].tone, PrintTone::AtOrAboveAsk);
  EXPECT_EQ(aapl.prints[1].tone, PrintTone::AtOrBelowBid);
  ASSERT_TRUE(aapl.book.has_value());
  // Two bid levels at the same price are merged: 5 + 7 = 12.
  EXPECT_THAT(aapl.book->bids, ElementsAre(BookLevel{10.2, 12}));
  EXPECT_FALSE(app_.market.symbols.contains("MSFT"));
  // The base is the first last price seen. The opening quote has none, 10.25 sets it, and 10.35
  // does not replace it.
  EXPECT_EQ(app_.market.change_bases.at("AAPL"), 10.25);
}

TEST_F(MarketAppTest, ChartPointsAreKeptForTheSymbolsOnScreen) {
  app_.config.watchlist.symbols = {"MSFT"};
  connect();
  hold_positions({"AAPL"});
  app_.state.quotes["AAPL"] = {.bid = 10.0, .ask = 10.2};
  app_.state.quotes["MSFT"] = {.last = 50.0};
  app_.state.quotes["TSLA"] = {.last = 200.0};
  turn();
  ASSERT_EQ(app_.market.symbols.at("AAPL").chart.size(), 1u);
  // Without a last price the point is the middle of bid and ask: (10.0 + 10.2) / 2 = 10.1. MSFT
  // has a last price and uses it, while TSLA has a quote but is neither held nor watched.
  EXPECT_EQ(app_.market.symbols.at("AAPL").chart.back().price, 10.1);
  EXPECT_EQ(app_.market.symbols.at("MSFT").chart.back().price, 50.0);
  EXPECT_FALSE(app_.market.symbols.contains("TSLA"));
}

// A connected app with the column shown, three positions and a watchlist.
class WatchlistKeysTest : public MarketAppTest {
 protected:
  // The closing turn sends the first subscriptions with AAPL active, so the tests start from those
  // calls already recorded.
  void SetUp() override {
    app_.config.watchlist.symbols = {"MSFT", "SPY"};
    connect();
    hold_positions({"AAPL", "TSLA", "NVDA"});
    app_.market_shown = true;
    turn();
  }

  // Must come before appdata_, whose initialiser uses its path. Saved config is looked for under
  // this directory.
  testing::TempDir dir_;
  testing::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
};

TEST_F(WatchlistKeysTest, TabVisitsTheWatchlistOnlyWhileTheColumnShows) {
  std::vector<Focus> visited;
  for (int i = 0; i < 3; ++i) {
    press(named(Key::Tab));
    visited.push_back(app_.focus);
  }
  EXPECT_THAT(visited, ElementsAre(Focus::Orders, Focus::Watchlist, Focus::Positions));

  app_.market_shown = false;
  // With the column hidden, two presses go to Orders and straight back to Positions.
  press(named(Key::Tab));
  press(named(Key::Tab));
  EXPECT_EQ(app_.focus, Focus::Positions);
  press(ch('w'));
  EXPECT_EQ(app_.focus, Focus::Positions);
  EXPECT_EQ(app_.status, "The market column is hidden — m shows it");
}

TEST_F(WatchlistKeysTest, EnterMakesTheSelectedSymbolActiveAndTheTablesRowDoesNotTakeItBack) {
  press(ch('w'));
  ASSERT_EQ(app_.focus, Focus::Watchlist);
  press(named(Key::Down));
  press(named(Key::Enter));
  EXPECT_EQ(app_.active_symbol, "SPY");
  // The positions table still has AAPL selected, and the turn must not let that row replace SPY.
  turn();
  EXPECT_EQ(app_.active_symbol, "SPY");
  EXPECT_THAT(calls_of("subscribe_depth"), Contains("subscribe_depth SPY AAPL"));

  app_.market_shown = false;
  turn();
  EXPECT_EQ(app_.focus, Focus::Positions);
  EXPECT_EQ(app_.active_symbol, "SPY") << "hiding the column keeps the symbol";

  app_.market_shown = true;
  press(ch('w'));
  // Tab moves from the watchlist on to Positions, and it is this return to a table that hands the
  // lead back to its selected row.
  press(named(Key::Tab));
  turn();
  EXPECT_EQ(app_.active_symbol, "AAPL") << "back in the tables, the selected row leads again";
}

TEST_F(WatchlistKeysTest, PlusAddsTheActiveSymbolAndDeleteRemovesTheSelectedOneBothSaved) {
  press(ch('+'));
  EXPECT_THAT(app_.config.watchlist.symbols, ElementsAre("MSFT", "SPY", "AAPL"));
  EXPECT_EQ(app_.status, "Added AAPL to the watchlist");
  // Insert does the same as plus. A symbol already listed changes only the status, not the list.
  press(named(Key::Insert));
  EXPECT_EQ(app_.status, "AAPL is already in the watchlist");

  press(ch('w'));
  press(named(Key::Delete));
  EXPECT_THAT(app_.config.watchlist.symbols, ElementsAre("SPY", "AAPL"));
  EXPECT_EQ(app_.status, "Removed MSFT from the watchlist");
  // The selection stays at index 0, which now holds SPY.
  EXPECT_EQ(app_.watchlist_table.selected, 0u);

  // Reads the file back from disk to show that both the addition and the removal were written.
  auto saved = load_config(dir_ / "vellomar" / "config.toml");
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  EXPECT_THAT(saved->watchlist.symbols, ElementsAre("SPY", "AAPL"));
}

TEST_F(WatchlistKeysTest, ADemoKeepsTheWatchlistInMemory) {
  app_.demo = true;
  press(ch('+'));
  EXPECT_THAT(app_.config.watchlist.symbols, ElementsAre("MSFT", "SPY", "AAPL"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "vellomar" / "config.toml"));
}

TEST_F(WatchlistKeysTest, AHotkeyKeepsTheKeyItUses) {
  app_.state.quotes["AAPL"] = {.bid = 10.0, .ask = 10.1, .last = 10.05};
  // Binds both keys that otherwise focus the watchlist and open the chart, so each must place an
  // order and leave focus and mode alone.
  app_.config.hotkeys = {{"w", "limit_buy", 1.0, std::nullopt}, {"g", "limit_sell", 1.0, std::nullopt}};
  press(ch('w'));
  press(ch('g'));
  ASSERT_TRUE(testing::settle(app_));
  EXPECT_EQ(app_.focus, Focus::Positions);
  EXPECT_EQ(app_.mode, Mode::Normal);
  // The buy is priced at the ask, 10.1, and the sell at the bid, 10; the last price of 10.05 is
  // not used.
  EXPECT_THAT(calls_of("place_order"), ElementsAre("place_order AAPL BUY LIMIT 1 10.1 - DAY - -",
                                                   "place_order AAPL SELL LIMIT 1 10 - DAY - -"));
  press(named(Key::Tab));
  press(named(Key::Tab));
  EXPECT_EQ(app_.focus, Focus::Watchlist) << "Tab still reaches the watchlist";
}

TEST_F(WatchlistKeysTest, TheChartOpensOnTheActiveSymbolAndEscClosesIt) {
  press(ch('g'));
  EXPECT_EQ(app_.mode, Mode::Chart);
  handle_chart_key(app_, ch('q'));
  EXPECT_EQ(app_.mode, Mode::Chart);
  handle_chart_key(app_, named(Key::Esc));
  EXPECT_EQ(app_.mode, Mode::Normal);

  // An app with no positions has no active symbol, so the key leaves the mode alone and explains
  // why in the status.
  App idle = make_app(Config{}, {});
  ASSERT_FALSE(handle_normal_key(idle, ch('g')));
  EXPECT_EQ(idle.mode, Mode::Normal);
  EXPECT_EQ(idle.status, "No active symbol — navigate to a position or order first");
}

TEST_F(WatchlistKeysTest, MTogglesTheColumnForThisRun) {
  press(ch('m'));
  EXPECT_EQ(app_.market_toggled, false);
  // The toggle outweighs the width: 200 would be wide enough for the automatic setting.
  EXPECT_FALSE(market_column_wanted(app_, 200));
  // Set by hand because no turn runs here. F2 then acts like m and turns the column on, even at a
  // width of 80.
  app_.market_shown = false;
  press(term::KeyEvent{term::KeyCode::function(2)});
  EXPECT_TRUE(market_column_wanted(app_, 80));
}

TEST(MarketColumnTest, TheSettingAndTheWidthDecide) {
  struct Case {
    MarketColumn setting;
    int width;
    bool shown;
  };
  // Auto switches at a width of 150, which is itself wide enough. On and Off ignore the width.
  const std::vector<Case> cases = {
      {MarketColumn::Auto, 149, false}, {MarketColumn::Auto, 150, true}, {MarketColumn::On, 80, true},
      {MarketColumn::Off, 250, false},
  };
  for (const Case& c : cases) {
    App app = make_app(Config{}, {});
    app.config.layout.market = c.setting;
    EXPECT_EQ(market_column_wanted(app, c.width), c.shown) << c.width;
  }
  // The pairs fit 40 percent of the screen kept between 38 and 64: 150 gives 60 and 160 gives 64,
  // while 80 would give 32 and is raised to 38, and 300 would give 120 and is cut to 64.
  const std::vector<std::pair<int, int>> widths = {{80, 38}, {150, 60}, {160, 64}, {300, 64}};
  for (const auto& [screen, column] : widths) EXPECT_EQ(market_column_width(screen), column) << screen;
}

}  // namespace
}  // namespace vellomar
