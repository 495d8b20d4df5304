/*
 * Runs the symbol search popup on the SearchForm kept in app.search. Key presses change the query
 * and mark it due, and send_due_search, polled by the loop, turns a due query into a numbered
 * broker job. The job's completion hands its result to show_answer, which compares that number
 * with the newest one shown before touching the form. Taking a result closes the popup and then
 * sets the symbol according to the form's purpose.
 */
#include "symbol_search.h"

#include <fmt/format.h>

#include "debug_log.h"
#include "order_entry.h"
#include "trim.h"
#include "utf8.h"

namespace vellomar {

namespace {

using term::Key;

// Long enough for any symbol or company name a trader types.
constexpr std::size_t kMaxQueryBytes = 64;

// Dropping the selection sends b and s back to being typed, and restarting typed_at postpones the
// search until the next pause.
void edited(SearchForm& form) {
  form.selected.reset();
  form.query_due = true;
  form.typed_at = std::chrono::steady_clock::now();
}

// The limit is tested before appending, so a query of 63 bytes still takes one more character
// whole.
void type_character(SearchForm& form, char32_t c) {
  if (c < U' ' || form.query.size() >= kMaxQueryBytes) return;
  append_utf8(form.query, c);
  edited(form);
}

// The symbol a result stands for: its name, else its id.
std::string symbol_of(const SymbolMatch& match) { return match.name.value_or(match.id.value_or("")); }

// Relies on a set selection being inside results; show_answer and the empty-query path reset it
// whenever they replace or clear the list.
const SymbolMatch* chosen(const SearchForm& form) {
  if (form.results.empty()) return nullptr;
  return &form.results[form.selected.value_or(0)];
}

// Changes the mode alone and leaves the form filled, so take can still read the purpose
// afterwards.
void close_search(App& app) {
  app.mode = app.search.purpose == SearchPurpose::OrderEntry ? Mode::OrderEntry : Mode::Normal;
}

void take(App& app) {
  const SymbolMatch* match = chosen(app.search);
  if (match == nullptr) return;
  std::string symbol = symbol_of(*match);
  if (symbol.empty()) return;
  close_search(app);
  if (app.search.purpose == SearchPurpose::OrderEntry) return fill_entry_symbol(app, std::move(symbol));
  if (app.active_symbol == symbol) return;
  debug_line(fmt::format("active symbol → {}", symbol));
  app.active_symbol = std::move(symbol);
}

// With three results, Down goes from none to 0, 1, 2 and stays at 2; Up goes back to 0 and then to
// none.
void move_selection(SearchForm& form, bool down) {
  if (form.results.empty()) return;
  if (down) {
    form.selected = form.selected ? std::min(*form.selected + 1, form.results.size() - 1) : 0;
  } else if (form.selected) {
    form.selected = *form.selected == 0 ? std::nullopt : std::optional(*form.selected - 1);
  }
}

// b and s on a selected result open the order entry; otherwise they are typed.
bool order_from_result(App& app, char32_t c) {
  const SearchForm& form = app.search;
  if (!form.selected || form.purpose != SearchPurpose::ActiveSymbol || (c != U'b' && c != U's')) return false;
  open_order_entry_for(app, c == U'b' ? Side::Buy : Side::Sell, symbol_of(*chosen(form)));
  return true;
}

void show_answer(App& app, std::uint64_t number, const std::string& query, Result<std::vector<SymbolMatch>> found) {
  SearchForm& form = app.search;
  // If searches 4 and 5 are out and 5 is answered first, shown becomes 5 and the late answer 4 is
  // dropped here.
  if (app.mode != Mode::SymbolSearch || number <= form.shown) return;
  form.shown = number;
  form.selected.reset();
  if (!found) {
    form.results.clear();
    form.message = fmt::format("Search error: {}", found.error().display());
  } else {
    form.results = std::move(*found);
    form.message = form.results.empty() ? fmt::format("No match for {}", query) : "";
  }
}

}  // namespace

void open_symbol_search(App& app, SearchPurpose purpose) {
  // Numbers go on across openings, so an answer for an earlier popup is old news.
  const std::uint64_t sent = app.search.sent;
  app.search = SearchForm{.purpose = purpose, .sent = sent, .shown = sent};
  app.mode = Mode::SymbolSearch;
}

void handle_search_key(App& app, const term::KeyEvent& key) {
  SearchForm& form = app.search;
  switch (key.code.key) {
    case Key::Esc: return close_search(app);
    case Key::Enter: return take(app);
    case Key::Down: return move_selection(form, true);
    case Key::Up: return move_selection(form, false);
    case Key::Backspace:
      erase_last_utf8_character(form.query);
      return edited(form);
    case Key::Char:
      if (order_from_result(app, key.code.value)) return;
      return type_character(form, key.code.value);
    default: return;
  }
}

void send_due_search(App& app, std::chrono::steady_clock::time_point now) {
  SearchForm& form = app.search;
  if (app.mode != Mode::SymbolSearch || !form.query_due || now - form.typed_at < kSearchPause) return;
  // Cleared before the checks below, so a query that finds no broker is not retried each turn but
  // waits for the next edit.
  form.query_due = false;
  const std::string query(trimmed(form.query));
  const std::uint64_t number = ++form.sent;
  if (query.empty()) {
    // An emptied query uses up a number and counts as shown at once, so an answer still on its way
    // cannot fill the cleared popup.
    form.shown = number;
    form.results.clear();
    form.selected.reset();
    form.message.clear();
    return;
  }
  if (!app.broker) {
    form.message = "Not connected — press c to connect";
    return;
  }
  form.message = fmt::format("Searching {}…", query);
  run_broker_operation(app, {.what = fmt::format("search_symbols {}", query),
                             .replaces = "symbol search",
                             .job = [number, query](Broker& broker, std::stop_token) -> Completion {
                               // The job holds its own copies of number and query and reaches the
                               // app only through the completion it returns.
                               auto found = broker.search_symbols(query);
                               return [number, query, found = std::move(found)](App& app) mutable {
                                 show_answer(app, number, query, std::move(found));
                               };
                             }});
}

}  // namespace vellomar
