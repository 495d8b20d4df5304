/*
 * Renders the whole terminal screen for a prepared App and checks its text, colours and positions,
 * from the header down to the status bar and with popups on top. The helpers fill the App the way
 * a connected session would: connect_app gives it a broker and an account, add_order files orders
 * under their key, and fill makes executed orders. Drawing takes a changeable App, since the
 * tables store their scroll offset in it. The profit matching and the number formatting behind the
 * cells are also tested directly, without a screen.
 */
#include "draw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <cstring>

#include "draw_quote_line.h"
#include "number_text.h"
#include "realized_pnl.h"
#include "support/fake_broker.h"
#include "support/screen.h"

namespace vellomar {
namespace {

using term::Buffer;
using term::Cell;
using term::Color;
using namespace testing;

// Rows of the 120x40 screen: header, metrics box, quote line, the positions
// table (13 rows: 40 % of 33), the orders table (20 rows), status bar.
constexpr int kHeaderRow = 0;
// The metrics box covers rows 1 to 4, and its borders leave rows 2 and 3 for text. These numbers
// hold just for a 40-row screen.
constexpr int kMetricsLine1 = 2;
constexpr int kMetricsLine2 = 3;
constexpr int kQuoteRow = 5;
constexpr int kPositionsTop = 6;
// Follows from the row above it: 40 rows less 7 fixed ones leave 33, of which 40 % is 13 for the
// positions. 6 + 13 = 19, and the 20 rows of orders end right before the status bar at 39.
constexpr int kOrdersTop = 19;
constexpr int kStatusRow = 39;

Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper) {
  return {.id = std::move(id), .accountCode = std::move(code), .paperMoney = paper};
}

void connect_app(App& app, std::string name = "dxtrade") {
  // The name is copied here and moved on the next line, so the two statements must keep this
  // order.
  app.broker = std::make_shared<testing::FakeBroker>(name);
  app.broker_name = std::move(name);
  app.state.accounts = {account("ACC-1", "D1234", true)};
  // The current account is a copy of the first list entry. A test that replaces the accounts has
  // to set this one as well.
  app.state.current_account = app.state.accounts[0];
}

void add_order(App& app, Order order) {
  // The chain id goes before the order id, and the order needs at least one of them, since an
  // empty optional is dereferenced otherwise. The key is copied out before the order is moved into
  // the map; an order with the same key is replaced.
  const std::string key = order.orderChainId ? *order.orderChainId : *order.orderId;
  app.seen_orders.insert_or_assign(key, std::move(order));
}

Order fill(std::string id, std::string time, std::string side, double quantity, double price, std::string effect,
           std::string instrument = "AAPL") {
  // A completely filled order with one leg, which carries the opening or closing effect. Tests
  // that need a partial or unfinished order change the result afterwards.
  return {.orderId = std::move(id),
          .type = "LIMIT",
          .instrument = std::move(instrument),
          .status = "FILLED",
          .side = std::move(side),
          .legs = std::vector<OrderLeg>{{.positionEffect = std::move(effect)}},
          .transactionTime = std::move(time),
          .quantity = quantity,
          .averagePrice = price,
          .filledQuantity = quantity};
}

// The look of a selected table row. It replaces the colours that the cells would have on their
// own.
const Look kHighlight{Color::White, Color::Blue, true};

// ---- header, metrics, status bar --------------------------------------------

TEST(DrawTest, DisconnectedScreenInvitesToConnect) {
  App app;
  const Buffer screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kHeaderRow).starts_with(" dxTrade   press c to connect   DISCONNECTED  "));
  expect_text(screen, kHeaderRow, " dxTrade ", kBlackOnCyanBold);
  expect_text(screen, kHeaderRow, "press c to connect", kWhite);
  expect_text(screen, kHeaderRow, " DISCONNECTED ", {Color::White, Color::Red, true});
  EXPECT_TRUE(screen.row_text(kStatusRow).starts_with(" c:connect  Esc:config  q:quit  "));
  expect_text(screen, kStatusRow, "c:connect  Esc:config  q:quit", kGray);
  // The version stands at the right edge with one blank after it, so it is checked from the end of
  // the row and not by a column.
  EXPECT_TRUE(screen.row_text(kStatusRow).ends_with(" v0.9.315 (ff5919bb) "));
  expect_text(screen, kStatusRow, "v0.9.315 (ff5919bb)", kDarkGray);

  // Without a connection the badge comes from the configured broker type. Once connected, the
  // header shows the broker's own name instead, as in the " ibkr " rows of the account test.
  app.config.broker.broker_type = BrokerType::Ibkr;
  EXPECT_TRUE(draw_screen(app).row_text(kHeaderRow).starts_with(" IBKR   press c to connect "));
}

// While connecting, the invitation text stays in the header; just the badge and the help in the
// status bar change.
TEST(DrawTest, ConnectingScreenShowsItsBadgeAndHelp) {
  App app;
  app.connecting = true;
  const Buffer screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kHeaderRow).starts_with(" dxTrade   press c to connect   CONNECTING…  "));
  expect_text(screen, kHeaderRow, " CONNECTING… ", {Color::Black, Color::Yellow, true});
  EXPECT_TRUE(screen.row_text(kStatusRow).starts_with(" connecting…  q:quit  "));
}

