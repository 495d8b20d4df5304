/*
 * Pins down how the diagnostics helpers read their environment switch, format local time and write
 * to standard error, and which byte strings the UTF-8 check accepts. Two cases touch process-wide
 * state: the switch case edits VELLOMAR_DEBUG, and the time case swaps TZ for each entry and puts
 * it back. The standard error case logs inside a capture and then checks the text by fixed
 * offsets.
 */
#include "diagnostics.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "utf8.h"

namespace vellomar {
namespace {

TEST(DiagnosticsTest, SwitchFollowsTheVariablesValue) {
  EXPECT_FALSE(diagnostics_switch_from(nullptr));
  EXPECT_TRUE(diagnostics_switch_from(""));
  EXPECT_TRUE(diagnostics_switch_from("1"));
  EXPECT_TRUE(diagnostics_switch_from("0"));  // any value turns it on
  // The bytes 0xFF and 0xFE never occur in UTF-8, so a value that is set but is not valid text
  // leaves the switch off.
  EXPECT_FALSE(diagnostics_switch_from("\xff\xfe"));
}

TEST(DiagnosticsTest, SwitchIsReadOnlyOnce) {
  // The environment is flipped after the first call: unset if the switch was on, set to an empty
  // value, which counts as on, if it was off. A second read would therefore give the other answer.
  const bool first = diagnostics_enabled();
  if (first) {
    unsetenv("VELLOMAR_DEBUG");
  } else {
    setenv("VELLOMAR_DEBUG", "", 1);
  }
  EXPECT_EQ(diagnostics_enabled(), first);
}

// Local time depends on TZ; each case sets it for the duration of the call.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied before setenv, which may overwrite the storage getenv points to.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty means TZ was not set at all, which differs from set but empty, so the destructor unsets
  // it again.
  std::optional<std::string> saved_;
};

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(DiagnosticsTest, LocalTimeHasMillisecondsAndZonesRules) {
  struct Case {
    const char* zone;
    std::chrono::system_clock::time_point when;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC", utc(2024, 3, 5, 9, 5, 3, 500), "2024-03-05 09:05:03.500"},
      {"UTC", utc(2024, 3, 5, 14, 7, 9, 42), "2024-03-05 14:07:09.042"},
      {"America/New_York", utc(2024, 1, 15, 14, 0, 0, 7), "2024-01-15 09:00:00.007"},  // EST
      {"America/New_York", utc(2024, 7, 15, 13, 0, 0, 999), "2024-07-15 09:00:00.999"},  // EDT
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(format_local_time(c.when), c.expected) << c.zone;
  }
}

TEST(DiagnosticsTest, LinesAreWrittenWholeToStandardError) {
  const std::string out = capture_stderr([] {
    log_plain("[connect] plain");
    log_line("stamped");
  });
  ASSERT_TRUE(out.starts_with("[connect] plain\n[")) << out;
  const std::string stamped = out.substr(std::string("[connect] plain\n").size());
  // "[YYYY-MM-DD HH:MM:SS.mmm] stamped\n"
  ASSERT_EQ(stamped.size(), 1 + 23 + 2 + 7 + 1) << stamped;
  EXPECT_EQ(stamped.substr(24), "] stamped\n");
  EXPECT_EQ(stamped[11], ' ');
  EXPECT_EQ(stamped[20], '.');
}

TEST(Utf8Test, AcceptsWellFormedAndRejectsMalformed) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9t\xc3\xa9", true},          // été
      {"\xe2\x80\x94", true},               // em dash
      {"\xf0\x9f\x93\x88", true},           // 4-byte emoji
      {"\xc3", false},                      // truncated
      {"\xc0\xaf", false},                  // overlong
      {"\xed\xa0\x80", false},              // surrogate
      {"\xf4\x90\x80\x80", false},          // above U+10FFFF
      {"\x80", false},                      // stray continuation
      {"\xe2\x28\xa1", false},              // bad continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace vellomar
