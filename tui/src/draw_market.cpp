/*
 * Splits one screen column into three stacked panels and fills them from what App already holds.
 * The heights are settled first: the watchlist takes its share, the book takes what it needs while
 * leaving the tape a minimum, and the tape gets the remainder. Sizing and drawing both go through
 * active_book() and book_rows(), so the height asked for the book matches the rows it lists. A
 * panel with nothing to list shows a hint inside the same frame. Only the watchlist keeps its
 * table state from one frame to the next.
 */
#include "draw_market.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "market_view.h"
#include "number_text.h"
#include "styles.h"
#include "term/widgets.h"

namespace vellomar {

namespace {

using term::Color;
using term::Line;
using term::Rect;
using term::Row;
using term::Style;
using styles::kDarkGray;
using styles::kWhite;

// Caps both the rows drawn and the levels added into the running sums.
constexpr std::size_t kBookLevels = 10;
constexpr int kPanelChrome = 3;  // two borders and the header row
// The chrome plus one row, so at least one symbol or the hint can be seen.
constexpr int kWatchlistMinHeight = 4;
constexpr int kWatchlistMaxPercent = 35;
constexpr int kTapeMinHeight = 4;

const Style kHighlight{.fg = Color::White, .bg = Color::Blue, .bold = true};
const Style kBid{.fg = Color::Green};
const Style kAsk{.fg = Color::Red};
const Style kMark{.fg = Color::Yellow, .bold = true};

term::Block panel_block(std::string title, bool focused) {
  return {.border_style = {.fg = focused ? Color::Cyan : Color::Gray}, .title = Line(std::move(title))};
}

std::string symbol_title(std::string_view name, const std::optional<std::string>& symbol) {
  return symbol ? fmt::format(" {} {} ", name, *symbol) : fmt::format(" {} ", name);
}

Row header_row(std::initializer_list<const char*> headings) {
  Row row{.style = {.fg = Color::Yellow, .bold = true}};
  for (const char* heading : headings) row.cells.emplace_back(heading);
  return row;
}

// Takes over the block the caller has already built, so an empty panel keeps the same border and
// title as a full one.
void draw_hint(const char* hint, term::Block block, term::Buffer& buffer, const Rect& area) {
  term::Paragraph{.lines = {Line(hint, kDarkGray)}, .block = std::move(block)}.render(area, buffer);
}

// Exact below 100,000; larger counts with one decimal of K, M, B or T, so
// they stay within the narrow columns of the watchlist and the book.
std::string count_text(std::int64_t count) {
  if (count > -100'000 && count < 100'000) return fmt::format("{}", count);
  // For example 250,000 reads 250.0K; 999,949 scales to 999.949 and reads 999.9K, while 999,950
  // fails the test, scales again to 0.99995 and reads 1.0M.
  double scaled = static_cast<double>(count);
  for (const char unit : {'K', 'M', 'B'}) {
    scaled /= 1000;
    // From 999.95 the decimal rounds to 1000.0: the next unit reads better.
    if (std::abs(scaled) < 999.95) return fmt::format("{}{}", fixed_text(scaled, 1), unit);
  }
  // Here scaled is still in billions, so one more division gives trillions. There is no larger
  // unit, and the number simply grows longer from here.
  return fmt::format("{}T", fixed_text(scaled / 1000, 1));
}

// ---- watchlist -------------------------------------------------------------

Line figure(std::optional<double> value, Style style) {
  return value ? Line(price_text(value), style) : Line("--", kDarkGray);
}

Row watchlist_row(const App& app, const std::string& symbol) {
  Row row;
  row.cells.emplace_back(symbol, Style{.fg = app.active_symbol == symbol ? Color::Cyan : Color::White, .bold = true});
  // Without a quote line the row ends after two cells, even if state.quotes still holds figures
  // for the symbol, so old prices do not pass for current ones.
  if (!has_quote_line(app, symbol)) {
    row.cells.emplace_back("no line", kDarkGray);
    return row;
  }
  const auto found = app.state.quotes.find(symbol);
  // A symbol that has a line but no quote yet goes on with default figures instead of taking a
  // separate path.
  const QuoteFigures quote = found == app.state.quotes.end() ? QuoteFigures{} : found->second;
  const std::optional<double> last = display_price(quote);
  const auto base = app.market.change_bases.find(symbol);
  // Needs both a price and a base: 10.50 against a base of 10.00 gives 0.50, and if either is
  // absent the cell shows "--".
  const std::optional<double> change =
      last && base != app.market.change_bases.end() ? std::optional(*last - base->second) : std::nullopt;
  row.cells.reserve(6);
  row.cells.push_back(figure(last, kWhite));
  row.cells.emplace_back(change ? pnl_text(*change) : "--", Style{.fg = sign_colour(change, kPriceDecimals)});
  row.cells.push_back(figure(quote.bid, {.fg = Color::Green, .bold = true}));
  row.cells.push_back(figure(quote.ask, {.fg = Color::Red, .bold = true}));
  row.cells.push_back(quote.volume ? Line(count_text(*quote.volume), kWhite) : Line("--", kDarkGray));
  return row;
}

void draw_watchlist(App& app, term::Buffer& buffer, const Rect& area) {
  const bool focused = app.focus == Focus::Watchlist;
  const std::vector<std::string>& symbols = app.config.watchlist.symbols;
  term::Block block = panel_block(focused ? " Watchlist — Tab:switch " : " Watchlist ", focused);
  if (symbols.empty()) {
    draw_hint("+ adds the active symbol", std::move(block), buffer, area);
    return;
  }
  // The widths add up to 100, one for each heading and each cell of a full row. Without focus the
  // highlight style is empty, so the selection is kept in the table state but not coloured.
  const term::Table table{.header = header_row({"Symbol", "Last", "Chg", "Bid", "Ask", "Vol"}),
                          .widths = {16, 18, 16, 17, 17, 16},
                          .block = std::move(block),
                          .highlight_style = focused ? kHighlight : Style{}};
  table.render_rows(area, buffer, app.watchlist_table, symbols.size(),
                    [&](std::size_t i) { return watchlist_row(app, symbols[i]); });
}

// ---- book ------------------------------------------------------------------

const Book* active_book(const App& app) {
  if (!app.active_symbol) return nullptr;
  const auto found = app.market.symbols.find(*app.active_symbol);
  if (found == app.market.symbols.end() || !found->second.book) return nullptr;
  const Book& book = *found->second.book;
  return book.bids.empty() && book.asks.empty() ? nullptr : &book;
}

// The deeper side decides: 4 bids and 7 asks give 7 rows, and 15 levels on either side give 10.
std::size_t book_rows(const Book* book) {
  return book ? std::min(kBookLevels, std::max(book->bids.size(), book->asks.size())) : 0;
}

// The limit prices, as the screen shows them, of the trader's working orders
// on the symbol: one pass over the orders a frame, the book's levels then
// compare texts, so a mark means the same price the eye reads.
std::vector<std::string> working_limits(const App& app, const std::string& symbol) {
  std::vector<std::string> prices;
  for (const Order& order : app.state.orders) {
    // An order without an instrument compares unequal to the symbol, so it is skipped as well.
    if (order.instrument != symbol || !order.limitPrice || is_final_status(order.status)) continue;
    prices.push_back(price_text(order.limitPrice));
  }
  return prices;
}

// One side of the book as the rows show it: each level with the running sum
// of the sizes from the best level to it.
struct BookSide {
  // Borrowed, not copied: the book must outlive this object, as it does within draw_book().
  const std::vector<BookLevel>& levels;
  std::vector<std::int64_t> cumulative;
  Style style;