TEST(DrawTest, HeaderNamesTheCurrentAccountAndCountsSeveral) {
  struct Case {
    std::vector<Account> accounts;
    std::optional<Account> current;
    std::string header;
  };
  // The label is the account code, or the id where there is no code. An unset paper flag counts as
  // LIVE, the number of accounts appears from two upwards, and without a current account the badge
  // follows the broker name directly.
  const std::vector<Case> cases = {
      {{account("ACC-1", "D1234", true)}, account("ACC-1", "D1234", true), " ibkr   D1234  PAPER   CONNECTED  "},
      {{account("ACC-1", "D1234", true), account("ACC-2", std::nullopt, std::nullopt)},
       account("ACC-2", std::nullopt, std::nullopt),
       " ibkr   ACC-2  LIVE  (2 accounts — a:switch)   CONNECTED  "},
      {{account("ACC-1", "D1", false)}, account("ACC-1", "D1", false), " ibkr   D1  LIVE   CONNECTED  "},
      {{}, std::nullopt, " ibkr    CONNECTED  "},
  };
  for (const Case& c : cases) {
    App app;
    connect_app(app, "ibkr");
    // Replaces the account that connect_app has put in, including the current one, which may be
    // empty here.
    app.state.accounts = c.accounts;
    app.state.current_account = c.current;
    const Buffer screen = draw_screen(app);
    EXPECT_TRUE(screen.row_text(kHeaderRow).starts_with(c.header)) << screen.row_text(kHeaderRow);
    expect_text(screen, kHeaderRow, " CONNECTED ", {Color::Black, Color::Green, true});
  }
}

TEST(DrawTest, MetricsShowFiveFiguresInTheirColours) {
  App app;
  connect_app(app);
  // The day's closed result is exactly zero to show that zero takes the colour of a gain.
  app.state.metrics = AccountMetrics{
      .openPl = -12.5, .equity = 1234.5, .initialMargin = 50, .stockBuyingPower = 4000, .dayClosedPl = 0};
  const Buffer screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kMetricsLine1)
                  .starts_with("│  Equity 1234.50     BP 4000.00     Open P&L -12.50 "));
  EXPECT_TRUE(screen.row_text(kMetricsLine2).starts_with("│  Day RPL 0.00     Margin 50.00 "));
  expect_text(screen, kMetricsLine1, "Equity", kGray);
  expect_text(screen, kMetricsLine1, "1234.50", kWhiteBold);
  expect_text(screen, kMetricsLine1, "4000.00", kWhiteBold);
  expect_text(screen, kMetricsLine1, "-12.50", {Color::Red, Color::Reset, true});
  // The search takes the first match from the left. That is the Day RPL figure, although "50.00"
  // further right contains the same four characters.
  expect_text(screen, kMetricsLine2, "0.00", {Color::Green, Color::Reset, true});
  expect_text(screen, kMetricsLine2, "50.00", kWhiteBold);
  EXPECT_EQ(screen.get(0, 1).fg, Color::Gray);
}

// A missing figure keeps its label and shows "--". The three plain figures stay bold White, while
// the two results lose their gain or loss colour and turn DarkGray.
TEST(DrawTest, MetricsWithoutFiguresShowDashesWhiteOrDarkGray) {
  App app;
  const Buffer screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kMetricsLine1).starts_with("│  Equity --     BP --     Open P&L -- "));
  EXPECT_TRUE(screen.row_text(kMetricsLine2).starts_with("│  Day RPL --     Margin -- "));
  // The first "--" in the row belongs to Equity. For the others the label is part of the search,
  // and its length is added to reach the dashes: "BP " is 3 columns, "P&L " is 4.
  const int equity = find_text(screen, kMetricsLine1, "--");
  const int bp = find_text(screen, kMetricsLine1, "BP --") + 3;
  const int open = find_text(screen, kMetricsLine1, "P&L --") + 4;
  EXPECT_EQ(look_at(screen, equity, kMetricsLine1), kWhiteBold);
  EXPECT_EQ(look_at(screen, bp, kMetricsLine1), kWhiteBold);
  EXPECT_EQ(look_at(screen, open, kMetricsLine1), (Look{Color::DarkGray, Color::Reset, true}));
  const int day = find_text(screen, kMetricsLine2, "--");
  const int margin = find_text(screen, kMetricsLine2, "Margin --") + 7;
  EXPECT_EQ(look_at(screen, day, kMetricsLine2), (Look{Color::DarkGray, Color::Reset, true}));
  EXPECT_EQ(look_at(screen, margin, kMetricsLine2), kWhiteBold);
}

TEST(DrawTest, StatusShowsBeforeTheHelpText) {
  App app;
  connect_app(app);
  app.status = "Connected to dxtrade";
  // The status and the help take 24 + 97 = 121 columns, more than the normal 120. The wider screen
  // leaves room for both and the version.
  const Buffer screen = draw_screen(app, 200, kHeight);
  EXPECT_TRUE(screen.row_text(kStatusRow)
                  .starts_with(" Connected to dxtrade   ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  "
                               "a:accounts  r:refresh  Esc:config  q:quit   "));
  // The blanks around the status belong to its coloured strip, so they are part of the searched
  // text.
  expect_text(screen, kStatusRow, " Connected to dxtrade ", {Color::White, Color::DarkGray, false});
  EXPECT_EQ(look_at(screen, 0, kStatusRow), (Look{Color::White, Color::DarkGray, false}));
  expect_text(screen, kStatusRow, "↑↓/jk:select", kGray);
}

