/*
 * Tests what a key press does on the main screen, in the order entry and in the account-switch
 * dialog. A test builds an App with offline or connected, sets selections, focus or form fields
 * directly, sends keys through a helper and then checks the App and the calls recorded by the fake
 * broker. The helpers settle the App after a key, because a broker operation may finish later than
 * the handler returns. The Apps of a test share broker_ and its call list grows, so table tests
 * that check calls put in a fresh one before each connected App.
 */
#include "keys.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account_switch.h"
#include "credentials.h"
#include "order_entry.h"
#include "support/app_turns.h"
#include "support/fake_broker.h"
#include "support/key_events.h"

namespace vellomar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::Modifiers;
using testing::FakeBroker;

using term::ch;
using term::named;

// Absent and empty are different inputs here: {} leaves a field unset, while an empty text is set
// and must be handled by the code under test. time decides the row, since the orders table lists
// the newest first.
Order order(OptText id, OptText chain, OptText time, OptText status = {}, OptText instrument = {}) {
  return Order{.orderId = std::move(id),
               .instrument = std::move(instrument),
               .status = std::move(status),
               .transactionTime = std::move(time),
               .orderChainId = std::move(chain)};
}

// positionKey exists just when a code is given, so leaving out the code tests a position without a
// key rather than one with an empty code.
Position position(OptText uid, OptText code, OptText symbol) {
  std::optional<PositionKey> key;
  if (code) key = PositionKey{.positionCode = std::move(code)};
  return Position{.uid = std::move(uid), .positionKey = std::move(key), .symbol = std::move(symbol)};
}

// Appears in status texts as HTTP error: 500 Internal Server Error, after the prefix of the
// command that failed.
const Error kRefused = Error::http("500 Internal Server Error");

// Each key waits for the operations it started, so their outcomes are in.
bool normal_key(App& app, const KeyEvent& key) {
  const bool quit = handle_normal_key(app, key);
  EXPECT_TRUE(testing::settle(app));
  return quit;
}

// Calls the order entry's handler directly, whatever app.mode is; that is why some tests below
// type into the form without opening the popup.
void entry_key(App& app, const KeyEvent& key) {
  handle_entry_key(app, key);
  EXPECT_TRUE(testing::settle(app));
}

void switch_key(App& app, const KeyEvent& key) {
  handle_switch_key(app, key);
  EXPECT_TRUE(testing::settle(app));
}

// GoogleTest builds a new fixture for each test, so broker_ and store_ start fresh; within one
// test, the Apps made by it share them.
class KeysTest : public ::testing::Test {
 protected:
  App offline() {
    App app = make_app(Config{}, {});
    app.credentials = store_;
    return app;
  }

  // Connected to the fake broker with accounts A1 (current) and A2, and a
  // quote for AAPL.
  App connected() {
    // The App keeps the broker that broker_ points to now. A test that wants an empty call list
    // must replace broker_ before this call; afterwards the App would still talk to the old one.
    App app = offline();
    EXPECT_TRUE(attach_broker(app, broker_).has_value());
    app.broker_name = "dxtrade";
    app.state.apply(events::Accounts{.accounts = {Account{.id = "A1"}, Account{.id = "A2"}},
                                     .current = Account{.id = "A1"}});
    // Bid, ask and last differ, so the price in an order or form tells which figure was used.
    app.state.quotes["AAPL"] = QuoteFigures{.bid = 10.4, .ask = 10.5, .last = 10.45};
    return app;
  }

  static void press(App& app, std::u32string_view keys) {
    // Settles after every character, as the form is refilled from the quote key by key.
    for (char32_t c : keys) entry_key(app, ch(c));
  }

  std::shared_ptr<FakeBroker> broker_ = std::make_shared<FakeBroker>();
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
};

// --- main screen: selection and focus ----------------------------------------

TEST_F(KeysTest, SelectionMovesWrapInTheFocusedTable) {
  struct Case {
    std::string name;
    std::size_t rows;
    std::optional<std::size_t> selected;
    KeyEvent key;
    std::optional<std::size_t> expected;
  };
  // No selection counts as row 0 before the move: with 3 rows j goes to 1 and k wraps to 2, and
  // with a single row Down ends at 0. An empty table stays without a selection. Modifiers on these
  // keys change nothing.
  for (const Case& c : {
           Case{"j without selection takes the second row", 3, std::nullopt, ch(U'j'), 1},
           Case{"k without selection takes the last row", 3, std::nullopt, ch(U'k'), 2},
           Case{"Up at the first row wraps to the last", 3, 0, named(Key::Up), 2},
           Case{"Up moves one row up", 3, 2, named(Key::Up), 1},
           Case{"Down at the last row wraps to the first", 3, 2, named(Key::Down), 0},
           Case{"Down moves one row down", 3, 0, named(Key::Down), 1},
           Case{"Down without selection on one row", 1, std::nullopt, named(Key::Down), 0},
           Case{"Ctrl+Up still moves", 3, 1, named(Key::Up, Modifiers::Control), 0},
           Case{"Alt+Shift+Down still moves", 3, 1, named(Key::Down, Modifiers::Alt | Modifiers::Shift), 2},
           Case{"Alt+j is j", 3, 0, ch(U'j', Modifiers::Alt), 1},
           Case{"empty table", 0, std::nullopt, named(Key::Down), std::nullopt},
       }) {
    for (const Focus focus : {Focus::Positions, Focus::Orders}) {
      SCOPED_TRACE(c.name + (focus == Focus::Orders ? " (orders)" : " (positions)"));
      App app = offline();
      // Both tables get the same number of rows, so a move in the wrong table would change its
      // selection and be noticed.
      for (std::size_t i = 0; i < c.rows; ++i) {
        app.state.positions.push_back(Position{});
        const std::string id = std::to_string(i);
        app.seen_orders[id] = order(id, {}, {});
      }
      app.focus = focus;
      auto& table = focus == Focus::Orders ? app.orders_table : app.positions_table;
      const auto& other = focus == Focus::Orders ? app.positions_table : app.orders_table;
      table.selected = c.selected;

      EXPECT_FALSE(normal_key(app, c.key));

      EXPECT_EQ(table.selected, c.expected);
      EXPECT_EQ(other.selected, std::nullopt);
    }
  }
}

