/*
 * Local midnight is found by flooring the zone's local time to whole days and converting back,
 * with a fallback window prepared first for the cases where that fails.
 */
#include "order_history_window.h"

#include <exception>

#include <date/tz.h>

namespace vellomar {

namespace {

constexpr std::int64_t kFallbackMs = 18LL * 60 * 60 * 1000;

std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

HistoryWindow history_window_at(std::string_view zone_name, std::chrono::system_clock::time_point now) {
  const std::int64_t now_ms = unix_ms(now);
  const HistoryWindow fallback{now_ms - kFallbackMs, now_ms};
  try {
    const date::time_zone* zone = date::locate_zone(zone_name);
    const auto local_now = zone->to_local(now);
    const auto local_midnight = date::floor<date::days>(local_now);
    const date::local_info info = zone->get_info(local_midnight);
    if (info.result != date::local_info::unique) return fallback;
    // The offset is the one in force at midnight, not now: New York's midnight is 05:00 UTC in
    // standard time and 04:00 UTC in daylight time.
    return {unix_ms(zone->to_sys(local_midnight)), now_ms};
  } catch (const std::exception&) {
    return fallback;
  }
}

HistoryWindow order_history_window() {
  return history_window_at("America/New_York", std::chrono::system_clock::now());
}

}  // namespace vellomar