// The version is drawn over the status, not after it. With its trailing blank it takes 20 columns,
// so on a 40-column screen the status is cut after column 19.
TEST(DrawTest, VersionCoversTheEndOfALongStatusOnANarrowScreen) {
  App app;
  app.status = "Connection failed: login failed: the platform refused the user name and password";
  const Buffer screen = draw_screen(app, 40, 13);
  EXPECT_EQ(screen.row_text(12), " Connection failed: v0.9.315 (ff5919bb) ");
  EXPECT_EQ(look_at(screen, 19, 12), (Look{Color::White, Color::DarkGray, false}));
  // Column 20 is the first letter of the version. It has its own foreground but the background of
  // the status strip that it covers.
  EXPECT_EQ(look_at(screen, 20, 12), (Look{Color::DarkGray, Color::DarkGray, false}));
}

// ---- quote line ----------------------------------------------------------------

TEST(DrawTest, QuoteLineShowsTheActiveSymbolsQuoteAndTheHotkeyLegend) {
  App app;
  connect_app(app);
  app.active_symbol = "AAPL";
  app.state.quotes["AAPL"] = {.bid = 10.0, .ask = 10.05, .last = 10.02};
  const Buffer screen = draw_screen(app);
  // Compares all 120 columns, including the 8 blanks at the end. The legend comes from the hotkeys
  // of a default configuration, as the test sets none.
  EXPECT_EQ(screen.row_text(kQuoteRow),
            "  AAPL  Bid 10.00  Ask 10.05  Last 10.02  │  S-!:buy×1  S-@:buy×2  M-1:sell×1  M-2:sell×2  "
            "S-C:½close  S-X:close" +
                std::string(8, ' '));
  expect_text(screen, kQuoteRow, "AAPL", kWhiteBold);
  expect_text(screen, kQuoteRow, "Bid ", kDarkGray);
  expect_text(screen, kQuoteRow, "10.00", {Color::Green, Color::Reset, true});
  expect_text(screen, kQuoteRow, "10.05", {Color::Red, Color::Reset, true});
  expect_text(screen, kQuoteRow, "10.02", kWhite);
  expect_text(screen, kQuoteRow, "│", kDarkGray);
  expect_text(screen, kQuoteRow, "S-!:buy×1", kCyan);
  expect_text(screen, kQuoteRow, "S-X:close", kCyan);
}

TEST(DrawTest, QuoteLineWithPartialMissingOrNoSymbol) {
  App app;
  // Without hotkeys the legend goes away together with its separator, which the search for "│"
  // below confirms.
  app.config.hotkeys.clear();
  app.active_symbol = "MSFT";
  // 12.345 as a double lies slightly above the midpoint between 12.34 and 12.35, so it is rounded
  // up.
  app.state.quotes["MSFT"] = {.last = 12.345};
  Buffer screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kQuoteRow).starts_with("  MSFT  Last 12.35    "));
  EXPECT_EQ(find_text(screen, kQuoteRow, "│"), -1);

  app.state.quotes["MSFT"].delayed = true;
  screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kQuoteRow).starts_with("  MSFT  Last 12.35  delayed    "));
  expect_text(screen, kQuoteRow, "delayed", kDarkGray);

  // The quote of the earlier symbol stays in the map. The line must follow the active symbol,
  // which has no entry, and say so.
  app.active_symbol = "TSLA";
  screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kQuoteRow).starts_with("  TSLA  no quote    "));
  expect_text(screen, kQuoteRow, "no quote", kDarkGray);

  // With no active symbol the line asks for one, and the separator follows that text without a
  // gap. The legend is still shown.
  app.active_symbol.reset();
  app.config.hotkeys = {{"e", "limit_buy", 3.0, std::nullopt}};
  screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kQuoteRow)
                  .starts_with("  navigate to a position or order — that symbol becomes active for hotkeys│  e:buy×3 "));
  expect_text(screen, kQuoteRow, "navigate to a position or order", kDarkGray);
}

// Keys are shortened by replacing their modifiers with "S-", "M-" and "C-", and actions get a
// short label. The quantity is cut to a whole number for display.
TEST(DrawTest, HotkeyLegendShortensKeysAndLabelsActions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    HotkeyBinding binding;
    std::string item;
  };
  // The modifiers are replaced wherever they occur, so "AltShift+Alt+x" becomes "AltS-M-x". A
  // missing quantity counts as 1, 2.9 and -2.9 are cut towards zero to 2 and -2, values beyond 64
  // bits stop at the limits, and NaN gives 0. An unknown action is shown by its own name, without
  // a quantity.
  const std::vector<Case> cases = {
      {{"Shift+!", "limit_buy", 1.0, 0.05}, "S-!:buy×1"},
      {{"Alt+1", "limit_sell", 1.0, 0.05}, "M-1:sell×1"},
      {{"Shift+C", "close_half", std::nullopt, std::nullopt}, "S-C:½close"},
      {{"Shift+X", "close_position", std::nullopt, std::nullopt}, "S-X:close"},
      {{"Ctrl+Alt+Shift+Up", "limit_buy", std::nullopt, std::nullopt}, "C-M-S-Up:buy×1"},
      {{"AltShift+Alt+x", "limit_sell", 2.9, std::nullopt}, "AltS-M-x:sell×2"},
      {{"e", "limit_sell", -2.9, std::nullopt}, "e:sell×-2"},
      {{"e", "limit_buy", 1e30, std::nullopt}, "e:buy×9223372036854775807"},
      {{"e", "limit_buy", -1e30, std::nullopt}, "e:buy×-9223372036854775808"},
      {{"e", "limit_buy", nan, std::nullopt}, "e:buy×0"},
      {{"F5", "flatten_all", 1.0, std::nullopt}, "F5:flatten_all"},
  };
  for (const Case& c : cases) {
    App app;
    app.config.hotkeys = {c.binding};
    // The wide screen leaves room for the prompt and the longest item, the one with a 19-digit
    // quantity and a minus sign.
    const Buffer screen = draw_screen(app, 200, 12);
    const std::string row = screen.row_text(5);
    // The blank after the item is part of the search, so "×2" would not match a longer quantity
    // such as "×2.9".
    EXPECT_NE(row.find("│  " + c.item + " "), std::string::npos) << row;
    expect_text(screen, 5, c.item, kCyan);
  }
}

