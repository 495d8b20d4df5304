/*
 * Draws the order entry, account switch and configuration popups into off-screen buffers and
 * compares the resulting cells with expected text and colours. A test builds an App through one of
 * the small factories, sets the form values it cares about, draws it, and then reads rows back as
 * text or looks up the colours of texts found in a row. Row and column positions are counted from
 * inner rectangles that hold for a 120x40 screen; tests on other sizes bring their own.
 * Table-driven tests draw into a new buffer for each case, so no case sees cells left by the one
 * before.
 */
#include "draw_popups.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/screen.h"

namespace vellomar {
namespace {

using term::Buffer;
using term::Color;
using term::Rect;
using namespace testing;

// Inner areas of the popups on the 120x40 screen.
const Rect kOrderInner{18, 17, 84, 6};
// The configuration box is 69x16, so on 120x40 it starts at x (120 - 69) / 2 = 25 and y (40 - 16)
// / 2 = 12. Taking one border cell off each side gives 26, 13, 67, 14.
const Rect kConfigInner{26, 13, 67, 14};
// The look of a focused text value. The "▌" after the value has the same look, so tests search for
// value and cursor as one text.
const Look kCursor{Color::Black, Color::White, true};

// For an empty or all-blank text find_last_not_of returns npos, and npos + 1 wraps to 0, so the
// result is empty. Just the space character is cut, no other white space.
std::string trimmed(std::string text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

// The symbols of one inner row of a popup, trailing blanks removed.
std::string popup_row(const Buffer& buffer, const Rect& inner, int line) {
  // Collects the row cell by cell, because a symbol such as "▌" or "é" is one column but several
  // bytes. right() is one past the last column, so the border is left out.
  std::string text;
  for (int x = inner.x; x < inner.right(); ++x) text += buffer.get(x, inner.y + line).symbol();
  return trimmed(text);
}

// The popup of app.mode alone on a blank 120x40 screen, so that searches
// for a text find the popup's and not the main screen's.
Buffer draw_alone(const App& app, int width = kWidth, int height = kHeight) {
  Buffer buffer(width, height);
  draw_popup(app, buffer);
  return buffer;
}

// Looks of several texts in one row, each found from the left.
void expect_looks(const Buffer& buffer, int y, const std::vector<std::pair<std::string, Look>>& looks) {
  for (const auto& [text, look] : looks) expect_text(buffer, y, text, look);
}

// Sets just the mode and the symbol. The focused field keeps its default, which
// OrderEntryEmptyFocusedFieldShowsOnlyTheCursor relies on to find the cursor in Symbol.
App order_entry_app(std::string symbol) {
  App app;
  app.mode = Mode::OrderEntry;
  app.entry.symbol = std::move(symbol);
  return app;
}

// ---- order entry -----------------------------------------------------------------

TEST(DrawPopupsTest, OrderEntryQuoteRowVariants) {
  // The whole expected row is compared as text first; looks then lists the parts whose colours
  // matter in that case and may be empty.
  struct Case {
    std::string symbol;
    std::optional<QuoteFigures> quote;
    std::string row;
    std::vector<std::pair<std::string, Look>> looks;
  };
  const Look green_bold{Color::Green, Color::Reset, true};
  const Look red_bold{Color::Red, Color::Reset, true};
  // Figures that are not set leave out their label too, so a quote with just an ask reads "Ask
  // 7.00". Prices are rounded to two places: a last of 10.024 is shown as 10.02. A delayed flag of
  // false draws the same row as one that is not set.
  const std::vector<Case> cases = {
      {"", std::nullopt, "  type a symbol, then Tab to Qty", {{"type a symbol, then Tab to Qty", kGray}}},
      {"AAPL",
       std::nullopt,
       "  AAPL    no quote yet",
       {{"AAPL", {Color::Cyan, Color::Reset, true}}, {"no quote yet", kGray}}},
      {"AAPL",
       QuoteFigures{.bid = 10, .ask = 10.05, .last = 10.024},
       "  AAPL  Bid 10.00  Ask 10.05  Last 10.02",
       {{"AAPL", {Color::Cyan, Color::Reset, true}},
        {"Bid ", kGray},
        {"10.00", green_bold},
        {"Ask ", kGray},
        {"10.05", red_bold},
        {"Last ", kGray},
        {"10.02", kWhite}}},
      {"MSFT", QuoteFigures{.ask = 7}, "  MSFT  Ask 7.00", {{"7.00", red_bold}}},
      {"MSFT", QuoteFigures{.ask = 7, .delayed = true}, "  MSFT  Ask 7.00  delayed", {{"delayed", kDarkGray}}},
      {"MSFT", QuoteFigures{.ask = 7, .delayed = false}, "  MSFT  Ask 7.00", {}},
      // A quote entry with no figures yet is still a quote: no "no quote yet".
      {"MSFT", QuoteFigures{}, "  MSFT", {}},
  };
  for (const Case& c : cases) {
    App app = order_entry_app(c.symbol);
    // Without a quote the map gets no entry at all. That is a different state from an entry
    // without figures, and the two give different rows.
    if (c.quote) app.state.quotes[c.symbol] = *c.quote;
    // A quote for another symbol is present in each case. If the popup picked the wrong entry,
    // "Bid 99.00" would appear and the row comparison would fail.
    app.state.quotes["OTHER"] = {.bid = 99};
    const Buffer screen = draw_alone(app);
    EXPECT_EQ(popup_row(screen, kOrderInner, 0), c.row) << c.symbol;
    expect_looks(screen, kOrderInner.y, c.looks);
    // Rows 1 and 5 of the box are spacers, so a quote text that wrapped or a hint drawn one row
    // too low shows up here.
    EXPECT_EQ(popup_row(screen, kOrderInner, 1), "");
    EXPECT_EQ(popup_row(screen, kOrderInner, 5), "");
  }
}

// An unfocused value is padded to its column, while the focused one is followed directly by the
// cursor and the gap. The fields to its right therefore shift when the focus moves.
TEST(DrawPopupsTest, OrderEntryFieldRowPadsUnfocusedValuesAndMarksTheFocusedOne) {
  struct Case {
    std::string symbol;
    int field;
    std::string row;
    std::string focused;
  };
  // The symbol column is 12 wide with a gap of 3: "AAPL" gets 8 blanks of padding plus 3, or just
  // the 3 after the cursor when focused. Fields 0 to 2 are Symbol, Qty and Price; 3 to 5 are
  // toggles on the next row, so there no value here has the cursor.
  const std::vector<Case> cases = {
      {"AAPL", 0, "  Symbol AAPL▌   Qty 10         Price 10.05", "AAPL▌"},
      {"AAPL", 1, "  Symbol AAPL           Qty 10▌   Price 10.05", "10▌"},
      {"AAPL", 2, "  Symbol AAPL           Qty 10         Price 10.05▌", "10.05▌"},
      {"AAPL", 3, "  Symbol AAPL           Qty 10         Price 10.05", ""},
      // Padding counts code points: "ÄB" takes two columns and gets ten spaces.
      {"ÄB", 4, "  Symbol ÄB             Qty 10         Price 10.05", ""},
      // A value longer than its column is shown whole, without padding.
      {"ABCDEFGHIJKLMN", 5, "  Symbol ABCDEFGHIJKLMN   Qty 10         Price 10.05", ""},
  };
  for (const Case& c : cases) {
    App app = order_entry_app(c.symbol);
    app.entry.quantity = "10";
    app.entry.price = "10.05";
    app.entry.field = c.field;
    const Buffer screen = draw_alone(app);
    const int y = kOrderInner.y + 2;
    EXPECT_EQ(popup_row(screen, kOrderInner, 2), c.row) << c.field;
    expect_looks(screen, y, {{"Symbol", kGray}, {"Qty", kGray}, {"Price", kGray}});
    // The values are searched from the left, which works because no symbol in the table contains
    // "10"; the first "10" in the row is then the quantity.
    const std::vector<std::string> values = {c.symbol, "10", "10.05"};
    for (int i = 0; i < 3; ++i) {
      const int x = find_text(screen, y, values[i]);
      // A value that is missing gives -1, and the assertion ends the test before that is used as a
      // column.
      ASSERT_GE(x, 0) << values[i];
      // For fields 3 to 5 the index i never equals the field, so all three values are expected in
      // plain White.
      EXPECT_EQ(look_at(screen, x, y), c.field == i ? kCursor : kWhite) << values[i] << " field " << c.field;
    }
    if (!c.focused.empty()) expect_text(screen, y, c.focused, kCursor);
  }
}

// An empty value has no cells of its own, so the cursor stands right after the label and the usual
// 3-column gap follows it. The unfocused empty Qty still keeps its padding, which holds Price in
// its column.
TEST(DrawPopupsTest, OrderEntryEmptyFocusedFieldShowsOnlyTheCursor) {
  App app = order_entry_app("");
  const Buffer screen = draw_alone(app);
  EXPECT_EQ(popup_row(screen, kOrderInner, 2), "  Symbol ▌   Qty            Price");
  expect_text(screen, kOrderInner.y + 2, "▌", kCursor);
}

// The chosen option has its own background colour whether or not its field is focused. The focus
// shows on the other option, which turns from Gray to White.
TEST(DrawPopupsTest, OrderEntryTogglesShowTheChoiceAndTheFocusedField) {
  struct Case {
    Side side;
    OrderType type;
    TimeInForce tif;
    int field;
    std::vector<std::pair<std::string, Look>> looks;
  };
  const Look buy{Color::Black, Color::Green, true};
  const Look sell{Color::Black, Color::Red, true};
  const Look type{Color::Black, Color::Yellow, true};
  const Look tif{Color::Black, Color::Blue, true};
  // The first case focuses Symbol, so all the options not chosen are Gray. The other three focus
  // Side, Type and TIF in turn with fields 3, 4 and 5, and the White option is then the one a
  // toggle would move to.
  const std::vector<Case> cases = {
      {Side::Buy, OrderType::Limit, TimeInForce::Day, 0,
       {{" BUY ", buy}, {" SELL ", kGray}, {" LIMIT ", type}, {" MARKET ", kGray}, {" DAY ", tif}, {" GTC ", kGray}}},
      {Side::Sell, OrderType::Market, TimeInForce::Gtc, 3,
       {{" BUY ", kWhite}, {" SELL ", sell}, {" LIMIT ", kGray}, {" MARKET ", type}, {" DAY ", kGray}, {" GTC ", tif}}},
      {Side::Buy, OrderType::Market, TimeInForce::Day, 4,
       {{" SELL ", kGray}, {" LIMIT ", kWhite}, {" MARKET ", type}, {" GTC ", kGray}}},
      {Side::Sell, OrderType::Limit, TimeInForce::Gtc, 5,
       {{" BUY ", kGray}, {" MARKET ", kGray}, {" DAY ", kWhite}, {" GTC ", tif}}},
  };
  for (const Case& c : cases) {
    App app = order_entry_app("AAPL");
    app.entry.side = c.side;
    app.entry.order_type = c.type;
    app.entry.tif = c.tif;
    app.entry.field = c.field;
    const Buffer screen = draw_alone(app);
    const int y = kOrderInner.y + 3;
    // The text is the same for all choices, as the state is carried by colour alone. The looks
    // below are what tells the cases apart.
    EXPECT_EQ(popup_row(screen, kOrderInner, 3),
              "  Side  BUY | SELL     Type  LIMIT | MARKET     TIF  DAY | GTC      SEND");
    // Placed before the helper calls so that a failure reported from inside them still names the
    // focused field.
    SCOPED_TRACE(::testing::Message() << "field " << c.field);
    expect_looks(screen, y, c.looks);
    expect_looks(screen, y, {{"Side", kGray}, {"|", kGray}, {"Type", kGray}, {"TIF", kGray}});
    expect_text(screen, y, " SEND ", kBlackOnCyanBold);
    // A search for "|" stops at the first of the three separators. The others are reached through
    // the option to their right: its text starts with a blank, and the cell before that blank is
    // the separator.
    for (const int x : {find_text(screen, y, " SELL ") - 1, find_text(screen, y, " MARKET ") - 1,
                        find_text(screen, y, " GTC ") - 1}) {
      EXPECT_EQ(look_at(screen, x, y), kGray) << "separator at " << x;
    }
  }
}

// The message and the key hint share row 4. An empty message leaves the hint there, and a message
// takes its place in bold White.
TEST(DrawPopupsTest, OrderEntryShowsTheMessageOrTheHint) {
  App app = order_entry_app("AAPL");
  Buffer screen = draw_alone(app);
  EXPECT_EQ(popup_row(screen, kOrderInner, 4), "  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back");
  expect_text(screen, kOrderInner.y + 4, "Tab:next field   ←→ Space:toggle   Enter:send   Esc:back", kGray);

  app.entry.message = "Sent: order 42 accepted";
  // The popup is drawn into a new buffer, so the exact row comparison shows that the message alone
  // was written and no end of the longer hint comes with it.
  screen = draw_alone(app);
  EXPECT_EQ(popup_row(screen, kOrderInner, 4), "  Sent: order 42 accepted");
  expect_text(screen, kOrderInner.y + 4, "Sent: order 42 accepted", kWhiteBold);
}

// ---- account switch ---------------------------------------------------------------

App account_switch_app() {
  App app;
  app.mode = Mode::AccountSwitch;
  return app;
}

TEST(DrawPopupsTest, AccountRowsMarkTheCurrentAccountAndHighlightTheChosenOne) {
  App app = account_switch_app();
  // The second account has neither code nor paper flag: its id stands in for the code, and the
  // missing flag reads as LIVE just like an explicit false.
  app.state.accounts = {{.id = "ACC-1", .accountCode = "D1", .paperMoney = true},
                        {.id = "ACC-2"},
                        {.id = "ACC-3", .accountCode = "L3", .paperMoney = false}};
  // The current account is a copy whose code differs from the list's. The mark must come from
  // comparing ids, and the row text from the list, so "stale copy" may not appear.
  app.state.current_account = Account{.id = "ACC-2", .accountCode = "stale copy"};
  // Box 50x7 centred: inner rows 17 to 21.
  const Rect inner{36, 17, 48, 5};
  struct Case {
    std::size_t index;
    std::vector<Look> looks;
  };
  // The chosen row's highlight wins over the bold White of the current account, as the case with
  // index 1 shows. Bold White returns as soon as another row is chosen.
  const std::vector<Case> cases = {
      {0, {kBlackOnCyanBold, kWhiteBold, kWhite}},
      {1, {kWhite, kBlackOnCyanBold, kWhite}},
      {2, {kWhite, kWhiteBold, kBlackOnCyanBold}},
  };
  // The mark "● " and the two blanks in its place have the same width, so the ids line up.
  const std::vector<std::string> rows = {"  ACC-1 · D1 · PAPER", "● ACC-2 · ACC-2 · LIVE", "  ACC-3 · L3 · LIVE"};
  for (const Case& c : cases) {
    app.account_index = c.index;
    const Buffer screen = draw_alone(app);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(popup_row(screen, inner, i), rows[i]);
      expect_text(screen, inner.y + i, rows[i], c.looks[i]);
    }
    EXPECT_EQ(popup_row(screen, inner, 3), "");
    EXPECT_EQ(popup_row(screen, inner, 4), " ↑↓:select  Enter:switch  Esc:cancel");
    expect_text(screen, inner.y + 4, "↑↓:select  Enter:switch  Esc:cancel", kGray);
  }
}

TEST(DrawPopupsTest, AccountListStopsAboveTheHintWhenTheScreenIsShort) {
  App app = account_switch_app();
  // Rows longer than the hint, so one drawn under it would show beside it.
  for (int i = 0; i < 10; ++i) app.state.accounts.push_back({.id = fmt::format("ACCOUNT-NUMBER-{}", i)});
  // Index 4 is the last account that still fits, so its highlight shows that the row just above
  // the hint is drawn completely.
  app.account_index = 4;
  // 14 rows wanted, 8 given: the box fills the screen and 5 accounts fit.
  const Buffer screen = draw_alone(app, kWidth, 8);
  // The box takes all 8 rows, and the borders leave 6: five accounts and the hint. The blank row
  // that normally separates them is given up first.
  const Rect inner{36, 1, 48, 6};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(popup_row(screen, inner, i), fmt::format("  ACCOUNT-NUMBER-{0} · ACCOUNT-NUMBER-{0} · LIVE", i));
  }
  expect_text(screen, inner.y + 4, "ACCOUNT-NUMBER-4 · ACCOUNT-NUMBER-4 · LIVE", kBlackOnCyanBold);
  EXPECT_EQ(popup_row(screen, inner, 5), " ↑↓:select  Enter:switch  Esc:cancel");
  // Looks through the whole screen. A sixth account would be 44 columns long against 36 for the
  // hint, so its end would remain visible even under the hint.
  EXPECT_EQ(row_of(screen, "ACCOUNT-NUMBER-5"), -1);
}

// ---- configuration -------------------------------------------------------------------

App config_app(BrokerType broker, int field) {
  App app;
  app.mode = Mode::ConfigScreen;
  // Fills in the fields of both brokers, whichever one is chosen, so that tests can tell a hidden
  // field from an empty one. The accented letters make byte counts and column counts differ.
  ConfigForm& form = app.config_form;
  form.broker = broker;
  form.url = "https://demo.example";
  form.username = "trader one";
  form.password = "sécret";
  form.gateway = "127.0.0.1:4002";
  form.client_id = "17";
  form.account = "Zürich";
  form.debug_log = "~/vellomar.log";
  form.field = field;
  return app;
}

// Pads by columns, not bytes: "Zürich" has 7 bytes but 6 columns and gets 36 blanks. The text must
// be at most 42 columns wide, as a negative count would become a huge length and throw.
std::string value42(const std::string& text) { return text + std::string(42 - term::text_width(text), ' '); }

TEST(DrawPopupsTest, ConfigDxtradeLinesInOrder) {
  App app = config_app(BrokerType::DxTrade, 0);
  const Buffer screen = draw_alone(app);
  // Trailing padding is cut by popup_row; padding before a following
  // text shows in full. "Zürich" is six code points, so 36 spaces follow.
  const std::vector<std::string> lines = {
      "",
      "  Broker     dxTrade  |  IBKR    ←→/Space:toggle",
      "",
      "  URL       https://demo.example",
      "  Username  trader one",
      "  Password  *******",
      "",
      "  Account   " + value42("Zürich") + "  optional",
      "  Allow live No   |  Yes",
      "  Debug log " + value42("~/vellomar.log") + "  empty = off",
      "  Market     Auto  |  On  |  Off    ←→/Space:toggle",
      "",
      "  Tab:next field   Enter:save   Esc:cancel",
      "",
  };
  // The list has one entry for each of the 14 inner rows, blank ones included, so a line that
  // moves up or down by one fails at both places.
  for (int i = 0; i < kConfigInner.height; ++i) EXPECT_EQ(popup_row(screen, kConfigInner, i), lines[i]) << i;
  const int top = kConfigInner.y;
  expect_looks(screen, top + 1, {{"Broker", kGray}, {"|", kDarkGray}, {"←→/Space:toggle", kGray}});
  // These are the rows with text values. The broker toggle has the focus here, so all five are
  // drawn unfocused and padded. Labels start 2 columns in and values 12 columns in.
  for (int i : {3, 4, 5, 7, 9}) {
    EXPECT_EQ(look_at(screen, kConfigInner.x + 2, top + i), kGray) << i;
    // The value and its padding are White, up to exactly 42 columns.
    EXPECT_EQ(look_at(screen, kConfigInner.x + 12, top + i), kWhite) << i;
    EXPECT_EQ(look_at(screen, kConfigInner.x + 12 + 41, top + i), kWhite) << i;
    EXPECT_NE(look_at(screen, kConfigInner.x + 12 + 42, top + i), kWhite) << i;
  }
  expect_text(screen, top + 7, "optional", kDarkGray);
  expect_text(screen, top + 9, "empty = off", kDarkGray);
  expect_looks(screen, top + 10, {{"Market", kGray}, {"|", kDarkGray}, {"←→/Space:toggle", kGray}});
  expect_text(screen, top + 12, "Tab:next field   Enter:save   Esc:cancel", kGray);
}

// Gateway and Client ID take the rows of URL and Username, and the Password row stays blank.
// Account therefore remains on row 7 for either broker.
TEST(DrawPopupsTest, ConfigIbkrShowsGatewayAndClientIdInsteadOfTheDxtradeFields) {
  App app = config_app(BrokerType::Ibkr, 4);
  const Buffer screen = draw_alone(app);
  EXPECT_EQ(popup_row(screen, kConfigInner, 3), "  Gateway   127.0.0.1:4002▌");
  EXPECT_EQ(popup_row(screen, kConfigInner, 4), "  Client ID 17");
  EXPECT_EQ(popup_row(screen, kConfigInner, 5), "");
  EXPECT_EQ(popup_row(screen, kConfigInner, 7), "  Account   " + value42("Zürich") + "  optional");
  // The hidden fields do have values in this App, so their absence comes from the broker choice.
  // The "*" stands for the password mask.
  for (const char* hidden : {"URL", "Username", "Password", "https://demo.example", "trader one", "*"}) {
    EXPECT_EQ(row_of(screen, hidden), -1) << hidden;
  }
}

TEST(DrawPopupsTest, ConfigFocusedValueShowsTheCursorAndDropsItsPadding) {
  struct Case {
    BrokerType broker;
    int field;
    int line;
    std::string label;
    std::string value;
  };
  // Covers the text fields; 0, 7 and 9 are toggles and have no cursor. The broker of a case has to
  // be the one that shows the field, as URL and Gateway share row 3.
  const std::vector<Case> cases = {
      {BrokerType::DxTrade, 1, 3, "  URL       ", "https://demo.example"},
      {BrokerType::DxTrade, 2, 4, "  Username  ", "trader one"},
      {BrokerType::DxTrade, 3, 5, "  Password  ", "*******"},
      {BrokerType::Ibkr, 4, 3, "  Gateway   ", "127.0.0.1:4002"},
      {BrokerType::Ibkr, 5, 4, "  Client ID ", "17"},
      {BrokerType::DxTrade, 6, 7, "  Account   ", "Zürich"},
      {BrokerType::Ibkr, 8, 9, "  Debug log ", "~/vellomar.log"},
  };
  for (const Case& c : cases) {
    App app = config_app(c.broker, c.field);
    const Buffer screen = draw_alone(app);
    const std::string row = popup_row(screen, kConfigInner, c.line);
    // Only the start of the row is compared, because Account and Debug log have a remark after the
    // value.
    EXPECT_TRUE(row.starts_with(c.label + c.value + "▌")) << row;
    expect_text(screen, kConfigInner.y + c.line, c.value + "▌", kCursor);
    // The cursor ends the value's cells: nothing of the focused look follows.
    const int after = kConfigInner.x + 12 + term::text_width(c.value) + 1;
    EXPECT_NE(look_at(screen, after, kConfigInner.y + c.line), kCursor) << c.field;
    // Every other value keeps its White padding.
    for (int line : {3, 4, 7, 9}) {
      if (line == c.line) continue;
      EXPECT_EQ(look_at(screen, kConfigInner.x + 53, kConfigInner.y + line), kWhite) << c.field << " " << line;
    }
  }
}

// All three toggles follow one rule: the chosen option is Black on Cyan, the others are White
// while their field is focused and DarkGray otherwise.
TEST(DrawPopupsTest, ConfigTogglesColourTheChoiceAndTheFocusedField) {
  struct Case {
    BrokerType broker;
    bool allow_live;
    MarketColumn market;
    int field;
    std::vector<std::pair<std::string, Look>> broker_looks;
    std::vector<std::pair<std::string, Look>> live_looks;
    std::vector<std::pair<std::string, Look>> market_looks;
  };
  // Fields 0, 7 and 9 are the toggles for broker, live trading and market column. Field 6 is a
  // text field, so in that case no option is White. The two cases with field 9 show that both
  // unchosen market options turn White.
  const std::vector<Case> cases = {
      {BrokerType::DxTrade, false, MarketColumn::Auto, 0,
       {{" dxTrade ", kBlackOnCyanBold}, {" IBKR ", kWhite}},
       {{" No  ", kBlackOnCyanBold}, {" Yes ", kDarkGray}},
       {{" Auto ", kBlackOnCyanBold}, {" On ", kDarkGray}, {" Off ", kDarkGray}}},
      {BrokerType::Ibkr, true, MarketColumn::On, 7,
       {{" dxTrade ", kDarkGray}, {" IBKR ", kBlackOnCyanBold}},
       {{" No  ", kWhite}, {" Yes ", kBlackOnCyanBold}},
       {{" Auto ", kDarkGray}, {" On ", kBlackOnCyanBold}, {" Off ", kDarkGray}}},
      {BrokerType::DxTrade, true, MarketColumn::Off, 6,
       {{" dxTrade ", kBlackOnCyanBold}, {" IBKR ", kDarkGray}},
       {{" No  ", kDarkGray}, {" Yes ", kBlackOnCyanBold}},
       {{" Auto ", kDarkGray}, {" On ", kDarkGray}, {" Off ", kBlackOnCyanBold}}},
      {BrokerType::Ibkr, false, MarketColumn::On, 9,
       {{" dxTrade ", kDarkGray}, {" IBKR ", kBlackOnCyanBold}},
       {{" No  ", kBlackOnCyanBold}, {" Yes ", kDarkGray}},
       {{" Auto ", kWhite}, {" On ", kBlackOnCyanBold}, {" Off ", kWhite}}},
      {BrokerType::DxTrade, false, MarketColumn::Off, 9,
       {{" dxTrade ", kBlackOnCyanBold}, {" IBKR ", kDarkGray}},
       {{" No  ", kBlackOnCyanBold}, {" Yes ", kDarkGray}},
       {{" Auto ", kWhite}, {" On ", kWhite}, {" Off ", kBlackOnCyanBold}}},
  };
  for (const Case& c : cases) {
    App app = config_app(c.broker, c.field);
    app.config_form.allow_live = c.allow_live;
    app.config_form.market = c.market;
    const Buffer screen = draw_alone(app);
    SCOPED_TRACE(::testing::Message() << "field " << c.field);
    expect_looks(screen, kConfigInner.y + 1, c.broker_looks);
    expect_looks(screen, kConfigInner.y + 8, c.live_looks);
    expect_looks(screen, kConfigInner.y + 8, {{"Allow live", kGray}, {"|", kDarkGray}});
    expect_looks(screen, kConfigInner.y + 10, c.market_looks);
  }
}

// The mask is as long as the password in bytes: "sécret" has 6 letters but 7 bytes and gives 7
// asterisks. It must hold with and without the focus.
TEST(DrawPopupsTest, ConfigPasswordShowsOneAsteriskPerByteAndNeverItsText) {
  struct Case {
    std::string password;
    std::string mask;
  };
  // "é" and "ö" are two bytes each; "€" is three.
  const std::vector<Case> cases = {
      {"hunter2", "*******"},
      {"sécret", "*******"},
      {"pö €", "*******"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Field 3 is the password itself, where the cursor follows the mask; field 0 leaves it
    // unfocused.
    for (const int field : {3, 0}) {
      App app = config_app(BrokerType::DxTrade, field);
      app.config_form.password = c.password;
      const Buffer screen = draw_alone(app);
      const std::string shown = field == 3 ? c.mask + "▌" : c.mask;
      EXPECT_EQ(popup_row(screen, kConfigInner, 5), trimmed("  Password  " + shown)) << c.password;
      // An empty text is found at position 0 of any string, so the searches below would fail for
      // it.
      if (c.password.empty()) continue;
      for (int y = 0; y < screen.height(); ++y) {
        EXPECT_EQ(find_text(screen, y, c.password), -1) << c.password << " in row " << y;
        // Also looks for the password without its first byte, which would catch a mask that covers
        // just the beginning. The first letters in the table are single bytes, so the rest starts
        // at a whole character.
        EXPECT_EQ(screen.row_text(y).find(c.password.substr(1)), std::string::npos) << c.password << " row " << y;
      }
    }
  }
}

TEST(DrawPopupsTest, ConfigMessageReplacesTheHint) {
  App app = config_app(BrokerType::Ibkr, 4);
  app.config_form.message = "Gateway address is required";
  const Buffer screen = draw_alone(app);
  EXPECT_EQ(popup_row(screen, kConfigInner, 12), "  Gateway address is required");
  expect_text(screen, kConfigInner.y + 12, "Gateway address is required", kWhiteBold);
  // The row above the message stays a spacer, so the message occupies exactly the row of the hint
  // it replaces.
  EXPECT_EQ(popup_row(screen, kConfigInner, 11), "");
  EXPECT_EQ(row_of(screen, "Tab:next field"), -1);
}

// The longest line fills the inside exactly: with a 42-column value the
// right border comes right after the last letter of "empty = off".
TEST(DrawPopupsTest, ConfigDebugLogLineWithAFullWidthValueFitsUncut) {
  App app = config_app(BrokerType::DxTrade, 0);
  app.config_form.debug_log = "/home/trader/.local/state/vellomar/tui.log";
  // The numbers below need a value of exactly 42 columns: 12 for the label, 42 for the value, 2
  // blanks and 11 for "empty = off" make 67, the inner width.
  ASSERT_EQ(term::text_width(app.config_form.debug_log), 42);
  const Buffer screen = draw_alone(app);
  const int y = kConfigInner.y + 9;
  EXPECT_EQ(popup_row(screen, kConfigInner, 9), "  Debug log " + app.config_form.debug_log + "  empty = off");
  EXPECT_EQ(term::text_width(popup_row(screen, kConfigInner, 9)), kConfigInner.width);
  expect_text(screen, y, "empty = off", kDarkGray);
  EXPECT_EQ(screen.get(kConfigInner.right(), y).symbol(), "│");
  EXPECT_EQ(look_at(screen, kConfigInner.right(), y), kCyan);
}

// ---- small screens ----------------------------------------------------------------------

// The configuration box is 69 x 16 where it fits and takes the whole width
// or height of a screen that is smaller.
TEST(DrawPopupsTest, ConfigBoxShrinksToAScreenSmallerThanIt) {
  struct Case {
    int width;
    int height;
    Rect box;
  };
  // Each direction shrinks by itself: 68 columns cut the width and move x to 0, while the height
  // stays 16 and stays centred. At 69x16 the box fits exactly and fills the screen.
  const std::vector<Case> cases = {
      {120, 40, {25, 12, 69, 16}},
      {69, 16, {0, 0, 69, 16}},
      {68, 40, {0, 12, 68, 16}},
      {120, 15, {25, 0, 69, 15}},
      {40, 10, {0, 0, 40, 10}},
  };
  const App app = config_app(BrokerType::DxTrade, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const Buffer screen = draw_alone(app, c.width, c.height);
    const Rect& box = c.box;
    EXPECT_EQ(find_text(screen, box.y, "┌ Configuration "), box.x);
    EXPECT_EQ(screen.get(box.right() - 1, box.y).symbol(), "┐");
    EXPECT_EQ(screen.get(box.x, box.bottom() - 1).symbol(), "└");
    EXPECT_EQ(screen.get(box.right() - 1, box.bottom() - 1).symbol(), "┘");
  }
}

// Content never spills out of its box: on a blank buffer every drawn row
// begins and ends with a border cell.
TEST(DrawPopupsTest, EveryPopupKeepsInsideItsBoxOnTinyScreens) {
  // One App carries overlong content for all three popups, as the draw functions are called
  // directly and the mode is not what selects them.
  App app = config_app(BrokerType::DxTrade, 3);
  app.config_form.message = "Save error: IO error: permission denied while writing the configuration file";
  app.entry = {.symbol = "AAPLVERYLONGSYMBOLNAME", .quantity = "100", .price = "10.05", .field = 2};
  app.entry.message = "Error: HTTP error: 400 Bad Request with a long body that runs past the box";
  app.state.quotes["AAPLVERYLONGSYMBOLNAME"] = {.bid = 1, .ask = 2, .last = 1.5};
  // Twenty accounts ask for more rows than the tallest screen tried here has, so the list is cut
  // at every height.
  for (int i = 0; i < 20; ++i) app.state.accounts.push_back({.id = fmt::format("ACCOUNT-NUMBER-{}", i)});
  app.state.current_account = app.state.accounts[3];
  app.account_index = 3;
  const Look border{Color::Cyan};
  // The braced list works because the three functions share one signature, from which a single
  // pointer type is deduced.
  for (const auto draw_one : {draw_order_entry_popup, draw_account_switch_popup, draw_config_popup}) {
    // Starts at zero so that buffers without any cell are drawn too; each popup goes through 31 x
    // 15 = 465 sizes.
    for (int width = 0; width <= 30; ++width) {
      for (int height = 0; height <= 14; ++height) {
        Buffer buffer(width, height);
        ASSERT_NO_THROW(draw_one(app, buffer)) << width << "x" << height;
        for (int y = 0; y < height; ++y) {
          int first = 0;
          while (first < width && buffer.get(first, y) == term::Cell{}) ++first;
          // A row without any drawn cell lies outside the box. Skipping it also guarantees that
          // the search from the right below meets a drawn cell and stops.
          if (first == width) continue;
          int last = width - 1;
          while (buffer.get(last, y) == term::Cell{}) --last;
          EXPECT_EQ(look_at(buffer, first, y), border) << width << "x" << height << " row " << y;
          EXPECT_EQ(look_at(buffer, last, y), border) << width << "x" << height << " row " << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vellomar
