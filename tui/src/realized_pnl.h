// Realized P&L of the orders table, rebuilt from the visible orders whenever
// the seen orders change: final OPENING fills become lots queued per
// instrument (oldest first by time text), and each final CLOSING fill
// consumes lots FIFO. The result maps an order key to its realized P&L;
// orders without a value are absent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "records.h"

namespace vellomar {

std::map<std::string, double> realized_pnl(const std::vector<const Order*>& visible_orders);

}  // namespace vellomar