// ---- positions -------------------------------------------------------------------

// Last: the last trade, else the middle of bid and ask; Open P&L: quantity ×
// (that price − cost basis), in its sign's colour; "--" where either is missing.
TEST(DrawTest, PositionsShowTheirLastPriceAndOpenPnl) {
  struct Case {
    const char* name;
    Position position;
    std::optional<QuoteFigures> quote;
    const char* last;
    const char* pnl;
    Color pnl_colour;
  };
  // The first three results are 100 x (151.50 - 150.25) = 125, 10 x (19.55 - 20) = -4.50 and -7 x
  // (48 - 50) = 14. A short position thus gains when the price falls below its basis. A missing
  // cost basis removes the result but not the price.
  const Case cases[] = {
      {"last trade", {.symbol = "XYZ", .quantity = 100, .costBasis = 150.25}, QuoteFigures{.bid = 151, .ask = 152, .last = 151.5},
       "151.50", "+125.00", Color::Green},
      {"middle of the quote", {.symbol = "XYZ", .quantity = 10, .costBasis = 20}, QuoteFigures{.bid = 19.5, .ask = 19.6},
       "19.55", "-4.50", Color::Red},
      {"short below its basis", {.symbol = "XYZ", .quantity = -7, .costBasis = 50}, QuoteFigures{.last = 48},
       "48.00", "+14.00", Color::Green},
      {"a bid alone is no price", {.symbol = "XYZ", .quantity = 1, .costBasis = 5}, QuoteFigures{.bid = 5.5},
       "--", "--", Color::DarkGray},
      {"no quote", {.symbol = "XYZ", .quantity = 1, .costBasis = 5}, std::nullopt, "--", "--", Color::DarkGray},
      {"no cost basis", {.symbol = "XYZ", .quantity = 1}, QuoteFigures{.last = 9}, "9.00", "--", Color::DarkGray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    connect_app(app);
    app.state.positions = {c.position};
    if (c.quote) app.state.quotes["XYZ"] = *c.quote;
    const Buffer screen = draw_screen(app);
    // The top border comes first, then the headings, so the single position is two rows below the
    // top.
    const int header = kPositionsTop + 1;
    const int row = kPositionsTop + 2;
    const int last_x = find_text(screen, header, "Last");
    const int pnl_x = find_text(screen, header, "Open P&L");
    // The assertions fix the order of the columns, and they end the test if a heading is missing,
    // before -1 is used as a column.
    ASSERT_GT(last_x, find_text(screen, header, "Cost Basis"));
    ASSERT_GT(pnl_x, last_x);
    // Reads cells from a fixed column, so the value has to start exactly under its heading. The
    // length is in bytes, which matches the columns because the expected texts are plain ASCII.
    const auto text_at = [&](int x, std::size_t length) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += screen.get(x + static_cast<int>(i), row).symbol();
      return text;
    };
    EXPECT_EQ(text_at(last_x, std::strlen(c.last)), c.last);
    EXPECT_EQ(text_at(pnl_x, std::strlen(c.pnl)), c.pnl);
    EXPECT_EQ(screen.get(pnl_x, row).fg, c.pnl_colour);
  }
}

TEST(DrawTest, PositionsShowQuantityCostAndCloseHint) {
  App app;
  connect_app(app);
  app.active_symbol = "MSFT";
  // The four rows cover a short position, a closed one, one that is named by its position code,
  // and one without any name, which is shown as "?".
  app.state.positions = {
      {.symbol = "AAPL", .quantity = -100, .cost = 15000, .costBasis = 150.25},
      {.symbol = "MSFT", .quantity = 0},
      {.positionKey = PositionKey{.positionCode = "CODE7"}, .quantity = 5},
      {.quantity = 1},
  };
  Buffer screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kPositionsTop).starts_with("┌ Positions (4) — Tab:switch ─"));
  EXPECT_EQ(screen.get(0, kPositionsTop).fg, Color::Cyan);
  const int header = kPositionsTop + 1;
  expect_text(screen, header, "Symbol", {Color::Yellow, Color::Reset, true});
  expect_text(screen, header, "Cost Basis", {Color::Yellow, Color::Reset, true});

  // The search starts at the positions table, so the quote line above cannot be taken for the row.
  const int aapl = row_of(screen, "AAPL", kPositionsTop);
  ASSERT_EQ(aapl, kPositionsTop + 2);
  expect_text(screen, aapl, "AAPL", kWhiteBold);
  expect_text(screen, aapl, "-100.0", {Color::Red, Color::Reset, true});
  expect_text(screen, aapl, "15000.00", kWhite);
  expect_text(screen, aapl, "150.25", kWhite);
  expect_text(screen, aapl, "x:close", kGray);

  const int msft = aapl + 1;
  // The active symbol is Cyan where the others are White, which links the table to the quote line
  // and the hotkeys.
  expect_text(screen, msft, "MSFT", {Color::Cyan, Color::Reset, true});
  // Zero counts as not negative and is Green.
  expect_text(screen, msft, "0.0", {Color::Green, Color::Reset, true});
  for (const char* column : {"Cost", "Cost Basis"}) {
    const int x = find_text(screen, header, column);
    EXPECT_EQ(screen.get(x, msft).symbol(), "-") << column;
    EXPECT_EQ(screen.get(x + 1, msft).symbol(), "-") << column;
  }
  // A position with quantity zero has nothing to close and gets no hint, although its table has
  // the focus.
  EXPECT_EQ(find_text(screen, msft, "x:close"), -1);
  EXPECT_GE(find_text(screen, aapl + 2, "CODE7"), 0);
  EXPECT_TRUE(screen.row_text(aapl + 3).starts_with("│? "));

  // Moving the focus takes the key hint out of the title, turns the border Gray and removes the
  // close hint from all rows of the table.
  app.focus = Focus::Orders;
  screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kPositionsTop).starts_with("┌ Positions (4) ───"));
  EXPECT_EQ(screen.get(0, kPositionsTop).fg, Color::Gray);
  for (int y = kPositionsTop; y < kOrdersTop; ++y) EXPECT_EQ(find_text(screen, y, "x:close"), -1) << y;
}

