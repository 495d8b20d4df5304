// What one TWS tick message says about a symbol's quote: a Quote holding only
// the figures that message names (bid, ask, last, volume or last-trade time),
// so the trading state merges it field by field. Ticks for other figures,
// and prices TWS marks as "no value", set nothing. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ibkr/tws_messages.h"
#include "records.h"

namespace vellomar::ibkr {

// Empty when `message` is no tick or sets no quote figure.
std::optional<Quote> quote_from_tick(const tws::Incoming& message, std::string_view symbol);

// Delayed data arrives under its own tick types (66-76, 88, 90).
bool is_delayed_tick(std::int32_t tick_type);

}  // namespace vellomar::ibkr
