/*
 * Draws the price chart popup into an off-screen cell buffer and reads the cells back to check the
 * line, labels, time axis and placeholder text. A test builds an App from samples given as seconds
 * before a fixed newest time, draws it with draw_popup, and then looks at text, colours or Braille
 * cells. The Braille helpers build on one another: a symbol is decoded to dot bits, cells are
 * collected from the buffer, and the bits are spread into screen-wide dot coordinates. Expected
 * positions come from the plot rectangle for the default screen size, so a layout change has to be
 * carried into those constants.
 */
#include "draw_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "draw_popups.h"
#include "support/local_zone.h"
#include "support/screen.h"

namespace vellomar {
namespace {

using term::Buffer;
using term::Color;
using term::Rect;
using namespace testing;

// On the 120x40 screen the popup is 108x36 at (6, 2). With six-column price
// labels on both sides the plot takes 92x32 cells from (14, 3); the time axis
// and the help line are the two rows below it.
constexpr Rect kPlot{14, 3, 92, 32};
constexpr int kAxisRow = 35;
constexpr int kHelpRow = 36;
// Row 19, the lower of the two central rows, since the plot's height is even.
constexpr int kMiddleRow = kPlot.y + kPlot.height / 2;
constexpr std::int64_t kNewest = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// Seconds before kNewest and prices.
using Samples = std::vector<std::pair<std::int64_t, double>>;

// Samples are appended in the order given, so the cases list them oldest first, with the largest
// number of seconds at the front.
App chart_app(const Samples& samples) {
  App app;
  app.mode = Mode::Chart;
  app.active_symbol = "AAPL";
  std::deque<ChartPoint>& chart = app.market.symbols["AAPL"].chart;
  for (const auto& [ago, price] : samples) chart.push_back({kNewest - ago, price});
  return app;
}

Buffer draw_alone(const App& app, int width = kWidth, int height = kHeight) {
  Buffer buffer(width, height);
  draw_popup(app, buffer);
  return buffer;
}

// The dot bits of a Braille cell; nothing for any other symbol.
std::optional<int> braille_dots(std::string_view symbol) {
  // Braille patterns are U+2800 to U+28FF, in UTF-8 E2 A0 80 to E2 A3 BF. The low two bits of the
  // second byte are bits 7 and 6 of the dot mask, the low six of the third byte the rest: E2 A1 80
  // gives 1 << 6 | 0 = 0x40. The blank pattern U+2800 yields 0, not nullopt, so it still counts as
  // a Braille cell.
  if (symbol.size() != 3 || symbol[0] != '\xE2') return std::nullopt;
  const auto second = static_cast<unsigned char>(symbol[1]);
  if (second < 0xA0 || second > 0xA3) return std::nullopt;
  return (second & 0x03) << 6 | (static_cast<unsigned char>(symbol[2]) & 0x3F);
}

// The symbols of `count` cells from (x, y).
std::string cells_text(const Buffer& buffer, int x, int y, std::size_t count) {
  std::string text;
  // Counts cells, not bytes. Callers pass a string's size, which matches only because prices are
  // ASCII with one column per byte.
  for (int i = 0; i < static_cast<int>(count); ++i) text += buffer.get(x + i, y).symbol();
  return text;
}

struct BrailleCell {
  int x = 0;
  int y = 0;
  int dots = 0;
};

// Row-major, as the buffer holds them.
std::vector<BrailleCell> braille_cells(const Buffer& buffer) {
  std::vector<BrailleCell> cells;
  for (int y = 0; y < buffer.height(); ++y) {
    for (int x = 0; x < buffer.width(); ++x) {
      if (const auto dots = braille_dots(buffer.get(x, y).symbol())) cells.push_back({x, y, *dots});
    }
  }
  return cells;
}

// Every lit dot in screen dot coordinates (2 a column, 4 a row).
std::set<std::pair<int, int>> lit_dots(const Buffer& buffer) {
  // Indexed by row, then column. Unicode numbers the upper three rows column by column and adds
  // the fourth row last, so the bottom pair is 0x40 and 0x80. Bit 0x40 in cell (14, 3) is
  // therefore dot (28, 15).
  static constexpr int kBits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
  std::set<std::pair<int, int>> dots;
  for (const BrailleCell& cell : braille_cells(buffer)) {
    for (int dy = 0; dy < 4; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        if (cell.dots & kBits[dy][dx]) dots.insert({cell.x * 2 + dx, cell.y * 4 + dy});
      }
    }
  }
  return dots;
}

// Whether every lit dot reaches every other through neighbouring dots (diagonals count).
bool one_stroke(const std::set<std::pair<int, int>>& dots) {
  // Without this an empty chart would count as connected, and there would be no first dot to start
  // from.
  if (dots.empty()) return false;
  std::set<std::pair<int, int>> reached{*dots.begin()};
  std::vector<std::pair<int, int>> todo{*dots.begin()};
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        // A flood fill. The insert reports whether the dot is new, so each dot is queued once and
        // the loop ends; the step with dx and dy both 0 finds the dot already reached.
        const std::pair<int, int> next{x + dx, y + dy};
        if (dots.contains(next) && reached.insert(next).second) todo.push_back(next);
      }
    }
  }
  return reached.size() == dots.size();
}

