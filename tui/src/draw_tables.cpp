/*
 * Turns the App's positions and orders into two bordered tables. Each draw function passes
 * render_rows a row count and a callback that builds the row for an index, together with the App's
 * state for that table. Position rows look up their mark in the quotes whenever they are built.
 * Order rows take realized P&L from a view cached in the App, which current_orders_view rebuilds
 * when the seen orders' generation has moved. The focused table gets a Cyan border and the key
 * hints.
 */
#include "draw_tables.h"

#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "market_data.h"
#include "number_text.h"
#include "realized_pnl.h"
#include "styles.h"

namespace vellomar {

namespace {

using term::Color;
using term::Line;
using term::Row;
using term::Style;
using styles::kWhite;
using styles::kGray;

const Style kHighlight{.fg = Color::White, .bg = Color::Blue, .bold = true};

term::Block table_block(std::string title, bool focused) {
  return {.border_style = {.fg = focused ? Color::Cyan : Color::Gray}, .title = Line(std::move(title))};
}

std::string table_title(std::string_view name, std::size_t count, bool focused) {
  return focused ? fmt::format(" {} ({}) — Tab:switch ", name, count) : fmt::format(" {} ({}) ", name, count);
}

Row header_row(std::initializer_list<const char*> headings) {
  Row row{.style = {.fg = Color::Yellow, .bold = true}};
  for (const char* heading : headings) row.cells.emplace_back(heading);
  return row;
}

std::string text_or(const OptText& text, std::string_view fallback) {
  return text ? *text : std::string(fallback);
}

// What a position is marked at: the last trade, else the middle of the quote.
std::optional<double> mark_price(const App& app, const std::string& symbol) {
  const auto quote = app.state.quotes.find(symbol);
  return quote == app.state.quotes.end() ? std::nullopt : display_price(quote->second);
}

// Computed from costBasis, not cost, and signed by the quantity: 10 held at 100 and marked at 105
// give 50, while -10 give -50. Without a mark, a quantity or a basis there is no P&L rather than a
// zero.
std::optional<double> open_pnl(const Position& position, std::optional<double> mark) {
  if (!mark || !position.quantity || !position.costBasis) return std::nullopt;
  return *position.quantity * (*mark - *position.costBasis);
}

Row position_row(const Position& position, const App& app, bool focused) {
  const PositionKey* key = position.positionKey ? &*position.positionKey : nullptr;
  // The symbol falls back to the key's position code, then to "?". The same text is used to look
  // up the quote and to test for the active symbol.
  const std::string symbol = position.symbol ? *position.symbol : key ? text_or(key->positionCode, "?") : "?";
  const bool active = app.active_symbol == symbol;
  const double quantity = position.quantity.value_or(0);
  const std::optional<double> mark = mark_price(app, symbol);
  const std::optional<double> pnl = open_pnl(position, mark);
  Row row;
  row.cells.reserve(7);
  row.cells.emplace_back(symbol, Style{.fg = active ? Color::Cyan : Color::White, .bold = true});
  row.cells.emplace_back(quantity_text(quantity),
                         Style{.fg = sign_colour(quantity, kQuantityDecimals), .bold = true});
  row.cells.emplace_back(price_text(position.cost), kWhite);
  row.cells.emplace_back(price_text(position.costBasis), kWhite);
  row.cells.emplace_back(price_text(mark), kWhite);
  row.cells.emplace_back(pnl ? pnl_text(*pnl) : price_text(pnl), Style{.fg = sign_colour(pnl, kPriceDecimals)});
  // A position of zero, or one with no quantity, has nothing to close and gets no hint.
  row.cells.emplace_back(focused && quantity != 0 ? "x:close" : "", kGray);
  return row;
}

// Characters 12 to 19 (hh:mm:ss) of an ISO-8601 date-time, counted in code
// points; shorter texts whole.
std::string time_cell(const Order& order) {
  const OptText& time = order.transactionTime ? order.transactionTime : order.issueTime;
  if (!time) return "--";
  // Byte offsets where code points 11 and 19 start; the text's end stands in
  // for a code point past its last.
  std::size_t from = time->size();
  std::size_t to = time->size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < time->size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and do not count. With ten characters
    // of date and a T in front, the 1 of "14:30:05Z" is code point 11 and the Z code point 19, so
    // the cell reads "14:30:05".
    if ((static_cast<unsigned char>((*time)[i]) & 0xC0) == 0x80) continue;
    if (count == 11) from = i;
    if (count == 19) to = i;
    ++count;
  }
  // A text of exactly 19 code points passes: `to` still holds the end of the text.
  if (count < 19) return *time;
  return time->substr(from, to - from);
}

Row order_row(const Order& order, const std::map<std::string, double>& pnl, bool focused) {
  const bool final_order = is_final_status(order.status);
  const std::optional<std::string> key = order_key(order);
  // An order without a key cannot be looked up and shows an empty P&L cell.
  const auto found = key ? pnl.find(*key) : pnl.end();
  const bool has_pnl = found != pnl.end();
  // A finished order's cells carry no colour of their own, which leaves them the row's gray; its
  // P&L is still coloured by sign.
  const Style white = final_order ? Style{} : kWhite;
  const bool buy = order.side == "BUY";
  Row row{.style = final_order ? kGray : Style{}};
  row.cells.reserve(10);
  row.cells.emplace_back(text_or(order.instrument, "?"), white);
  row.cells.emplace_back(text_or(order.side, "?"), final_order ? Style{}
                                                               : Style{.fg = buy ? Color::Green : Color::Red,
                                                                       .bold = true});
  row.cells.emplace_back(text_or(order.type, "?"), white);
  row.cells.emplace_back(quantity_text(std::abs(order.quantity.value_or(0))), white);
  row.cells.emplace_back(price_text(order.limitPrice), white);
  row.cells.emplace_back(price_text(order.averagePrice), white);
  row.cells.push_back(has_pnl ? Line(pnl_text(found->second), {.fg = sign_colour(found->second, kPriceDecimals)})
                              : Line());
  row.cells.emplace_back(text_or(order.status, "?"), final_order ? Style{} : Style{.fg = Color::Cyan});
  row.cells.emplace_back(time_cell(order), white);
  row.cells.emplace_back(!final_order && focused ? "x:cancel" : "", kGray);
  return row;
}

// The sort and the P&L walk every seen order, so they wait for the orders to
// change rather than run every frame.
const OrdersView& current_orders_view(App& app) {
  // The view holds pointers to orders, not copies, so whatever changes the seen orders must also
  // change the generation; otherwise stale pointers would be drawn.
  if (!app.orders_view || app.orders_view->generation != app.seen_orders_generation) {
    std::vector<const Order*> orders = visible_orders(app);
    // The P&L is worked out before the list is moved into the view.
    std::map<std::string, double> pnl = realized_pnl(orders);
    app.orders_view = OrdersView{app.seen_orders_generation, std::move(orders), std::move(pnl)};
  }
  return *app.orders_view;
}

}  // namespace

