// A count of the threads of one kind that are still running, so that a
// process on its way out can wait a bounded time for them to end. Kept in
// an object that is never destroyed: a thread may still be ending while the
// process exits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vellomar {

class RunningThreads {
 public:
  void started();
  void ended();
  // False when one is still running after `limit`.
  bool wait_for_none(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable none_left_;
  std::size_t count_ = 0;
};

}  // namespace vellomar