TEST(DrawChartTest, FrameTitleAndHelp) {
  const Buffer screen = draw_alone(chart_app({{0, 100}}));
  expect_text(screen, 2, " Chart AAPL ", kCyan);
  // One column inside the border, which stands at 6. The far corner is 6 + 108 - 1 = 113 across
  // and 2 + 36 - 1 = 37 down.
  EXPECT_EQ(find_text(screen, 2, " Chart AAPL "), 7);
  EXPECT_EQ(screen.get(6, 2).symbol(), "┌");
  EXPECT_EQ(screen.get(113, 37).symbol(), "┘");
  EXPECT_EQ(look_at(screen, 113, 37), kCyan);
  expect_text(screen, kHelpRow, "Esc:close", kGray);
  // Nothing is drawn outside the popup.
  EXPECT_EQ(screen.row_text(1), std::string(kWidth, ' '));
  EXPECT_EQ(screen.get(5, 20).symbol(), " ");
}

// The end bits name exact dots, not just cells: 0x40 is the lower left dot of a cell, 0x08 the
// upper right, 0x01 the upper left and 0x80 the lower right. The line must therefore use the
// plot's full height and width. The colour compares the last price with the first, and equal
// counts as a rise.
TEST(DrawChartTest, LineRunsFromTheFirstToTheLastPointInTheColourOfTheMove) {
  struct End {
    int x;
    int y;
    int dot;  // the bit that must be lit in that cell
  };
  struct Case {
    const char* name;
    Samples samples;
    Color colour;
    End left;
    End right;
  };
  const int top = kPlot.y;
  const int bottom = kPlot.bottom() - 1;
  const int right = kPlot.right() - 1;
  const std::vector<Case> cases = {
      {"rising", {{600, 100}, {0, 110}}, Color::Green, {kPlot.x, bottom, 0x40}, {right, top, 0x08}},
      {"falling", {{600, 110}, {0, 100}}, Color::Red, {kPlot.x, top, 0x01}, {right, bottom, 0x80}},
      // Back where it started after a dip: not lower, so Green.
      {"dip", {{600, 105}, {300, 100}, {0, 105}}, Color::Green, {kPlot.x, top, 0x01}, {right, top, 0x08}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer screen = draw_alone(chart_app(c.samples));
    const std::vector<BrailleCell> cells = braille_cells(screen);
    ASSERT_FALSE(cells.empty());
    for (const BrailleCell& cell : cells) EXPECT_EQ(look_at(screen, cell.x, cell.y), Look{c.colour});
    EXPECT_EQ(std::ranges::min(cells, {}, &BrailleCell::x).x, c.left.x);
    EXPECT_EQ(std::ranges::max(cells, {}, &BrailleCell::x).x, c.right.x);
    for (const End& end : {c.left, c.right}) {
      const std::optional<int> dots = braille_dots(screen.get(end.x, end.y).symbol());
      ASSERT_TRUE(dots) << "no dots at " << end.x << "," << end.y;
      EXPECT_TRUE(*dots & end.dot) << "dots " << *dots << " at " << end.x << "," << end.y;
    }
  }
}

// Equal prices leave no range to scale by, so the line has a fixed place instead. Three samples
// fill all 92 columns, while a single one lights just the last column, where the newest time sits.
TEST(DrawChartTest, FlatSeriesSitsInTheMiddleRow) {
  struct Case {
    Samples samples;
    int first_column;
  };
  const std::vector<Case> cases = {
      {{{600, 100}, {300, 100}, {0, 100}}, kPlot.x},
      {{{0, 100}}, kPlot.right() - 1},
  };
  for (const Case& c : cases) {
    const std::vector<BrailleCell> cells = braille_cells(draw_alone(chart_app(c.samples)));
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(kPlot.right() - c.first_column)) << c.first_column;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(cells[i].y, kMiddleRow);
      // The cells come row by row and left to right, so matching the index also shows that no
      // column is skipped.
      EXPECT_EQ(cells[i].x, c.first_column + static_cast<int>(i));
    }
  }
}