TEST_F(KeysTest, TabSwitchesFocusAndSelectsTheFirstRowOfAnUnselectedTable) {
  App app = offline();
  app.state.positions = {Position{}, Position{}, Position{}};
  app.seen_orders = {{"1", order("1", {}, "t1")}, {"2", order("2", {}, "t2")}};
  app.positions_table.selected = 2;

  normal_key(app, named(Key::Tab));
  EXPECT_EQ(app.focus, Focus::Orders);
  // Nothing was selected here, so gaining the focus selects row 0; an empty table, further down,
  // gains the focus but no selection.
  EXPECT_EQ(app.orders_table.selected, 0u);

  app.orders_table.selected = 1;
  // On this screen Shift+Tab does the same as Tab: with two tables, forward and back lead to the
  // same one.
  normal_key(app, named(Key::Tab, Modifiers::Shift));
  EXPECT_EQ(app.focus, Focus::Positions);
  EXPECT_EQ(app.positions_table.selected, 2u);  // an existing selection stays
  EXPECT_EQ(app.orders_table.selected, 1u);

  // A back-tab is no command on the main screen.
  normal_key(app, named(Key::BackTab, Modifiers::Shift));
  EXPECT_EQ(app.focus, Focus::Positions);

  App empty = offline();
  normal_key(empty, named(Key::Tab, Modifiers::Control));
  EXPECT_EQ(empty.focus, Focus::Orders);
  EXPECT_EQ(empty.orders_table.selected, std::nullopt);
}

TEST_F(KeysTest, EscOpensTheConfigurationScreenWhateverTheModifiers) {
  for (const Modifiers m : {Modifiers::None, Modifiers::Control, Modifiers::Alt}) {
    App app = offline();
    EXPECT_FALSE(normal_key(app, named(Key::Esc, m)));
    EXPECT_EQ(app.mode, Mode::ConfigScreen);
  }
}

// --- main screen: commands without a broker ----------------------------------

TEST_F(KeysTest, CommandsWithoutABroker) {
  struct Case {
    KeyEvent key;
    Focus focus;
    std::string status;
  };
  // Rows and an account are set up below, so the answer comes from the missing broker and not from
  // an empty table. The keys that open the order entry give the longer text, which names the key
  // to press.
  for (const Case& c : {
           Case{ch(U'd'), Focus::Positions, "Not connected"},
           Case{ch(U'r'), Focus::Positions, "Not connected"},
           Case{ch(U'x'), Focus::Positions, "Not connected"},
           Case{ch(U'x'), Focus::Orders, "Not connected"},
           Case{ch(U'a'), Focus::Positions, "Not connected"},
           Case{ch(U'b'), Focus::Positions, "Not connected — press c to connect"},
           Case{ch(U's', Modifiers::Control), Focus::Orders, "Not connected — press c to connect"},
       }) {
    SCOPED_TRACE(term::describe(c.key));
    App app = offline();
    app.state.positions = {position("U1", {}, "AAPL")};
    app.seen_orders = {{"1", order("1", {}, "t1")}};
    app.state.accounts = {Account{.id = "A1"}};
    app.focus = c.focus;

    EXPECT_FALSE(normal_key(app, c.key));

    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.mode, Mode::Normal);
  }
}

// --- main screen: x ----------------------------------------------------------

