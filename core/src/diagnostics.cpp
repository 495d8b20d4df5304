/*
 * Writes lines to standard error, with or without a local timestamp, and tells whether optional
 * diagnostics are on. The writers do not consult that switch, so a caller whose line depends on it
 * must ask diagnostics_enabled first.
 */
#include "diagnostics.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "fd_write.h"
#include "utf8.h"

namespace vellomar {

bool diagnostics_switch_from(const char* value) {
  return value != nullptr && is_valid_utf8(value);
}

bool diagnostics_enabled() {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static const bool enabled = diagnostics_switch_from(std::getenv("VELLOMAR_DEBUG"));
  return enabled;
}

std::string format_local_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  // floor, unlike a truncating cast, keeps millis non-negative before the epoch: -0.25 s gives
  // second -1 and 750 ms.
  const auto whole_seconds = floor<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - whole_seconds).count();
  const std::time_t t = static_cast<std::time_t>(whole_seconds.count());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03}", std::string_view(stamp, n), millis);
}

void log_line(std::string_view message) {
  write_all(STDERR_FILENO, fmt::format("[{}] {}\n", format_local_time(std::chrono::system_clock::now()), message));
}

void log_plain(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  write_all(STDERR_FILENO, line);
}

}  // namespace vellomar