// ---- orders ------------------------------------------------------------------------

TEST(DrawTest, OrderRowsShowTheirCellsAndFinalRowsInGray) {
  App app;
  connect_app(app);
  app.focus = Focus::Orders;
  // The quantity is negative on purpose: the table shows it as "5.0", because the side already
  // gives the direction.
  add_order(app, {.orderId = "W1",
                  .type = "LIMIT",
                  .instrument = "AAPL",
                  .status = "WORKING",
                  .side = "SELL",
                  .transactionTime = "2024-05-01T14:03:07.123Z",
                  .quantity = -5,
                  .limitPrice = 101.5});
  // Without a transaction time the issue time is used. This one has no clock part, so the date is
  // shown as it is.
  add_order(app, {.orderId = "F1",
                  .type = "MARKET",
                  .instrument = "MSFT",
                  .status = "CANCELED",
                  .side = "BUY",
                  .issueTime = "2024-05-01",
                  .quantity = 3});
  // Has neither instrument, side, quantity nor time. Its chain id is the key in the map, and with
  // no time the order is listed last.
  add_order(app, {.orderId = "X", .status = "NEW", .orderChainId = "C9"});
  const Buffer screen = draw_screen(app);
  EXPECT_TRUE(screen.row_text(kOrdersTop).starts_with("┌ Orders (3) — Tab:switch ─"));
  EXPECT_EQ(screen.get(0, kOrdersTop).fg, Color::Cyan);
  const int header = kOrdersTop + 1;
  for (const char* heading : {"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time"}) {
    expect_text(screen, header, heading, {Color::Yellow, Color::Reset, true});
  }

  const int working = row_of(screen, "AAPL", kOrdersTop);
  // Rows are in descending order of time. The order with a clock time comes before the one with
  // the bare date of the same day.
  ASSERT_EQ(working, kOrdersTop + 2) << "newest first";
  expect_text(screen, working, "AAPL", kWhite);
  expect_text(screen, working, "SELL", {Color::Red, Color::Reset, true});
  expect_text(screen, working, "LIMIT", kWhite);
  expect_text(screen, working, "5.0", kWhite);
  expect_text(screen, working, "101.50", kWhite);
  expect_text(screen, working, "WORKING", kCyan);
  expect_text(screen, working, "14:03:07", kWhite);
  EXPECT_EQ(find_text(screen, working, "2024-05-01"), -1);
  expect_text(screen, working, "x:cancel", kGray);

  const int canceled = working + 1;
  ASSERT_GE(find_text(screen, canceled, "MSFT"), 0);
  // A canceled order is final, so Gray replaces the usual colours, even the one of the side. The
  // "--" stands for prices it does not have.
  for (const char* text : {"MSFT", "BUY", "MARKET", "3.0", "--", "CANCELED", "2024-05-01"}) {
    expect_text(screen, canceled, text, kGray);
  }
  EXPECT_EQ(find_text(screen, canceled, "x:cancel"), -1);

  const int unknown = canceled + 1;
  const std::string row = screen.row_text(unknown);
  EXPECT_TRUE(row.starts_with("│? ")) << row;
  expect_text(screen, unknown, "NEW", kCyan);
  expect_text(screen, unknown, "0.0", kWhite);
  // The first "?" from the left is the symbol cell, since the symbol is the first column.
  expect_text(screen, unknown, "?", kWhite);
  const int side = find_text(screen, header, "Side");
  EXPECT_EQ(look_at(screen, side, unknown), (Look{Color::Red, Color::Reset, true})) << "not BUY is Red";
  const int time = find_text(screen, header, "Time");
  EXPECT_EQ(screen.get(time, unknown).symbol(), "-");
  EXPECT_EQ(screen.get(time + 1, unknown).symbol(), "-");
  // The blank after the two dashes shows that the cell holds "--" and nothing longer.
  EXPECT_EQ(screen.get(time + 2, unknown).symbol(), " ");
}

