#include "draw_chart.h"

#include "draw_popups.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "draw_popups.h"
#include "number_text.h"
#include "styles.h"
#include "term/widgets.h"

namespace vellomar {

namespace {

using term::Color;
using term::Rect;

// Below this size the popup takes the whole screen.
constexpr int kMinPopupWidth = 40;
constexpr int kMinPopupHeight = 12;
// A plot narrower than this with the price labels drops them and keeps the line.
constexpr int kMinLabelledPlotColumns = 8;
constexpr std::int64_t kTickSeconds = 120;
constexpr int kClockColumns = 5;  // HH:MM

using PointIt = std::deque<ChartPoint>::const_iterator;

// The points drawn: from kChartSeconds before the newest on; prices that are
// not finite are skipped wherever the points are read.
struct Series {
  PointIt begin;
  PointIt end;
  std::int64_t newest = 0;
  double first = 0;
  double last = 0;
  double low = 0;
  double high = 0;
};

std::optional<Series> shown_series(const std::deque<ChartPoint>& chart) {
  if (chart.empty()) return std::nullopt;
  const std::int64_t newest = chart.back().second;
  const PointIt begin = std::ranges::partition_point(
      chart, [&](const ChartPoint& point) { return point.second < newest - kChartSeconds; });
  std::optional<Series> series;
  for (PointIt it = begin; it != chart.end(); ++it) {
    if (!std::isfinite(it->price)) continue;
    if (!series) series = Series{begin, chart.end(), newest, it->price, it->price, it->price, it->price};
    series->last = it->price;
    series->low = std::min(series->low, it->price);
    series->high = std::max(series->high, it->price);
  }
  return series;
}

std::optional<Series> active_series(const App& app) {
  if (!app.active_symbol) return std::nullopt;
  const auto market = app.market.symbols.find(*app.active_symbol);
  if (market == app.market.symbols.end()) return std::nullopt;
  return shown_series(market->second.chart);
}

// Seconds and prices to the plot's dots, (0, 0) being its top-left dot.
struct Scale {
  std::int64_t left = 0;  // the second at the left edge
  double low = 0;
  double high = 0;
  int dot_columns = 0;
  int dot_rows = 0;

  // For seconds from `left` to kChartSeconds after it.
  int x(std::int64_t second) const {
    return static_cast<int>(((second - left) * (dot_columns - 1) + kChartSeconds / 2) / kChartSeconds);
  }
  int y(double price) const {
    if (!(high > low)) return dot_rows / 2;
    return static_cast<int>(std::lround((high - price) / (high - low) * (dot_rows - 1)));
  }
};

// One Braille pattern a cell: dot (x, y) lies in cell (x / 2, y / 4).
class DotGrid {
 public:
  DotGrid(int columns, int rows)
      : columns_(columns), cells_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {}

  void set(int x, int y) {
    static constexpr std::uint8_t kBits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    cells_[static_cast<std::size_t>(y / 4 * columns_ + x / 2)] |= kBits[y % 4][x % 2];
  }

  // Every dot from one end to the other (Bresenham), both ends included.
  void line(int x0, int y0, int x1, int y1) {
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int step_x = x0 < x1 ? 1 : -1;
    const int step_y = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
      set(x0, y0);
      if (x0 == x1 && y0 == y1) return;
      const int twice = 2 * error;
      if (twice >= dy) {
        error += dy;
        x0 += step_x;
      }
      if (twice <= dx) {
        error += dx;
        y0 += step_y;
      }
    }
  }

  std::uint8_t dots(int column, int row) const { return cells_[static_cast<std::size_t>(row * columns_ + column)]; }

