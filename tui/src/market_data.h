// What the market column and the chart show, per symbol: the latest order
// book aggregated by price, the last prints with their tone against the quote
// of their moment, the base of the day's change, and one price a second for
// the chart. Everything kept is bounded: 500 prints and ten minutes of chart
// a symbol, and only for the symbols the screen shows (set_shown_symbols).
// Owned and changed by the user-interface thread alone.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "records.h"

namespace vellomar {

inline constexpr std::size_t kPrintsKept = 500;
inline constexpr std::int64_t kChartSeconds = 600;

// One price of a book side with the size of every order at it.
struct BookLevel {
  double price = 0;
  std::int64_t size = 0;

  bool operator==(const BookLevel&) const = default;
};

// Bids best (highest) first, asks best (lowest) first; each price once.
struct Book {
  std::vector<BookLevel> bids;
  std::vector<BookLevel> asks;

  bool operator==(const Book&) const = default;
};

// Where a print traded against the quote of its moment.
enum class PrintTone { AtOrAboveAsk, AtOrBelowBid, Between };

struct TapePrint {
  std::int64_t time_ms = 0;  // Unix milliseconds
  double price = 0;
  double size = 0;
  PrintTone tone = PrintTone::Between;
};

struct ChartPoint {
  std::int64_t second = 0;  // Unix seconds
  double price = 0;
};

struct SymbolMarket {
  std::optional<Book> book;
  std::deque<TapePrint> prints;  // oldest first
  std::deque<ChartPoint> chart;  // oldest first, one a second at most
};

struct MarketData {
  // Books, prints and charts are kept for these symbols only.
  std::set<std::string> shown;
  std::unordered_map<std::string, SymbolMarket> symbols;
  // The first last price seen this run, per symbol: what the change is against.
  std::unordered_map<std::string, double> change_bases;
};

// Levels at the same price summed, empty levels dropped, each side best first.
Book aggregate_book(const Depth& depth);

// The price a symbol is shown at: the last trade, else the middle of the quote.
std::optional<double> display_price(const QuoteFigures& quote);

// At or above the ask, at or below the bid, else between (also without a quote).
PrintTone print_tone(double price, const QuoteFigures* quote);

// These three keep nothing for a symbol that is not shown.
void apply_depth(MarketData& market, const Depth& depth);
// `quote` is the symbol's quote as the print arrives; null when there is none.
void apply_print(MarketData& market, const TimeAndSalePrint& print, const QuoteFigures* quote);
// Records `price` as the symbol's point for `second` (a later call in the same
// second replaces it) and drops the points older than the chart's span.
void sample_chart(MarketData& market, const std::string& symbol, double price, std::int64_t second);

// Keeps the first last price of each symbol, shown or not, as its change base.
void note_last_price(MarketData& market, const std::string& symbol, std::optional<double> last);

// What is kept of the symbols leaving `shown` is dropped.
void set_shown_symbols(MarketData& market, std::set<std::string> shown);

}  // namespace vellomar
