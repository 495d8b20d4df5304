#include "order_history_window.h"

#include <gtest/gtest.h>

namespace vellomar {
namespace {

using namespace std::chrono;

system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi};
}

std::int64_t ms(system_clock::time_point t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

TEST(OrderHistoryWindowTest, StartsAtTheZonesLocalMidnight) {
  struct Case {
    const char* zone;
    system_clock::time_point now;
    system_clock::time_point start;
  };
  const Case cases[] = {
      // Winter (EST, UTC-5) and summer (EDT, UTC-4) in New York.
      {"America/New_York", utc(2024, 1, 15, 18, 30), utc(2024, 1, 15, 5, 0)},
      {"America/New_York", utc(2024, 7, 15, 18, 30), utc(2024, 7, 15, 4, 0)},
      // 01:00 UTC is still the previous evening in New York.
      {"America/New_York", utc(2024, 7, 16, 1, 0), utc(2024, 7, 15, 4, 0)},
      // The day the clocks go forward: midnight was still EST.
      {"America/New_York", utc(2024, 3, 10, 12, 0), utc(2024, 3, 10, 5, 0)},
  };
  for (const auto& c : cases) {
    const auto [from, to] = history_window_at(c.zone, c.now);
    EXPECT_EQ(from, ms(c.start)) << c.zone;
    EXPECT_EQ(to, ms(c.now));
  }
}

TEST(OrderHistoryWindowTest, MidnightThatDoesNotExistFallsBackToEighteenHours) {
  // São Paulo skipped from 00:00 to 01:00 on 2018-11-04.
  const auto now = utc(2018, 11, 4, 15, 0);
  const auto [from, to] = history_window_at("America/Sao_Paulo", now);
  EXPECT_EQ(to, ms(now));
  EXPECT_EQ(from, ms(now) - 18LL * 3600 * 1000);
}

TEST(OrderHistoryWindowTest, UnknownZoneFallsBackToEighteenHours) {
  const auto now = utc(2024, 1, 15, 18, 30);
  const auto [from, to] = history_window_at("Nowhere/Atlantis", now);
  EXPECT_EQ(from, ms(now) - 18LL * 3600 * 1000);
  EXPECT_EQ(to, ms(now));
}

}  // namespace
}  // namespace vellomar
