// Widgets in the ratatui manner: small values rendered into a Buffer each
// frame. Every widget clips to the area it is given (any size, down to 0x0)
// and to the buffer; text is never wrapped, only cut. Styles are patches
// (see Style), so a span's unset colours show what lies beneath.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "term/buffer.h"

namespace vellomar::term {

struct Span {
  std::string text;
  Style style;
};

struct Line {
  std::vector<Span> spans;

  Line() = default;
  Line(std::vector<Span> spans) : spans(std::move(spans)) {}
  // Moves the text in: a braced list of spans would copy it.
  explicit Line(std::string text, Style style = {}) { spans.push_back({std::move(text), style}); }

  int width() const;
};

// Writes the spans one after another from (x, y), at most `max_width`
// columns; returns the column after the last one written.
int set_line(Buffer& buffer, int x, int y, const Line& line, int max_width = kUnlimited);

// A full box in the plain line set. The title sits on the top border from
// x + 1, cut before the top-right corner; it keeps the border style where its
// own spans leave colours unset.
struct Block {
  Style border_style;
  Line title;

  static Rect inner(const Rect& area) { return area.inner(1); }
  void render(const Rect& area, Buffer& buffer) const;
};

// One line per row from the top of the area (inside the block, if any).
struct Paragraph {
  std::vector<Line> lines;
  std::optional<Block> block;

  void render(const Rect& area, Buffer& buffer) const;
};

// Resets the area to blank default cells, e.g. under a popup.
struct Clear {
  void render(const Rect& area, Buffer& buffer) const;
};

// One table row, one line high. The row style covers the whole row width;
// each cell's spans patch over it.
struct Row {
  std::vector<Line> cells;
  Style style;
};

// `offset` is the first row shown. Rendering moves it so that the selected
// row (the first row when none is selected) is visible, and stores it back.
struct TableState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;
};

// Column widths in columns for `width` cells: the spacing between columns is
// taken out first, then each column gets its percentage of what is left.
// Column edges are placed at the rounded (half up) cumulative percentages, so
// percentages summing to 100 fill the width exactly and no rounding error
// accumulates; a sum above 100 leaves the last columns cut to zero.
std::vector<int> percentage_widths(int width, std::span<const int> percentages, int spacing);

// A header row (optional), then the rows from state.offset. Cells beyond the
// number of widths are not drawn. The selected row gets highlight_style
// patched over it after its cells are drawn.
struct Table {
  std::optional<Row> header;
  std::vector<Row> rows;
  std::vector<int> widths;
  std::optional<Block> block;
  Style highlight_style;
  int column_spacing = 1;

  void render(const Rect& area, Buffer& buffer, TableState& state) const;

  // Like render, for `row_count` rows that `rows` is left without: only the
  // rows in view are built, by `row_at`, so a long table costs its window.
  void render_rows(const Rect& area, Buffer& buffer, TableState& state, std::size_t row_count,
                   const std::function<Row(std::size_t)>& row_at) const;
};

struct Constraint {
  enum class Kind { Length, Min, Percentage };

  Kind kind = Kind::Length;
  int value = 0;

  static Constraint length(int n) { return {Kind::Length, n}; }
  static Constraint min(int n) { return {Kind::Min, n}; }
  static Constraint percentage(int p) { return {Kind::Percentage, p}; }
};

// Splits the area top to bottom, one Rect per constraint, full width.
// Space is handed out by priority, as ratatui's solver weighs them: first
// every Min its minimum, then every Length its length, then every Percentage
// round-half-up(p% of the area height), each in list order and each cut to
// what is left (so when the area is too small the later, weaker ones shrink,
// down to zero). Space still left over goes to the last Min, or to the last
// constraint when there is no Min.
std::vector<Rect> split_vertical(const Rect& area, std::span<const Constraint> constraints);

// A width x height rectangle (each cut to the area) centred in the area,
// halves rounded down.
Rect centered_rect(int width, int height, const Rect& area);

}  // namespace vellomar::term
