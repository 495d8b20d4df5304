/*
 * Reduces the broker's depth, prints and quotes to what the screen shows per symbol. Depth, prints
 * and chart samples pass a check against the shown set before they touch the symbol map, because
 * indexing that map creates the entry. set_shown_symbols replaces the set and erases what no
 * longer belongs to it. Change bases sit outside that rule, so they outlive a symbol's time on
 * screen.
 */
#include "market_data.h"

#include <algorithm>
#include <functional>
#include <map>

namespace vellomar {

namespace {

// The ordered map does both jobs: equal prices meet in one key and are summed, and the comparator
// leaves the best price first. Bids of 100 and 200 at 10.50 become one level of 300.
template <typename Order>
std::vector<BookLevel> aggregate_side(const std::vector<DepthLevel>& levels) {
  std::map<double, std::int64_t, Order> sizes;
  for (const DepthLevel& level : levels) sizes[level.price] += level.size;
  std::vector<BookLevel> side;
  side.reserve(sizes.size());
  for (const auto& [price, size] : sizes) {
    if (size > 0) side.push_back({price, size});
  }
  return side;
}

}  // namespace

Book aggregate_book(const Depth& depth) {
  return {.bids = aggregate_side<std::greater<>>(depth.bids), .asks = aggregate_side<std::less<>>(depth.asks)};
}

std::optional<double> display_price(const QuoteFigures& quote) {
  if (quote.last) return quote.last;
  // A quote with one side only has no middle, so it gives no price. Bid 10.00 and ask 10.04 give
  // 10.02.
  if (quote.bid && quote.ask) return (*quote.bid + *quote.ask) / 2;
  return std::nullopt;
}

PrintTone print_tone(double price, const QuoteFigures* quote) {
  if (quote == nullptr) return PrintTone::Between;
  // The ask is tested first, so a print at 10.00 on a quote with both sides at 10.00 counts as at
  // the ask.
  if (quote->ask && price >= *quote->ask) return PrintTone::AtOrAboveAsk;
  if (quote->bid && price <= *quote->bid) return PrintTone::AtOrBelowBid;
  return PrintTone::Between;
}

void apply_depth(MarketData& market, const Depth& depth) {
  if (!market.shown.contains(depth.symbol)) return;
  market.symbols[depth.symbol].book = aggregate_book(depth);
}

void apply_print(MarketData& market, const TimeAndSalePrint& print, const QuoteFigures* quote) {
  if (!market.shown.contains(print.symbol)) return;
  std::deque<TapePrint>& prints = market.symbols[print.symbol].prints;
  prints.push_back({.time_ms = print.time, .price = print.price, .size = print.size,
                    .tone = print_tone(print.price, quote)});
  if (prints.size() > kPrintsKept) prints.pop_front();
}

void note_last_price(MarketData& market, const std::string& symbol, std::optional<double> last) {
  // try_emplace leaves an existing base alone, so later prices cannot move it.
  if (last) market.change_bases.try_emplace(symbol, *last);
}

// At second 1000 the points up to second 400 are dropped. The newest point is never older than the
// given second, so the trimming stops before the deque is empty.
void sample_chart(MarketData& market, const std::string& symbol, double price, std::int64_t second) {
  if (!market.shown.contains(symbol)) return;
  std::deque<ChartPoint>& chart = market.symbols[symbol].chart;
  // A clock set back lands on the newest point rather than out of order.
  if (!chart.empty() && chart.back().second >= second) {
    chart.back().price = price;
  } else {
    chart.push_back({second, price});
  }
  while (chart.front().second <= second - kChartSeconds) chart.pop_front();
}

void set_shown_symbols(MarketData& market, std::set<std::string> shown) {
  market.shown = std::move(shown);
  std::erase_if(market.symbols, [&market](const auto& entry) { return !market.shown.contains(entry.first); });
}

}  // namespace vellomar
