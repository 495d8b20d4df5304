/*
 * Checks how prices are put on a tick: the rounding itself, the choice of tick for a symbol, and
 * the number of decimals to show. Rounded results are mostly compared as the text fmt gives them,
 * because "{}" prints the shortest text that reads back as the same double and so exposes any
 * leftover binary noise. Input that can't be rounded must come back unchanged.
 */
#include "price_tick.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vellomar {
namespace {

TEST(PriceTick, RoundsToTheNearestTickWithoutBinaryNoise) {
  struct Case {
    double price;
    double tick;
    const char* sent;  // the shortest text of the result, as the wire writes it
  };
  // Halves go away from zero: 12.395 is 1239.5 ticks of 0.01 and becomes 1240, or 12.4, while
  // -2.345 goes to -2.35. Other ticks work the same way: 10.07 is 201.4 ticks of 0.05, so 201
  // ticks, or 10.05.
  const Case cases[] = {
      {150.29000000000002, 0.01, "150.29"},
      {150.35000000000002, 0.01, "150.35"},
      {12.395000000000001, 0.01, "12.4"},
      // 12.345 is stored as 12.3449999…; it rounds as the text it came from.
      {12.345, 0.01, "12.35"},
      {12.344, 0.01, "12.34"},
      {0.12345, 0.0001, "0.1235"},
      {0.00004, 0.0001, "0"},
      {10.02, 0.05, "10"},
      {10.03, 0.05, "10.05"},
      {10.07, 0.05, "10.05"},
      {100.13, 0.25, "100.25"},
      {4321.6, 1, "4322"},
      {10.1234, 0.005, "10.125"},
      {-2.345, 0.01, "-2.35"},
      {150.3, 0.01, "150.3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt::format("{}", round_to_tick(c.price, c.tick)), c.sent) << c.price << " on " << c.tick;
  }
}

TEST(PriceTick, LeavesWhatCannotBeRoundedUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(round_to_tick(12.345, 0), 12.345);
  EXPECT_EQ(round_to_tick(12.345, -0.01), 12.345);
  EXPECT_EQ(round_to_tick(12.345, nan), 12.345);
  EXPECT_EQ(round_to_tick(12.345, 1e-12), 12.345);
  EXPECT_EQ(round_to_tick(inf, 0.01), inf);
  EXPECT_EQ(round_to_tick(1e300, 0.01), 1e300);
  // NaN compares unequal even to itself, so EXPECT_EQ could not pass here.
  EXPECT_TRUE(std::isnan(round_to_tick(nan, 0.01)));
}

TEST(PriceTick, TheBrokersTickElseOneCentFromOneDollarUp) {
  const std::vector<Instrument> instruments{
      {.symbol = "FIVE", .priceIncrement = 0.05},
      {.symbol = "NONE"},
      {.symbol = "ZERO", .priceIncrement = 0.0},
  };
  // The lookup is case-sensitive, and an increment of zero counts as no tick, just like a missing
  // one or an unknown symbol.
  EXPECT_EQ(known_tick(instruments, "FIVE"), 0.05);
  EXPECT_EQ(known_tick(instruments, "five"), std::nullopt);
  EXPECT_EQ(known_tick(instruments, "NONE"), std::nullopt);
  EXPECT_EQ(known_tick(instruments, "ZERO"), std::nullopt);
  // 10.12 is 202.4 ticks of 0.05, so 202 ticks, or 10.1. Without a known tick the price decides:
  // 1.004 goes to whole cents and gives 1, while 0.99994 is below one dollar and uses 0.0001,
  // giving 9999 ticks, or 0.9999, where cents would have given 1.
  EXPECT_EQ(fmt::format("{}", price_on_tick(instruments, "FIVE", 10.12)), "10.1");
  EXPECT_EQ(fmt::format("{}", price_on_tick(instruments, "NONE", 1.004)), "1");
  EXPECT_EQ(fmt::format("{}", price_on_tick(instruments, "NONE", 0.99994)), "0.9999");
  EXPECT_EQ(fmt::format("{}", price_on_tick(instruments, "ZERO", 0.99996)), "1");
}

// Two decimals are the floor, even for a tick of 1 or 0; a finer tick such as 0.005 raises the
// count to 3.
TEST(PriceTick, ShowsAtLeastTwoDecimalsAndAllOfTheTicks) {
  EXPECT_EQ(tick_decimals(0.01), 2);
  EXPECT_EQ(tick_decimals(0.25), 2);
  EXPECT_EQ(tick_decimals(1), 2);
  EXPECT_EQ(tick_decimals(0.005), 3);
  EXPECT_EQ(tick_decimals(0.0001), 4);
  EXPECT_EQ(tick_decimals(0), 2);
}

}  // namespace
}  // namespace vellomar