TEST_F(KeysTest, XCancelsTheSelectedOrder) {
  struct Case {
    std::string name;
    std::vector<Order> orders;  // seen orders, keyed by their position
    std::optional<std::size_t> selected;
    bool refuse = false;
    bool no_current_account = false;
    std::string status;
    std::vector<std::string> calls;
  };
  const Order working = order("O1", "C1", "t1", "WORKING");
  // The chain id is preferred, then the order id; an empty chain id doesn't count. Finished orders
  // and orders without an id are answered without a broker call. No selection falls back to row 0,
  // but a selection past the end doesn't.
  for (const Case& c : {
           Case{"chain id is the key", {working}, 0, false, false, "Cancelling C1", {"cancel_order A1 C1"}},
           Case{"order id without chain id", {order("O2", {}, "t1", "NEW")}, 0, false, false, "Cancelling O2",
                {"cancel_order A1 O2"}},
           Case{"no current account", {working}, 0, false, true, "Cancelling C1", {"cancel_order  C1"}},
           Case{"nothing selected takes the newest",
                {order("OLD", {}, "2024-05-01T09:00"), order("NEW", {}, "2024-05-01T10:00")},
                std::nullopt, false, false, "Cancelling NEW", {"cancel_order A1 NEW"}},
           Case{"second row", {order("OLD", {}, "2024-05-01T09:00"), order("NEW", {}, "2024-05-01T10:00")}, 1,
                false, false, "Cancelling OLD", {"cancel_order A1 OLD"}},
           Case{"filled", {order("O1", {}, "t1", "FILLED")}, 0, false, false, "Order already FILLED", {}},
           Case{"expired", {order("O1", {}, "t1", "EXPIRED")}, 0, false, false, "Order already EXPIRED", {}},
           Case{"no key", {order({}, "", "t1")}, 0, false, false, "No order ID", {}},
           Case{"refused", {working}, 0, true, false, "Cancel error: HTTP error: 500 Internal Server Error",
                {"cancel_order A1 C1"}},
           Case{"selection past the end", {working}, 1, false, false, "No order selected — use ↑↓ to select", {}},
           Case{"empty table", {}, std::nullopt, false, false, "No order selected — use ↑↓ to select", {}},
       }) {
    SCOPED_TRACE(c.name);
    broker_ = std::make_shared<FakeBroker>();
    if (c.refuse) broker_->fail_next("cancel_order", kRefused);
    App app = connected();
    // Without a current account the call is still made, with an empty account: the recorded text
    // has two spaces before C1.
    if (c.no_current_account) app.state.current_account.reset();
    // The map keys k0 and k1 match no order id, so a cancel that used the map key would show. Rows
    // are sorted by time, newest first: OLD is k0 but row 1, NEW is k1 but row 0.
    for (std::size_t i = 0; i < c.orders.size(); ++i) app.seen_orders["k" + std::to_string(i)] = c.orders[i];
    app.focus = Focus::Orders;
    app.orders_table.selected = c.selected;

    EXPECT_FALSE(normal_key(app, ch(U'x')));

    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(broker_->calls(), c.calls);
  }
}

TEST_F(KeysTest, XClosesTheSelectedPosition) {
  struct Case {
    std::string name;
    std::vector<Position> positions;
    std::optional<std::size_t> selected;
    bool refuse = false;
    std::string status;
    std::vector<std::string> calls;
  };
  // The uid identifies the position and the position code replaces it when it is absent; with
  // neither, the call goes out with an empty id. The name sent and shown is the symbol, else the
  // code. Without either name nothing is sent, even though U1 has a uid.
  for (const Case& c : {
           Case{"uid and symbol", {position("U1", "PC1", "AAPL")}, 0, false, "Closing AAPL",
                {"close_position U1 AAPL"}},
           Case{"position code when uid is absent", {position({}, "PC1", "AAPL")}, 0, false, "Closing AAPL",
                {"close_position PC1 AAPL"}},
           Case{"position code stands in for the symbol", {position("U2", "PC2", {})}, 0, false, "Closing PC2",
                {"close_position U2 PC2"}},
           Case{"neither uid nor code", {position({}, {}, "MSFT")}, 0, false, "Closing MSFT",
                {"close_position  MSFT"}},
           Case{"nothing selected takes the first row",
                {position("U1", {}, "AAPL"), position("U2", {}, "MSFT")}, std::nullopt, false, "Closing AAPL",
                {"close_position U1 AAPL"}},
           Case{"second row", {position("U1", {}, "AAPL"), position("U2", {}, "MSFT")}, 1, false, "Closing MSFT",
                {"close_position U2 MSFT"}},
           Case{"no symbol and no code", {position("U1", {}, {})}, 0, false, "No symbol for position", {}},
           Case{"empty symbol", {position("U1", {}, "")}, 0, false, "No symbol for position", {}},
           Case{"refused", {position("U1", {}, "AAPL")}, 0, true, "Close error: HTTP error: 500 Internal Server Error",
                {"close_position U1 AAPL"}},
           Case{"empty table", {}, std::nullopt, false, "No position selected — use ↑↓ to select", {}},
       }) {
    SCOPED_TRACE(c.name);
    broker_ = std::make_shared<FakeBroker>();
    if (c.refuse) broker_->fail_next("close_position", kRefused);
    App app = connected();
    app.state.positions = c.positions;
    app.positions_table.selected = c.selected;

    // Focus isn't set because a new App starts on the positions table. Control doesn't change what
    // x does.
    EXPECT_FALSE(normal_key(app, ch(U'x', Modifiers::Control)));

    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(broker_->calls(), c.calls);
  }
}

// --- main screen: a and the account-switch dialog ----------------------------

TEST_F(KeysTest, AOpensTheAccountSwitchAtTheCurrentAccount) {
  App app = connected();
  // A1 moves to index 1 here, so opening at it differs from simply starting at the first account.
  app.state.accounts = {Account{.id = "A0"}, Account{.id = "A1"}, Account{.id = "A2"}};
  normal_key(app, ch(U'a'));
  EXPECT_EQ(app.mode, Mode::AccountSwitch);
  EXPECT_EQ(app.account_index, 1u);

  App unknown = connected();
  // A current account that isn't in the list resets the choice to 0, even from index 1.
  unknown.state.current_account = Account{.id = "ELSEWHERE"};
  unknown.account_index = 1;
  normal_key(unknown, ch(U'a', Modifiers::Alt));
  EXPECT_EQ(unknown.mode, Mode::AccountSwitch);
  EXPECT_EQ(unknown.account_index, 0u);

  App no_current = connected();
  // With no current account at all, the index is left where it was.
  no_current.state.current_account.reset();
  no_current.account_index = 1;
  normal_key(no_current, ch(U'a'));
  EXPECT_EQ(no_current.mode, Mode::AccountSwitch);
  EXPECT_EQ(no_current.account_index, 1u);

  // Without accounts the dialog doesn't open, since there would be nothing to choose.
  App none = connected();
  none.state.accounts.clear();
  normal_key(none, ch(U'a'));
  EXPECT_EQ(none.mode, Mode::Normal);
  EXPECT_EQ(none.status, "No accounts available");
}

