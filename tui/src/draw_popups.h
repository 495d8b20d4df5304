// The popup of each non-Normal mode, drawn over the main screen: a cleared,
// centred box with a Cyan border and the popup's title, and its content
// inside. Text that does not fit the box is cut, never wrapped. Padding to a
// column count counts code points, as the screen gives each one a column.
#pragma once

#include <string_view>

#include "app.h"
#include "term/buffer.h"

namespace vellomar {

// Clears the area and draws the popup's frame with its title; returns the inside.
term::Rect popup_frame(term::Buffer& buffer, const term::Rect& area, std::string_view title);

// Quote, fields, toggles and the form's message (or the key hint).
void draw_order_entry_popup(const App& app, term::Buffer& buffer);
// The accounts that fit, the one at account_index highlighted, and a hint.
void draw_account_switch_popup(const App& app, term::Buffer& buffer);
// The fields of the broker chosen in the form; the password is masked.
void draw_config_popup(const App& app, term::Buffer& buffer);

// The popup of app.mode; nothing in Normal mode.
void draw_popup(const App& app, term::Buffer& buffer);

}  // namespace vellomar
