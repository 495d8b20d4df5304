// The main screen's two tables: positions of the current account, marked at
// the symbol's last price (else the middle of its quote) with their open
// P&L, and the visible orders with their realized P&L. Each draws into its band of the
// screen and keeps its scroll offset in the App's table state.
#pragma once

#include "app.h"
#include "term/buffer.h"

namespace vellomar {

void draw_positions_table(App& app, term::Buffer& buffer, const term::Rect& area);
void draw_orders_table(App& app, term::Buffer& buffer, const term::Rect& area);

}  // namespace vellomar