TEST_F(KeysTest, AccountSwitchDialogKeys) {
  struct Case {
    std::string name;
    std::size_t accounts;
    std::size_t index;
    KeyEvent key;
    std::size_t expected_index;
    Mode expected_mode;
  };
  // With 3 accounts Up from 0 gives 2 and Down from 2 gives 0; with none the index must stay 0,
  // where a modulo by the count would divide by zero. Closing leaves the index alone.
  for (const Case& c : {
           Case{"Up at the first wraps to the last", 3, 0, named(Key::Up), 2, Mode::AccountSwitch},
           Case{"k moves up", 3, 2, ch(U'k'), 1, Mode::AccountSwitch},
           Case{"Down at the last wraps to the first", 3, 2, named(Key::Down), 0, Mode::AccountSwitch},
           Case{"j moves down", 3, 0, ch(U'j', Modifiers::Control), 1, Mode::AccountSwitch},
           Case{"Up without accounts", 0, 0, named(Key::Up), 0, Mode::AccountSwitch},
           Case{"Down without accounts", 0, 0, named(Key::Down), 0, Mode::AccountSwitch},
           Case{"Esc closes", 3, 1, named(Key::Esc), 1, Mode::Normal},
           Case{"q closes", 3, 1, ch(U'q'), 1, Mode::Normal},
           Case{"other keys do nothing", 3, 1, ch(U'x'), 1, Mode::AccountSwitch},
       }) {
    SCOPED_TRACE(c.name);
    App app = connected();
    app.state.accounts.resize(c.accounts);
    app.account_index = c.index;
    app.mode = Mode::AccountSwitch;

    switch_key(app, c.key);

    EXPECT_EQ(app.account_index, c.expected_index);
    EXPECT_EQ(app.mode, c.expected_mode);
    // Moving and closing must not reach the broker; the switch happens on Enter.
    EXPECT_THAT(broker_->calls(), IsEmpty());
  }
}

TEST_F(KeysTest, EnterInTheAccountSwitchConfirmsOnlyWhenConnected) {
  App app = connected();
  app.state.accounts = {Account{.id = "P1", .paperMoney = true}, Account{.id = "P2", .paperMoney = true}};
  app.account_index = 1;
  app.mode = Mode::AccountSwitch;
  switch_key(app, named(Key::Enter));
  EXPECT_EQ(app.mode, Mode::Normal);
  EXPECT_EQ(app.status, "Switching to P2");
  // Guards front() below. Just the first call is pinned, so whatever the App asks for after the
  // switch is left open.
  ASSERT_FALSE(broker_->calls().empty());
  EXPECT_EQ(broker_->calls().front(), "switch_account P2");

  App offline_app = offline();
  offline_app.state.accounts = {Account{.id = "P1", .paperMoney = true}};
  offline_app.mode = Mode::AccountSwitch;
  switch_key(offline_app, named(Key::Enter));
  EXPECT_EQ(offline_app.mode, Mode::AccountSwitch);
  EXPECT_EQ(offline_app.status, "");
}

// --- main screen: keys for the hotkeys ---------------------------------------

TEST_F(KeysTest, UnusedKeysGoToTheHotkeysOnlyWhileConnected) {
  // Takes and returns the App by value, so it can wrap connected() or offline(). The quantities 2,
  // 3 and 1 differ, so the order sent tells which binding fired.
  auto with_bindings = [](App app) {
    app.config.hotkeys = {{"Shift+B", "limit_buy", 2.0, std::nullopt},
                          {"Ctrl+b", "limit_buy", 3.0, std::nullopt},
                          {"Enter", "limit_sell", 1.0, std::nullopt}};
    app.active_symbol = "AAPL";
    return app;
  };

  App app = with_bindings(connected());
  normal_key(app, ch(U'B', Modifiers::Shift));
  EXPECT_EQ(app.mode, Mode::Normal);
  normal_key(app, named(Key::Enter));
  // limit_buy sends the ask of 10.5 and limit_sell the bid of 10.4, with the binding's quantity.
  EXPECT_THAT(broker_->calls(), ElementsAre("place_order AAPL BUY LIMIT 2 10.5 - DAY - -",
                                            "place_order AAPL SELL LIMIT 1 10.4 - DAY - -"));

  // Ctrl+b is b: it opens the order entry and never reaches the binding.
  App ctrl_b = with_bindings(connected());
  normal_key(ctrl_b, ch(U'b', Modifiers::Control));
  EXPECT_EQ(ctrl_b.mode, Mode::OrderEntry);
  // Same broker_ as before: the two hotkey orders plus this subscription make three calls, so
  // there was no third order.
  EXPECT_EQ(broker_->calls().size(), 3u);
  EXPECT_EQ(broker_->calls().back(), "subscribe_quotes AAPL");

  App disconnected = with_bindings(offline());
  normal_key(disconnected, ch(U'B', Modifiers::Shift));
  normal_key(disconnected, named(Key::Enter));
  // A key with no command is dropped in silence while offline, unlike b or x, which answer Not
  // connected.
  EXPECT_EQ(disconnected.status, "");
  EXPECT_EQ(disconnected.mode, Mode::Normal);
}

