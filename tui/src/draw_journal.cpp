/*
 * Draws the journal view as a centred popup, nine tenths of the screen wide and high. The frame
 * and title go down first, then the last inner row, and the order table fills what remains above
 * it. The title, the total and the table all index view.days with view.day, so that index must
 * stay in range whenever days is not empty. The table works on view.table itself, which is why App
 * comes in non-const.
 */
#include "draw_journal.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "draw_popups.h"
#include "journal_time.h"
#include "number_text.h"
#include "styles.h"
#include "term/widgets.h"

namespace vellomar {

namespace {

using term::Line;
using term::Row;
using styles::kGray;
using styles::kWhite;
using styles::kWhiteBold;

// One share per header cell and per cell of journal_row(), in that order; they add up to 100.
constexpr std::array kColumnPercentages{11, 12, 7, 9, 10, 11, 11, 13, 16};

std::string title(const JournalView& view) {
  const std::string account = view.account.empty() ? "" : fmt::format(" {}", view.account);
  if (view.days.empty()) return fmt::format(" Journal{} ", account);
  return fmt::format(" Journal{} — {} ", account, date_text(view.days[view.day].day));
}

Row journal_row(const JournalRow& row) {
  const Order& o = row.order;
  // Drops the first 11 characters, room for a ten-character date and a separator; shorter text
  // stays whole, which keeps substr() in range.
  const std::string clock = row.time.size() > 11 ? row.time.substr(11) : row.time;
  const std::optional<double> pnl = row.realized_pnl;
  // The quantity loses its sign, so -100 reads 100, and a missing one reads as 0 rather than "?".
  return Row{.cells = {Line(clock, kGray), Line(o.instrument.value_or("?"), kWhiteBold), Line(o.side.value_or("?"), kWhite),
                       Line(o.type.value_or("?"), kWhite), Line(quantity_text(std::abs(o.quantity.value_or(0))), kWhite),
                       Line(price_text(o.limitPrice), kWhite), Line(price_text(o.averagePrice), kWhite),
                       Line(o.status.value_or("?"), kWhite),
                       Line(pnl ? pnl_text(*pnl) : "", {.fg = sign_colour(pnl, kPriceDecimals)})}};
}

Line last_line(const JournalView& view) {
  if (!view.message.empty()) return Line(fmt::format("  {}", view.message), kWhiteBold);
  const JournalDay& day = view.days[view.day];
  return Line({{"  Day total ", kGray},
               {pnl_text(day.total), {.fg = sign_colour(day.total, kPriceDecimals), .bold = true}},
               {fmt::format("   ←→:day {}/{}  ↑↓:scroll  r:read again  Esc:close", view.day + 1, view.days.size()),
                kGray}});
}

}  // namespace

void draw_journal_popup(App& app, term::Buffer& buffer) {
  JournalView& view = app.journal;
  const term::Rect screen = buffer.area();
  const term::Rect area = term::centered_rect(screen.width * 9 / 10, screen.height * 9 / 10, screen);
  const term::Rect inner = popup_frame(buffer, area, title(view));
  if (inner.height < 1) return;
  // Drawn before the check for days, so a message still shows when none are loaded.
  term::set_line(buffer, inner.x, inner.bottom() - 1, last_line(view), inner.width);
  if (view.days.empty()) return;
  const term::Rect rows{inner.x, inner.y, inner.width, inner.height - 1};
  const std::vector<JournalRow>& day = view.days[view.day].rows;
  const term::Table table{
      .header = Row{.cells = {Line("Time", kGray), Line("Symbol", kGray), Line("Side", kGray), Line("Type", kGray),
                              Line("Qty", kGray), Line("Limit", kGray), Line("Fill", kGray), Line("Status", kGray),
                              Line("P&L", kGray)}},
      .widths = term::percentage_widths(rows.width, kColumnPercentages, 1),
      .highlight_style = styles::kBlackOnCyanBold};
  table.render_rows(rows, buffer, view.table, day.size(), [&day](std::size_t i) { return journal_row(day[i]); });
}

}  // namespace vellomar