// The opening lot of 100 at 10.00 is used up in two steps: 60 x (10.50 - 10.00) = +30 and 40 x
// (9.50 - 10.00) = -20. The lot's remainder has to carry over from the first close to the second.
TEST(DrawTest, RealizedPnlMatchesClosingFillsAgainstOpeningLots) {
  App app;
  connect_app(app);
  add_order(app, fill("O1", "2024-05-01T09:31:00.000Z", "BUY", 100, 10.00, "OPENING"));
  add_order(app, fill("O2", "2024-05-01T10:00:00.000Z", "SELL", 60, 10.50, "CLOSING"));
  add_order(app, fill("O3", "2024-05-01T11:00:00.000Z", "SELL", 40, 9.50, "CLOSING"));
  const Buffer screen = draw_screen(app);
  // The rows are found by their clock time, because symbol and status are the same in all three.
  // The assertions then check that the newest is on top.
  const int second_close = row_of(screen, "11:00:00", kOrdersTop);
  const int first_close = row_of(screen, "10:00:00", kOrdersTop);
  const int open = row_of(screen, "09:31:00", kOrdersTop);
  ASSERT_EQ(second_close, kOrdersTop + 2);
  ASSERT_EQ(first_close, kOrdersTop + 3);
  ASSERT_EQ(open, kOrdersTop + 4);
  expect_text(screen, first_close, "+30.00", {Color::Green});
  expect_text(screen, second_close, "-20.00", {Color::Red});
  // An opening order realizes nothing, so its cell must not show a signed amount.
  EXPECT_EQ(find_text(screen, open, "+"), -1);
  const int pnl = find_text(screen, kOrdersTop + 1, "P&L");
  EXPECT_EQ(find_text(screen, first_close, "+30.00"), pnl);
}

// Calls the matching directly and compares the whole result map. An order without a result must be
// missing from it, which is different from having a result of 0.
TEST(DrawTest, RealizedPnlRules) {
  struct Case {
    std::string name;
    std::vector<Order> orders;
    std::map<std::string, double> pnl;
  };
  // The variants start from a complete fill and change one thing each, so the change is what
  // decides the outcome.
  Order unfinished_close = fill("C", "3", "SELL", 10, 11, "CLOSING");
  unfinished_close.status = "WORKING";
  Order open_without_fill = fill("A", "1", "BUY", 10, 10, "OPENING");
  open_without_fill.filledQuantity = 0;
  Order close_without_quantity = fill("C", "3", "SELL", 10, 11, "CLOSING");
  close_without_quantity.filledQuantity.reset();
  // In the first case 15 units at 12 take 10 from the lot at 10 and 5 from the lot at 11, which
  // gives 20 + 5 = 25. The short case works with the size of negative quantities: 10 x (20 - 18) =
  // 20. A close gets 0 if its instrument had lots that are used up, and no entry if it never had
  // any.
  const std::vector<Case> cases = {
      {"lots are taken oldest first by time text, not list order",
       {fill("C", "3", "SELL", 15, 12, "CLOSING"), fill("B", "2", "BUY", 10, 11, "OPENING"),
        fill("A", "1", "BUY", 10, 10, "OPENING")},
       {{"C", 2 * 10 + 1 * 5}}},
      {"a buy closes a short: lot price minus fill",
       {fill("A", "1", "SELL", -10, 20, "OPENING"), fill("C", "2", "BUY", -10, 18, "CLOSING")},
       {{"C", 20}}},
      {"a close after the lots are used up records 0",
       {fill("A", "1", "BUY", 5, 10, "OPENING"), fill("B", "2", "SELL", 5, 11, "CLOSING"),
        fill("C", "3", "SELL", 5, 12, "CLOSING")},
       {{"B", 5}, {"C", 0}}},
      {"no lots for the instrument: no value",
       {fill("A", "1", "BUY", 5, 10, "OPENING", "MSFT"), fill("C", "2", "SELL", 5, 12, "CLOSING")},
       {}},
      {"a close before its lot still matches: all lots are gathered first",
       {fill("C", "1", "SELL", 5, 12, "CLOSING"), fill("A", "2", "BUY", 5, 10, "OPENING")},
       {{"C", 10}}},
      {"working closes and empty opening fills count for nothing",
       {open_without_fill, unfinished_close, fill("D", "4", "SELL", 10, 11, "CLOSING")},
       {}},
      {"a close without an order key is skipped",
       {fill("A", "1", "BUY", 5, 10, "OPENING"), fill("", "2", "SELL", 5, 12, "CLOSING")},
       {}},
      {"a close without filled quantity is skipped",
       {fill("A", "1", "BUY", 5, 10, "OPENING"), close_without_quantity},
       {}},
  };
  for (const Case& c : cases) {
    // The function takes pointers, which stay valid because the cases outlive each call. They are
    // passed in list order, so any sorting has to happen inside.
    std::vector<const Order*> orders;
    for (const Order& o : c.orders) orders.push_back(&o);
    EXPECT_EQ(realized_pnl(orders), c.pnl) << c.name;
  }
}

// ---- selection and popups --------------------------------------------------------

