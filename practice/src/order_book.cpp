/*
 * Makes up an order book from a quote by hashing, with no stored state and no random generator.
 * The instrument and the day's volume give a seed, and the seed with each price gives that level's
 * size and venues. The same quote therefore yields the same book for each caller, until the next
 * trade changes the volume.
 */
#include "order_book.h"

#include <array>

namespace vellomar::practice {

namespace {

constexpr std::array<std::string_view, 4> kVenues = {"NSDQ", "ARCA", "BATS", "EDGX"};

// SplitMix64's finaliser: every input bit moves every output bit.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
  value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
  return value ^ (value >> 31);
}

std::uint64_t seed_of(const Listing& listing, const MarketQuote& quote) {
  return mix(static_cast<std::uint64_t>(listing.instrument_id) ^ mix(static_cast<std::uint64_t>(quote.volume)));
}

BookLevel level(std::uint64_t seed, std::int64_t price, int depth, bool regional) {
  const std::uint64_t hash = mix(seed ^ static_cast<std::uint64_t>(price));
  // Thinner at the touch, thicker further out.
  const std::int64_t lots = 1 + static_cast<std::int64_t>(hash % 8) + depth;
  BookLevel out{.price = price, .size = lots * 100, .venues = {}};
  if (!regional) return out;
  const std::size_t first = (hash >> 8) % kVenues.size();
  // The offset is 1 to 3, so the second venue differs from the first: from 3 with an offset of 3
  // it wraps to 2.
  const std::size_t second = (first + 1 + (hash >> 16) % (kVenues.size() - 1)) % kVenues.size();
  // The two parts add up to the level's size: 5 lots split into 300 and 200 shares, and a single
  // lot stays whole.
  out.venues.emplace_back(kVenues[first], (lots + 1) / 2 * 100);
  if (lots > 1) out.venues.emplace_back(kVenues[second], lots / 2 * 100);
  return out;
}

}  // namespace

OrderBook order_book(const Listing& listing, const MarketQuote& quote, bool regional) {
  const std::uint64_t seed = seed_of(listing, quote);
  OrderBook book;
  for (int i = 0; i < kBookLevels; ++i) {
    // Bid and ask prices never meet, so the two sides hash apart.
    book.bids.push_back(level(seed, quote.bid - i, i, regional));
    book.asks.push_back(level(seed, quote.ask + i, i, regional));
  }
  return book;
}

std::string_view print_venue(const Listing& listing, const MarketQuote& quote) {
  // Mixed once more, so the venue does not come straight from the seed the levels use; it stays
  // fixed for a given quote.
  return kVenues[mix(seed_of(listing, quote)) % kVenues.size()];
}

}  // namespace vellomar::practice
