// Test helper: sets the local time zone (TZ) for one scope, for localtime_r
// too; on the way out the old zone is put back and read again.
#pragma once

#include <ctime>
#include <optional>
#include <utility>

#include "scoped_env.h"

namespace vellomar::testing {

class LocalZone {
 public:
  explicit LocalZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
  ~LocalZone() {
    env_.reset();
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace vellomar::testing
