// Hotkeys: one key sends a limit order or closes (half) the position of the
// active symbol at a price taken from its quote and put on the symbol's tick
// (a quote that is delayed data is named in the status). Bindings come from the
// configuration and their key texts are parsed again at every press; a text
// that names no key never matches. Every outcome is one status line; an order
// or close first shows that it is on its way (trade_operations.h).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app.h"
#include "config.h"
#include "term/input.h"

namespace vellomar {

// The key a binding's text names ("Shift+!", "Alt+1", "Ctrl+Enter"), or
// nothing when the text names no key.
std::optional<term::KeyEvent> parse_hotkey(std::string_view text);

// The first binding whose key is the pressed one, its modifiers being the
// pressed ones with or without Shift added; null when none is.
const HotkeyBinding* match_hotkey(const std::vector<HotkeyBinding>& bindings, const term::KeyEvent& pressed);

// The ask for a buy, the bid for a sell, else the last price; plus the offset.
std::optional<double> quote_price(const App& app, std::string_view symbol, bool buy,
                                  std::optional<double> offset);

// Runs the first binding that matches the key; called only while connected.
void handle_hotkey(App& app, const term::KeyEvent& key);

}  // namespace vellomar
