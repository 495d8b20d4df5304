#include "ibkr/market_ticks.h"

#include <charconv>
#include <cmath>
#include <string>

namespace vellomar::ibkr {

namespace {

// Live and delayed tick types of the figures a quote holds.
constexpr std::int32_t kBid = 1, kDelayedBid = 66;
constexpr std::int32_t kAsk = 2, kDelayedAsk = 67;
constexpr std::int32_t kLast = 4, kDelayedLast = 68;
constexpr std::int32_t kVolume = 8, kDelayedVolume = 74;
constexpr std::int32_t kLastTime = 45, kDelayedLastTime = 88;

bool is(std::int32_t tick_type, std::int32_t live, std::int32_t delayed) {
  return tick_type == live || tick_type == delayed;
}

QuoteFigures price_figures(const tws::TickPrice& tick) {
  QuoteFigures figures;
  if (is(tick.tick_type, kBid, kDelayedBid)) figures.bid = tick.price;
  if (is(tick.tick_type, kAsk, kDelayedAsk)) figures.ask = tick.price;
  if (is(tick.tick_type, kLast, kDelayedLast)) figures.last = tick.price;
  return figures;
}

QuoteFigures size_figures(const tws::TickSize& tick) {
  QuoteFigures figures;
  if (is(tick.tick_type, kVolume, kDelayedVolume) && tick.size) figures.volume = std::llround(*tick.size);
  return figures;
}

// The last-trade time comes as Unix seconds in text; the quote keeps
// milliseconds.
QuoteFigures string_figures(const tws::TickString& tick) {
  QuoteFigures figures;
  if (!is(tick.tick_type, kLastTime, kDelayedLastTime)) return figures;
  std::int64_t seconds = 0;
  const char* end = tick.value.data() + tick.value.size();
  auto [stop, error] = std::from_chars(tick.value.data(), end, seconds);
  if (error == std::errc() && stop == end) figures.time = seconds * 1000;
  return figures;
}

}  // namespace

std::optional<Quote> quote_from_tick(const tws::Incoming& message, std::string_view symbol) {
  QuoteFigures figures;
  if (auto* price = std::get_if<tws::TickPrice>(&message)) {
    figures = price_figures(*price);
  } else if (auto* size = std::get_if<tws::TickSize>(&message)) {
    figures = size_figures(*size);
  } else if (auto* text = std::get_if<tws::TickString>(&message)) {
    figures = string_figures(*text);
  }
  if (figures == QuoteFigures{}) return std::nullopt;
  return Quote{std::string(symbol), figures};
}

bool is_delayed_tick(std::int32_t tick_type) {
  return (tick_type >= 66 && tick_type <= 76) || tick_type == 88 || tick_type == 90;
}

}  // namespace vellomar::ibkr
