/*
 * Draws styled lines, boxes, paragraphs and scrolling tables into a Buffer, and computes the
 * rectangles that layouts and popups use. Text goes through set_line, which starts each span at
 * the column the previous one reached. A widget with a block draws the block first, then its
 * content inside the border. Tables turn percentages into column widths, scroll the caller's
 * TableState to the selection and draw the rows in view; that offset is the only state carried
 * from frame to frame.
 */
#include "term/widgets.h"

#include <algorithm>

namespace vellomar::term {

namespace {

// round(value * percent / 100), halves up, for non-negative inputs.
int percent_of(int value, long long percent) {
  // Doubling both sides keeps the half exact in integers: 50% of 25 gives (2500 + 100) / 200 = 13.
  // The long long product can't overflow int on the way.
  return static_cast<int>((2LL * value * percent + 100) / 200);
}

// The first row to show in `height` lines, as ratatui scrolls: the offset
// stays unless the selected row (clamped to the rows) falls outside the window.
std::size_t scrolled_offset(std::size_t row_count, std::size_t height, const TableState& state) {
  // Needs at least one row, since 0 - 1 would wrap around; render_rows returns earlier for an
  // empty table.
  const std::size_t last = row_count - 1;
  std::size_t offset = std::min(state.offset, last);
  const std::size_t selected = std::min(state.selected.value_or(0), last);
  // Scrolls just far enough: with height 5, offset 3 and row 12 selected, the offset becomes 8 and
  // rows 8 to 12 show.
  if (selected >= offset + height) offset = selected - height + 1;
  if (selected < offset) offset = selected;
  return offset;
}

void render_row(const Row& row, const Rect& row_area, std::span<const int> widths, int spacing, Buffer& buffer) {
  // Goes first so that the cells' own span styles patch over it.
  buffer.set_style(row_area, row.style);
  int x = row_area.x;
  const std::size_t count = std::min(widths.size(), row.cells.size());
  for (std::size_t i = 0; i < count; ++i) {
    set_line(buffer, x, row_area.y, row.cells[i], widths[i]);
    x += widths[i] + spacing;
  }
}

}  // namespace

int Line::width() const {
  int total = 0;
  for (const Span& span : spans) total += text_width(span.text);
  return total;
}

int set_line(Buffer& buffer, int x, int y, const Line& line, int max_width) {
  // Computed in long long because x plus a very large max_width could overflow int.
  const long long right = static_cast<long long>(x) + std::max(0, max_width);
  int column = x;
  for (const Span& span : line.spans) {
    if (column >= right) break;
    column = buffer.set_string(column, y, span.text, span.style, static_cast<int>(right - column));
  }
  return column;
}

void Block::render(const Rect& area, Buffer& buffer) const {
  if (area.empty()) return;
  const int last_x = area.right() - 1;
  const int last_y = area.bottom() - 1;
  // Order matters in areas one cell wide or high, where edges and corners share cells: the later
  // write wins, so a 1x1 box shows the top-left corner.
  buffer.fill({area.x, area.y, 1, area.height}, "│", border_style);
  buffer.fill({area.x, area.y, area.width, 1}, "─", border_style);
  buffer.fill({last_x, area.y, 1, area.height}, "│", border_style);
  buffer.fill({area.x, last_y, area.width, 1}, "─", border_style);
  buffer.set_string(last_x, last_y, "┘", border_style);
  buffer.set_string(last_x, area.y, "┐", border_style);
  buffer.set_string(area.x, last_y, "└", border_style);
  buffer.set_string(area.x, area.y, "┌", border_style);
  set_line(buffer, area.x + 1, area.y, title, area.width - 2);
}

void Paragraph::render(const Rect& area, Buffer& buffer) const {
  Rect text_area = area;
  if (block) {
    block->render(area, buffer);
    text_area = Block::inner(area);
  }
  if (text_area.empty()) return;
  const std::size_t shown = std::min(lines.size(), static_cast<std::size_t>(text_area.height));
  for (std::size_t i = 0; i < shown; ++i) {
    set_line(buffer, text_area.x, text_area.y + static_cast<int>(i), lines[i], text_area.width);
  }
}

void Clear::render(const Rect& area, Buffer& buffer) const { buffer.reset(area); }

std::vector<int> percentage_widths(int width, std::span<const int> percentages, int spacing) {
  std::vector<int> widths;
  if (percentages.empty()) return widths;
  const long long gaps = static_cast<long long>(std::max(0, spacing)) * static_cast<long long>(percentages.size() - 1);
  const int available = static_cast<int>(std::max(0LL, static_cast<long long>(width) - gaps));
  long long cumulative = 0;
  int edge = 0;
  for (const int percent : percentages) {
    cumulative += std::clamp(percent, 0, 100);
    // Widths are differences of rounded edges. Three columns of 33% in width 10 with spacing 1
    // have 8 cells: edges 3, 5 and 8 give widths 3, 2 and 3. The cumulative sum never falls, so no
    // width is negative.
    const int next_edge = std::min(available, percent_of(available, cumulative));
    widths.push_back(next_edge - edge);
    edge = next_edge;
  }
  return widths;
}

void Table::render(const Rect& area, Buffer& buffer, TableState& state) const {
  // The lambda copies a row, but only for the rows in view.
  render_rows(area, buffer, state, rows.size(), [this](std::size_t i) { return rows[i]; });
}

void Table::render_rows(const Rect& area, Buffer& buffer, TableState& state, std::size_t row_count,
                        const std::function<Row(std::size_t)>& row_at) const {
  Rect table_area = area;
  if (block) {
    block->render(area, buffer);
    table_area = Block::inner(area);
  }
  if (table_area.empty()) return;
  const std::vector<int> column_widths = percentage_widths(table_area.width, widths, column_spacing);
  const int spacing = std::max(0, column_spacing);
  Rect rows_area = table_area;
  if (header) {
    // Drawn before the row count is checked, so an empty table still shows its header.
    render_row(*header, {table_area.x, table_area.y, table_area.width, 1}, column_widths, spacing, buffer);
    rows_area = {table_area.x, table_area.y + 1, table_area.width, table_area.height - 1};
  }
  if (row_count == 0) {
    state.offset = 0;
    return;
  }
  // With no room below the header the stored offset stays as it was.
  if (rows_area.empty()) return;
  const std::size_t height = static_cast<std::size_t>(rows_area.height);
  state.offset = scrolled_offset(row_count, height, state);
  const std::size_t end = std::min(row_count, state.offset + height);
  for (std::size_t i = state.offset; i < end; ++i) {
    const Rect row_area{rows_area.x, rows_area.y + static_cast<int>(i - state.offset), rows_area.width, 1};
    render_row(row_at(i), row_area, column_widths, spacing, buffer);
    // A selection past the last row scrolls to the end but highlights nothing.
    if (state.selected == i) buffer.set_style(row_area, highlight_style);
  }
}

std::vector<Rect> split_vertical(const Rect& area, std::span<const Constraint> constraints) {
  const int total = std::max(0, area.height);
  std::vector<int> sizes(constraints.size(), 0);
  int remaining = total;
  const auto hand_out = [&](Constraint::Kind kind) {
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      if (constraints[i].kind != kind) continue;
      const int value = std::max(0, constraints[i].value);
      // Percentages refer to the full height, not to what is left. For height 10 with Length 3,
      // Percentage 50 and Min 1, the passes give 1, 3 and 5, and the spare row makes the Min 2.
      const int wanted = kind == Constraint::Kind::Percentage ? percent_of(total, std::min(value, 100)) : value;
      sizes[i] = std::min(wanted, remaining);
      remaining -= sizes[i];
    }
  };
  hand_out(Constraint::Kind::Min);
  hand_out(Constraint::Kind::Length);
  hand_out(Constraint::Kind::Percentage);
  if (remaining > 0 && !constraints.empty()) {
    const auto last_min = std::find_if(constraints.rbegin(), constraints.rend(),
                                       [](const Constraint& c) { return c.kind == Constraint::Kind::Min; });
    // The distance from a reverse iterator to rend() is the forward index plus one, hence the - 1.
    const std::size_t grower = last_min == constraints.rend()
                                   ? constraints.size() - 1
                                   : static_cast<std::size_t>(constraints.rend() - last_min) - 1;
    sizes[grower] += remaining;
  }
  std::vector<Rect> rects;
  int y = area.y;
  for (const int size : sizes) {
    rects.push_back({area.x, y, std::max(0, area.width), size});
    y += size;
  }
  return rects;
}

Rect centered_rect(int width, int height, const Rect& area) {
  const int area_width = std::max(0, area.width);
  const int area_height = std::max(0, area.height);
  // std::clamp needs an upper bound not below the lower one, so the area's sizes are raised to
  // zero first.
  const int w = std::clamp(width, 0, area_width);
  const int h = std::clamp(height, 0, area_height);
  return {area.x + (area_width - w) / 2, area.y + (area_height - h) / 2, w, h};
}

}  // namespace vellomar::term
