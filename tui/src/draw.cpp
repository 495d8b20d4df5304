/*
 * Paints one frame: the screen is split into five horizontal bands, and the fourth is split again
 * into the two tables and, when wanted, the market column beside them. Small helpers turn App's
 * state into styled text for the header, metrics and status bands, while the tables, quote line,
 * market column and popups are drawn by their own modules. Order matters, since later drawing
 * covers earlier drawing: the popup comes last.
 */
#include "draw.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "draw_market.h"
#include "draw_journal.h"
#include "draw_popups.h"
#include "draw_quote_line.h"
#include "draw_tables.h"
#include "market_view.h"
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
using styles::kGray;


std::string account_text(const App& app) {
  const TradingState& state = app.state;
  // Without an account the connect hint appears only while there is no broker; a connected broker
  // whose account is not known yet leaves the space blank.
  if (!state.current_account) return app.broker ? "" : "  press c to connect";
  const Account& account = *state.current_account;
  const std::size_t count = state.accounts.size();
  // The account code falls back to the id, and anything but a true paper flag reads LIVE, so an
  // account of unknown kind is not shown as paper. The switch hint needs at least two accounts.
  return fmt::format("  {}  {}{}", account.accountCode.value_or(account.id),
                     account.paperMoney == true ? "PAPER" : "LIVE",
                     count >= 2 ? fmt::format("  ({} accounts — a:switch)", count) : "");
}

Span connection_badge(const App& app) {
  // Tested before the broker, so an attempt under way shows as connecting even if a broker is
  // still set.
  if (app.connecting) return {" CONNECTING… ", {.fg = Color::Black, .bg = Color::Yellow, .bold = true}};
  if (app.broker) return {" CONNECTED ", {.fg = Color::Black, .bg = Color::Green, .bold = true}};
  return {" DISCONNECTED ", {.fg = Color::White, .bg = Color::Red, .bold = true}};
}

Line header_line(const App& app) {
  // A live connection names itself; until then the label follows the configured broker type.
  const std::string broker = app.broker ? app.broker_name
                             : app.config.broker.broker_type == BrokerType::DxTrade ? "dxTrade"
                                                                                     : "IBKR";
  std::vector<Span> spans = {{fmt::format(" {} ", broker), {.fg = Color::Black, .bg = Color::Cyan, .bold = true}}};
  if (app.demo) spans.push_back({" DEMO ", {.fg = Color::Black, .bg = Color::Magenta, .bold = true}});
  spans.push_back({account_text(app), {.fg = Color::White}});
  spans.push_back({"  ", {}});
  spans.push_back(connection_badge(app));
  return Line(std::move(spans));
}

void draw_metrics(const App& app, term::Buffer& buffer, const term::Rect& area) {
  // Stands in until the first metrics arrive, so the box keeps its labels and layout. It is a
  // named local because m may refer to it for the rest of the function.
  const AccountMetrics none;
  const AccountMetrics& m = app.state.metrics ? *app.state.metrics : none;
  const auto signed_figure = [](const OptNumber& value) {
    return Span{price_text(value), {.fg = sign_colour(value, kPriceDecimals), .bold = true}};
  };
  const term::Paragraph paragraph{
      .lines = {Line({{"  Equity ", kGray},
                      {price_text(m.equity), kWhiteBold},
                      {"     BP ", kGray},
                      {price_text(m.stockBuyingPower), kWhiteBold},
                      {"     Open P&L ", kGray},
                      signed_figure(m.openPl)}),
                Line({{"  Day RPL ", kGray},
                      signed_figure(m.dayClosedPl),
                      {"     Margin ", kGray},
                      {price_text(m.initialMargin), kWhiteBold}})},
      .block = term::Block{.border_style = kGray}};
  paragraph.render(area, buffer);
}

std::string_view help_text(const App& app) {
  if (app.connecting) return " connecting…  q:quit";
  if (app.broker) {
    return " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  Esc:config  q:quit";
  }
  return " c:connect  Esc:config  q:quit";
}

// The version is drawn after the status, so on a narrow screen it covers
// the end of a long status rather than the other way round.
void draw_status_bar(const App& app, term::Buffer& buffer, const term::Rect& area) {
  const std::string_view help = help_text(app);
  Line status;
  if (app.status.empty()) {
    status = Line(std::string(help), kGray);
  } else {
    // The help texts begin with a space, which is dropped here so that the gap after the status is
    // exactly the two spaces added below. A help text of spaces alone would make substr throw.
    const std::string_view stripped = help.substr(help.find_first_not_of(' '));
    status = Line({{fmt::format(" {} ", app.status), {.fg = Color::White, .bg = Color::DarkGray}},
                   {fmt::format("  {}", stripped), kGray}});
  }
  term::Paragraph{.lines = {status}}.render(area, buffer);
  const Line version(fmt::format("v{} ", kVersionText), {.fg = Color::DarkGray});
  if (area.empty()) return;
  // Right-aligned and clamped to the bar: a version 20 columns wide starts at column 60 of an
  // 80-column bar, and at column 0 of a 12-column one, where its end is cut off.
  const int x = area.right() - std::min(area.width, version.width());
  term::set_line(buffer, x, area.y, version, area.right() - x);
}

}  // namespace

void draw(App& app, term::Buffer& buffer) {
  // The caller may hand in last frame's buffer; the screen is drawn whole.
  buffer.reset();
  // The fixed bands take 1 + 4 + 1 + 1 = 7 rows, so with the tables' minimum of 6 the layout asks
  // for at least 13.
  const std::array bands{term::Constraint::length(1), term::Constraint::length(4), term::Constraint::length(1),
                         term::Constraint::min(6), term::Constraint::length(1)};
  const std::vector<term::Rect> rows = term::split_vertical(buffer.area(), bands);
  // The layout chosen here is what the next turn's subscriptions and keys follow.
  app.market_shown = market_column_wanted(app, buffer.width());
  term::Rect tables_area = rows[3];
  // Zero when the column is hidden, and never wider than the band, so the tables' width cannot go
  // negative.
  const int column = app.market_shown ? std::min(market_column_width(tables_area.width), tables_area.width) : 0;
  tables_area.width -= column;
  // Built after the tables were narrowed, because its left edge is their new right edge: a
  // 100-column band with a 30-column market leaves the tables 70 and starts the market at column
  // 70.
  const term::Rect market_area{tables_area.right(), tables_area.y, column, tables_area.height};
  const std::array tables{term::Constraint::percentage(40), term::Constraint::percentage(60)};
  const std::vector<term::Rect> table_rows = term::split_vertical(tables_area, tables);

  term::Paragraph{.lines = {header_line(app)}}.render(rows[0], buffer);
  draw_metrics(app, buffer, rows[1]);
  term::Paragraph{.lines = {quote_line(app)}}.render(rows[2], buffer);
  draw_positions_table(app, buffer, table_rows[0]);
  draw_orders_table(app, buffer, table_rows[1]);
  if (app.market_shown) draw_market_column(app, buffer, market_area);
  draw_status_bar(app, buffer, rows[4]);
  // The journal's table scrolls, so its popup needs App itself.
  if (app.mode == Mode::Journal) return draw_journal_popup(app, buffer);
  draw_popup(app, buffer);
}

}  // namespace vellomar
