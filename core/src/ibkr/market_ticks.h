// What one TWS market-data message says, in the records the rest of the
// program uses. A tick gives a price update holding only the figures it names
// (bid, ask, last, volume or last-trade time), so the trading state merges it
// field by field; a bid, ask or last that TWS marks as "no value" clears that
// figure instead. A last-trade time beyond 64-bit milliseconds is no time.
// Ticks for other figures set nothing. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "broker_event.h"
#include "ibkr/tws_messages.h"
#include "records.h"

namespace vellomar::ibkr {

// Empty when `message` is no tick or touches no quote figure.
std::optional<events::PriceUpdate> price_update_from_tick(const tws::Incoming& message, std::string_view symbol);

// A trade of a tick-by-tick Last or AllLast stream, its time in Unix
// milliseconds; empty for quote changes, midpoints, trades without a price and
// times beyond 64-bit milliseconds.
std::optional<TimeAndSalePrint> print_from_tick(const tws::TickByTick& tick, std::string_view symbol);

// Delayed data arrives under its own tick types (66-76, 88, 90).
bool is_delayed_tick(std::int32_t tick_type);
// Whether a MARKET_DATA_TYPE kind streams anything but live data (frozen,
// delayed, delayed frozen).
bool is_delayed_kind(std::int32_t kind);

}  // namespace vellomar::ibkr