TEST_F(KeysTest, CtrlLRepaintsUnlessAHotkeyTakesItWhereHotkeysFire) {
  const KeyEvent ctrl_l = ch(U'l', Modifiers::Control);
  const std::vector<HotkeyBinding> ctrl_l_binding = {{"Ctrl+l", "limit_buy", 1.0, std::nullopt}};
  const std::vector<HotkeyBinding> other_binding = {{"Ctrl+k", "limit_buy", 1.0, std::nullopt}};
  struct Case {
    std::string name;
    bool connected;
    Mode mode;
    std::vector<HotkeyBinding> bindings;
    KeyEvent key;
    bool repaints;
  };
  // A binding takes Ctrl+l from the repaint just where hotkeys fire: connected and on the main
  // screen. With one of the two missing, the key repaints despite the binding. Control with
  // lower-case l is required; Alt+l, plain l and Ctrl with upper-case L don't repaint.
  const Case cases[] = {
      {"offline", false, Mode::Normal, {}, ctrl_l, true},
      {"connected", true, Mode::Normal, other_binding, ctrl_l, true},
      {"bound, offline", false, Mode::Normal, ctrl_l_binding, ctrl_l, true},
      {"bound, connected", true, Mode::Normal, ctrl_l_binding, ctrl_l, false},
      {"bound, order entry", true, Mode::OrderEntry, ctrl_l_binding, ctrl_l, true},
      {"account switch", true, Mode::AccountSwitch, {}, ctrl_l, true},
      {"configuration screen", false, Mode::ConfigScreen, {}, ctrl_l, true},
      {"plain l", false, Mode::Normal, {}, ch(U'l'), false},
      {"Alt+l", false, Mode::Normal, {}, ch(U'l', Modifiers::Alt), false},
      {"upper-case L with Ctrl", false, Mode::Normal, {}, ch(U'L', Modifiers::Control | Modifiers::Shift), false},
  };
  for (const auto& c : cases) {
    App app = c.connected ? connected() : offline();
    app.mode = c.mode;
    app.config.hotkeys = c.bindings;
    EXPECT_EQ(is_repaint_key(app, c.key), c.repaints) << c.name;
  }
}

// --- opening the order entry -------------------------------------------------

TEST_F(KeysTest, BOnASelectedPositionFillsSymbolAndAskAndFocusesQty) {
  for (const KeyEvent& key : {ch(U'b'), ch(U'b', Modifiers::Alt)}) {
    SCOPED_TRACE(term::describe(key));
    broker_ = std::make_shared<FakeBroker>();
    App app = connected();
    app.state.positions = {position("U1", {}, "MSFT"), position("U2", {}, "AAPL")};
    app.positions_table.selected = 1;
    // Leftovers of an earlier order, chosen so that the form fields checked below start with a
    // wrong value. Opening must reset them, or an old quantity or side would go into the new
    // order.
    app.entry = OrderEntryForm{.quantity = "5", .message = "Sent: old", .side = Side::Sell,
                               .order_type = OrderType::Market, .tif = TimeInForce::Gtc, .field = 4};

    EXPECT_FALSE(normal_key(app, key));

    EXPECT_EQ(app.mode, Mode::OrderEntry);
    EXPECT_EQ(app.entry.symbol, "AAPL");
    EXPECT_EQ(app.entry.price, "10.50");
    // Fields are numbered 0 Symbol, 1 Qty, 2 Price, 3 side, 4 order type and 5 TIF. With the
    // symbol filled in, typing goes on at Qty.
    EXPECT_EQ(app.entry.field, 1);
    EXPECT_EQ(app.entry.quantity, "");
    EXPECT_EQ(app.entry.message, "");
    EXPECT_EQ(app.entry.side, Side::Buy);
    EXPECT_EQ(app.entry.order_type, OrderType::Limit);
    EXPECT_EQ(app.entry.tif, TimeInForce::Day);
    EXPECT_THAT(broker_->calls(), ElementsAre("subscribe_quotes AAPL"));
  }
}

