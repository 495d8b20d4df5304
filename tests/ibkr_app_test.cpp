// The terminal application on the IBKR backend against a fake TWS, driven by
// keys and read back from the drawn screen: an account switch shows the new
// account with its positions and figures and keeps the old account's order
// updates off its table, a refused position poll keeps the table, and a
// cancel that TWS refuses or never answers comes back as an error while the
// program keeps working.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "account_switch.h"
#include "app.h"
#include "ibkr/ibkr_connect.h"
#include "keys.h"
#include "market_view.h"
#include "operation_worker.h"
#include "support/app_turns.h"
#include "support/fake_tws.h"
#include "support/ibkr_config.h"
#include "support/key_events.h"
#include "support/screen.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using term::ch;
using term::Key;
using term::named;
using testing::FakeTws;
using testing::TempDir;
namespace server = testing::tws_server;

// The options are captured by value because the app keeps the lambda and runs it on connect, after
// this function has returned. The short waits keep the tests quick: a cancel that gets no answer
// is given up after 300 ms.
App ibkr_app(const FakeTws& tws) {
  ibkr::ConnectOptions options;
  options.poll_tick = 10ms;
  options.cancel_timeout = 300ms;
  return make_app(testing::ibkr_config(tws.address()),
                  {.ibkr = [options](Config config) { return ibkr::connect(config, options); }});
}

