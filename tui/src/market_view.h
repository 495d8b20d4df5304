// The market column's place on the screen and what feeds it: whether the
// column is drawn, the market events kept for it, and every turn the wants
// sent to the broker (quotes for the active symbol and the watchlist, depth
// and prints for the active symbol while the column is shown) and the chart
// points of the symbols on screen.
#pragma once

#include <string>

#include "app.h"

namespace vellomar {

// Below this width the column is drawn only when turned on.
inline constexpr int kMarketAutoWidth = 150;
inline constexpr int kMarketMinWidth = 38;
inline constexpr int kMarketMaxWidth = 64;

// Whether a screen `width` columns wide shows the column: m's choice for this
// run, else the setting (auto: from kMarketAutoWidth columns).
bool market_column_wanted(const App& app, int width);
// About 40 % of the screen, within kMarketMinWidth..kMarketMaxWidth.
int market_column_width(int width);

// Keeps what the column shows of a depth, print or quote event; the state
// applies the event afterwards, so a print meets the quote before it.
void note_market_event(App& app, const BrokerEvent& event);

// Whether the symbol streams quotes: always, unless the broker's lines are
// all taken by the active symbol and the watchlist symbols before it.
bool has_quote_line(const App& app, const std::string& symbol);

// One turn: the wants from the active symbol, the watchlist and the column;
// what is kept for symbols leaving the screen is dropped; the chart points.
void follow_market(App& app);

}  // namespace vellomar
