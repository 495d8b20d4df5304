// The quote line under the metrics box: the active symbol with its bid, ask
// and last, then the legend of the configured hotkeys.
#pragma once

#include <string>

#include "app.h"
#include "config.h"
#include "term/widgets.h"

namespace vellomar {

// "Shift+", "Alt+" and "Ctrl+" shortened to "S-", "M-" and "C-".
std::string shortened_key_text(const std::string& key);
// "buy×2", "sell×1", "½close", "close", or the action text itself.
std::string hotkey_action_label(const HotkeyBinding& binding);

term::Line quote_line(const App& app);

}  // namespace vellomar