// The plot has 184 dot columns for 600 seconds, about 3.3 seconds each, so the jump and the spike
// fall within one or two dot columns. The stroke has to fill the height between the prices, and
// the spike's low of 90 must not be lost among its neighbours: it alone reaches the bottom.
TEST(DrawChartTest, GapsAndJumpsStayOneStrokeFromTopToBottom) {
  const std::vector<std::pair<const char*, Samples>> cases = {
      {"two samples far apart", {{550, 100}, {50, 110}}},
      {"a jump within a second", {{600, 100}, {301, 100}, {300, 110}, {0, 110}}},
      {"a spike and back", {{600, 100}, {200, 100}, {199, 90}, {198, 100}, {0, 100}}},
  };
  for (const auto& [name, samples] : cases) {
    SCOPED_TRACE(name);
    const std::set<std::pair<int, int>> dots = lit_dots(draw_alone(chart_app(samples)));
    EXPECT_TRUE(one_stroke(dots));
    const auto [top, bottom] = std::ranges::minmax(dots | std::views::values);
    // Dot rows count four to a cell: the plot's rows 3 to 34 are dot rows 12 to 139.
    EXPECT_EQ(top, kPlot.y * 4);
    EXPECT_EQ(bottom, kPlot.bottom() * 4 - 1);
  }
}

TEST(DrawChartTest, PriceLabels) {
  struct Case {
    Samples samples;
    std::string high;
    std::string low;
    std::string last;
    // Left empty when the last price lies between high and low; the test then only asks that the
    // label stands level with the line's end.
    std::optional<int> last_row;
  };
  const std::vector<Case> cases = {
      {{{600, 100}, {400, 99.5}, {200, 101.25}, {0, 100.4}}, "101.25", "99.50", "100.40", std::nullopt},
      {{{600, 102}, {0, 100.5}}, "102.00", "100.50", "100.50", kPlot.bottom() - 1},
      {{{600, 100}, {0, 102}}, "102.00", "100.00", "102.00", kPlot.y},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    const Buffer screen = draw_alone(chart_app(c.samples));
    // High and low end one column left of the plot.
    EXPECT_EQ(find_text(screen, kPlot.y, c.high), kPlot.x - 1 - static_cast<int>(c.high.size()));
    expect_text(screen, kPlot.y, c.high, kGray);
    EXPECT_EQ(find_text(screen, kPlot.bottom() - 1, c.low), kPlot.x - 1 - static_cast<int>(c.low.size()));
    expect_text(screen, kPlot.bottom() - 1, c.low, kGray);
    // The last price sits one column right of the plot, at the height of the line's end.
    std::vector<int> rows;
    for (int y = kPlot.y; y < kPlot.bottom(); ++y) {
      // Looks only at the right-hand label column, because the last price can also be the high or
      // the low and then appears on the left too.
      if (cells_text(screen, kPlot.right() + 1, y, c.last.size()) == c.last) rows.push_back(y);
    }
    ASSERT_EQ(rows.size(), 1u);
    if (c.last_row) {
      EXPECT_EQ(rows[0], *c.last_row);
    }
    for (int i = 0; i < static_cast<int>(c.last.size()); ++i) {
      EXPECT_EQ(look_at(screen, kPlot.right() + 1 + i, rows[0]), kWhiteBold);
    }
    EXPECT_TRUE(braille_dots(screen.get(kPlot.right() - 1, rows[0]).symbol())) << screen.row_text(rows[0]);
  }
}

// The window includes a sample exactly 600 seconds old and drops one at 601. The dropped price of
// 50 must not stretch the scale either, so the low label reads 100.00, and the line starts at the
// 300-second sample, column 14 + 46 = 60, instead of being led in from the edge.
TEST(DrawChartTest, OnlyTheLastTenMinutesArePlotted) {
  struct Case {
    Samples samples;
    std::string low;
    int leftmost_column;
  };
  const std::vector<Case> cases = {
      {{{601, 50}, {300, 100}, {0, 101}}, "100.00", kPlot.x + kPlot.width / 2},
      {{{600, 99}, {0, 101}}, "99.00", kPlot.x},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    const Buffer screen = draw_alone(chart_app(c.samples));
    expect_text(screen, kPlot.bottom() - 1, c.low, kGray);
    EXPECT_EQ(row_of(screen, "50.00"), -1);
    const std::vector<BrailleCell> cells = braille_cells(screen);
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(std::ranges::min(cells, {}, &BrailleCell::x).x, c.leftmost_column);
  }
}

