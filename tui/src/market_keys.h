// Keys of the market column and the chart. On the main screen: m (or F2)
// shows or hides the column for this run, w focuses the watchlist, + (or
// Insert) adds the active symbol to it, and with the watchlist focused Delete
// removes the selected symbol and Enter makes it active; g (or F3) opens the
// chart of the active symbol; / opens the symbol search (symbol_search.h) and
// L the short locates (short_locates.h), J the journal (journal_view.h). A key a configured hotkey uses stays the
// hotkey's: the caller asks the hotkeys first. In the chart, Esc closes it
// and the hotkeys still fire on its symbol.
#pragma once

#include "app.h"
#include "term/input.h"

namespace vellomar {

// False when the key is none of the market keys.
bool handle_market_key(App& app, const term::KeyEvent& key);

void handle_chart_key(App& app, const term::KeyEvent& key);

}  // namespace vellomar