TEST_F(KeysTest, OpeningTheOrderEntryPicksSymbolAndPrice) {
  struct Case {
    std::string name;
    Focus focus;
    std::optional<std::size_t> selected;
    OptText active;
    KeyEvent key;
    std::string symbol;
    std::string price;
    int field;
  };
  // The symbol comes from the selected row of the focused table, else from the active symbol. No
  // row is assumed when nothing is selected, unlike x, which takes the first. A buy takes the ask
  // and a sell the bid; a quote with just a last price gives that one.
  for (const Case& c : {
           Case{"s takes the bid", Focus::Positions, 1, {}, ch(U's'), "AAPL", "10.40", 1},
           Case{"selected order's instrument", Focus::Orders, 0, "MSFT", ch(U'b'), "AAPL", "10.50", 1},
           Case{"only a last price", Focus::Positions, 0, {}, ch(U'b'), "LAST", "7.10", 1},
           Case{"no quote leaves Price empty", Focus::Positions, 2, {}, ch(U'b'), "IBM", "", 1},
           Case{"no selection uses the active symbol", Focus::Positions, std::nullopt, "AAPL", ch(U's'), "AAPL",
                "10.40", 1},
           Case{"selected order without instrument", Focus::Orders, 1, "AAPL", ch(U'b'), "AAPL", "10.50", 1},
           Case{"selected position with empty symbol", Focus::Positions, 3, "AAPL", ch(U'b'), "AAPL", "10.50", 1},
           Case{"nothing at all", Focus::Orders, std::nullopt, {}, ch(U'b'), "", "", 0},
       }) {
    SCOPED_TRACE(c.name);
    broker_ = std::make_shared<FakeBroker>();
    App app = connected();
    app.state.quotes["LAST"] = QuoteFigures{.last = 7.1};
    app.state.positions = {position("U1", {}, "LAST"), position("U2", {}, "AAPL"), position("U3", {}, "IBM"),
                           position("U4", {}, "")};
    // Order 1 has the later time and is row 0; order 2, row 1, has no instrument.
    app.seen_orders = {{"1", order("1", {}, "t2", {}, "AAPL")}, {"2", order("2", {}, "t1")}};
    app.focus = c.focus;
    (c.focus == Focus::Orders ? app.orders_table : app.positions_table).selected = c.selected;
    app.active_symbol = c.active;

    normal_key(app, c.key);

    EXPECT_EQ(app.mode, Mode::OrderEntry);
    EXPECT_EQ(app.entry.symbol, c.symbol);
    EXPECT_EQ(app.entry.price, c.price);
    EXPECT_EQ(app.entry.field, c.field);
    EXPECT_EQ(app.entry.side, c.key.code.value == U's' ? Side::Sell : Side::Buy);
    // An empty symbol has no quote to follow, so the form opens on Symbol without a subscription.
    if (c.symbol.empty()) {
      EXPECT_THAT(broker_->calls(), IsEmpty());
    } else {
      EXPECT_THAT(broker_->calls(), ElementsAre("subscribe_quotes " + c.symbol));
    }
  }
}

// --- order entry: editing ----------------------------------------------------

TEST_F(KeysTest, TypingFollowsTheRulesOfEachField) {
  struct Case {
    int field;
    std::u32string keys;
    std::string symbol;
    std::string quantity;
    std::string price;
  };
  // Symbol turns ASCII letters into capitals and leaves é as it is. Qty and Price take digits and
  // a point and drop the other characters typed here: 0.5-x gives 0.5. Letters and digits do
  // nothing on a toggle field.
  for (const Case& c : {
           Case{0, U"aapl", "AAPL", "", ""},
           Case{0, U"brk.b 1", "BRK.B 1", "", ""},
           Case{0, U"é€", "é€", "", ""},
           Case{1, U"1a", "", "1", ""},
           Case{1, U"0.5-x", "", "0.5", ""},
           Case{2, U"12.3z", "", "", "12.3"},
           Case{3, U"a1", "", "", ""},
       }) {
    SCOPED_TRACE(c.field);
    // Offline there are no quotes, so Price stays empty; connected() has one for AAPL and the
    // first case would fill in 10.50.
    App app = offline();
    app.mode = Mode::OrderEntry;
    app.entry.field = c.field;

    press(app, c.keys);

    EXPECT_EQ(app.entry.symbol, c.symbol);
    EXPECT_EQ(app.entry.quantity, c.quantity);
    EXPECT_EQ(app.entry.price, c.price);
    EXPECT_EQ(app.entry.side, Side::Buy);
  }
}

TEST_F(KeysTest, BackspaceErasesOneCharacterOfTheTextFields) {
  App app = connected();
  // é takes two bytes in UTF-8, and erasing a single byte would leave a broken text. Field 3 is in
  // the loop to show that Backspace doesn't toggle the side.
  app.entry = OrderEntryForm{.symbol = "Aé", .quantity = "12", .price = "3.5"};
  for (int field : {0, 1, 2, 3}) {
    app.entry.field = field;
    entry_key(app, named(Key::Backspace));
  }
  EXPECT_EQ(app.entry.symbol, "A");
  EXPECT_EQ(app.entry.quantity, "1");
  EXPECT_EQ(app.entry.price, "3.");
  EXPECT_EQ(app.entry.side, Side::Buy);

  app.entry.field = 1;
  entry_key(app, named(Key::Backspace));
  entry_key(app, named(Key::Backspace));  // already empty
  EXPECT_EQ(app.entry.quantity, "");
}

TEST_F(KeysTest, SpaceLeftAndRightToggleTheToggleFields) {
  App app = connected();
  app.mode = Mode::OrderEntry;
  app.entry.field = 3;
  // A toggle has two values, so Space, Left and Right do the same: whichever key comes second
  // undoes the first.
  entry_key(app, ch(U' '));
  EXPECT_EQ(app.entry.side, Side::Sell);
  entry_key(app, named(Key::Left));
  EXPECT_EQ(app.entry.side, Side::Buy);
  app.entry.field = 4;
  entry_key(app, named(Key::Right));
  EXPECT_EQ(app.entry.order_type, OrderType::Market);
  entry_key(app, ch(U' '));
  EXPECT_EQ(app.entry.order_type, OrderType::Limit);
  app.entry.field = 5;
  entry_key(app, ch(U' '));
  EXPECT_EQ(app.entry.tif, TimeInForce::Gtc);
  entry_key(app, named(Key::Right));
  EXPECT_EQ(app.entry.tif, TimeInForce::Day);

  // Left and Right do nothing in the text fields.
  app.entry = OrderEntryForm{.symbol = "X", .quantity = "1", .price = "2"};
  for (int field : {0, 1, 2}) {
    app.entry.field = field;
    entry_key(app, named(Key::Left));
  }
  EXPECT_EQ(app.entry.symbol, "X");
  EXPECT_EQ(app.entry.quantity, "1");
  EXPECT_EQ(app.entry.price, "2");
  EXPECT_EQ(app.entry.side, Side::Buy);
  EXPECT_EQ(app.entry.order_type, OrderType::Limit);
  EXPECT_EQ(app.entry.tif, TimeInForce::Day);
}