 private:
  int columns_;
  std::vector<std::uint8_t> cells_;
};

// U+2800 plus the dot bits, in UTF-8.
std::string braille(std::uint8_t dots) {
  return {'\xE2', static_cast<char>(0xA0 | dots >> 6), static_cast<char>(0x80 | (dots & 0x3F))};
}

std::string clock_text(std::int64_t second) {
  const auto time = static_cast<std::time_t>(second);
  std::tm local{};
  if (!localtime_r(&time, &local)) return "--:--";
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

// The first multiple of kTickSeconds at or after `second`; Unix minutes are
// local minutes in every zone of whole-minute offsets.
std::int64_t first_tick(std::int64_t second) {
  return second + (kTickSeconds - second % kTickSeconds) % kTickSeconds;
}

Rect chart_frame(const App& app, term::Buffer& buffer) {
  const Rect screen = buffer.area();
  const Rect area = term::centered_rect(std::max(screen.width * 9 / 10, kMinPopupWidth),
                                        std::max(screen.height * 9 / 10, kMinPopupHeight), screen);
  const std::string title = app.active_symbol ? fmt::format(" Chart {} ", *app.active_symbol) : " Chart ";
  return popup_frame(buffer, area, title);
}

void draw_waiting(term::Buffer& buffer, const Rect& body) {
  const std::string text = "waiting for prices…";
  const int x = body.x + std::max(0, (body.width - term::text_width(text)) / 2);
  buffer.set_string(x, body.y + (body.height - 1) / 2, text, styles::kDarkGray, body.right() - x);
}

void draw_line(term::Buffer& buffer, const Rect& plot, const Series& series, const Scale& scale) {
  DotGrid grid(plot.width, plot.height);
  std::optional<std::pair<int, int>> previous;
  for (PointIt it = series.begin; it != series.end; ++it) {
    if (!std::isfinite(it->price)) continue;
    const std::pair<int, int> dot{scale.x(it->second), scale.y(it->price)};
    if (previous) grid.line(previous->first, previous->second, dot.first, dot.second);
    grid.set(dot.first, dot.second);
    previous = dot;
  }
  const term::Style style{.fg = series.last >= series.first ? Color::Green : Color::Red};
  for (int row = 0; row < plot.height; ++row) {
    for (int column = 0; column < plot.width; ++column) {
      if (const std::uint8_t dots = grid.dots(column, row)) {
        buffer.set_string(plot.x + column, plot.y + row, braille(dots), style);
      }
    }
  }
}

// High and low right-aligned left of the plot, the last price right of it at its height.
void draw_price_labels(term::Buffer& buffer, const Rect& body, const Rect& plot, const Series& series,
                       const Scale& scale) {
  const auto left_label = [&](double price, int y) {
    const std::string text = price_text(price);
    buffer.set_string(plot.x - 1 - term::text_width(text), y, text, styles::kGray);
  };
  left_label(series.high, plot.y);
  if (plot.height > 1) left_label(series.low, plot.bottom() - 1);
  const int x = plot.right() + 1;
  buffer.set_string(x, plot.y + scale.y(series.last) / 4, price_text(series.last), styles::kWhiteBold,
                    body.right() - x);
}

// Clock ticks under the plot, each centred on its second; one that would
// touch the previous or leave the body is left out.
void draw_time_axis(term::Buffer& buffer, const Rect& body, const Rect& plot, const Scale& scale,
                    std::int64_t newest) {
  int free_from = body.x;
  for (std::int64_t tick = first_tick(scale.left); tick <= newest; tick += kTickSeconds) {
    const int x = plot.x + scale.x(tick) / 2 - kClockColumns / 2;
    if (x < free_from || x + kClockColumns > body.right()) continue;
    buffer.set_string(x, plot.bottom(), clock_text(tick), styles::kGray);
    free_from = x + kClockColumns + 1;
  }
}

// The body is the inside above the help line: the plot, its labels, and the
// time axis on its last row.
void draw_series(term::Buffer& buffer, const Rect& body, const Series& series) {
  const int left_width =
      std::max(term::text_width(price_text(series.high)), term::text_width(price_text(series.low))) + 1;
  const int right_width = term::text_width(price_text(series.last)) + 1;
  const bool labelled = body.width - left_width - right_width >= kMinLabelledPlotColumns;
  const Rect plot = labelled ? Rect{body.x + left_width, body.y, body.width - left_width - right_width, body.height - 1}
                             : Rect{body.x, body.y, body.width, body.height - 1};
  if (plot.empty()) return;
  const Scale scale{series.newest - kChartSeconds, series.low, series.high, plot.width * 2, plot.height * 4};
  draw_line(buffer, plot, series, scale);
  draw_time_axis(buffer, body, plot, scale, series.newest);
  if (labelled) draw_price_labels(buffer, body, plot, series, scale);
}

}  // namespace

void draw_chart_popup(const App& app, term::Buffer& buffer) {
  const Rect inner = chart_frame(app, buffer);
  if (inner.empty()) return;
  buffer.set_string(inner.x, inner.bottom() - 1, " Esc:close", styles::kGray, inner.width);
  const Rect body{inner.x, inner.y, inner.width, inner.height - 1};
  if (body.empty()) return;
  if (const std::optional<Series> series = active_series(app)) return draw_series(buffer, body, *series);
  draw_waiting(buffer, body);
}

}  // namespace vellomar
