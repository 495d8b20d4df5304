// Keys of the main screen (mode Normal). Up/k and Down/j move the selection
// of the focused table or watchlist (wrapping), Tab moves the focus through
// positions, orders and the watchlist while it shows, Esc opens the
// configuration screen, a the account switch, b and s the order entry, c
// connects, d disconnects, r refreshes, x cancels the selected order or closes
// the selected position, q asks the loop to quit. Up, Down, Tab and Esc act
// whatever the modifiers; letter commands compare the character only (Ctrl+c
// and Alt+c are c, upper-case C is another key). The market keys
// (market_keys.h) come next, unless a hotkey binding uses the key. Every other
// key goes to the hotkeys while a broker is present and is ignored otherwise.
// Ctrl+L, in every mode, repaints the whole screen instead of reaching a handler.
#pragma once

#include "app.h"
#include "term/input.h"

namespace vellomar {

// True when the user asked to quit.
bool handle_normal_key(App& app, const term::KeyEvent& key);

// True for Ctrl+L, unless a hotkey binding takes it where hotkeys fire (mode
// Normal while connected).
bool is_repaint_key(const App& app, const term::KeyEvent& key);

}  // namespace vellomar
