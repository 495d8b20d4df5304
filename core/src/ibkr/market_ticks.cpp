/*
 * Translates single TWS messages into quote updates and trade prints without keeping any state.
 * price_update_from_tick() starts from an empty update, lets the reader for the message's type
 * fill in what it recognises, and returns nothing when the update is still empty. Live and delayed
 * tick types fill the same figures; whether the data is delayed is answered separately by the two
 * predicates at the end.
 */
#include "ibkr/market_ticks.h"

#include <charconv>
#include <cmath>
#include <limits>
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

// Unix seconds in milliseconds; empty when that does not fit in 64 bits.
std::optional<std::int64_t> milliseconds_of(std::int64_t seconds) {
  // Checked before multiplying, since signed overflow is undefined. The largest accepted value is
  // 9223372036854775 seconds.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return seconds * 1000;
}

// TWS says "no value" with -1 (decoded as absent whatever its size), or with
// 0 and no size.
std::optional<double> real_price(const tws::TickPrice& tick) {
  // A zero price with a size is kept as a real price: 0 with size 5 gives 0, while 0 with size 0
  // or none gives nothing.
  if (!tick.price || (*tick.price == 0 && tick.size.value_or(0) == 0)) return std::nullopt;
  return tick.price;
}

// For a bid, ask or last, either the figure or its cleared flag is set, never both. Other tick
// types leave the update untouched.
void read_price(const tws::TickPrice& tick, events::PriceUpdate& update) {
  QuoteFigures& figures = update.quote.figures;
  std::optional<double> price = real_price(tick);
  if (is(tick.tick_type, kBid, kDelayedBid)) {
    figures.bid = price;
    update.cleared.bid = !price;
  } else if (is(tick.tick_type, kAsk, kDelayedAsk)) {
    figures.ask = price;
    update.cleared.ask = !price;
  } else if (is(tick.tick_type, kLast, kDelayedLast)) {
    figures.last = price;
    update.cleared.last = !price;
  }
}

void read_size(const tws::TickSize& tick, QuoteFigures& figures) {
  // Sizes are decimals while the volume is whole, so 2.5 becomes 3. A missing size leaves the old
  // volume standing.
  if (is(tick.tick_type, kVolume, kDelayedVolume) && tick.size) figures.volume = std::llround(*tick.size);
}

// The last-trade time comes as Unix seconds in text; the quote keeps
// milliseconds.
void read_string(const tws::TickString& tick, QuoteFigures& figures) {
  if (!is(tick.tick_type, kLastTime, kDelayedLastTime)) return;
  std::int64_t seconds = 0;
  const char* end = tick.value.data() + tick.value.size();
  auto [stop, error] = std::from_chars(tick.value.data(), end, seconds);
  // The whole text must be a number: "1700000000" gives 1700000000000, while "17x" or an empty
  // text sets no time.
  if (error == std::errc() && stop == end) figures.time = milliseconds_of(seconds);
}

bool touches_nothing(const events::PriceUpdate& update) {
  // A cleared flag counts as a change even though the figures are empty; without that test a "no
  // value" tick would be lost.
  const events::QuoteGaps& gaps = update.cleared;
  return update.quote.figures == QuoteFigures{} && !gaps.bid && !gaps.ask && !gaps.last;
}

}  // namespace

std::optional<events::PriceUpdate> price_update_from_tick(const tws::Incoming& message, std::string_view symbol) {
  events::PriceUpdate update;
  if (auto* price = std::get_if<tws::TickPrice>(&message)) {
    read_price(*price, update);
  } else if (auto* size = std::get_if<tws::TickSize>(&message)) {
    read_size(*size, update.quote.figures);
  } else if (auto* text = std::get_if<tws::TickString>(&message)) {
    read_string(*text, update.quote.figures);
  }
  // Tested before the symbol is filled in. A TickGeneric has no branch above and so ends here too.
  if (touches_nothing(update)) return std::nullopt;
  update.quote.symbol = std::string(symbol);
  return update;
}

std::optional<TimeAndSalePrint> print_from_tick(const tws::TickByTick& tick, std::string_view symbol) {
  auto* trade = std::get_if<tws::TickTrade>(&tick.data);
  const auto time = milliseconds_of(tick.time);
  // A trade needs a price and a usable time; a missing size is tolerated and becomes 0.
  if (!trade || !trade->price || !time) return std::nullopt;
  return TimeAndSalePrint{.symbol = std::string(symbol),
                          .exchangeCode = trade->exchange,
                          .price = *trade->price,
                          .size = trade->size.value_or(0),
                          .time = *time};
}

bool is_delayed_tick(std::int32_t tick_type) {
  // Covers the delayed types read above (66, 67, 68, 74 and 88) and others that name no quote
  // figure but still show that the line is delayed.
  return (tick_type >= 66 && tick_type <= 76) || tick_type == 88 || tick_type == 90;
}

bool is_delayed_kind(std::int32_t kind) { return kind >= 2 && kind <= 4; }

}  // namespace vellomar::ibkr
