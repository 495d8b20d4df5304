/*
 * Maps the market keys to changes of App: column visibility, focus, watchlist, active symbol and
 * the mode that opens the chart. handle_market_key tries the keys that work under any focus first
 * and leaves the rest to the watchlist, whose keys count only while it has the focus. Its result
 * tells the caller whether the key was used up. Watchlist edits change the configuration in memory
 * and then go through save_watchlist, which also sets the status line.
 */
#include "market_keys.h"

#include <algorithm>

#include <fmt/format.h>

#include "debug_log.h"
#include "hotkeys.h"
#include "journal_view.h"
#include "short_locates.h"
#include "symbol_search.h"
#include "watchlist_symbols.h"

namespace vellomar {

namespace {

using term::Key;

// Flips what is on screen now, not the previous override, so the first press also has a visible
// effect when the configuration or the width decided.
void toggle_market_column(App& app) { app.market_toggled = !app.market_shown; }

void focus_watchlist(App& app) {
  if (!app.market_shown) {
    app.status = "The market column is hidden — m shows it";
    return;
  }
  // Entering the watchlist selects the first row only when none is selected; an earlier selection
  // is kept.
  if (!app.config.watchlist.symbols.empty() && !app.watchlist_table.selected) app.watchlist_table.selected = 0;
  app.focus = Focus::Watchlist;
  app.followed_row_symbol.reset();
}

// The same safe write as the configuration screen's; a demo keeps it in memory.
void save_watchlist(App& app, std::string done) {
  if (!app.demo) {
    if (auto saved = save_config(app.config); !saved) {
      app.status = fmt::format("Watchlist not saved: {}", saved.error());
      return;
    }
  }
  app.status = std::move(done);
}

void add_active_symbol(App& app) {
  if (!app.active_symbol) {
    app.status = "No active symbol — navigate to a position or order first";
    return;
  }
  std::vector<std::string>& symbols = app.config.watchlist.symbols;
  const std::string& symbol = *app.active_symbol;
  // Looked up before adding so that a duplicate gets its own message rather than a refusal.
  if (std::ranges::find(symbols, symbol) != symbols.end()) {
    app.status = fmt::format("{} is already in the watchlist", symbol);
    return;
  }
  // A returned value is the reason for refusal, worded to follow "it" in the status line.
  if (auto refused = add_watchlist_symbol(symbols, symbol)) {
    app.status = fmt::format("{} not added: it {}", symbol, *refused);
    return;
  }
  save_watchlist(app, fmt::format("Added {} to the watchlist", symbol));
}

void remove_selected_symbol(App& app) {
  std::vector<std::string>& symbols = app.config.watchlist.symbols;
  const auto selected = app.watchlist_table.selected;
  if (!selected || *selected >= symbols.size()) return;
  // Copied, not referenced: the erase below shifts or destroys the element, and the status still
  // needs the name.
  const std::string symbol = symbols[*selected];
  symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(*selected));
  // Keeps the selection inside the list. Of three symbols, removing index 2 selects index 1, while
  // removing index 0 leaves 0 selected, now the following symbol.
  if (symbols.empty()) {
    app.watchlist_table.selected.reset();
  } else if (*selected >= symbols.size()) {
    app.watchlist_table.selected = symbols.size() - 1;
  }
  save_watchlist(app, fmt::format("Removed {} from the watchlist", symbol));
}

void activate_selected_symbol(App& app) {
  const auto symbol = selected_row_symbol(app);
  // A row without a symbol, or one already active, changes nothing and writes no debug line.
  if (!symbol || app.active_symbol == symbol) return;
  debug_line(fmt::format("active symbol → {}", *symbol));
  app.active_symbol = symbol;
}

void open_chart(App& app) {
  if (!app.active_symbol) {
    app.status = "No active symbol — navigate to a position or order first";
    return;
  }
  app.mode = Mode::Chart;
}

bool is_letter(const term::KeyEvent& key, char32_t letter) {
  return key.code == term::KeyCode::character(letter);
}

// Delete and Enter count as handled even when there is nothing to remove or activate, so they go
// no further while the watchlist has the focus.
bool handle_watchlist_key(App& app, const term::KeyEvent& key) {
  if (app.focus != Focus::Watchlist) return false;
  switch (key.code.key) {
    case Key::Delete: remove_selected_symbol(app); return true;
    case Key::Enter: activate_selected_symbol(app); return true;
    default: return false;
  }
}

}  // namespace

bool handle_market_key(App& app, const term::KeyEvent& key) {
  if (is_letter(key, U'm') || key.code == term::KeyCode::function(2)) {
    toggle_market_column(app);
  } else if (is_letter(key, U'w')) {
    focus_watchlist(app);
  } else if (is_letter(key, U'+') || key.code.key == Key::Insert) {
    add_active_symbol(app);
  } else if (is_letter(key, U'g') || key.code == term::KeyCode::function(3)) {
    open_chart(app);
  } else if (is_letter(key, U'/')) {
    open_symbol_search(app, SearchPurpose::ActiveSymbol);
  } else if (is_letter(key, U'L')) {
    open_short_locates(app);
  } else if (is_letter(key, U'J')) {
    open_journal(app);
  } else {
    return handle_watchlist_key(app, key);
  }
  return true;
}

// Only Esc is taken here. Other keys go to the hotkeys, and without a broker they are dropped.
void handle_chart_key(App& app, const term::KeyEvent& key) {
  if (key.code.key == Key::Esc) {
    app.mode = Mode::Normal;
  } else if (app.broker) {
    handle_hotkey(app, key);
  }
}

}  // namespace vellomar
