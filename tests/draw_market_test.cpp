/*
 * Draws the market column, a watchlist above an order book above a tape of prints, and checks the
 * resulting cells. Most tests fill an App directly, draw the column alone into a buffer, locate
 * the table columns by their headings and compare words and colours below them. The later ones
 * draw the whole screen to check when the column appears, how wide it is and what it leaves to the
 * tables beside it. Row constants rely on the panels stacking from the top: an empty watchlist
 * takes four lines and a book without levels three, so a change in either height shifts the rows
 * expected below.
 */
#include "draw_market.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "draw.h"
#include "market_data.h"
#include "support/local_zone.h"
#include "support/screen.h"

namespace vellomar {
namespace {

using term::Buffer;
using term::Color;
using namespace testing;

constexpr int kColumnWidth = 60;
constexpr int kColumnHeight = 40;
// Rows of the full screen: the tables band starts under the quote line.
constexpr int kBandTop = 6;

const Look kHighlight{Color::White, Color::Blue, true};
const Look kCyanBold{Color::Cyan, Color::Reset, true};
const Look kGreenBold{Color::Green, Color::Reset, true};
const Look kRedBold{Color::Red, Color::Reset, true};
const Look kGreen{Color::Green};
const Look kRed{Color::Red};
const Look kYellowBold{Color::Yellow, Color::Reset, true};

Buffer draw_column(App& app, int width = kColumnWidth, int height = kColumnHeight) {
  Buffer buffer(width, height);
  draw_market_column(app, buffer, buffer.area());
  return buffer;
}

// The `width` cells from (x, y), cut at the buffer's edge.
std::string text_at(const Buffer& buffer, int x, int y, int width) {
  std::string text;
  // Near the right edge the result is shorter than asked, so it cannot equal a full heading there.
  for (int i = x; i < std::min(x + width, buffer.width()); ++i) text += buffer.get(i, y).symbol();
  return text;
}

// The column of each heading, searched left to right so repeated headings
// ("Size" on both sides of the book) land on their own columns.
std::vector<int> heading_columns(const Buffer& buffer, int y, const std::vector<std::string>& headings) {
  // The search resumes one cell after the start of the previous match. A heading that is missing
  // fails the test but still adds an entry, at or past the buffer's width, so the indexes of later
  // headings keep their meaning.
  std::vector<int> columns;
  int x = 0;
  for (const std::string& heading : headings) {
    while (x < buffer.width() && text_at(buffer, x, y, term::text_width(heading)) != heading) ++x;
    EXPECT_LT(x, buffer.width()) << "heading '" << heading << "' in row " << y << ": " << buffer.row_text(y);
    columns.push_back(x++);
  }
  return columns;
}

// The text from (x, y) up to the next blank.
std::string word_at(const Buffer& buffer, int x, int y) {
  // Starting on a blank gives an empty string, which is how tests show that a table cell holds
  // nothing.
  std::string text;
  for (; x < buffer.width() && buffer.get(x, y).symbol() != " "; ++x) text += buffer.get(x, y).symbol();
  return text;
}

// Every cell of the word at (x, y) has `look`.
void expect_word(const Buffer& buffer, int x, int y, const std::string& word, Look look) {
  // A failed ASSERT returns from this helper only; the calling test goes on with its next word.
  // The word must also end where expected, so extra characters after it fail.
  ASSERT_EQ(word_at(buffer, x, y), word) << "row " << y << ": " << buffer.row_text(y);
  for (int i = 0; i < term::text_width(word); ++i) EXPECT_EQ(look_at(buffer, x + i, y), look) << word << " +" << i;
}

// ---- watchlist ---------------------------------------------------------------

// One watchlist row in a 60-column panel: row 2 under the border and header.
constexpr int kWatchHeader = 1;
constexpr int kWatchFirstRow = 2;
const std::vector<std::string> kWatchHeadings = {"Symbol", "Last", "Chg", "Bid", "Ask", "Vol"};

// The price is the last trade or, without one, the middle of bid and ask: (9.90 + 10.10) / 2 =
// 10.00, which is 0.50 under its base of 10.50. One side alone gives no price and so no change,
// even with a base. A change of 0.004 rounds to zero and keeps the plus sign and the green of a
// rise.
TEST(DrawMarketTest, WatchlistRowShowsLastChangeQuoteAndVolume) {
  struct Case {
    const char* name;
    std::optional<QuoteFigures> quote;
    std::optional<double> base;
    std::vector<std::string> cells;  // Last, Chg, Bid, Ask, Vol
    Color change_colour;
  };
  const Case cases[] = {
      {"last above its base", QuoteFigures{.bid = 101.45, .ask = 101.55, .last = 101.5, .volume = 12'345}, 100.0,
       {"101.50", "+1.50", "101.45", "101.55", "12345"}, Color::Green},
      {"middle of the quote below its base", QuoteFigures{.bid = 9.9, .ask = 10.1, .volume = 4'500'000}, 10.5,
       {"10.00", "-0.50", "9.90", "10.10", "4.5M"}, Color::Red},
      {"no base yet", QuoteFigures{.bid = 5, .ask = 5.02, .last = 5.01}, std::nullopt,
       {"5.01", "--", "5.00", "5.02", "--"}, Color::DarkGray},
      {"a change that rounds to zero", QuoteFigures{.last = 7.004}, 7.0, {"7.00", "+0.00", "--", "--", "--"},
       Color::Green},
      {"a bid alone is no price", QuoteFigures{.bid = 3}, 3.0, {"--", "--", "3.00", "--", "--"}, Color::DarkGray},
      {"no quote", std::nullopt, 3.0, {"--", "--", "--", "--", "--"}, Color::DarkGray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    app.config.watchlist.symbols = {"XYZ"};
    // Quote and base are stored only when the case has them, so the drawing code meets symbols
    // with no entry at all.
    if (c.quote) app.state.quotes["XYZ"] = *c.quote;
    if (c.base) app.market.change_bases["XYZ"] = *c.base;
    const Buffer screen = draw_column(app);
    const std::vector<int> x = heading_columns(screen, kWatchHeader, kWatchHeadings);
    expect_word(screen, x[0], kWatchFirstRow, "XYZ", kWhiteBold);
    const Look figure_looks[] = {kWhite, {c.change_colour}, kGreenBold, kRedBold, kWhite};
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      // A placeholder is dark gray whatever its column. The change, at index 1, takes its colour
      // from the case instead, which is dark gray there too when no change is shown.
      const Look look = c.cells[i] == "--" && i != 1 ? kDarkGray : figure_looks[i];
      expect_word(screen, x[i + 1], kWatchFirstRow, c.cells[i], look);
    }
  }
}

// Compact figures keep one decimal, and the unit is chosen after rounding: 999,949 is 999.9K, but
// 999,950 would round to 1000.0K and so becomes 1.0M. Above T there is no larger unit, so the
// number just grows, as in 4200.0T. Zero is a real volume and not a placeholder.
TEST(DrawMarketTest, VolumeIsExactBelowAHundredThousandThenCompact) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},           {99'999, "99999"},      {100'000, "100.0K"},        {123'456, "123.5K"},
      {999'949, "999.9K"}, {999'950, "1.0M"},      {4'500'000, "4.5M"},        {1'234'567'890, "1.2B"},
      {999'950'000'000, "1.0T"}, {4'200'000'000'000, "4.2T"}, {4'200'000'000'000'000, "4200.0T"},
  };
  for (const auto& [volume, text] : cases) {
    App app;
    app.config.watchlist.symbols = {"XYZ"};
    app.state.quotes["XYZ"] = {.last = 1, .volume = volume};
    const Buffer screen = draw_column(app);
    const int vol = heading_columns(screen, kWatchHeader, kWatchHeadings)[5];
    EXPECT_EQ(word_at(screen, vol, kWatchFirstRow), text) << volume;
  }
}

TEST(DrawMarketTest, SymbolsBeyondTheBrokersQuoteLinesShowNoLine) {
  App app;
  app.config.watchlist.symbols = {"AAA", "BBB", "CCC"};
  for (const std::string& symbol : app.config.watchlist.symbols) {
    // All three symbols get a quote, including the one outside the wanted set, to show that a
    // stored price is not displayed for a symbol without a line.
    app.state.quotes[symbol] = {.bid = 1, .ask = 2, .last = 1.5};
  }
  // Two lines are available and the first two symbols hold them, so CCC gets the notice in place
  // of its figures.
  app.quote_lines = 2;
  app.market_wants.quotes = {"AAA", "BBB"};
  const Buffer screen = draw_column(app);
  const std::vector<int> x = heading_columns(screen, kWatchHeader, kWatchHeadings);
  expect_word(screen, x[1], kWatchFirstRow + 1, "1.50", kWhite);
  const int ccc = kWatchFirstRow + 2;
  expect_word(screen, x[0], ccc, "CCC", kWhiteBold);
  expect_text(screen, ccc, "no line", kDarkGray);
  EXPECT_EQ(find_text(screen, ccc, "1.50"), -1);
  EXPECT_EQ(find_text(screen, ccc, "--"), -1);
}

// The active symbol is matched by name and the selection by row index, so the two can be different
// rows: here BBB is active and CCC selected.
TEST(DrawMarketTest, ActiveSymbolIsCyanAndTheSelectionShowsOnlyWithFocus) {
  App app;
  app.config.watchlist.symbols = {"AAA", "BBB", "CCC"};
  app.active_symbol = "BBB";
  app.watchlist_table.selected = 2;
  const int ccc = kWatchFirstRow + 2;

  Buffer screen = draw_column(app);
  EXPECT_TRUE(screen.row_text(0).starts_with("┌ Watchlist ──")) << screen.row_text(0);
  EXPECT_EQ(screen.get(0, 0).fg, Color::Gray);
  expect_text(screen, kWatchFirstRow, "AAA", kWhiteBold);
  expect_text(screen, kWatchFirstRow + 1, "BBB", kCyanBold);
  for (int x = 1; x < kColumnWidth - 1; ++x) EXPECT_NE(screen.get(x, ccc).bg, Color::Blue) << x;

  // Only the focus changes between the two drawings. With it the title gains its key hint, the
  // border turns cyan and the highlight covers the selected row from border to border, blanks
  // included, replacing the colours of the individual cells.
  app.focus = Focus::Watchlist;
  screen = draw_column(app);
  EXPECT_TRUE(screen.row_text(0).starts_with("┌ Watchlist — Tab:switch ──")) << screen.row_text(0);
  EXPECT_EQ(screen.get(0, 0).fg, Color::Cyan);
  for (int x = 1; x < kColumnWidth - 1; ++x) EXPECT_EQ(look_at(screen, x, ccc), kHighlight) << x;
  EXPECT_EQ(screen.get(1, kWatchFirstRow).bg, Color::Reset);
}

// The hint takes the place of the header in row 1, row 2 stays blank and row 3 closes the box, so
// the book starts at row 4. The book and tape tests count on this.
TEST(DrawMarketTest, EmptyWatchlistShowsTheHintInFourLines) {
  App app;
  const Buffer screen = draw_column(app);
  EXPECT_TRUE(screen.row_text(1).starts_with("│+ adds the active symbol ")) << screen.row_text(1);
  expect_text(screen, 1, "+ adds the active symbol", kDarkGray);
  EXPECT_TRUE(screen.row_text(3).starts_with("└──"));
  EXPECT_TRUE(screen.row_text(4).starts_with("┌ Book ──")) << screen.row_text(4);
}

// The watchlist takes its rows and header, within 35 % of the column and at
// least four lines; the selected row scrolls into view.
TEST(DrawMarketTest, WatchlistHeightFollowsItsRowsWithinTheColumn) {
  struct Case {
    int symbols;
    int column_height;
    int book_top;  // where the watchlist ends; -1 when the column has no room left
  };
  // Height is symbols plus three: header and two borders. One symbol needs 4 lines, and 11 need
  // 14, exactly 35 % of 40. Twenty would need 23 and are held to 14, or to 21 in a column of 60.
  // In 10 lines the share falls below four, so the minimum applies, and 3 lines leave no room for
  // the book.
  const Case cases[] = {{1, 40, 4}, {2, 40, 5}, {11, 40, 14}, {20, 40, 14}, {20, 60, 21}, {20, 10, 4}, {5, 3, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} symbols, {} lines", c.symbols, c.column_height));
    App app;
    // Two digits keep one name from being the start of another, as S1 would be of S10, so the
    // search for the last symbol cannot match a different row.
    for (int i = 0; i < c.symbols; ++i) app.config.watchlist.symbols.push_back(fmt::format("S{:02}", i));
    // Selecting the last symbol forces a scroll in the cases where the rows do not all fit.
    app.watchlist_table.selected = static_cast<std::size_t>(c.symbols - 1);
    const Buffer screen = draw_column(app, kColumnWidth, c.column_height);
    EXPECT_EQ(row_of(screen, "┌ Book"), c.book_top);
    const int last = row_of(screen, fmt::format("S{:02}", c.symbols - 1));
    // The last symbol must lie between the header and the bottom border. A column without room for
    // the book makes no such promise.
    if (c.book_top > 0) {
      EXPECT_TRUE(screen.row_text(c.book_top - 1).starts_with("└──"));
      EXPECT_GT(last, kWatchHeader);
      EXPECT_LT(last, c.book_top - 1);
    }
  }
}

// ---- book --------------------------------------------------------------------

// Under an empty watchlist (four lines) the book's border, header, levels.
constexpr int kBookHeader = 5;
constexpr int kBookFirstRow = 6;
// The blank in " Bid" and " Ask" is the mark's column, so the entries at index 0 and 3 point at
// the mark and the price starts one cell further right.
const std::vector<std::string> kBookHeadings = {" Bid", "Size", "Cum", " Ask", "Size", "Cum"};

App book_app(const Depth& depth) {
  App app;
  app.active_symbol = depth.symbol;
  // The depth goes through aggregate_book, so these tests cover merging, sorting and running
  // totals together with the drawing.
  app.market.symbols[depth.symbol].book = aggregate_book(depth);
  return app;
}

std::vector<DepthLevel> levels(std::vector<std::pair<double, std::int64_t>> sizes) {
  std::vector<DepthLevel> result;
  for (const auto& [price, size] : sizes) result.push_back({.price = price, .size = size});
  return result;
}

// Levels arrive unsorted, and the bid at 100.00 comes in two parts: 300 + 200 = 500. Bids are
// listed from the highest price and asks from the lowest, with totals running down from the best:
// 500, 700, 800 and 400, 550. Only the best price on each side is bold.
TEST(DrawMarketTest, BookShowsBothSidesBestFirstWithCumulativeSizes) {
  App app = book_app({.symbol = "AAPL",
                      .bids = levels({{99.99, 200}, {100.0, 300}, {99.98, 100}, {100.0, 200}}),
                      .asks = levels({{100.06, 150}, {100.05, 400}})});
  const Buffer screen = draw_column(app);
  EXPECT_TRUE(screen.row_text(4).starts_with("┌ Book AAPL ──")) << screen.row_text(4);
  const std::vector<int> x = heading_columns(screen, kBookHeader, kBookHeadings);
  // Shows that the first three headings belong to the bid half and the rest to the ask half before
  // their columns are used.
  ASSERT_LT(x[2], x[3]);
  struct Level {
    const char* price;
    const char* size;
    const char* cumulative;
  };
  const std::vector<Level> bids = {{"100.00", "500", "500"}, {"99.99", "200", "700"}, {"99.98", "100", "800"}};
  const std::vector<Level> asks = {{"100.05", "400", "400"}, {"100.06", "150", "550"}};
  for (int side = 0; side < 2; ++side) {
    const std::vector<Level>& expected = side == 0 ? bids : asks;
    const int at = side * 3;
    const Color colour = side == 0 ? Color::Green : Color::Red;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const int y = kBookFirstRow + static_cast<int>(i);
      EXPECT_EQ(screen.get(x[at], y).symbol(), " ") << "no mark without orders";
      expect_word(screen, x[at] + 1, y, expected[i].price, {colour, Color::Reset, i == 0});
      expect_word(screen, x[at + 1], y, expected[i].size, {colour});
      expect_word(screen, x[at + 2], y, expected[i].cumulative, {colour});
    }
  }
  const int third = kBookFirstRow + 2;
  // The longer side sets the panel's height. The ask columns stay empty in the third row, and the
  // border follows directly after it.
  for (int i = 3; i < 6; ++i) EXPECT_EQ(word_at(screen, x[i], third), "") << "asks have two levels";
  EXPECT_TRUE(screen.row_text(third + 1).starts_with("└──"));
  EXPECT_TRUE(screen.row_text(third + 2).starts_with("┌ Time & Sales AAPL ──"));
}

TEST(DrawMarketTest, LevelsAtTheTradersWorkingLimitPricesAreMarked) {
  App app = book_app({.symbol = "AAPL",
                      .bids = levels({{100.0, 5}, {99.99, 5}, {99.98, 5}, {99.97, 5}}),
                      .asks = levels({{100.05, 5}, {100.06, 5}, {100.07, 5}, {100.08, 5}})});
  // Orders 1, 2 and 6 are marked: NEW counts as working, as does an order with no status, and
  // 100.0549 matches the level shown as 100.05. A filled order, one for another symbol and one
  // without a limit price leave no mark. No order here has a side, so the price alone picks the
  // row.
  app.state.orders = {
      {.orderId = "1", .instrument = "AAPL", .status = "WORKING", .limitPrice = 99.99},
      {.orderId = "2", .instrument = "AAPL", .status = "NEW", .limitPrice = 100.0549},
      {.orderId = "3", .instrument = "AAPL", .status = "FILLED", .limitPrice = 99.98},
      {.orderId = "4", .instrument = "MSFT", .status = "WORKING", .limitPrice = 100.06},
      {.orderId = "5", .instrument = "AAPL", .status = "WORKING"},
      {.orderId = "6", .instrument = "AAPL", .limitPrice = 100.08},
  };
  const Buffer screen = draw_column(app);
  const std::vector<int> x = heading_columns(screen, kBookHeader, kBookHeadings);
  // Indexed by level from the best: 99.99 is the second bid, 100.05 the first ask and 100.08 the
  // fourth.
  const bool bid_marked[] = {false, true, false, false};
  const bool ask_marked[] = {true, false, false, true};
  for (int i = 0; i < 4; ++i) {
    const int y = kBookFirstRow + i;
    for (const auto& [column, marked] : {std::pair{x[0], bid_marked[i]}, std::pair{x[3], ask_marked[i]}}) {
      EXPECT_EQ(screen.get(column, y).symbol(), marked ? "◆" : " ") << "row " << i << ": " << screen.row_text(y);
      if (marked) {
        EXPECT_EQ(look_at(screen, column, y), kYellowBold);
      }
    }
  }
}

// Ten levels a side at most, fewer when the tape would lose its four lines.
TEST(DrawMarketTest, BookShowsTenLevelsAtMostAndYieldsToTheTape) {
  std::vector<std::pair<double, std::int64_t>> bids;
  std::vector<std::pair<double, std::int64_t>> asks;
  // Fifteen levels a side, more than the panel ever shows, so the row limit and not the data
  // decides how many appear.
  for (int i = 0; i < 15; ++i) {
    bids.emplace_back(100.0 - i * 0.01, 10);
    asks.emplace_back(100.05 + i * 0.01, 10);
  }
  struct Case {
    int column_height;
    int levels_shown;
  };
  // The watchlist takes 4 lines, the book 3 besides its levels and the tape at least 4, which
  // leaves the height less 11 for levels: 15 lines give 4, 12 give 1 and 11 give none. At 40 the
  // cap of ten applies.
  for (const Case& c : {Case{40, 10}, Case{15, 4}, Case{12, 1}, Case{11, 0}}) {
    SCOPED_TRACE(c.column_height);
    App app = book_app({.symbol = "AAPL", .bids = levels(bids), .asks = levels(asks)});
    const Buffer screen = draw_column(app, kColumnWidth, c.column_height);
    const int tape = row_of(screen, "┌ Time & Sales AAPL");
    ASSERT_GE(tape, 0);
    const int bottom = tape - 1;
    EXPECT_TRUE(screen.row_text(bottom).starts_with("└──"));
    EXPECT_EQ(bottom - kBookFirstRow, c.levels_shown);
    if (c.levels_shown > 0) {
      // Column 0 is the border and column 1 the mark, so bid prices begin at 2.
      EXPECT_EQ(word_at(screen, 2, kBookFirstRow), "100.00");
      // The last level shown is the next in order from the best, so four levels end at 100.00 - 3
      // * 0.01 = 99.97.
      const std::string worst = fmt::format("{:.2f}", 100.0 - (c.levels_shown - 1) * 0.01);
      EXPECT_EQ(word_at(screen, 2, bottom - 1), worst);
    }
    EXPECT_GE(c.column_height - tape, 4);
  }
}

// A missing book and a book with two empty sides look the same. Without an active symbol the title
// drops the name.
TEST(DrawMarketTest, WithoutABookTheBookSaysNoDepth) {
  struct Case {
    const char* name;
    std::optional<std::string> active;
    std::optional<Book> book;
    const char* title;
  };
  const Case cases[] = {
      {"no active symbol", std::nullopt, std::nullopt, "┌ Book ──"},
      {"no book yet", "AAPL", std::nullopt, "┌ Book AAPL ──"},
      {"both sides empty", "AAPL", Book{}, "┌ Book AAPL ──"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    app.active_symbol = c.active;
    if (c.book) app.market.symbols["AAPL"].book = *c.book;
    const Buffer screen = draw_column(app);
    EXPECT_TRUE(screen.row_text(4).starts_with(c.title)) << screen.row_text(4);
    EXPECT_TRUE(screen.row_text(5).starts_with("│no depth ")) << screen.row_text(5);
    expect_text(screen, 5, "no depth", kDarkGray);
    EXPECT_TRUE(screen.row_text(6).starts_with("└──"));
    // The book is three lines here, rows 4 to 6, so the tape's border is row 7 and its notice
    // stands in row 8, where the header would otherwise be.
    EXPECT_TRUE(screen.row_text(8).starts_with("│no prints ")) << screen.row_text(8);
    expect_text(screen, 8, "no prints", kDarkGray);
  }
}

// ---- time and sales ------------------------------------------------------------

// Under an empty watchlist and no book: the tape's border at 7, header at 8.
constexpr int kTapeHeader = 8;
constexpr int kTapeFirstRow = 9;

// Prints are stored oldest first and shown in reverse. The zone rule switches to summer time on
// the second Sunday of March and back on the first of November, so 14:30:05 UTC reads 09:30:05 in
// winter and 10:30:05 in summer. Milliseconds are cut, not rounded: .999 still shows second 05,
// and the print one millisecond later shows 06.
TEST(DrawMarketTest, TapeShowsNewestPrintFirstInLocalTimeColouredByTone) {
  const LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
  App app;
  app.active_symbol = "AAPL";
  app.market.symbols["AAPL"].prints = {
      {.time_ms = 1705329005000, .price = 100.0, .size = 100, .tone = PrintTone::AtOrBelowBid},  // 14:30:05Z, winter
      {.time_ms = 1721053805999, .price = 100.05, .size = 2.5, .tone = PrintTone::AtOrAboveAsk},  // summer
      {.time_ms = 1721053806000, .price = 100.02, .size = 300, .tone = PrintTone::Between},
  };
  const Buffer screen = draw_column(app);
  EXPECT_TRUE(screen.row_text(kTapeHeader - 1).starts_with("┌ Time & Sales AAPL ──"));
  const std::vector<int> x = heading_columns(screen, kTapeHeader, {"Time", "Price", "Size"});
  struct Expected {
    const char* time;
    const char* price;
    const char* size;
    Look look;
  };
  const Expected rows[] = {{"10:30:06", "100.02", "300", kGray},
                           {"10:30:05", "100.05", "2.5", kGreen},
                           {"09:30:05", "100.00", "100", kRed}};
  for (int i = 0; i < 3; ++i) {
    const int y = kTapeFirstRow + i;
    expect_word(screen, x[0], y, rows[i].time, rows[i].look);
    expect_word(screen, x[1], y, rows[i].price, rows[i].look);
    expect_word(screen, x[2], y, rows[i].size, rows[i].look);
  }
  EXPECT_EQ(word_at(screen, 1, kTapeFirstRow + 3), "");
}

TEST(DrawMarketTest, TapeShowsTheNewestPrintsThatFitItsHeight) {
  const LocalZone zone("UTC0");
  App app;
  app.active_symbol = "AAPL";
  std::deque<TapePrint>& prints = app.market.symbols["AAPL"].prints;
  for (int i = 0; i < static_cast<int>(kPrintsKept); ++i) {
    prints.push_back({.time_ms = 1721053800000 + i * 1000LL, .price = 1.0 + i * 0.01, .size = 1});
  }
  // The buffer is ten rows taller than the area drawn, so anything spilling below the tape shows
  // up in rows 20 to 29.
  Buffer screen(kColumnWidth, 30);
  draw_market_column(app, screen, {0, 0, kColumnWidth, 20});
  // Rows 9 to 18 hold ten prints, the newest (number 499) first.
  const int price = heading_columns(screen, kTapeHeader, {"Time", "Price"})[1];
  for (int i = 0; i < 10; ++i) {
    // Print number 499 costs 1.00 + 4.99 = 5.99 and came 499 seconds, or 8:19, after 14:30:00,
    // hence 14:38:19.
    EXPECT_EQ(word_at(screen, price, kTapeFirstRow + i), fmt::format("{:.2f}", 1.0 + (499 - i) * 0.01)) << i;
  }
  EXPECT_EQ(word_at(screen, 1, kTapeFirstRow), "14:38:19");
  EXPECT_TRUE(screen.row_text(19).starts_with("└──"));
  for (int y = 20; y < 30; ++y) EXPECT_EQ(screen.row_text(y), std::string(kColumnWidth, ' ')) << y;
}

// ---- clipping ------------------------------------------------------------------

App busy_app() {
  App app;
  app.active_symbol = "AAPL";
  for (int i = 0; i < 20; ++i) {
    const std::string symbol = fmt::format("SYMBOL{:02}", i);
    app.config.watchlist.symbols.push_back(symbol);
    app.state.quotes[symbol] = {.bid = 12345.67, .ask = 12345.68, .last = 12345.67, .volume = 987'654'321};
    app.market.change_bases[symbol] = 1.0;
  }
  std::vector<std::pair<double, std::int64_t>> sizes;
  for (int i = 0; i < 12; ++i) sizes.emplace_back(12345.67 + i, 99'999 + i);
  app.market.symbols["AAPL"].book = aggregate_book({.symbol = "AAPL", .bids = levels(sizes), .asks = levels(sizes)});
  for (int i = 0; i < 50; ++i) app.market.symbols["AAPL"].prints.push_back({.price = 12345.67, .size = 123456.5});
  app.state.orders = {{.instrument = "AAPL", .status = "WORKING", .limitPrice = 12345.67}};
  app.focus = Focus::Watchlist;
  app.watchlist_table.selected = 19;
  return app;
}

// The widths are the ones the column can have, 38 to 64, and the heights go down to 0. The area
// starts at (5, 2) and ends at most at column 69 and row 28 of an 80x32 buffer, which leaves
// untouched cells on all four sides to catch a stray write.
TEST(DrawMarketTest, PanelsStayInsideTheColumnAtEveryWidthAndHeight) {
  App app = busy_app();
  const term::Cell blank;
  for (int width = 38; width <= 64; ++width) {
    for (int height = 0; height <= 26; ++height) {
      const term::Rect area{5, 2, width, height};
      Buffer buffer(80, 32);
      draw_market_column(app, buffer, area);
      for (int y = 0; y < buffer.height(); ++y) {
        for (int x = 0; x < buffer.width(); ++x) {
          const bool inside = x >= area.x && x < area.right() && y >= area.y && y < area.bottom();
          if (!inside) {
            // An ASSERT, so the first stray cell ends the test instead of reporting thousands.
            ASSERT_EQ(buffer.get(x, y), blank) << width << "x" << height << " at " << x << "," << y;
          }
        }
      }
      // Every panel's box closes on the column's right edge.
      for (int y = area.y; y < area.bottom(); ++y) {
        // Checking each row of the area also shows that the boxes fill its whole height with no
        // gap between them.
        const std::string_view edge = buffer.get(area.right() - 1, y).symbol();
        EXPECT_TRUE(edge == "│" || edge == "┐" || edge == "┘") << width << "x" << height << " row " << y;
      }
    }
  }
}

// ---- the column on the screen ------------------------------------------------------

struct Placement {
  bool shown = false;
  int left = -1;  // the column's first x
};

// Drawing updates market_shown, so the flag is read after draw_screen. Without a watchlist title
// on the band's first row, left is -1.
Placement placement(App& app, int width) {
  const Buffer screen = draw_screen(app, width, kHeight);
  const int x = find_text(screen, kBandTop, "┌ Watchlist");
  return {app.market_shown, x};
}

// Auto shows the column from 150 columns upward. A toggle, once made, overrides the setting in
// either direction, and with it the width rule.
TEST(DrawMarketTest, ColumnFollowsTheSettingTheToggleAndTheWidth) {
  struct Case {
    MarketColumn setting;
    std::optional<bool> toggled;
    int width;
    bool shown;
  };
  const Case cases[] = {
      {MarketColumn::Auto, std::nullopt, 150, true}, {MarketColumn::Auto, std::nullopt, 149, false},
      {MarketColumn::On, std::nullopt, 100, true},   {MarketColumn::Off, std::nullopt, 200, false},
      {MarketColumn::Auto, false, 200, false},       {MarketColumn::Off, true, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("setting {} toggled {} width {}", static_cast<int>(c.setting),
                             c.toggled ? int(*c.toggled) : -1, c.width));
    App app;
    app.config.layout.market = c.setting;
    app.market_toggled = c.toggled;
    // Starts from the opposite value, so the check passes only if drawing sets the flag itself.
    app.market_shown = !c.shown;
    const Buffer screen = draw_screen(app, c.width, kHeight);
    EXPECT_EQ(app.market_shown, c.shown);
    EXPECT_EQ(row_of(screen, "Watchlist") >= 0, c.shown);
    // The positions table ends where the column starts, or at the screen's edge.
    const int positions_right = c.shown ? find_text(screen, kBandTop, "┐┌ Watchlist") : c.width - 1;
    ASSERT_GT(positions_right, 0) << screen.row_text(kBandTop);
    EXPECT_EQ(screen.get(positions_right, kBandTop).symbol(), "┐");
  }
}

TEST(DrawMarketTest, ColumnTakesTwoFifthsOfTheWidthWithin38And64) {
  // Two fifths of 95 is exactly 38 and of 160 exactly 64, the two limits. At 60 the share of 24 is
  // raised to 38, at 300 the share of 120 is cut to 64, and at 158 the 63.2 is rounded down to 63.
  const std::pair<int, int> cases[] = {{60, 38}, {95, 38}, {100, 40}, {150, 60}, {158, 63}, {160, 64}, {300, 64}};
  for (const auto& [width, column] : cases) {
    App app;
    // Switched on by hand, since several of these widths are too narrow for the column to appear
    // on its own.
    app.market_toggled = true;
    const Placement shown = placement(app, width);
    EXPECT_TRUE(shown.shown);
    EXPECT_EQ(shown.left, width - column) << width;
  }
}

TEST(DrawMarketTest, TablesKeepTheirColumnsBesideTheMarketColumn) {
  App app;
  app.broker_name = "dxtrade";
  app.state.positions = {{.symbol = "AAPL", .quantity = 10, .cost = 1000, .costBasis = 100}};
  app.seen_orders["W1"] = {.orderId = "W1", .type = "LIMIT", .instrument = "MSFT", .status = "WORKING",
                           .side = "BUY", .transactionTime = "2024-05-01T14:03:07.123Z", .quantity = 5,
                           .limitPrice = 101.5};
  const Buffer screen = draw_screen(app, 150, kHeight);
  ASSERT_TRUE(app.market_shown);
  // At 150 columns the market column takes 60, which leaves 90 for the tables.
  const int column = 150 - 60;
  const int positions_header = kBandTop + 1;
  for (const char* heading : {"Symbol", "Qty", "Cost", "Cost Basis", "Last", "Open P&L"}) {
    const int x = find_text(screen, positions_header, heading);
    EXPECT_GE(x, 0) << heading;
    // The watchlist repeats headings such as "Symbol" and "Last", so being found is not enough: a
    // heading lost from the table would match further right, inside the column.
    EXPECT_LT(x, column) << heading;
  }
  // Searched from below the positions header; the orders table is recognised by "Status", and its
  // first order is the row after.
  const int orders_header = row_of(screen, "Status", positions_header + 1);
  ASSERT_GT(orders_header, positions_header);
  for (const char* heading : {"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time"}) {
    const int x = find_text(screen, orders_header, heading);
    EXPECT_GE(x, 0) << heading;
    EXPECT_LT(x, column) << heading;
  }
  const int order = orders_header + 1;
  for (const char* text : {"MSFT", "BUY", "LIMIT", "5.0", "101.50", "WORKING", "14:03:07"}) {
    EXPECT_GE(find_text(screen, order, text), 0) << text;
  }
  // The bands above and below keep the whole width.
  EXPECT_TRUE(screen.row_text(kHeight - 1).ends_with(" v0.9.315 (ff5919bb) "));
  EXPECT_EQ(screen.get(149, 1).symbol(), "┐");
  EXPECT_EQ(screen.get(149, kBandTop).symbol(), "┐");
  EXPECT_EQ(screen.get(column - 1, kHeight - 2).symbol(), "┘");
}

// Most of these widths are below the column's minimum of 38, and the smallest screens have no
// cells at all. Drawing must still return normally, and the flag must stay on: it reports the
// setting, not whether the column found room.
TEST(DrawMarketTest, TinyScreensWithTheColumnOnDrawWithoutFault) {
  App app = busy_app();
  app.config.layout.market = MarketColumn::On;
  for (int width = 0; width <= 70; width += 7) {
    for (int height = 0; height <= 16; ++height) {
      Buffer buffer(width, height);
      ASSERT_NO_THROW(draw(app, buffer)) << width << "x" << height;
      EXPECT_TRUE(app.market_shown);
    }
  }
}

}  // namespace
}  // namespace vellomar