void draw_positions_table(App& app, term::Buffer& buffer, const term::Rect& area) {
  const bool focused = app.focus == Focus::Positions;
  const std::vector<Position>& positions = app.state.positions;
  term::Table table{.header = header_row({"Symbol", "Qty", "Cost", "Cost Basis", "Last", "Open P&L", ""}),
                    .widths = {20, 11, 14, 14, 13, 16, 12},
                    .block = table_block(table_title("Positions", positions.size(), focused), focused),
                    .highlight_style = kHighlight};
  table.render_rows(area, buffer, app.positions_table, positions.size(),
                    [&](std::size_t i) { return position_row(positions[i], app, focused); });
}

void draw_orders_table(App& app, term::Buffer& buffer, const term::Rect& area) {
  const bool focused = app.focus == Focus::Orders;
  // A reference into the App's cache, not a copy: nothing may rebuild the view until the rows are
  // drawn.
  const OrdersView& view = current_orders_view(app);
  const std::vector<const Order*>& orders = view.orders;
  term::Table table{
      .header = header_row({"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""}),
      .widths = {10, 7, 7, 7, 8, 8, 9, 12, 12, 10},
      .block = table_block(table_title("Orders", orders.size(), focused), focused),
      .highlight_style = kHighlight};
  table.render_rows(area, buffer, app.orders_table, orders.size(),
                    [&](std::size_t i) { return order_row(*orders[i], view.pnl, focused); });
}

}  // namespace vellomar
