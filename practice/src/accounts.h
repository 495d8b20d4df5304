// The practice platform's two paper accounts, DEMO-1 and DEMO-2, each with
// its ledger and the day's orders, and the day they start from: the filled
// orders that opened their positions, a round trip closed at a profit, a
// limit order resting far from the market and a canceled one, all earlier
// today. The orders are replayed through the ledger, so the cash, positions
// and realised profit agree with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger.h"
#include "orders.h"

namespace vellomar::practice {

struct AccountBook {
  std::string id;
  Ledger ledger;
  std::vector<OrderRecord> orders;  // oldest first
  std::optional<Figures> shown;     // as last pushed by the periodic check
};

// Order ids are taken from `next_order_id` on.
std::vector<AccountBook> seeded_accounts(std::int64_t now_ms, std::int64_t& next_order_id);

// The position code (and uid) of an account's position in a symbol.
std::string position_code(std::string_view account, std::string_view symbol);

}  // namespace vellomar::practice
