// The configuration screen: a form over the broker settings, the credentials,
// the account choice, the live-trading permission, the debug-log path and
// whether the main screen shows its market column, saved to the configuration
// file and the credential store. The form is
// rebuilt at every opening and emptied at closing, so the credentials stay in
// memory only while the screen is open. The credential store is called on a
// worker (it may wait for an unlock prompt): the form opens at once and its
// credentials fill in when the store answers ("Reading the keyring…"); a
// save shows "Saving…", takes no keys but Esc until the store answers, and
// then finishes, or reports on the status line if the screen was closed.
#pragma once

#include "app.h"
#include "term/input.h"

namespace vellomar {

void open_config_screen(App& app);
void handle_config_key(App& app, const term::KeyEvent& key);
void save_config_form(App& app);

}  // namespace vellomar