  BookSide(const std::vector<BookLevel>& side, std::size_t rows, Style side_style)
      : levels(side), style(side_style) {
    std::int64_t sum = 0;
    // Sizes 300, 200 and 500 become 300, 500 and 1000. The loop stops at the shorter of the rows
    // and the side, so cumulative.size() is also the number of levels this side can show.
    for (std::size_t i = 0; i < std::min(rows, side.size()); ++i) cumulative.push_back(sum += side[i].size);
  }

  void append_cells(Row& row, std::size_t i, const std::vector<std::string>& marks) const {
    // The shorter side still adds its three cells, blank; otherwise asks below the last bid would
    // slide into the bid columns.
    if (i >= cumulative.size()) {
      row.cells.insert(row.cells.end(), 3, Line());
      return;
    }
    std::string price = price_text(levels[i].price);
    // Has to run before the price text is moved into its span below.
    const bool marked = std::ranges::find(marks, price) != marks.end();
    const Style price_style{.fg = style.fg, .bold = i == 0};
    // An unmarked price gets a space where the mark would be, so the prices stay aligned.
    row.cells.push_back(Line({{marked ? "◆" : " ", kMark}, {std::move(price), price_style}}));
    row.cells.emplace_back(count_text(levels[i].size), style);
    row.cells.emplace_back(count_text(cumulative[i]), style);
  }
};

void draw_book(const App& app, term::Buffer& buffer, const Rect& area) {
  term::Block block = panel_block(symbol_title("Book", app.active_symbol), false);
  const Book* book = active_book(app);
  if (!book) {
    draw_hint("no depth", std::move(block), buffer, area);
    return;
  }
  const std::size_t rows = book_rows(book);
  const BookSide bids(book->bids, rows, kBid);
  const BookSide asks(book->asks, rows, kAsk);
  // Collected once here and shared by both sides. The active symbol is known to be set, because
  // active_book() returns null without one.
  const std::vector<std::string> marks = working_limits(app, *app.active_symbol);
  const term::Table table{.header = header_row({" Bid", "Size", "Cum", " Ask", "Size", "Cum"}),
                          .widths = {24, 13, 13, 24, 13, 13},
                          .block = std::move(block)};
  term::TableState state;
  table.render_rows(area, buffer, state, rows, [&](std::size_t i) {
    Row row;
    row.cells.reserve(6);
    bids.append_cells(row, i, marks);
    asks.append_cells(row, i, marks);
    return row;
  });
}

// ---- time and sales ----------------------------------------------------------

// HH:MM:SS of a Unix millisecond time in the local zone.
std::string local_clock_text(std::int64_t time_ms) {
  // Rounded down, so a time before 1970 still falls in its own second.
  const std::int64_t seconds = time_ms / 1000 - (time_ms % 1000 < 0 ? 1 : 0);
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r() fails when the year does not fit in its result; the placeholder is as wide as a
  // real time.
  if (localtime_r(&time, &local) == nullptr) return "--:--:--";
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

std::string print_size_text(double size) {
  // Below 1e15 a double still holds every whole number exactly. Fractions, infinities, NaN and
  // larger sizes go to quantity_text().
  const bool integral = std::isfinite(size) && std::trunc(size) == size && std::abs(size) < 1e15;
  return integral ? fmt::format("{}", whole_number(size)) : quantity_text(size);
}

Style tone_style(PrintTone tone) {
  switch (tone) {
    case PrintTone::AtOrAboveAsk: return {.fg = Color::Green};
    case PrintTone::AtOrBelowBid: return {.fg = Color::Red};
    case PrintTone::Between: break;
  }
  return {.fg = Color::Gray};
}

Row print_row(const TapePrint& print) {
  // The tone colours the whole row, which is why the cells carry no style of their own.
  Row row{.style = tone_style(print.tone)};
  row.cells.reserve(3);
  row.cells.emplace_back(local_clock_text(print.time_ms));
  row.cells.emplace_back(price_text(print.price));
  row.cells.emplace_back(print_size_text(print.size));
  return row;
}

const std::deque<TapePrint>* active_prints(const App& app) {
  if (!app.active_symbol) return nullptr;
  const auto found = app.market.symbols.find(*app.active_symbol);
  if (found == app.market.symbols.end() || found->second.prints.empty()) return nullptr;
  return &found->second.prints;
}

void draw_tape(const App& app, term::Buffer& buffer, const Rect& area) {
  term::Block block = panel_block(symbol_title("Time & Sales", app.active_symbol), false);
  const std::deque<TapePrint>* prints = active_prints(app);
  if (!prints) {
    draw_hint("no prints", std::move(block), buffer, area);
    return;
  }
  const term::Table table{
      .header = header_row({"Time", "Price", "Size"}), .widths = {34, 36, 30}, .block = std::move(block)};
  term::TableState state;
  // Prints are read from the back: with 5 of them, row 0 takes index 4 and row 4 takes index 0.
  // The subtraction cannot wrap, since active_prints() returns null for an empty list and i stays
  // below the size.
  table.render_rows(area, buffer, state, prints->size(),
                    [&](std::size_t i) { return print_row((*prints)[prints->size() - 1 - i]); });
}

// ---- layout ------------------------------------------------------------------

// The watchlist's rows and header, within 35 % of the column but never
// below four lines (nor above the column).
int watchlist_height(const App& app, int height) {
  // An empty list counts as one row, the one the hint needs; the upper bound keeps the conversion
  // to int in range.
  const std::size_t rows = std::clamp<std::size_t>(app.config.watchlist.symbols.size(), 1, 1'000);
  const int wanted = std::max(static_cast<int>(rows) + kPanelChrome, kWatchlistMinHeight);
  // In a column of 40 lines the cap is 14: 5 symbols want 8 lines and get them, 20 want 23 and get
  // 14. The final clamp matters only for columns shorter than the minimum.
  const int cap = std::max(height * kWatchlistMaxPercent / 100, kWatchlistMinHeight);
  return std::clamp(std::min(wanted, cap), 0, std::max(height, 0));
}

// The levels shown and their header, leaving the tape its minimum.
int book_height(const App& app, int left) {
  const Book* book = active_book(app);
  // Without a book the three lines are two borders and the hint, which takes the header's place.
  const int wanted = book ? static_cast<int>(book_rows(book)) + kPanelChrome : kPanelChrome;
  return std::clamp(wanted, 0, std::max(left - kTapeMinHeight, 0));
}

}  // namespace

void draw_market_column(App& app, term::Buffer& buffer, const term::Rect& area) {
  if (area.empty()) return;
  const int watchlist = watchlist_height(app, area.height);
  const int book = book_height(app, area.height - watchlist);
  // Taken as the remainder, so the three heights add up to the column without a rounding gap: with
  // 40 lines, 20 symbols and a full book they are 14, 13 and 13.
  const int tape = area.height - watchlist - book;
  draw_watchlist(app, buffer, {area.x, area.y, area.width, watchlist});
  draw_book(app, buffer, {area.x, area.y + watchlist, area.width, book});
  draw_tape(app, buffer, {area.x, area.y + watchlist + book, area.width, tape});
}

}  // namespace vellomar