TEST_F(KeysTest, TabCyclesThroughTheFieldsBothWays) {
  struct Case {
    std::string name;
    int from;
    KeyEvent key;
    int to;
  };
  // With six fields Tab goes from 5 to 0 and back from 0 to 5. Shift+Tab can arrive as Tab with
  // Shift or as BackTab, and both go back; on the main screen the first acts as Tab and the second
  // does nothing.
  for (const Case& c : {
           Case{"Tab from Symbol", 0, named(Key::Tab), 1},
           Case{"Tab from TIF wraps", 5, named(Key::Tab), 0},
           Case{"Shift+Tab from Symbol wraps to TIF", 0, named(Key::Tab, Modifiers::Shift), 5},
           Case{"back-tab from Symbol wraps to TIF", 0, named(Key::BackTab, Modifiers::Shift), 5},
           Case{"back-tab without Shift", 3, named(Key::BackTab), 2},
           Case{"Ctrl+Tab goes forward", 2, named(Key::Tab, Modifiers::Control), 3},
       }) {
    SCOPED_TRACE(c.name);
    App app = connected();
    app.entry.field = c.from;
    entry_key(app, c.key);
    EXPECT_EQ(app.entry.field, c.to);
  }
}

TEST_F(KeysTest, LeavingSymbolSubscribesItsQuote) {
  App app = connected();
  app.mode = Mode::OrderEntry;
  entry_key(app, named(Key::Tab));  // empty Symbol: no subscription
  entry_key(app, named(Key::BackTab, Modifiers::Shift));
  press(app, U"msft");
  entry_key(app, named(Key::BackTab, Modifiers::Shift));  // to TIF
  entry_key(app, named(Key::Tab));                        // back to Symbol
  entry_key(app, named(Key::Tab));
  entry_key(app, named(Key::Tab));  // from Qty: no subscription
  // The fields visited are 0, 1, 0, 5, 0, 1, 2. Leaving 0 subscribes in either direction if Symbol
  // holds text, so MSFT is sent for 0 to 5 and again for 0 to 1; repeats aren't held back.
  EXPECT_THAT(broker_->calls(), ElementsAre("subscribe_quotes MSFT", "subscribe_quotes MSFT"));
  EXPECT_EQ(app.entry.field, 2);
}

TEST_F(KeysTest, EmptyPriceIsRefilledFromTheQuoteAfterEveryKey) {
  App app = connected();
  app.mode = Mode::OrderEntry;
  press(app, U"aap");
  EXPECT_EQ(app.entry.price, "");  // no quote for AAP
  // The last letter completes a symbol with a quote, and the same key press fills Price.
  press(app, U"l");
  EXPECT_EQ(app.entry.price, "10.50");

  app.entry.field = 2;
  press(app, U"1");
  EXPECT_EQ(app.entry.price, "10.501");
  // Five presses leave just the 1; the sixth empties Price, and the refill after that same press
  // puts 10.50 back.
  for (int i = 0; i < 6; ++i) entry_key(app, named(Key::Backspace));
  EXPECT_EQ(app.entry.price, "10.50");

  // The side in force picks the figure; a filled Price is left alone.
  app.entry.field = 3;
  entry_key(app, ch(U' '));
  // The side is now Sell, yet Price keeps the ask because it isn't empty.
  EXPECT_EQ(app.entry.price, "10.50");
  app.entry.price.clear();
  // This key edits nothing here, but the refill still runs after it and now takes the bid.
  entry_key(app, named(Key::F));
  EXPECT_EQ(app.entry.price, "10.40");

  // Esc closes the popup without refilling.
  app.entry.price.clear();
  entry_key(app, named(Key::Esc));
  EXPECT_EQ(app.mode, Mode::Normal);
  EXPECT_EQ(app.entry.price, "");
  // Closing keeps the form; opening the entry again is what resets it.
  EXPECT_EQ(app.entry.symbol, "AAPL");
}

// --- order entry: submit -----------------------------------------------------

