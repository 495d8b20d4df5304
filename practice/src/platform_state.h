// Everything the practice platform holds, shared by the files that answer
// its requests and move its market: the clock, the market, the accounts
// with their orders, the sessions and the short locates. Account data
// belongs to the platform and every session sees the same.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "accounts.h"
#include "locates.h"
#include "market.h"
#include "platform.h"
#include "sessions.h"

namespace vellomar::practice {

inline constexpr std::int64_t kFiguresEveryMs = 1'000;
inline constexpr std::int64_t kHeartbeatEveryMs = 10'000;

struct Platform::State {
  explicit State(PlatformOptions platform_options);

  std::int64_t now() const;

  PlatformOptions options;
  Market market;
  std::int64_t next_order_id = 1001;
  std::vector<AccountBook> accounts;
  Sessions sessions;
  std::int64_t next_locate_id = 7001;
  std::vector<LocateRecord> locates;
  std::int64_t next_figures_ms = 0;
  std::int64_t next_heartbeat_ms = 0;
};

using State = Platform::State;

AccountBook* find_account(State& state, std::string_view id);

}  // namespace vellomar::practice
