/*
 * Draws the symbol search popup from the App's search form, which it reads and leaves unchanged.
 * draw_search_popup centres a frame on the screen, writes four lines of text at the top of its
 * inside and gives the rows below to the results table. The helpers turn parts of the form, or one
 * match, into styled lines and rows.
 */
#include "draw_search.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "draw_popups.h"
#include "styles.h"
#include "term/widgets.h"

namespace vellomar {

namespace {

using term::Line;
using term::Row;
using styles::kGray;
using styles::kWhite;
using styles::kWhiteBold;

constexpr int kWidth = 80;
constexpr int kHeight = 20;
// Shares of the results' width in percent, in the order of the headings; they add up to 100.
constexpr std::array kColumnPercentages{14, 54, 14, 18};

Line query_line(const SearchForm& form) {
  const bool typing = !form.selected;
  return Line({{"  Symbol  ", kGray}, {fmt::format("{}▌", form.query), typing ? styles::kCursorField : kWhite}});
}

Line message_line(const SearchForm& form) {
  if (!form.message.empty()) return Line(fmt::format("  {}", form.message), kWhiteBold);
  if (form.purpose == SearchPurpose::OrderEntry) return Line("  ↓↑:select  Enter:take  Esc:back", kGray);
  return Line("  ↓↑:select  Enter:make active  b/s:buy/sell  Esc:close", kGray);
}

Row result_row(const SymbolMatch& match) {
  return Row{.cells = {Line(match.name.value_or(match.id.value_or("?")), kWhiteBold),
                       Line(match.description.value_or(""), kWhite), Line(match.type.value_or(""), kGray),
                       Line(match.exchange.value_or(""), kGray)}};
}

}  // namespace

void draw_search_popup(const App& app, term::Buffer& buffer) {
  const term::Rect screen = buffer.area();
  const term::Rect area = term::centered_rect(std::min(kWidth, screen.width), std::min(kHeight, screen.height), screen);
  const term::Rect inner = popup_frame(buffer, area, " Symbol Search ");
  const SearchForm& form = app.search;
  term::Paragraph{.lines = {Line(), query_line(form), message_line(form), Line()}}.render(inner, buffer);
  // Four is the number of lines in the paragraph above. The cap keeps the height from going
  // negative: an inside 3 rows high gives top 3 and 0 rows of results.
  const int top = std::min(inner.height, 4);
  const term::Rect results{inner.x, inner.y + top, inner.width, inner.height - top};
  // Made anew each frame, so no scroll offset is carried over from the last one.
  term::TableState state{.selected = form.selected};
  const term::Table table{.header = Row{.cells = {Line("Symbol", kGray), Line("Description", kGray), Line("Type", kGray),
                                                  Line("Exchange", kGray)}},
                          .widths = term::percentage_widths(results.width, kColumnPercentages, 1),
                          .highlight_style = styles::kBlackOnCyanBold};
  table.render_rows(results, buffer, state, form.results.size(),
                    [&form](std::size_t i) { return result_row(form.results[i]); });
}

}  // namespace vellomar
