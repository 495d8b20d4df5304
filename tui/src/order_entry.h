// The order-entry popup (mode OrderEntry): a form of Symbol, Qty, Price (text
// fields) and Side, Type, TIF (toggles), submitted with Enter as one
// place_order operation. While it is on its way the form's message and the
// status line say so; its outcome goes to both, or only to the status line
// once the popup has closed. The popup stays open until Esc, which closes
// it at once, order in flight or not. While Price is empty and Symbol is not,
// every key but Enter and Esc fills Price from the symbol's quote (the ask for
// a buy, the bid for a sell, else the last price).
#pragma once

#include <string>

#include "app.h"
#include "term/input.h"

namespace vellomar {

// Opens the popup for `side` with the symbol of the selected row (else the
// active symbol), the cursor in Qty and Price taken from the quote; or writes
// "Not connected — press c to connect" to the status line.
void open_order_entry(App& app, Side side);
// The same for a given symbol (none when empty).
void open_order_entry_for(App& app, Side side, std::string symbol);
// Puts the symbol in the open form, the cursor in Qty and Price from its quote.
void fill_entry_symbol(App& app, std::string symbol);

// Characters go to the focused field (Symbol upper-cases a–z, Qty and Price
// take digits and "." only, a space toggles a toggle), Ctrl+F in Symbol opens
// the symbol search to fill it, Backspace erases,
// Left/Right toggle, Tab and back-tab (or Shift+Tab) move cyclically, Enter
// submits, Esc closes the popup and keeps the form.
void handle_entry_key(App& app, const term::KeyEvent& key);

}  // namespace vellomar
