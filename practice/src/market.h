// The practice platform's market: a fixed list of US stocks and ETFs and
// their quotes, moved by a seeded random walk. Prices are whole cents, so
// every price the platform shows is an exact two-decimal number. The walk
// keeps each symbol plausible: small steps, a pull back toward the start
// price, a hard band of 15% around it, a spread of 1 to 3 cents, bid below
// ask and both positive. The same seed gives the same market.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar::practice {

struct Listing {
  std::string_view symbol;
  std::int64_t instrument_id;
  std::string_view description;
  std::string_view type;  // "STOCK" or "ETF"
  std::string_view exchange;
  std::int64_t start_cents;
  std::int64_t locate_fee_cents;  // per share borrowed
};

std::span<const Listing> listings();
// Nothing for a symbol not listed (exact, upper-case match).
const Listing* find_listing(std::string_view symbol);

struct MarketQuote {
  std::int64_t bid = 0;
  std::int64_t ask = 0;
  std::int64_t last = 0;
  std::int64_t volume = 0;  // shares traded today
  std::int64_t last_size = 0;  // shares of the last trade; none before the first move
  std::int64_t time = 0;    // Unix ms of the last move
};

// Twice the mid price, in cents: exact where the mid is a half cent.
inline std::int64_t twice_mid(const MarketQuote& quote) { return quote.bid + quote.ask; }

using SymbolSet = std::set<std::string, std::less<>>;

class Market {
 public:
  Market(std::uint64_t seed, std::int64_t now_ms);

  // `symbol` must be listed.
  const MarketQuote& quote(std::string_view symbol) const;

  // One step of the walk: each symbol moves with a small chance, every
  // symbol of `always` moves for sure. The symbols that moved, in listing
  // order.
  std::vector<std::string_view> tick(std::int64_t now_ms, const SymbolSet& always);

 private:
  void move(std::size_t index, std::int64_t now_ms);

  std::mt19937_64 random_;
  std::vector<std::int64_t> centers_;  // cents, parallel to listings()
  std::vector<MarketQuote> quotes_;
};

}  // namespace vellomar::practice
