/*
 * Runs the journal popup: log reads go to a worker, whose result comes back as a function applied
 * to the App, and keys move the shown day and the selected row. Each opening has a number that
 * travels with its reads, so a result that arrives after closing, or for an earlier opening, is
 * dropped. While days is not empty, view.day is a valid index into it.
 */
#include "journal_view.h"

#include <system_error>

#include <fmt/format.h>

namespace vellomar {

namespace {

using term::Key;

bool start_journal_reads(App& app) {
  if (app.journal_reads) return true;
  try {
    app.journal_reads.emplace();
  } catch (const std::system_error& e) {
    app.journal.message = fmt::format("Journal error: {}", Error::io(e.code()));
    return false;
  }
  return true;
}

void show_days(App& app, std::uint64_t opening, Result<std::vector<JournalDay>> days) {
  JournalView& view = app.journal;
  if (app.mode != Mode::Journal || view.opening != opening) return;
  view.table = {};
  if (!days) {
    view.days.clear();
    view.message = fmt::format("Journal error: {}", days.error().display());
    return;
  }
  view.days = std::move(*days);
  // Days come oldest first, so the last index is the newest day; a repeated read returns to it
  // too.
  view.day = view.days.empty() ? 0 : view.days.size() - 1;
  view.message = view.days.empty() ? "No orders in the log" : "";
}

void read_log(App& app) {
  if (!start_journal_reads(app)) return;
  JournalView& view = app.journal;
  view.message = "Reading the order log…";
  JournalFilter filter;
  if (!view.account.empty()) filter.account = view.account;
  app.journal_reads->submit({.what = "read_journal",
                             .job = [path = app.order_db_path, filter, opening = view.opening](std::stop_token) {
                               auto days = read_journal(path, filter);
                               return [opening, days = std::move(days)](App& app) mutable {
                                 show_days(app, opening, std::move(days));
                               };
                             }});
}

void move_day(JournalView& view, bool later) {
  if (view.days.empty()) return;
  if (later && view.day + 1 < view.days.size()) ++view.day;
  if (!later && view.day > 0) --view.day;
  view.table = {};
}

void move_row(JournalView& view, bool down) {
  if (view.days.empty()) return;
  const std::size_t rows = view.days[view.day].rows.size();
  if (rows == 0) return;
  auto& selected = view.table.selected;
  // Without a selection Down takes the first row and Up the last. Moves stop at the ends: with 3
  // rows, Down on row 2 gives min(3, 2) = 2.
  if (!selected) {
    selected = down ? 0 : rows - 1;
  } else {
    selected = down ? std::min(*selected + 1, rows - 1) : (*selected == 0 ? 0 : *selected - 1);
  }
}

}  // namespace

void open_journal(App& app) {
  const std::string account = app.state.current_account ? app.state.current_account->id : std::string();
  // The new view is built before it replaces the old one, so the old opening number can still be
  // read and raised by one.
  app.journal = JournalView{.account = account, .opening = app.journal.opening + 1};
  app.mode = Mode::Journal;
  read_log(app);
}

void handle_journal_key(App& app, const term::KeyEvent& key) {
  JournalView& view = app.journal;
  switch (key.code.key) {
    case Key::Esc: app.mode = Mode::Normal; return;
    case Key::Left: return move_day(view, false);
    case Key::Right: return move_day(view, true);
    case Key::Up: return move_row(view, false);
    case Key::Down: return move_row(view, true);
    case Key::Char:
      if (key.code.value == U'r') read_log(app);
      return;
    default: return;
  }
}

}  // namespace vellomar
