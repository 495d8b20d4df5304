// Draws the whole screen from App into a buffer, once per loop turn: header,
// metrics box, quote line with the hotkey legend, positions and orders tables
// with the market column at their right when it is wanted (market_view.h),
// status bar, and the popup of the current mode on top. Drawing reads the
// state and changes nothing but the tables' scroll offsets, the orders
// table's view, rebuilt when the seen orders changed, and market_shown: the
// layout it chose, which the next turn's subscriptions and keys follow.
#pragma once

#include <string_view>

#include "app.h"
#include "term/buffer.h"

namespace vellomar {

inline constexpr std::string_view kVersionText = "0.9.315 (ff5919bb)";

void draw(App& app, term::Buffer& buffer);

}  // namespace vellomar