TEST(DrawTest, SelectedRowsAreWhiteOnBlueInBothTablesAndScrollIntoView) {
  App app;
  connect_app(app);
  for (int i = 0; i < 30; ++i) app.state.positions.push_back({.symbol = fmt::format("S{:02}", i), .quantity = -i});
  add_order(app, {.orderId = "W1", .instrument = "AAPL", .status = "FILLED", .side = "BUY"});
  // With 10 visible rows, row 25 becomes the last visible one at an offset of 25 - 10 + 1 = 16.
  // Drawing stores that offset in the App.
  app.positions_table.selected = 25;
  app.orders_table.selected = 0;
  const Buffer screen = draw_screen(app);
  // 13 rows: two borders and a header leave 10 for the positions.
  EXPECT_EQ(app.positions_table.offset, 16u);
  const int selected = row_of(screen, "S25", kPositionsTop);
  // The selected row is the tenth data row: 6 for the table's top, 2 for border and headings, and
  // 9 rows above it give 17.
  ASSERT_EQ(selected, kPositionsTop + 11);
  // The highlight covers the gaps between the columns as well, but stops at the borders, which the
  // next check confirms for the left one.
  for (int x = 1; x < kWidth - 1; ++x) EXPECT_EQ(look_at(screen, x, selected), kHighlight) << x;
  EXPECT_EQ(look_at(screen, 0, selected).bg, Color::Reset);
  expect_text(screen, selected - 1, "S24", kWhiteBold);

  const int order = kOrdersTop + 2;
  ASSERT_GE(find_text(screen, order, "AAPL"), 0);
  // The orders table highlights its selection although the positions table has the focus. The
  // highlight also replaces the Gray of a filled order.
  for (int x = 1; x < kWidth - 1; ++x) EXPECT_EQ(look_at(screen, x, order), kHighlight) << x;
}

// Checks that each popup is centred, has its title and border, and clears the area beneath before
// it draws.
TEST(DrawTest, EachModeDrawsItsPopupFrameOverTheScreen) {
  struct Case {
    Mode mode;
    std::string title;
    term::Rect area;
  };
  // The position follows from the size: 86x8 on 120x40 gives x (120 - 86) / 2 = 17 and y (40 - 8)
  // / 2 = 16. The account box grows with the list; two accounts need 2 + 4 = 6 rows.
  const std::vector<Case> cases = {
      {Mode::OrderEntry, " Order Entry ", {17, 16, 86, 8}},
      {Mode::AccountSwitch, " Switch Account ", {35, 17, 50, 6}},
      {Mode::ConfigScreen, " Configuration ", {25, 12, 69, 16}},
  };
  for (const Case& c : cases) {
    App app;
    connect_app(app);
    app.state.accounts.push_back(account("ACC-2", std::nullopt, false));
    // Enough positions to fill their table, so that there is text under the popups that has to
    // disappear.
    for (int i = 0; i < 30; ++i) app.state.positions.push_back({.symbol = fmt::format("POS{}", i), .quantity = 1});
    app.mode = c.mode;
    const Buffer screen = draw_screen(app);
    const term::Rect& a = c.area;
    const int right = a.right() - 1;
    const int bottom = a.bottom() - 1;
    EXPECT_EQ(find_text(screen, a.y, "┌" + c.title + "─"), a.x) << c.title;
    EXPECT_EQ(screen.get(right, a.y).symbol(), "┐") << c.title;
    EXPECT_EQ(screen.get(a.x, bottom).symbol(), "└") << c.title;
    EXPECT_EQ(screen.get(right, bottom).symbol(), "┘") << c.title;
    expect_text(screen, a.y, c.title, kCyan);
    EXPECT_EQ(screen.get(a.x, a.y + 1).fg, Color::Cyan) << c.title;
    // The orders table's top border runs under every popup; inside the
    // cleared box none of it shows.
    ASSERT_LT(a.y, kOrdersTop);
    ASSERT_GT(bottom, kOrdersTop);
    // The cell to the left of the box still shows the table's border, so its absence inside the
    // box comes from the clearing and not from a missing border.
    EXPECT_EQ(screen.get(a.x - 1, kOrdersTop).symbol(), "─") << c.title;
    for (int x = a.x + 1; x < right; ++x) {
      EXPECT_NE(screen.get(x, kOrdersTop).symbol(), "─") << c.title << " column " << x;
    }
  }
}

TEST(DrawTest, NormalModeDrawsNoPopupAndTinyScreensShrinkTheOrderEntry) {
  App app;
  const Buffer normal = draw_screen(app);
  EXPECT_EQ(row_of(normal, "Order Entry"), -1);
  app.mode = Mode::OrderEntry;
  // The box is 8 rows high, so on 12 rows it starts at y (12 - 8) / 2 = 2. Its 6 columns leave 4
  // inside, which cuts the title to " Ord".
  const Buffer narrow = draw_screen(app, 10, 12);
  // 10 - 4 = 6 columns wide, centred at x 2.
  EXPECT_EQ(find_text(narrow, 2, "┌ Ord┐"), 2);
  // At 3 columns the width after the margin of 4 would be negative and no popup is drawn. The
  // screen must then match normal mode cell for cell.
  const Buffer too_narrow = draw_screen(app, 3, 12);
  app.mode = Mode::Normal;
  const Buffer beneath = draw_screen(app, 3, 12);
  EXPECT_TRUE(std::equal(too_narrow.cells().begin(), too_narrow.cells().end(), beneath.cells().begin()));
}

TEST(DrawTest, ABufferLeftFromAnotherFrameDrawsLikeAFreshOne) {
  App app;
  connect_app(app);
  app.state.positions = {{.symbol = "AAPL", .quantity = 2}};
  add_order(app, fill("O1", "2024-05-01T09:31:00.000Z", "BUY", 100, 10.00, "OPENING"));
  Buffer used(kWidth, kHeight);
  // Fills the buffer with a symbol and a look that no part of the screen uses. A cell that drawing
  // forgets to reset makes the comparison fail.
  used.fill(used.area(), "#", {.fg = Color::Red, .bg = Color::Blue, .bold = true});
  draw(app, used);
  const Buffer fresh = draw_screen(app);
  EXPECT_TRUE(std::ranges::equal(used.cells(), fresh.cells()));
}

