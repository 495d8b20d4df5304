// Test helpers: run the application's loop turns (without drawing or keys)
// until a condition holds or a time limit passes, or apply the outcomes of
// its operations until none is left.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "app.h"

namespace vellomar::testing {

// True once `done` holds after a turn; false when the limit passed first.
inline bool update_until(App& app, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    update(app);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Applies operation outcomes until no operation is queued, running or
// waiting to be applied; false when the limit passed first.
inline bool settle(App& app, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    apply_completions(app);
    if (!operations_pending(app)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vellomar::testing
