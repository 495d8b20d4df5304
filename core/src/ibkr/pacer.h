// Keeps outgoing TWS messages under its pacing limit: at most `limit`
// messages in any window of `window`. Pure bookkeeping over time points the
// caller passes in, so the caller decides how to wait. Not thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace vellomar::tws {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  Pacer(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // How long to wait from `now` before the next message may go; zero when it
  // may go at once.
  Clock::duration wait_before_next(Clock::time_point now);
  // Counts a message sent at `now`.
  void record(Clock::time_point now);

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> sent_;  // the send times inside the last window, oldest first
};

}  // namespace vellomar::tws