TEST_F(KeysTest, SubmitValidatesAndSendsTheOrder) {
  struct Case {
    std::string name;
    OrderEntryForm form;
    std::string message;
    std::vector<std::string> calls;
  };
  using enum Side;
  using enum OrderType;
  using enum TimeInForce;
  // Texts are trimmed, and .5 and 5. count as numbers. Quantity must be a finite number above 0: 1
  // followed by 400 zeros exceeds a double. Price is checked for a limit order alone, and a market
  // order sends a dash for it. An empty price fails although AAPL has a quote, because the refill
  // comes after the key. A wrong field stops before the broker is called.
  for (const Case& c : {
           Case{"limit buy", {.symbol = "AAPL", .quantity = "1", .price = "10.5"}, "Sent: ok",
                {"place_order AAPL BUY LIMIT 1 10.5 - DAY - -"}},
           Case{"symbol trimmed and upper-cased, sell GTC",
                {.symbol = " msft\t", .quantity = " 2.5", .price = "101.25 ", .side = Sell, .tif = Gtc},
                "Sent: ok", {"place_order MSFT SELL LIMIT 2.5 101.25 - GTC - -"}},
           Case{"market ignores a price that is no number",
                {.symbol = "AAPL", .quantity = "3", .price = "1.2.3", .order_type = Market}, "Sent: ok",
                {"place_order AAPL BUY MARKET 3 - - DAY - -"}},
           Case{"market never sends a price", {.symbol = "AAPL", .quantity = "3", .price = "10", .order_type = Market},
                "Sent: ok", {"place_order AAPL BUY MARKET 3 - - DAY - -"}},
           Case{"quantity with a leading point", {.symbol = "AAPL", .quantity = ".5", .price = "5."}, "Sent: ok",
                {"place_order AAPL BUY LIMIT 0.5 5 - DAY - -"}},
           Case{"empty symbol", {.symbol = "", .quantity = "1", .price = "1"}, "Enter symbol", {}},
           Case{"blank symbol", {.symbol = "  ", .quantity = "1", .price = "1"}, "Enter symbol", {}},
           Case{"empty quantity", {.symbol = "AAPL", .quantity = "", .price = "1"}, "Enter valid quantity", {}},
           Case{"zero quantity", {.symbol = "AAPL", .quantity = "0", .price = "1"}, "Enter valid quantity", {}},
           Case{"point alone", {.symbol = "AAPL", .quantity = ".", .price = "1"}, "Enter valid quantity", {}},
           Case{"two points", {.symbol = "AAPL", .quantity = "1.2.3", .price = "1"}, "Enter valid quantity", {}},
           Case{"quantity beyond range", {.symbol = "AAPL", .quantity = "1" + std::string(400, '0'), .price = "1"},
                "Enter valid quantity", {}},
           Case{"negative quantity", {.symbol = "AAPL", .quantity = "-1", .price = "1"}, "Enter valid quantity", {}},
           Case{"zero price on a limit", {.symbol = "AAPL", .quantity = "1", .price = "0.00"}, "Enter valid price",
                {}},
           Case{"empty price on a limit", {.symbol = "AAPL", .quantity = "1", .price = ""}, "Enter valid price", {}},
           Case{"price that is not finite", {.symbol = "AAPL", .quantity = "1", .price = "inf"}, "Enter valid price",
                {}},
       }) {
    SCOPED_TRACE(c.name);
    broker_ = std::make_shared<FakeBroker>();
    App app = connected();
    app.mode = Mode::OrderEntry;
    // A marker: a form that fails validation must leave the status line alone and use its own
    // message.
    app.status = "before";
    app.entry = c.form;

    entry_key(app, named(Key::Enter));

    EXPECT_EQ(app.entry.message, c.message);
    EXPECT_EQ(broker_->calls(), c.calls);
    EXPECT_EQ(app.mode, Mode::OrderEntry);
    EXPECT_EQ(app.status, c.calls.empty() ? "before" : c.message);
  }
}

TEST_F(KeysTest, SubmitReportsTheBrokersAnswer) {
  broker_->set_reply("{\"orderId\":\"42\"}");
  App app = connected();
  app.mode = Mode::OrderEntry;
  app.entry = OrderEntryForm{.symbol = "AAPL", .quantity = "1", .price = "10"};
  entry_key(app, named(Key::Enter));
  EXPECT_EQ(app.entry.message, "Sent: {\"orderId\":\"42\"}");

  // Arranged between two presses of Enter, so the first order passes. The second sends the same
  // form again without typing, as sending doesn't clear it.
  broker_->fail_next("place_order", kRefused);
  entry_key(app, named(Key::Enter));
  EXPECT_EQ(app.entry.message, "Error: HTTP error: 500 Internal Server Error");
  EXPECT_EQ(app.mode, Mode::OrderEntry);

  App offline_app = offline();
  offline_app.mode = Mode::OrderEntry;
  offline_app.entry = OrderEntryForm{.symbol = "AAPL", .quantity = "1", .price = "10"};
  entry_key(offline_app, named(Key::Enter));
  // The form's own message is used here, where the main screen would use the status line.
  EXPECT_EQ(offline_app.entry.message, "Not connected");
}

// Opening with s gives Sell, AAPL, 10.40 and focus on Qty. Tab leads to Price, two Backspaces cut
// it to 10. and 55 makes 10.55; three more Tabs reach TIF. Erasing stops before Price is empty,
// since an empty Price would be refilled. The single subscription comes from opening, as Symbol is
// never left.
TEST_F(KeysTest, TypedOrderFromOpeningToSending) {
  App app = connected();
  app.state.positions = {position("U1", {}, "AAPL")};
  app.positions_table.selected = 0;
  normal_key(app, ch(U's'));
  press(app, U"2");
  entry_key(app, named(Key::Tab));
  for (int i = 0; i < 2; ++i) entry_key(app, named(Key::Backspace));
  press(app, U"55");  // 10.40 → 10.55
  entry_key(app, named(Key::Tab));
  entry_key(app, named(Key::Tab));
  entry_key(app, named(Key::Tab));
  entry_key(app, ch(U' '));  // TIF → GTC
  entry_key(app, named(Key::Enter));

  EXPECT_EQ(app.entry.message, "Sent: ok");
  EXPECT_THAT(broker_->calls(),
              ElementsAre("subscribe_quotes AAPL", "place_order AAPL SELL LIMIT 2 10.55 - GTC - -"));
}

}  // namespace
}  // namespace vellomar
