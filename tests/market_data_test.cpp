/*
 * Checks the market data functions with fixed inputs: depth turned into an aggregated book, the
 * tone of a print against a quote, and the price to display. The other tests drive one MarketData
 * through its update functions and read its maps directly. There the order of calls matters,
 * because set_shown_symbols has to name a symbol before its depth or prints are kept. Times are
 * passed in as plain numbers, so no test waits for a clock.
 */
#include "market_data.h"

#include <gtest/gtest.h>

namespace vellomar {
namespace {

DepthLevel level(double price, std::int64_t size) { return {.price = price, .size = size}; }

TEST(MarketDataTest, BooksAreAggregatedByPriceBestFirst) {
  struct Case {
    const char* what;
    Depth depth;
    Book book;
  };
  const std::vector<Case> cases = {
      {"orders at one price are summed",
       {"A", {level(10.0, 100), level(10.0, 50), level(9.9, 10)}, {level(10.1, 5), level(10.1, 7)}},
       {{{10.0, 150}, {9.9, 10}}, {{10.1, 12}}}},
      {"levels arriving out of order are sorted",
       {"A", {level(9.8, 1), level(10.0, 2), level(9.9, 3)}, {level(10.3, 1), level(10.1, 2)}},
       {{{10.0, 2}, {9.9, 3}, {9.8, 1}}, {{10.1, 2}, {10.3, 1}}}},
      {"empty levels are dropped", {"A", {level(10.0, 0)}, {level(10.1, 0), level(10.2, 4)}}, {{}, {{10.2, 4}}}},
      {"an empty book stays empty", {"A", {}, {}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(aggregate_book(c.depth), c.book) << c.what;
}

TEST(MarketDataTest, PrintsAreTonedAgainstTheQuote) {
  const QuoteFigures quote{.bid = 10.0, .ask = 10.1};
  struct Case {
    double price;
    const QuoteFigures* quote;
    PrintTone tone;
  };
  // The edges belong to the quote: exactly 10.1 counts as the ask and exactly 10.0 as the bid.
  // Without a quote there is nothing to compare with, so the tone is Between.
  const std::vector<Case> cases = {
      {10.1, &quote, PrintTone::AtOrAboveAsk}, {10.2, &quote, PrintTone::AtOrAboveAsk},
      {10.0, &quote, PrintTone::AtOrBelowBid}, {9.9, &quote, PrintTone::AtOrBelowBid},
      {10.05, &quote, PrintTone::Between},     {10.05, nullptr, PrintTone::Between},
  };
  for (const Case& c : cases) EXPECT_EQ(print_tone(c.price, c.quote), c.tone) << c.price;
  // A missing ask must not be read as zero, or 10.5 would count as being above it.
  const QuoteFigures bid_only{.bid = 10.0};
  EXPECT_EQ(print_tone(10.5, &bid_only), PrintTone::Between);
}

TEST(MarketDataTest, OnlyShownSymbolsKeepBooksAndPrints) {
  MarketData market;
  set_shown_symbols(market, {"A"});
  apply_depth(market, {"A", {level(10.0, 1)}, {}});
  apply_depth(market, {"B", {level(20.0, 1)}, {}});
  apply_print(market, {.symbol = "B", .price = 20.0, .size = 1}, nullptr);
  EXPECT_TRUE(market.symbols.contains("A"));
  EXPECT_FALSE(market.symbols.contains("B"));

  // The new set replaces the old one, and what was held for A goes with it.
  set_shown_symbols(market, {"B"});
  EXPECT_FALSE(market.symbols.contains("A"));
}

TEST(MarketDataTest, TheTapeKeepsTheLastPrintsInArrivalOrder) {
  MarketData market;
  set_shown_symbols(market, {"A"});
  // Each price equals its index, so the 20 surplus prints push out prices 0 to 19 and leave 20 at
  // the front.
  for (std::size_t i = 0; i < kPrintsKept + 20; ++i) {
    apply_print(market, {.symbol = "A", .price = static_cast<double>(i), .size = 1, .time = 1000 + static_cast<std::int64_t>(i)},
                nullptr);
  }
  const std::deque<TapePrint>& prints = market.symbols["A"].prints;
  ASSERT_EQ(prints.size(), kPrintsKept);
  EXPECT_EQ(prints.front().price, 20.0);
  EXPECT_EQ(prints.back().price, static_cast<double>(kPrintsKept + 19));
}

TEST(MarketDataTest, TheChartKeepsOnePointASecondForTenMinutes) {
  MarketData market;
  set_shown_symbols(market, {"A"});
  sample_chart(market, "A", 10.0, 1000);
  sample_chart(market, "A", 10.5, 1000);
  sample_chart(market, "A", 11.0, 1001);
  const std::deque<ChartPoint>& chart = market.symbols["A"].chart;
  ASSERT_EQ(chart.size(), 2u);
  EXPECT_EQ(chart.front().price, 10.5);

  // The point at 1000 is now exactly kChartSeconds old and drops out, while 1001 is one second
  // inside the span and stays.
  sample_chart(market, "A", 12.0, 1000 + kChartSeconds);
  ASSERT_EQ(chart.size(), 2u);
  EXPECT_EQ(chart.front().second, 1001);

  // A clock set back replaces the newest point instead of going backwards.
  sample_chart(market, "A", 13.0, 900);
  // The newest point keeps its second and takes only the new price.
  EXPECT_EQ(chart.back().second, 1000 + kChartSeconds);
  EXPECT_EQ(chart.back().price, 13.0);
}

TEST(MarketDataTest, TheChangeBaseIsTheFirstLastPriceSeen) {
  MarketData market;
  // An absent price must not create an entry, or the first real price could no longer become the
  // base.
  note_last_price(market, "A", std::nullopt);
  EXPECT_FALSE(market.change_bases.contains("A"));
  note_last_price(market, "A", 10.0);
  note_last_price(market, "A", 11.0);
  EXPECT_EQ(market.change_bases["A"], 10.0);
}

TEST(MarketDataTest, ADisplayPriceIsTheLastElseTheMid) {
  EXPECT_EQ(display_price({.bid = 10.0, .ask = 10.2, .last = 10.5}), 10.5);
  EXPECT_EQ(display_price({.bid = 10.0, .ask = 10.2}), 10.1);
  EXPECT_EQ(display_price({.bid = 10.0}), std::nullopt);
}

}  // namespace
}  // namespace vellomar
