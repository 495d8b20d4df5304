/*
 * Moves app.account_index over the state's account list and sets app.mode; the switch itself is
 * left to confirm_account_switch, which reads the same index. Opening places the index before it
 * changes the mode, and later keys only move it. If the list shrinks meanwhile, clamp_selections
 * pulls the index back into range.
 */
#include "account_switch.h"

#include <algorithm>
#include <cstddef>

namespace vellomar {

namespace {

using term::Key;

void highlight_previous(App& app) {
  const std::size_t accounts = app.state.accounts.size();
  if (accounts == 0) return;
  // The index is unsigned, so 0 is handled before subtracting: with 3 accounts, 0 goes to 2.
  app.account_index = app.account_index == 0 ? accounts - 1 : app.account_index - 1;
}

void highlight_next(App& app) {
  const std::size_t accounts = app.state.accounts.size();
  if (accounts == 0) return;
  app.account_index = (app.account_index + 1) % accounts;
}

void close_dialog(App& app) { app.mode = Mode::Normal; }

void handle_letter(App& app, char32_t c) {
  switch (c) {
    case U'k': highlight_previous(app); break;
    case U'j': highlight_next(app); break;
    case U'q': close_dialog(app); break;
    default: break;
  }
}

}  // namespace

void open_account_switch(App& app) {
  if (!app.broker) {
    app.status = "Not connected";
    return;
  }
  const std::vector<Account>& accounts = app.state.accounts;
  if (accounts.empty()) {
    app.status = "No accounts available";
    return;
  }
  // Without a current account the index stays where it was; a current account missing from the
  // list highlights the first.
  if (const auto& current = app.state.current_account) {
    const auto it = std::ranges::find(accounts, current->id, &Account::id);
    app.account_index = it == accounts.end() ? 0 : static_cast<std::size_t>(it - accounts.begin());
  }
  app.mode = Mode::AccountSwitch;
}

void handle_switch_key(App& app, const term::KeyEvent& key) {
  switch (key.code.key) {
    case Key::Up: highlight_previous(app); break;
    case Key::Down: highlight_next(app); break;
    case Key::Enter:
      if (app.broker) confirm_account_switch(app);
      break;
    case Key::Esc: close_dialog(app); break;
    case Key::Char: handle_letter(app, key.code.value); break;
    default: break;
  }
}

}  // namespace vellomar