// Each change removes one thing the chart needs. Points whose prices are all NaN count as no
// points, since they give no range to scale.
TEST(DrawChartTest, WaitsWithoutPoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<const char*, std::function<void(App&)>>> cases = {
      {"no market entry", [](App& app) { app.market.symbols.clear(); }},
      {"no points", [](App& app) { app.market.symbols["AAPL"].chart.clear(); }},
      {"no finite price", [&](App& app) { app.market.symbols["AAPL"].chart = {{kNewest - 1, nan}, {kNewest, nan}}; }},
      {"no active symbol", [](App& app) { app.active_symbol.reset(); }},
  };
  const std::string waiting = "waiting for prices…";
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    App app = chart_app({{0, 100}});
    change(app);
    const Buffer screen = draw_alone(app);
    // Centred in the 106 columns inside the border. The width is measured in columns because the
    // ellipsis takes three bytes but one cell: 7 + (106 - 19) / 2 = 50.
    EXPECT_EQ(find_text(screen, kMiddleRow, waiting), 7 + (106 - term::text_width(waiting)) / 2);
    expect_text(screen, kMiddleRow, waiting, kDarkGray);
    EXPECT_TRUE(braille_cells(screen).empty());
    expect_text(screen, kHelpRow, "Esc:close", kGray);
  }
}

// The window runs from 22:03:20 to 22:13:20 UTC, so the even minutes in it are 22:04 to 22:12;
// 22:02 and 22:14 lie outside and 22:05 is odd. POSIX zone strings count westward, so IST-5:30 is
// five and a half hours ahead of UTC and 22:04 reads 03:34.
TEST(DrawChartTest, TimeAxisShowsLocalClockTicksUnderTheirSeconds) {
  struct Case {
    const char* zone;
    std::vector<std::string> ticks;  // every two minutes, oldest first
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"UTC0", {"22:04", "22:06", "22:08", "22:10", "22:12"}, {"22:02", "22:14", "22:05"}},
      {"IST-5:30", {"03:34", "03:36", "03:38", "03:40", "03:42"}, {"03:32", "03:44"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const LocalZone zone(c.zone);
    const Buffer screen = draw_alone(chart_app({{600, 100}, {0, 101}}));
    // The first tick is 40 s after the left edge, then one every two minutes.
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      const int x = find_text(screen, kAxisRow, c.ticks[i]);
      ASSERT_GE(x, 0) << c.ticks[i] << " in " << screen.row_text(kAxisRow);
      expect_text(screen, kAxisRow, c.ticks[i], kGray);
      const double second = 40.0 + 120.0 * static_cast<double>(i);
      const double centre = kPlot.x + second / 600.0 * kPlot.width;
      // The third of the label's five characters marks the time, hence x + 2. For the first tick
      // the exact place is 14 + 40 / 600 * 92 = 20.13, and rounding may move it by up to one cell.
      EXPECT_NEAR(x + 2, centre, 1.0) << c.ticks[i];
    }
    for (const std::string& text : c.absent) EXPECT_EQ(find_text(screen, kAxisRow, text), -1) << text;
  }
}

TEST(DrawChartTest, SmallScreensClipToThePopup) {
  // The high price makes the labels eight columns wide. With a gap on each side they would take 2
  // * 9 = 18 columns, everything inside the border of a 20-column screen.
  const Samples samples{{600, 100}, {300, 12345.5}, {0, 100}};
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{20, 6}, {12, 4}, {3, 3}, {1, 1}, {0, 0}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Buffer screen = draw_alone(chart_app(samples), width, height);
    for (const BrailleCell& cell : braille_cells(screen)) {
      EXPECT_GT(cell.x, 0);
      EXPECT_LT(cell.x, width - 1);
      EXPECT_GT(cell.y, 0);
      EXPECT_LT(cell.y, height - 2) << "the axis and help rows stay free of dots";
    }
  }
  // 20x6 is too narrow for the labels, so the line takes the width.
  const Buffer screen = draw_alone(chart_app(samples), 20, 6);
  EXPECT_EQ(screen.get(0, 0).symbol(), "┌");
  EXPECT_EQ(screen.get(19, 5).symbol(), "┘");
  EXPECT_EQ(find_text(screen, 0, " Chart AAPL "), 1);
  EXPECT_EQ(find_text(screen, 4, "Esc:close"), 2);
  const std::vector<BrailleCell> cells = braille_cells(screen);
  ASSERT_FALSE(cells.empty());
  EXPECT_EQ(std::ranges::min(cells, {}, &BrailleCell::x).x, 1);
  EXPECT_EQ(std::ranges::max(cells, {}, &BrailleCell::x).x, 18);
  EXPECT_TRUE(one_stroke(lit_dots(screen)));
}

}  // namespace
}  // namespace vellomar
