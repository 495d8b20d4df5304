/*
 * Forgets send times that have left the window, then, at the limit, waits until the oldest
 * remaining one leaves it.
 */
#include "ibkr/pacer.h"

namespace vellomar::tws {

Pacer::Clock::duration Pacer::wait_before_next(Clock::time_point now) {
  while (!sent_.empty() && now - sent_.front() >= window_) sent_.pop_front();
  if (sent_.size() < limit_) return Clock::duration::zero();
  // With a window of 1 s and the oldest send 300 ms ago, the wait is 700 ms.
  return sent_.front() + window_ - now;
}

void Pacer::record(Clock::time_point now) {
  sent_.push_back(now);
  while (sent_.size() > limit_) sent_.pop_front();
}

}  // namespace vellomar::tws
