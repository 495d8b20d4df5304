// The account-switch dialog (mode AccountSwitch): opened with a from the main
// screen while connected, it highlights one account of the state's list.
// Up/k and Down/j move the highlight cyclically, Enter switches to the
// highlighted account (only while connected; the dialog closes at once and
// the status line follows the switch), Esc and q close the dialog.
// Letters compare the character only; named keys act whatever the modifiers.
#pragma once

#include "app.h"
#include "term/input.h"

namespace vellomar {

// Highlights the current account and opens the dialog, or writes why not
// ("Not connected", "No accounts available") to the status line.
void open_account_switch(App& app);

void handle_switch_key(App& app, const term::KeyEvent& key);

}  // namespace vellomar
