/*
 * Holds the listing table and walks a quote for each entry. The constructor sets up centers_ and
 * quotes_ in table order, and one index then serves all three. Each tick picks the symbols to
 * move, and move() shifts the hidden centre price before drawing a new bid, ask and last trade
 * around it.
 */
#include "market.h"

#include <algorithm>
#include <array>

namespace vellomar::practice {

namespace {

// Prices and fees are in cents, so 18725 is $187.25. The order here is the order in which tick
// reports moves.
constexpr std::array kListings = {
    Listing{"AAPL", 5001, "Apple Inc.", "STOCK", "NASDAQ", 18725, 1},
    Listing{"MSFT", 5002, "Microsoft Corp.", "STOCK", "NASDAQ", 41110, 1},
    Listing{"NVDA", 5003, "NVIDIA Corp.", "STOCK", "NASDAQ", 11840, 2},
    Listing{"AMZN", 5004, "Amazon.com Inc.", "STOCK", "NASDAQ", 18230, 1},
    Listing{"TSLA", 5005, "Tesla Inc.", "STOCK", "NASDAQ", 24850, 4},
    Listing{"SPY", 5006, "SPDR S&P 500 ETF Trust", "ETF", "ARCA", 54820, 1},
};

// About three moves a second at the usual ten ticks a second.
constexpr double kMoveChance = 0.3;

// An unknown symbol gives the table's size, one past the last entry, which the callers must catch.
std::size_t index_of(std::string_view symbol) {
  const auto found = std::ranges::find(kListings, symbol, &Listing::symbol);
  return static_cast<std::size_t>(found - kListings.begin());
}

}  // namespace

std::span<const Listing> listings() { return kListings; }

const Listing* find_listing(std::string_view symbol) {
  const std::size_t index = index_of(symbol);
  return index < kListings.size() ? &kListings[index] : nullptr;
}

Market::Market(std::uint64_t seed, std::int64_t now_ms) : random_(seed) {
  for (const Listing& listing : kListings) {
    centers_.push_back(listing.start_cents);
    // Between 500,000 and 5,000,000 shares, in whole hundreds.
    const std::int64_t volume = std::uniform_int_distribution<std::int64_t>(5'000, 50'000)(random_) * 100;
    quotes_.push_back({.bid = listing.start_cents - 1,
                       .ask = listing.start_cents + 1,
                       .last = listing.start_cents,
                       .volume = volume,
                       .time = now_ms});
  }
}

// The checked at() turns the index of an unlisted symbol into an std::out_of_range exception.
const MarketQuote& Market::quote(std::string_view symbol) const { return quotes_.at(index_of(symbol)); }

std::vector<std::string_view> Market::tick(std::int64_t now_ms, const SymbolSet& always) {
  std::vector<std::string_view> moved;
  std::bernoulli_distribution chance(kMoveChance);
  for (std::size_t i = 0; i < kListings.size(); ++i) {
    // The chance is drawn for every symbol so that flooding one symbol does
    // not change how the others move.
    const bool lucky = chance(random_);
    if (!lucky && !always.contains(kListings[i].symbol)) continue;
    move(i, now_ms);
    // The view refers to the static table, so it outlives the tick.
    moved.push_back(kListings[i].symbol);
  }
  return moved;
}

void Market::move(std::size_t index, std::int64_t now_ms) {
  const std::int64_t start = kListings[index].start_cents;
  std::int64_t& center = centers_[index];
  // Steps of up to 0.025%, and a pull of 0.5% of the way back to the start.
  const std::int64_t reach = std::max<std::int64_t>(1, center / 4000);
  const std::int64_t step = std::uniform_int_distribution<std::int64_t>(-reach, reach)(random_);
  // With a start of 18725 and a centre of 19000, the pull is -275 / 200 = -1 and the band runs
  // from 15916 to 21533. Integer division makes the pull zero within 199 cents of the start.
  center = std::clamp(center + step + (start - center) / 200, start * 85 / 100, start * 115 / 100);

  const std::int64_t spread = std::uniform_int_distribution<std::int64_t>(1, 3)(random_);
  MarketQuote& quote = quotes_[index];
  // Spreads of 1, 2 and 3 put the bid 0, 1 and 1 below the centre and the ask 1, 1 and 2 above it.
  quote.bid = center - spread / 2;
  quote.ask = quote.bid + spread;
  quote.last = std::uniform_int_distribution<std::int64_t>(quote.bid, quote.ask)(random_);
  quote.last_size = std::uniform_int_distribution<std::int64_t>(1, 20)(random_) * 100;
  // Grows by at least 100 on each move, which also gives the symbol a new seed in order_book.
  quote.volume += quote.last_size;
  quote.time = now_ms;
}

}  // namespace vellomar::practice
