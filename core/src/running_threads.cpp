/*
 * Counts running threads under one mutex and wakes waiters at zero; each ended() must follow its
 * own started(), since the unsigned count would wrap.
 */
#include "running_threads.h"

namespace vellomar {

void RunningThreads::started() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void RunningThreads::ended() {
  std::lock_guard lock(mutex_);
  if (--count_ == 0) none_left_.notify_all();
}

bool RunningThreads::wait_for_none(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return none_left_.wait_for(lock, limit, [&] { return count_ == 0; });
}

}  // namespace vellomar
