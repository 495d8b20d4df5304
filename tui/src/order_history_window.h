// The window of the day's order history: from the start of the current
// calendar day in New York (IANA rules) to now, in Unix milliseconds. When
// that midnight is not a single instant (a daylight-saving jump at midnight),
// or the zone cannot be loaded, the window starts 18 hours before now.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vellomar {

using HistoryWindow = std::pair<std::int64_t, std::int64_t>;

HistoryWindow order_history_window();

// The same rule for any zone and instant.
HistoryWindow history_window_at(std::string_view zone, std::chrono::system_clock::time_point now);

}  // namespace vellomar
