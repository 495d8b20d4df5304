/*
 * Handles keys on the main screen. A key is tried as a fixed command first; if it is none, a
 * matching hotkey goes ahead of the market keys while a broker is connected. Movement and closing
 * act on the table that app.focus names, and broker work is handed over as a job whose result
 * comes back as a function that writes the status line.
 */
#include "keys.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "account_switch.h"
#include "config_screen.h"
#include "hotkeys.h"
#include "market_keys.h"
#include "order_entry.h"
#include "trade_operations.h"

namespace vellomar {

namespace {

using term::Key;

// Must agree with table_of on what each focus means, as callers take the count from here and the
// selection from there. A count of 0 makes them leave the selection alone.
std::size_t row_count(const App& app, Focus focus) {
  switch (focus) {
    case Focus::Positions: return app.state.positions.size();
    case Focus::Orders: return app.seen_orders.size();
    case Focus::Watchlist: return app.config.watchlist.symbols.size();
  }
  return 0;
}

term::TableState& table_of(App& app, Focus focus) {
  switch (focus) {
    case Focus::Positions: return app.positions_table;
    case Focus::Orders: return app.orders_table;
    case Focus::Watchlist: return app.watchlist_table;
  }
  return app.positions_table;
}

void select_previous(App& app) {
  const std::size_t rows = row_count(app, app.focus);
  if (rows == 0) return;
  auto& selected = table_of(app, app.focus).selected;
  // Moves wrap around: with 4 rows, row 0 goes to row 3, and so does a table without a selection.
  selected = (!selected || *selected == 0) ? rows - 1 : *selected - 1;
}

// Without a selection the move starts from index 1: the second row comes first.
void select_next(App& app) {
  const std::size_t rows = row_count(app, app.focus);
  if (rows == 0) return;
  auto& selected = table_of(app, app.focus).selected;
  // The check for 0 rows above has to come first, as a remainder by zero is undefined. With 4
  // rows, row 3 goes to 4 % 4 = 0; with a single row, 1 % 1 stays at 0. The remainder also brings
  // an index that has fallen past the end back into range.
  selected = (selected ? *selected + 1 : 1) % rows;
}

// Positions, orders, then the watchlist while the market column shows.
Focus next_focus(const App& app) {
  switch (app.focus) {
    case Focus::Positions: return Focus::Orders;
    case Focus::Orders: return app.market_shown ? Focus::Watchlist : Focus::Positions;
    case Focus::Watchlist: return Focus::Positions;
  }
  return Focus::Positions;
}

void switch_focus(App& app) {
  const Focus next = next_focus(app);
  if (next == Focus::Watchlist) app.followed_row_symbol.reset();
  term::TableState& table = table_of(app, next);
  // A table keeps the selection it had when the focus last left it; only one that has rows and no
  // selection starts at its first row.
  if (row_count(app, next) > 0 && !table.selected) table.selected = 0;
  app.focus = next;
}

std::string current_account_id(const App& app) {
  return app.state.current_account ? app.state.current_account->id : std::string();
}

void cancel_selected_order(App& app) {
  const std::vector<const Order*> orders = visible_orders(app);
  // No selection counts as row 0, so the message below appears only when the row lies past the end
  // of the list, as it does when the list is empty.
  const std::size_t row = app.orders_table.selected.value_or(0);
  if (row >= orders.size()) {
    app.status = "No order selected — use ↑↓ to select";
    return;
  }
  const Order& order = *orders[row];
  // The dereference below relies on is_final_status being true only for a status that is present.
  if (is_final_status(order.status)) {
    app.status = fmt::format("Order already {}", *order.status);
    return;
  }
  const std::optional<std::string> key = order_key(order);
  if (!key) {
    app.status = "No order ID";
    return;
  }
  // Written before the job is handed over, so that the outcome replaces it and not the other way
  // round.
  app.status = fmt::format("Cancelling {}…", *key);
  run_broker_operation(app, {.what = fmt::format("cancel_order {}", *key),
                             .job = [account = current_account_id(app), key = *key](Broker& broker, std::stop_token) {
                               auto cancelled = broker.cancel_order(account, key);
                               return [key, cancelled = std::move(cancelled)](App& app) {
                                 app.status = cancelled ? fmt::format("Cancelling {}", key)
                                                        : fmt::format("Cancel error: {}", cancelled.error().display());
                               };
                             }});
}

void close_selected_position(App& app) {
  const std::size_t row = app.positions_table.selected.value_or(0);
  if (row >= app.state.positions.size()) {
    app.status = "No position selected — use ↑↓ to select";
    return;
  }
  const Position& position = app.state.positions[row];
  const OptText code = position.positionKey ? position.positionKey->positionCode : std::nullopt;
  // The position code stands in for a missing symbol here and for a missing uid below; an absent
  // symbol and code, or an empty result, stops the close.
  const std::string symbol = position.symbol ? *position.symbol : code.value_or("");
  if (symbol.empty()) {
    app.status = "No symbol for position";
    return;
  }
  const std::string id = position.uid ? *position.uid : code.value_or("");
  close_position(app, id, symbol);
}

void close_or_cancel(App& app) {
  // The connection is checked before the focus, so both broker actions below start with a broker
  // present.
  if (!app.broker) {
    app.status = "Not connected";
  } else if (app.focus == Focus::Watchlist) {
    app.status = "Select a position or an order — Tab moves the focus";
  } else if (app.focus == Focus::Orders) {
    cancel_selected_order(app);
  } else {
    close_selected_position(app);
  }
}

void disconnect_if_connected(App& app) {
  // An attempt still under way counts too, so d can end it before a broker exists.
  if (app.broker || app.connecting) {
    disconnect(app);
  } else {
    app.status = "Not connected";
  }
}

// The quit flag of a letter command, or nothing when the letter is none.
std::optional<bool> run_letter(App& app, char32_t c) {
  switch (c) {
    case U'k': select_previous(app); break;
    case U'j': select_next(app); break;
    case U'a': open_account_switch(app); break;
    case U'b': open_order_entry(app, Side::Buy); break;
    case U's': open_order_entry(app, Side::Sell); break;
    case U'c': connect(app); break;
    case U'd': disconnect_if_connected(app); break;
    case U'r': refresh(app); break;
    case U'x': close_or_cancel(app); break;
    case U'q': return true;
    default: return std::nullopt;
  }
  return false;
}

// The quit flag of a main-screen command, or nothing when the key is none.
std::optional<bool> run_command(App& app, const term::KeyEvent& key) {
  switch (key.code.key) {
    case Key::Up: select_previous(app); return false;
    case Key::Down: select_next(app); return false;
    case Key::Tab: switch_focus(app); return false;
    case Key::Esc: open_config_screen(app); return false;
    case Key::Char: return run_letter(app, key.code.value);
    default: return std::nullopt;
  }
}

}  // namespace

bool handle_normal_key(App& app, const term::KeyEvent& key) {
  // A set optional means the key was a command, whatever its value: false returns here as well, so
  // a key used as a command never reaches the hotkeys or market keys.
  if (auto quit = run_command(app, key)) return *quit;
  // Without a broker a hotkey's key is not held back, and the market keys may use it.
  const bool hotkey = app.broker && match_hotkey(app.config.hotkeys, key) != nullptr;
  if (hotkey || !handle_market_key(app, key)) {
    if (app.broker) handle_hotkey(app, key);
  }
  return false;
}

bool is_repaint_key(const App& app, const term::KeyEvent& key) {
  // Ctrl+L repaints unless it is bound as a hotkey that could fire now, which takes the normal
  // mode and a broker; in a popup or while disconnected it repaints even when bound.
  if (key != term::KeyEvent{term::KeyCode::character(U'l'), term::Modifiers::Control}) return false;
  const bool hotkeys_fire = app.mode == Mode::Normal && app.broker;
  return !(hotkeys_fire && match_hotkey(app.config.hotkeys, key));
}

}  // namespace vellomar
