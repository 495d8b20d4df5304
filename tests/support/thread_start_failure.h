// Test helper: while a ThreadStartFailure lives, every thread this process
// starts fails to start, the way it does when the system is out of threads
// or memory: the default stack size is set beyond any address space, so
// pthread_create (and std::thread) fail. Threads already running are not
// touched. The previous default comes back when the guard goes.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace vellomar::testing {

class ThreadStartFailure {
 public:
  ThreadStartFailure() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t unmappable;
    pthread_attr_init(&unmappable);
    pthread_attr_setstacksize(&unmappable, std::size_t{1} << 50);
    pthread_setattr_default_np(&unmappable);
    pthread_attr_destroy(&unmappable);
  }
  ~ThreadStartFailure() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ThreadStartFailure(const ThreadStartFailure&) = delete;
  ThreadStartFailure& operator=(const ThreadStartFailure&) = delete;

 private:
  pthread_attr_t saved_;
};

}  // namespace vellomar::testing
