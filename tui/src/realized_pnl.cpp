/*
 * Closing fills are matched against opening lots in two passes over the orders, sorted by time
 * text. The first pass queues the lots of each instrument, and the second consumes them from the
 * front. The queues carry over from one closing order to the next, so the sort order decides which
 * prices meet.
 */
#include "realized_pnl.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string_view>

#include "app.h"

namespace vellomar {

namespace {

struct Lot {
  double price = 0;
  double quantity = 0;
};

using LotQueues = std::map<std::string, std::deque<Lot>>;

// A lot left with less than this is used up.
constexpr double kDust = 0.0001;

// An order with neither time gives an empty text and sorts first; the static string keeps the
// returned reference valid.
const std::string& time_text(const Order& order) {
  static const std::string none;
  if (order.transactionTime) return *order.transactionTime;
  return order.issueTime ? *order.issueTime : none;
}

bool has_effect(const Order& order, std::string_view effect) {
  // Only the first leg decides the effect.
  return order.legs && !order.legs->empty() && order.legs->front().positionEffect == effect;
}

LotQueues opening_lots(const std::vector<const Order*>& oldest_first) {
  LotQueues lots;
  for (const Order* entry : oldest_first) {
    const Order& order = *entry;
    if (!has_effect(order, "OPENING") || !is_final_status(order.status)) continue;
    if (!order.averagePrice || !order.filledQuantity || *order.filledQuantity == 0) continue;
    if (!order.instrument || order.instrument->empty()) continue;
    lots[*order.instrument].push_back({*order.averagePrice, std::abs(*order.filledQuantity)});
  }
  return lots;
}

// Consumes lots for `quantity` closed at `price`; the P&L of what was matched.
double close_against(std::deque<Lot>& queue, double quantity, double price, bool buy) {
  double sum = 0;
  while (quantity > 0 && !queue.empty()) {
    Lot& lot = queue.front();
    const double matched = std::min(quantity, lot.quantity);
    // A buy closes a short, so it gains when the lot's price was higher. Selling 120 at 12 against
    // lots of 100 at 10 and 50 at 11 gives 200 + 20 = 220 and leaves 30 at 11.
    sum += (buy ? lot.price - price : price - lot.price) * matched;
    lot.quantity -= matched;
    quantity -= matched;
    if (lot.quantity < kDust) queue.pop_front();
  }
  return sum;
}

}  // namespace

std::map<std::string, double> realized_pnl(const std::vector<const Order*>& orders) {
  std::vector<const Order*> oldest_first = orders;
  std::stable_sort(oldest_first.begin(), oldest_first.end(),
                   [](const Order* a, const Order* b) { return time_text(*a) < time_text(*b); });
  LotQueues lots = opening_lots(oldest_first);
  std::map<std::string, double> pnl;
  for (const Order* entry : oldest_first) {
    const Order& order = *entry;
    if (!has_effect(order, "CLOSING") || !is_final_status(order.status) || !order.averagePrice) continue;
    const double quantity = std::abs(order.filledQuantity.value_or(0));
    // Written as a negation so that NaN is skipped too.
    if (!(quantity > 0)) continue;
    const std::optional<std::string> key = order_key(order);
    if (!key || key->empty() || lots.empty() || !order.instrument) continue;
    const auto queue = lots.find(*order.instrument);
    if (queue == lots.end()) continue;
    // A used-up queue stays in the map, so a later closing order there gets 0 rather than no
    // value.
    pnl[*key] = close_against(queue->second, quantity, *order.averagePrice, order.side == "BUY");
  }
  return pnl;
}

}  // namespace vellomar
