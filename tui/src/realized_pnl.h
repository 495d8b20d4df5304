// Realized P&L by the lot rule of the orders table, over one account's
// orders: the visible orders (rebuilt whenever the seen orders change) or the
// journal's orders of one account. Final OPENING fills become lots queued per
// instrument (oldest first by time text; orders of equal time text keep the
// order given), and each final CLOSING fill consumes lots FIFO. The result
// maps an order key to its realized P&L; orders without a value are absent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "records.h"

namespace vellomar {

std::map<std::string, double> realized_pnl(const std::vector<const Order*>& orders);

}  // namespace vellomar
