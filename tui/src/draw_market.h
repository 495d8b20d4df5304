// The market column at the right of the tables band, three bordered panels
// top to bottom: the watchlist with each symbol's figures, the active
// symbol's book (bids and asks side by side, best first, the trader's
// working limit prices marked) and its time and sales (newest print first,
// local clock time). Drawing reads App and changes only the watchlist table's
// scroll offset; it builds only the rows in view, so a frame costs what the
// panels show, not what market_data keeps.
#pragma once

#include "app.h"
#include "term/buffer.h"

namespace vellomar {

void draw_market_column(App& app, term::Buffer& buffer, const term::Rect& area);

}  // namespace vellomar
