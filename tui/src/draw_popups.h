// The popup of each non-Normal mode, drawn over the main screen: a cleared,
// centred box with a Cyan border and the popup's title. Each popup has one
// function here that owns its frame and, inside it, its content.
#pragma once

#include "app.h"
#include "term/buffer.h"

namespace vellomar {

void draw_order_entry_popup(const App& app, term::Buffer& buffer);
void draw_account_switch_popup(const App& app, term::Buffer& buffer);
void draw_config_popup(const App& app, term::Buffer& buffer);

// The popup of app.mode; nothing in Normal mode.
void draw_popup(const App& app, term::Buffer& buffer);

}  // namespace vellomar