// Tries 31 widths and 15 heights in four modes, including sizes of zero. The App is shared, so the
// scroll offsets left by one size are the starting point of the next.
TEST(DrawTest, EverySmallSizeDrawsInEveryMode) {
  App app;
  connect_app(app);
  app.status = "Order already FILLED";
  app.active_symbol = "AAPL";
  app.state.quotes["AAPL"] = {.bid = 1, .ask = 2, .last = 1.5};
  app.state.metrics = AccountMetrics{.equity = 1};
  app.state.positions = {{.symbol = "AAPL", .quantity = 2}, {.symbol = "MSFT", .quantity = -1}};
  add_order(app, fill("O1", "2024-05-01T09:31:00.000Z", "BUY", 100, 10.00, "OPENING"));
  add_order(app, fill("O2", "2024-05-01T10:00:00.000Z", "SELL", 60, 10.50, "CLOSING"));
  // Points past the end of the two positions, as a selection may after the list has become
  // shorter. Drawing has to cope with it at all sizes.
  app.positions_table.selected = 7;
  app.orders_table.selected = 1;
  for (const Mode mode : {Mode::Normal, Mode::OrderEntry, Mode::AccountSwitch, Mode::ConfigScreen}) {
    app.mode = mode;
    for (int width = 0; width <= 30; ++width) {
      for (int height = 0; height <= 14; ++height) {
        Buffer buffer(width, height);
        ASSERT_NO_THROW(draw(app, buffer)) << width << "x" << height;
        // Below 13 lines the tables' minimum leaves the status bar no room.
        if (mode == Mode::Normal && height >= 13 && width >= 20) {
          // The width condition of 20 is the length of the version with its trailing blank, so
          // below that it is necessarily cut.
          EXPECT_TRUE(buffer.row_text(height - 1).ends_with("v0.9.315 (ff5919bb) ")) << width << "x" << height;
        }
        // The badge " dxtrade " is 9 columns wide, which is where the width condition comes from.
        if (mode == Mode::Normal && height >= 7 && width >= 9) {
          EXPECT_TRUE(buffer.row_text(0).starts_with(" dxtrade ")) << width << "x" << height;
        }
      }
    }
  }
}

// ---- number texts ----------------------------------------------------------------

TEST(DrawTest, NumberTextsNeverShowANegativeZero) {
  EXPECT_EQ(price_text(123.456), "123.46");
  EXPECT_EQ(price_text(1234567.891), "1234567.89");
  EXPECT_EQ(price_text(std::nullopt), "--");
  // Rounding to two places would give "-0.00"; the sign is dropped when no other digit than zero
  // is left. -0.006 rounds to -0.01 and keeps its sign.
  EXPECT_EQ(price_text(-0.004), "0.00");
  EXPECT_EQ(price_text(-0.0), "0.00");
  EXPECT_EQ(price_text(-0.006), "-0.01");
  EXPECT_EQ(quantity_text(-100), "-100.0");
  EXPECT_EQ(quantity_text(-0.04), "0.0");
  EXPECT_EQ(pnl_text(30), "+30.00");
  // Zero is written with a plus, which agrees with its Green colour.
  EXPECT_EQ(pnl_text(0), "+0.00");
  EXPECT_EQ(pnl_text(-0.0), "+0.00");
  EXPECT_EQ(pnl_text(-0.004), "+0.00");
  EXPECT_EQ(pnl_text(-20), "-20.00");
  // The colour is decided after rounding to the same number of places as the text, so "0.00" is
  // not shown in Red. With one place for quantities, -0.04 counts as zero too.
  EXPECT_EQ(sign_colour(-0.004, kPriceDecimals), Color::Green);
  EXPECT_EQ(sign_colour(-0.006, kPriceDecimals), Color::Red);
  EXPECT_EQ(sign_colour(-0.04, kQuantityDecimals), Color::Green);
  EXPECT_EQ(sign_colour(std::nullopt, kPriceDecimals), Color::DarkGray);
}

// Rounding works on the value the double really has, not on the decimal number written in the
// source. Only an exact tie, such as 0.125, goes to the even digit.
TEST(DrawTest, FixedTextRoundsTheExactBinaryValue) {
  struct Case {
    double value;
    int decimals;
    std::string text;
  };
  const double huge = std::numeric_limits<double>::max();
  // The number of places is limited at both ends: -3 is treated as 0 and 25 as 20. Values that are
  // not finite are written as words, and a tiny negative value loses its sign like the prices
  // above.
  const Case cases[] = {
      {0.125, 2, "0.12"},  // an exact tie goes to the even digit
      {0.375, 2, "0.38"},
      {2.675, 2, "2.67"},  // just below 2.675 in binary
      {1.005, 2, "1.00"},
      {2.5, 0, "2"},
      {1.5, -3, "2"},  // held to no places
      {0.1, 25, "0.10000000000000000555"},  // held to kMaxDecimals
      {1e20, 2, "100000000000000000000.00"},
      {-1e-9, 1, "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_text(c.value, c.decimals), c.text) << c.value;
  // The longest texts there are: every digit of the largest double.
  const std::string longest = fixed_text(-huge, kMaxDecimals);
  // One minus sign, 309 digits before the point, the point itself and the decimals. The largest
  // double is a whole number, so all the decimals are zeros.
  EXPECT_EQ(longest.size(), 1u + 309u + 1u + kMaxDecimals);
  EXPECT_TRUE(longest.starts_with("-17976931348623157"));
  EXPECT_TRUE(longest.ends_with(".00000000000000000000"));
}

}  // namespace
}  // namespace vellomar