// Each test starts connected, on account DU111, with its AAPL position and its MSFT order already
// drawn. Tests press keys through the handlers, then run turns of the application until the
// screen, the state or the fake shows the effect.
class IbkrAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two accounts share no symbol and no figure, so a text on the screen is enough to tell
    // whose data is shown.
    tws_.set_positions({{.account = "DU111", .con_id = 265598, .symbol = "AAPL", .quantity = 100, .avg_cost = 150},
                        {.account = "DU222", .con_id = 76792991, .symbol = "TSLA", .quantity = 3, .avg_cost = 200}});
    tws_.set_account_summary({{"DU111", "EquityWithLoanValue", "1111", "USD"},
                              {"DU111", "BuyingPower", "4444", "USD"},
                              {"DU222", "EquityWithLoanValue", "2222", "USD"},
                              {"DU222", "BuyingPower", "8888", "USD"}});
    // MSFT is in no position, so a row with MSFT at the start can only come from the order table.
    tws_.set_open_orders({{.order_id = 42, .con_id = 272093, .symbol = "MSFT", .action = "BUY", .quantity = 10,
                           .order_type = "LMT", .limit_price = 400.5, .tif = "DAY", .account = "DU111",
                           .status = "Submitted"}});
    // This is the file logged_rows opens. In the temporary directory, each test has its own log
    // and sees no rows of another.
    app_.order_db_path = dir_ / "orders.db";
    connect(app_);
    // The broker may not be there yet when connect returns, so turns run until it is. On failure
    // the status line gives the reason.
    ASSERT_TRUE(update_until([&] { return app_.broker != nullptr; })) << app_.status;
    ASSERT_TRUE(update_until([&] { return shows("AAPL") && shows("MSFT"); }));
  }
  void TearDown() override { disconnect(app_); }

  // The call is qualified because the member's name hides the free function of the same name.
  bool update_until(const std::function<bool()>& done) { return testing::update_until(app_, done); }

  // Draws a new screen on each call, so it tests what a user would see and not the state behind
  // it. The text may be in any row, and a negative row means it is absent.
  bool shows(std::string_view text) { return testing::row_of(testing::draw_screen(app_), text) >= 0; }

  // "account status" for each row the order log holds for the order, oldest first.
  std::vector<std::string> logged_rows(const std::string& order_id) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    const std::string path = app_.order_db_path.string();
    // A read-only open fails on a missing file instead of creating it, so polling the log can't
    // get ahead of the application.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when the open fails, and it has to be closed too.
      // Closing a null handle does nothing.
      sqlite3_close(db);
      return rows;  // not created yet
    }
    // In SQL, joining NULL to a text gives NULL, so without COALESCE one empty column would lose
    // the whole row and put a null pointer into the string below.
    constexpr const char* kQuery =
        "SELECT COALESCE(account_id, '') || ' ' || COALESCE(status, '') FROM orders WHERE order_id = ?1 ORDER BY id";
    sqlite3_stmt* stmt = nullptr;
    // If the table doesn't exist yet, prepare fails and stmt stays null. The result is then empty,
    // and finalize accepts the null.
    if (sqlite3_prepare_v2(db, kQuery, -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, order_id.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  // Goes through the frames in the order received and lets a later match replace an earlier one.
  // Without a match the result is empty, and the callers' at() throws instead of reading past the
  // end.
  tws::Fields last_sent(int message_id) {
    tws::Fields found;
    for (auto& frame : tws_.received()) {
      if (frame[0] == std::to_string(message_id)) found = std::move(frame);
    }
    return found;
  }

  // The order of these members matters: app_ is built from the address of tws_, and destruction in
  // reverse ends the application before its directory and the fake go.
  FakeTws tws_{{.accounts = {"DU111", "DU222"}}};
  TempDir dir_;
  App app_ = ibkr_app(tws_);
};

TEST_F(IbkrAppTest, ASwitchShowsTheNewAccountItsPositionsAndFigures) {
  EXPECT_TRUE(shows("1111.00"));
  handle_normal_key(app_, ch('a'));
  // Once 'a' has opened the account choice, keys go to handle_switch_key. One step down leads from
  // DU111 to DU222.
  handle_switch_key(app_, named(Key::Down));
  handle_switch_key(app_, named(Key::Enter));
  EXPECT_EQ(app_.status, "Switching to DU222…");

  // The status loses its ellipsis when the switch is done, so waiting for both texts avoids
  // checking a half-switched screen.
  ASSERT_TRUE(update_until([&] { return shows("TSLA") && app_.status == "Switching to DU222"; })) << app_.status;
  const term::Buffer screen = testing::draw_screen(app_);
  EXPECT_GE(testing::find_text(screen, 0, "DU222  PAPER"), 0) << screen.row_text(0);
  EXPECT_LT(testing::row_of(screen, "AAPL"), 0);
  EXPECT_GE(testing::row_of(screen, "2222.00"), 0);
  EXPECT_GE(testing::row_of(screen, "8888.00"), 0);
  EXPECT_LT(testing::row_of(screen, "1111.00"), 0);

  // The P&L stream follows the account on screen.
  ASSERT_TRUE(tws_.wait_for(tws::out::kCancelPnl, 1));
  EXPECT_EQ(last_sent(tws::out::kReqPnl).at(2), "DU222");
  ASSERT_TRUE(tws_.push_pnl({.daily = 5.0, .unrealized = -12.75, .realized = 3.5}));
  ASSERT_TRUE(update_until([&] { return shows("-12.75"); }));
  // The equity still comes from the account summary: the pushed P&L leaves the 2222 of DU222 in
  // place.
  EXPECT_EQ(app_.state.metrics->equity, 2222);

  ASSERT_TRUE(app_.broker->place_order("TSLA", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {}).has_value());
  ASSERT_TRUE(tws_.wait_for(tws::out::kPlaceOrder, 1));
  // Field 23 of an order frame is the account, so orders follow the switch as well.
  EXPECT_EQ(last_sent(tws::out::kPlaceOrder).at(23), "DU222");
}

TEST_F(IbkrAppTest, AFillOfTheAccountSwitchedFromStaysOffTheNewAccountsTable) {
  handle_normal_key(app_, ch('a'));
  handle_switch_key(app_, named(Key::Down));
  handle_switch_key(app_, named(Key::Enter));
  ASSERT_TRUE(update_until([&] { return shows("TSLA"); }));
  EXPECT_FALSE(shows("MSFT"));

  // The status message below names no account, so the open order naming DU111 is sent first and
  // ties order 42 to its account.
  server::Order msft{.order_id = 42, .con_id = 272093, .symbol = "MSFT", .action = "BUY", .quantity = 10,
                     .order_type = "LMT", .limit_price = 400.5, .tif = "DAY", .account = "DU111"};
  ASSERT_TRUE(tws_.send(server::open_order(msft)));
  ASSERT_TRUE(tws_.send(server::order_status({.order_id = 42, .status = "Filled", .filled = 10,
                                              .avg_fill_price = 400.5})));
  // The logged fill shows the updates were drained, and the turn that drained them drew.
  auto logged = [&] { return logged_rows("42"); };
  // Value turns the matcher into a bool that can be polled, and each poll reads the log again. A
  // matching row reads "DU111 FILLED".
  ASSERT_TRUE(update_until([&] { return ::testing::Value(logged(), Contains(HasSubstr(" FILLED"))); }));
  EXPECT_THAT(logged(), Each(StartsWith("DU111 ")));
  EXPECT_FALSE(shows("MSFT"));
}

TEST_F(IbkrAppTest, ARefusedPositionPollKeepsTheTable) {
  std::atomic<int> refused{0};
  tws_.on(tws::out::kReqPositions, [&refused](const tws::Fields&, FakeTws& tws) {
    // The id -1 marks an error tied to no request, as a position request carries no id of its own.
    tws.send(server::err_msg(-1, 321, "Error validating request: positions are not available"));
    ++refused;
  });
  // The poller asks again only after it has dealt with the previous answer.
  ASSERT_TRUE(update_until([&] { return refused >= 3; }));
  // Three requests mean at least two refusals were dealt with. One more turn takes in what they
  // may have left queued before the table is read.
  update(app_);
  EXPECT_TRUE(shows("AAPL"));
  ASSERT_EQ(app_.state.positions.size(), 1u);
}

TEST_F(IbkrAppTest, ACancelThatFailsIsShownAndTheProgramGoesOn) {
  struct Case {
    std::string name;
    FakeTws::Handler answer;
    std::string status;
  };
  // An empty handler swallows the request, so the first case ends by the 300 ms timeout. In the
  // second, the error carries order id 42 and so reaches the waiting cancel.
  const std::vector<Case> cases = {
      {"unanswered", [](const tws::Fields&, FakeTws&) {},
       "Cancel error: config error: Failed to cancel order: TWS has not confirmed the cancel of order 42"},
      {"refused",
       [](const tws::Fields&, FakeTws& tws) {
         tws.send(server::err_msg(42, 161, "Cancel attempted when order is not in a cancellable state"));
       },
       "Cancel error: config error: Failed to cancel order: Cancel attempted when order is not in a cancellable "
       "state"},
  };
  // Focus starts on the positions. Tab moves it to the orders, where x cancels the selected one.
  handle_normal_key(app_, named(Key::Tab));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tws_.on(tws::out::kCancelOrder, c.answer);
    handle_normal_key(app_, ch('x'));
    EXPECT_EQ(app_.status, "Cancelling 42…");
    ASSERT_TRUE(update_until([&] { return app_.status != "Cancelling 42…"; }));
    EXPECT_EQ(app_.status, c.status);
    EXPECT_TRUE(shows("Cancel error: config error: Failed to cancel order: "));

    // A refresh after the failure shows that the broker still works. The order was not cancelled,
    // so it stays listed and the next case can use it again.
    handle_normal_key(app_, ch('r'));
    ASSERT_TRUE(update_until([&] { return app_.status == "Refreshed"; })) << app_.status;
    EXPECT_TRUE(shows("MSFT"));
  }
}

