/*
 * Keeps the wants last stated beside those last sent, and makes broker calls only for the parts
 * that differ. want() compares and stores under the mutex; send() works on copies, so the
 * interface thread never waits for a broker call to get the lock.
 */
#include "market_feed.h"

namespace vellomar {

namespace {

std::vector<std::string> listed(const std::optional<std::string>& symbol) {
  return symbol ? std::vector<std::string>{*symbol} : std::vector<std::string>{};
}

}  // namespace

bool MarketFeed::want(MarketWants wants) {
  const std::scoped_lock lock(mutex_);
  if (wants == wanted_) return false;
  wanted_ = std::move(wants);
  return true;
}

void MarketFeed::send(Broker& broker) {
  MarketWants wanted;
  MarketWants sent;
  {
    const std::scoped_lock lock(mutex_);
    wanted = wanted_;
    sent = sent_;
  }
  if (wanted.active && wanted.active != sent.active) broker.set_active_symbol(*wanted.active);
  if (!wanted.quotes.empty() && wanted.quotes != sent.quotes) {
    // Least wanted first: a backend with few lines drops the least recently asked.
    std::vector<std::string> quotes(wanted.quotes.rbegin(), wanted.quotes.rend());
    (void)broker.subscribe_quotes(quotes);
  }
  // Depth and prints move together: going from A to B adds B and removes A, while hiding the
  // column only removes.
  if (wanted.depth != sent.depth) {
    const std::vector<std::string> add = listed(wanted.depth);
    const std::vector<std::string> remove = listed(sent.depth);
    (void)broker.subscribe_depth(add, remove);
    (void)broker.subscribe_time_and_sales(add, remove);
  }
  const std::scoped_lock lock(mutex_);
  // Records the copy that was sent, not wanted_, which may have changed during the calls.
  sent_ = std::move(wanted);
}

}  // namespace vellomar
