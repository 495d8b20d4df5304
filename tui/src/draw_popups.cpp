/*
 * Draws the order entry, account switch and configuration popups, and picks from app.mode which
 * popup a frame shows. Each of the three computes a centred area, lets popup_frame() clear and
 * border it, then puts lines built by the helpers into the inner rectangle it returns. The forms
 * hold the focused field as a number, and the helpers compare it with the fixed number of each
 * field, so both must be changed together. App is only read here.
 */
#include "draw_popups.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "draw_chart.h"
#include "draw_locates.h"
#include "draw_search.h"
#include "number_text.h"
#include "styles.h"
#include "term/widgets.h"

namespace vellomar {

namespace {

using term::Color;
using term::Line;
using term::Span;
using term::Style;
using styles::kWhiteBold;
using styles::kWhite;
using styles::kDarkGray;
using styles::kGray;

using styles::kBlackOnCyanBold;
using styles::kCursorField;

// A screen narrower than 4 gives width 0.
term::Rect order_entry_popup_area(const term::Rect& screen) {
  // A screen 100 wide gives the full 86 columns and one 80 wide gives 76. The 8 rows are two
  // borders and the six lines of draw_order_entry_popup().
  return term::centered_rect(std::min(std::max(screen.width - 4, 0), 86), 8, screen);
}

term::Rect account_switch_popup_area(const term::Rect& screen, std::size_t account_count) {
  // The 4 extra rows are two borders, the hint and a spare: 3 accounts give a height of 7. The
  // count is capped before the 4 is added, so the sum still fits an int.
  const std::size_t height = std::min<std::size_t>(account_count, std::numeric_limits<int>::max() - 4) + 4;
  return term::centered_rect(50, static_cast<int>(height), screen);
}

// 67 inner columns: the Debug log line is a 12-column label, a 42-column
// value and the 13-column "  empty = off".
term::Rect config_popup_area(const term::Rect& screen) { return term::centered_rect(69, 16, screen); }

// fmt would pad by its own width estimate (two for wide characters); the
// screen gives every code point one column, so pad by that.
std::string padded(const std::string& text, int columns) {
  // "ABC" in 12 columns gains 9 spaces. Text wider than the column is left whole; without max()
  // the negative difference would convert to a huge string length.
  return text + std::string(static_cast<std::size_t>(std::max(0, columns - term::text_width(text))), ' ');
}

// The focused value shows the cursor instead of its padding.
Span text_value(const std::string& value, int columns, bool focused) {
  if (focused) return {value + "▌", kCursorField};
  return {padded(value, columns), kWhite};
}

// ---- order entry ----

Line order_quote_row(const App& app) {
  const std::string& symbol = app.entry.symbol;
  if (symbol.empty()) return Line("  type a symbol, then Tab to Qty", kGray);
  std::vector<Span> spans{{"  ", {}}, {symbol, {.fg = Color::Cyan, .bold = true}}, {"  ", {}}};
  const auto quote = app.state.quotes.find(symbol);
  if (quote == app.state.quotes.end()) {
    spans.push_back({"  no quote yet", kGray});
    return Line(std::move(spans));
  }
  // Adds the label, value and gap together or not at all, so a missing figure leaves no bare label
  // behind.
  const auto figure = [&](const char* label, const OptNumber& value, Style style) {
    if (!value) return;
    spans.push_back({label, kGray});
    spans.push_back({price_text(value), style});
    spans.push_back({"  ", {}});
  };
  figure("Bid ", quote->second.bid, {.fg = Color::Green, .bold = true});
  figure("Ask ", quote->second.ask, {.fg = Color::Red, .bold = true});
  figure("Last ", quote->second.last, kWhite);
  // An unset flag does not equal true, so the word appears only when the quote says it is delayed.
  if (quote->second.delayed == true) spans.push_back({"delayed", kDarkGray});
  return Line(std::move(spans));
}

// Fields 0 to 2 sit on this row and 3 to 5 on the toggle row below it.
Line order_field_row(const OrderEntryForm& form) {
  return Line({{"  Symbol ", kGray},
               text_value(form.symbol, 12, form.field == 0),
               {"   Qty ", kGray},
               text_value(form.quantity, 8, form.field == 1),
               {"   Price ", kGray},
               text_value(form.price, 10, form.field == 2)});
}

Line order_toggle_row(const OrderEntryForm& form) {
  // The chosen option looks the same with or without focus; focus shows only in the other option,
  // which turns from gray to white.
  const auto option = [&](const char* text, bool chosen, Color colour, int field) {
    if (chosen) return Span{text, {.fg = Color::Black, .bg = colour, .bold = true}};
    return Span{text, {.fg = form.field == field ? Color::White : Color::Gray}};
  };
  // Each toggle has two options, and the second is drawn as the negation of the first, so a third
  // value in one of these enums would light up SELL, MARKET or GTC.
  const bool buy = form.side == Side::Buy;
  const bool limit = form.order_type == OrderType::Limit;
  const bool day = form.tif == TimeInForce::Day;
  return Line({{"  Side ", kGray},
               option(" BUY ", buy, Color::Green, 3),
               {"|", kGray},
               option(" SELL ", !buy, Color::Red, 3),
               {"    Type ", kGray},
               option(" LIMIT ", limit, Color::Yellow, 4),
               {"|", kGray},
               option(" MARKET ", !limit, Color::Yellow, 4),
               {"    TIF ", kGray},
               option(" DAY ", day, Color::Blue, 5),
               {"|", kGray},
               option(" GTC ", !day, Color::Blue, 5),
               {"    ", kGray},
               {" SEND ", kBlackOnCyanBold}});
}

Line order_message_row(const OrderEntryForm& form) {
  if (!form.message.empty()) return Line(fmt::format("  {}", form.message), kWhiteBold);
  return Line("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back", kGray);
}

// ---- account switch ----

Line account_row(const App& app, std::size_t index) {
  const Account& account = app.state.accounts[index];
  const bool current = app.state.current_account && app.state.current_account->id == account.id;
  // The dot marks the account in use and stays visible under the cursor's highlight. Without an
  // account code the id is shown twice, and an account whose paperMoney is unset reads LIVE.
  const std::string text = fmt::format("{}{} · {} · {}", current ? "● " : "  ", account.id,
                                       account.accountCode.value_or(account.id),
                                       account.paperMoney == true ? "PAPER" : "LIVE");
  if (index == app.account_index) return Line(text, kBlackOnCyanBold);
  return Line(text, current ? kWhiteBold : kWhite);
}

// ---- configuration ----

Span config_option(const char* text, bool chosen, bool focused) {
  // As in order entry, focus is visible only on the options that are not chosen.
  if (chosen) return {text, kBlackOnCyanBold};
  return {text, focused ? kWhite : kDarkGray};
}

Line config_text_line(const char* label, const std::string& value, bool focused) {
  return Line({{label, kGray}, text_value(value, 42, focused)});
}

// Lines 4 to 6: the fields of the chosen broker only.
std::vector<Line> config_broker_lines(const ConfigForm& form) {
  // Both branches return three lines, the last one blank here, so the rows below stay put when the
  // broker is toggled. The field numbers do not overlap: 4 and 5 here, 1 to 3 for the other
  // broker.
  if (form.broker == BrokerType::Ibkr) {
    return {config_text_line("  Gateway   ", form.gateway, form.field == 4),
            config_text_line("  Client ID ", form.client_id, form.field == 5), Line()};
  }
  // One asterisk per byte, so the mask reveals nothing about the characters.
  const std::string mask(form.password.size(), '*');
  return {config_text_line("  URL       ", form.url, form.field == 1),
          config_text_line("  Username  ", form.username, form.field == 2),
          config_text_line("  Password  ", mask, form.field == 3)};
}

Line config_market_line(const ConfigForm& form) {
  const bool focused = form.field == 9;
  return Line({{"  Market    ", kGray},
               config_option(" Auto ", form.market == MarketColumn::Auto, focused),
               {" | ", kDarkGray},
               config_option(" On ", form.market == MarketColumn::On, focused),
               {" | ", kDarkGray},
               config_option(" Off ", form.market == MarketColumn::Off, focused),
               {"   ←→/Space:toggle", kGray}});
}

// Builds 13 lines for either broker, and the popup's 16 rows leave 14 inside the border; adding
// more than one line means making config_popup_area() taller.
std::vector<Line> config_lines(const ConfigForm& form) {
  std::vector<Line> lines{
      Line(),
      Line({{"  Broker    ", kGray},
            config_option(" dxTrade ", form.broker == BrokerType::DxTrade, form.field == 0),
            {" | ", kDarkGray},
            config_option(" IBKR ", form.broker == BrokerType::Ibkr, form.field == 0),
            {"   ←→/Space:toggle", kGray}}),
      Line(),
  };
  // The returned vector lives until the loop ends, so its lines can be moved out rather than
  // copied.
  for (Line& line : config_broker_lines(form)) lines.push_back(std::move(line));
  Line account = config_text_line("  Account   ", form.account, form.field == 6);
  // The note is a span of its own after the value. A focused value has no padding, so the note
  // then sits right behind the cursor.
  account.spans.push_back({"  optional", kDarkGray});
  Line debug_log = config_text_line("  Debug log ", form.debug_log, form.field == 8);
  debug_log.spans.push_back({"  empty = off", kDarkGray});
  lines.push_back(Line());
  lines.push_back(std::move(account));
  lines.push_back(Line({{"  Allow live", kGray},
                        config_option(" No  ", !form.allow_live, form.field == 7),
                        {" | ", kDarkGray},
                        config_option(" Yes ", form.allow_live, form.field == 7)}));
  lines.push_back(std::move(debug_log));
  lines.push_back(config_market_line(form));
  lines.push_back(Line());
  // The message takes the place of the keys instead of adding a line, so the line count stays
  // fixed.
  lines.push_back(form.message.empty() ? Line("  Tab:next field   Enter:save   Esc:cancel", kGray)
                                       : Line(fmt::format("  {}", form.message), kWhiteBold));
  return lines;
}

}  // namespace

// Clearing comes first, because the popup is drawn over a finished screen whose text would
// otherwise show through, and clearing later would erase the border. The returned rectangle can be
// empty on a small screen, so callers that subtract rows from it must check first.
term::Rect popup_frame(term::Buffer& buffer, const term::Rect& area, std::string_view title) {
  term::Clear{}.render(area, buffer);
  const term::Block block{.border_style = {.fg = Color::Cyan}, .title = term::Line(std::string(title))};
  block.render(area, buffer);
  return term::Block::inner(area);
}

void draw_order_entry_popup(const App& app, term::Buffer& buffer) {
  const term::Rect inner = popup_frame(buffer, order_entry_popup_area(buffer.area()), " Order Entry ");
  const std::vector<Line> lines{order_quote_row(app),       Line(),
                                order_field_row(app.entry), order_toggle_row(app.entry),
                                order_message_row(app.entry), Line()};
  term::Paragraph{.lines = lines}.render(inner, buffer);
}

// The hint keeps the last row; accounts that do not fit above it are not shown.
void draw_account_switch_popup(const App& app, term::Buffer& buffer) {
  const std::vector<Account>& accounts = app.state.accounts;
  const term::Rect inner =
      popup_frame(buffer, account_switch_popup_area(buffer.area(), accounts.size()), " Switch Account ");
  // With no inner rows, height - 1 would be negative and turn into a huge row count in the
  // conversion below.
  if (inner.empty()) return;
  const std::size_t rows = static_cast<std::size_t>(inner.height - 1);
  std::vector<Line> lines;
  for (std::size_t i = 0; i < accounts.size() && i < rows; ++i) lines.push_back(account_row(app, i));
  term::Paragraph{.lines = lines}.render({inner.x, inner.y, inner.width, inner.height - 1}, buffer);
  term::set_line(buffer, inner.x, inner.bottom() - 1, Line(" ↑↓:select  Enter:switch  Esc:cancel", kGray),
                 inner.width);
}

void draw_config_popup(const App& app, term::Buffer& buffer) {
  const term::Rect inner = popup_frame(buffer, config_popup_area(buffer.area()), " Configuration ");
  term::Paragraph{.lines = config_lines(app.config_form)}.render(inner, buffer);
}

// There is no default case, so a compiler that checks enum switches can point out a new Mode with
// no popup chosen for it. The journal cannot be drawn from here, since App is const and
// draw_journal_popup() needs to change it.
void draw_popup(const App& app, term::Buffer& buffer) {
  switch (app.mode) {
    case Mode::Normal: return;
    case Mode::Chart: return draw_chart_popup(app, buffer);
    case Mode::SymbolSearch: return draw_search_popup(app, buffer);
    case Mode::ShortLocates: return draw_locates_popup(app, buffer);
    case Mode::Journal: return;  // draw() draws it: its table scrolls
    case Mode::OrderEntry: return draw_order_entry_popup(app, buffer);
    case Mode::AccountSwitch: return draw_account_switch_popup(app, buffer);
    case Mode::ConfigScreen: return draw_config_popup(app, buffer);
  }
}

}  // namespace vellomar
