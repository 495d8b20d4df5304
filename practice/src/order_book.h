// The order book and the trade prints the practice platform shows for a
// listing, made from its current quote alone: ten whole-cent levels a side,
// bids from the bid down and asks from the ask up, in lots of 100 shares.
// Sizes come from a hash of the symbol, the side, the level and the day's
// volume, never from the market's seeded walk, so they move with every trade
// while the quotes stay what the seed makes them. The regional view splits
// each level over one or two venues whose sizes add up to the level's.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "market.h"

namespace vellomar::practice {

inline constexpr int kBookLevels = 10;

struct BookLevel {
  std::int64_t price = 0;  // cents
  std::int64_t size = 0;   // shares
  std::vector<std::pair<std::string_view, std::int64_t>> venues;  // venue code, shares
};

struct OrderBook {
  std::vector<BookLevel> bids;  // best (highest) first
  std::vector<BookLevel> asks;  // best (lowest) first
};

// `regional` fills the venues of every level; otherwise they stay empty.
OrderBook order_book(const Listing& listing, const MarketQuote& quote, bool regional);

// The venue of the quote's last trade.
std::string_view print_venue(const Listing& listing, const MarketQuote& quote);

}  // namespace vellomar::practice
