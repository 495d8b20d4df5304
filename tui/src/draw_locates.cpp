/*
 * Draws the locate requests in a centred box, with a two-line form under them while a new request
 * is being typed. The last inner row is drawn first, and it is all the box holds when
 * offers_short_locates() says no. Otherwise the height is shared out from the top: the heading
 * lines, the table, then the form, with the table absorbing whatever the others leave. App is only
 * read, so the table's state is rebuilt from the selected index on each draw.
 */
#include "draw_locates.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "draw_popups.h"
#include "number_text.h"
#include "short_locates.h"
#include "styles.h"
#include "term/widgets.h"

namespace vellomar {

namespace {

using term::Color;
using term::Line;
using term::Row;
using styles::kDarkGray;
using styles::kGray;
using styles::kWhite;
using styles::kWhiteBold;

constexpr int kWidth = 86;
constexpr int kHeight = 22;
// One share per cell of locate_row(), adding up to 100; a new column needs a heading, a cell and a
// share.
constexpr std::array kColumnPercentages{14, 12, 14, 14, 14, 32};
using styles::kCursorField;

Line destinations_line(const App& app) {
  const std::vector<std::string>& destinations = app.state.short_locate_destinations;
  if (destinations.empty()) return Line({{"  Destinations  ", kGray}, {"none offered yet", kDarkGray}});
  return Line({{"  Destinations  ", kGray}, {fmt::format("{}", fmt::join(destinations, ", ")), kWhite}});
}

term::Color status_colour(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Offered: return Color::Yellow;
    case ShortLocateStatus::Accepted: return Color::Green;
    case ShortLocateStatus::Declined:
    case ShortLocateStatus::Expired:
    case ShortLocateStatus::Failed: return Color::DarkGray;
    // Leaves the switch for the white below. With no default case, a compiler that checks enum
    // switches can point out a status added later.
    case ShortLocateStatus::Pending: break;
  }
  return Color::White;
}

// Until an offer exists the price and fee read "--" and the expiry stays blank.
Row locate_row(const ShortLocate& locate) {
  const std::optional<ShortLocateOffer>& offer = locate.offer;
  return Row{.cells = {Line(locate.symbol, kWhiteBold), Line(fmt::format("{}", locate.requestedQuantity), kWhite),
                       Line(short_locate_status_name(locate.status), {.fg = status_colour(locate.status)}),
                       Line(offer ? price_text(offer->rate) : "--", kWhite),
                       Line(offer ? price_text(offer->totalCost) : "--", kWhite),
                       Line(offer ? offer->expires : "", kGray)}};
}

// Index 0 is the symbol and 1 the quantity, as in form.field. The focused field swaps its padding
// to ten columns for the cursor, so the text to its right moves as the focus changes.
Line field_span_line(const LocateForm& form) {
  const auto field = [&form](int index, const std::string& text) {
    return term::Span{form.field == index ? fmt::format("{}▌", text) : fmt::format("{:<10}", text),
                      form.field == index ? kCursorField : kWhite};
  };
  return Line({{"  New locate  Symbol ", kGray}, field(0, form.symbol), {"  Qty ", kGray}, field(1, form.quantity)});
}

Line last_line(const App& app) {
  const LocateForm& form = app.locates;
  if (!form.message.empty()) return Line(fmt::format("  {}", form.message), kWhiteBold);
  if (form.requesting) return Line("  Tab:next field  Enter:request  Esc:cancel", kGray);
  return Line("  ↑↓:select  n:new request  a:accept  x:decline  Esc:close", kGray);
}

void draw_table(const App& app, term::Buffer& buffer, const term::Rect& area) {
  // Lives for one draw only: whatever render_rows() changes in it is dropped, and the selection
  // comes from app.locates again next time.
  term::TableState state{.selected = app.locates.selected};
  const term::Table table{.header = Row{.cells = {Line("Symbol", kGray), Line("Qty", kGray), Line("Status", kGray),
                                                  Line("Price", kGray), Line("Fee", kGray), Line("Expires", kGray)}},
                          .widths = term::percentage_widths(area.width, kColumnPercentages, 1),
                          .highlight_style = styles::kBlackOnCyanBold};
  const std::vector<ShortLocate>& locates = app.state.short_locates;
  table.render_rows(area, buffer, state, locates.size(), [&locates](std::size_t i) { return locate_row(locates[i]); });
}

}  // namespace

void draw_locates_popup(const App& app, term::Buffer& buffer) {
  const term::Rect screen = buffer.area();
  const term::Rect area = term::centered_rect(std::min(kWidth, screen.width), std::min(kHeight, screen.height), screen);
  const term::Rect inner = popup_frame(buffer, area, " Short Locates ");
  if (inner.height < 2) return;
  const term::Rect last{inner.x, inner.bottom() - 1, inner.width, 1};
  term::Paragraph{.lines = {last_line(app)}}.render(last, buffer);
  if (!offers_short_locates(app)) return;
  term::Paragraph{.lines = {Line(), destinations_line(app), Line()}}.render(inner, buffer);
  const int form_lines = app.locates.requesting ? 2 : 0;
  const int top = std::min(inner.height - 1, 3);
  // The 1 is the last row. A full box has 20 inner rows, so the table gets 20 - 3 - 1 = 16, or 14
  // while the form is open; in a very short box max() stops the height from going negative.
  const term::Rect table{inner.x, inner.y + top, inner.width, std::max(0, inner.height - top - 1 - form_lines)};
  draw_table(app, buffer, table);
  if (form_lines > 0) {
    const term::Rect form{inner.x, table.bottom(), inner.width, form_lines};
    term::Paragraph{.lines = {Line(), field_span_line(app.locates)}}.render(form, buffer);
  }
}

}  // namespace vellomar
