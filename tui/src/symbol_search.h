// The symbol search popup (/ on the main screen, Ctrl+F in the order entry's
// symbol field). The query goes to the broker's search_symbols once typing
// has paused for kSearchPause; a newer query's search replaces an older one
// still waiting, and an answer older than the one shown never replaces it.
// Keys: characters and Backspace edit the query; Down and Up move through
// the results (Up from the first returns to the query); Enter takes the
// selected result (else the first): from the main screen it becomes the
// active symbol, from the order entry it fills the symbol field; with a
// result selected, b and s open the order entry for it; Esc closes.
#pragma once

#include <chrono>

#include "app.h"
#include "term/input.h"

namespace vellomar {

inline constexpr std::chrono::milliseconds kSearchPause{250};

void open_symbol_search(App& app, SearchPurpose purpose);
void handle_search_key(App& app, const term::KeyEvent& key);

// Sends the query once typing has paused; called every loop turn.
void send_due_search(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace vellomar