// TWS never answers the account summary a switch asks for: keys and frames
// go on meanwhile, and d disconnects at once, ending the switch with the
// session.
TEST_F(IbkrAppTest, ASilentTwsDuringASwitchDoesNotStopTheScreen) {
  const auto summaries = [&] {
    std::size_t count = 0;
    for (const auto& frame : tws_.received()) count += frame[0] == std::to_string(tws::out::kReqAccountSummary);
    return count;
  };
  tws_.on(tws::out::kReqAccountSummary, [](const tws::Fields&, FakeTws&) {});
  // Connecting may already have asked for summaries, so the test compares with this count and not
  // with zero.
  const std::size_t before = summaries();
  handle_normal_key(app_, ch('a'));
  handle_switch_key(app_, named(Key::Down));
  handle_switch_key(app_, named(Key::Enter));
  EXPECT_EQ(app_.status, "Switching to DU222…");
  ASSERT_TRUE(update_until([&] { return summaries() > before; }));

  // Focus starts on the positions, so the first Tab leads to the orders and the second back again.
  for (const Focus expected : {Focus::Orders, Focus::Positions}) {
    handle_normal_key(app_, named(Key::Tab));
    update(app_);
    EXPECT_EQ(app_.focus, expected);
    EXPECT_TRUE(shows("Switching to DU222…"));
  }
  EXPECT_TRUE(operations_pending(app_));

  handle_normal_key(app_, ch('d'));
  EXPECT_EQ(app_.status, "Disconnected");
  // The worker was waiting for an answer that never comes, so it can finish within this time only
  // if the disconnect releases it.
  EXPECT_TRUE(wait_for_operation_workers(5s));
}

// TWS shares ten quote lines: the active symbol takes one, the watchlist the
// rest in its order, and the watchlist's tail is told it has none.
TEST_F(IbkrAppTest, TheTenQuoteLinesGoToTheActiveSymbolThenTheWatchlistInOrder) {
  for (int i = 0; i < 12; ++i) {
    app_.config.watchlist.symbols.push_back(fmt::format("W{:02}", i));
    tws_.set_quote(fmt::format("W{:02}", i), {.bid = fmt::format("{}", 10 + i), .ask = fmt::format("{}.5", 10 + i)});
  }
  // Replays the frames in order: a request enters its id with its symbol, a cancel removes that
  // id. What remains are the lines still open, and the set counts a symbol once even if two
  // requests carry it.
  const auto streaming = [&] {
    std::map<std::string, std::string> symbol_of_request;
    for (const auto& frame : tws_.received()) {
      if (frame[0] == std::to_string(tws::out::kReqMktData)) symbol_of_request[frame[2]] = frame[4];
      if (frame[0] == std::to_string(tws::out::kCancelMktData)) symbol_of_request.erase(frame[2]);
    }
    std::set<std::string> symbols;
    for (const auto& [request, symbol] : symbol_of_request) symbols.insert(symbol);
    return symbols;
  };
  handle_normal_key(app_, named(Key::Down));
  // One line for AAPL and nine for W00 to W08 make ten, so W09, W10 and W11 get none.
  const std::set<std::string> expected = {"AAPL", "W00", "W01", "W02", "W03", "W04", "W05", "W06", "W07", "W08"};
  EXPECT_TRUE(update_until([&] { return streaming() == expected; }))
      << ::testing::PrintToString(streaming());
  EXPECT_TRUE(has_quote_line(app_, "W08"));
  EXPECT_FALSE(has_quote_line(app_, "W09"));
  EXPECT_FALSE(has_quote_line(app_, "W11"));
}

}  // namespace
}  // namespace vellomar
