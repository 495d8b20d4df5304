// Prices the program computes (never the ones a trader types) go out on the
// instrument's tick: the tick the broker gives when known, else 0.01 for
// prices of 1.00 and above and 0.0001 below, to the nearest tick with halves
// away from zero. A rounded price is the double nearest its decimal value,
// so its shortest text carries no binary noise ("150.29", not
// "150.29000000000002").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace vellomar {

// The tick for an unrounded price when the broker gives none.
double default_tick(double price);

// The broker's tick for the symbol: the priceIncrement of its instrument
// when positive and finite.
std::optional<double> known_tick(const std::vector<Instrument>& instruments, std::string_view symbol);

// The price on the tick; a price or tick that is not a finite positive
// number, or too large to scale exactly, comes back unchanged.
double round_to_tick(double price, double tick);

// known_tick, else default_tick, then round_to_tick.
double price_on_tick(const std::vector<Instrument>& instruments, std::string_view symbol, double price);

// How many decimals show a price on this tick: at least two, more when the
// tick is finer (0.0001 shows four).
int tick_decimals(double tick);

}  // namespace vellomar
