// The market data the screen wants from the broker: the active symbol, the
// quotes (most wanted first) and the symbol whose depth and prints stream.
// The interface thread states the wants every turn; a change queues one
// operation that, when it runs on the operation worker, sends what differs
// from what the last run sent. Later changes replace that operation while it
// waits, so a run of quick changes costs the broker one set of calls.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"

namespace vellomar {

struct MarketWants {
  std::optional<std::string> active;
  std::vector<std::string> quotes;   // most wanted first
  std::optional<std::string> depth;  // its depth and its prints

  bool operator==(const MarketWants&) const = default;
};

// Shared by the interface thread (want) and the operation worker (send).
class MarketFeed {
 public:
  // True when the wants changed since the last call: an operation must go.
  bool want(MarketWants wants);
  // Sends the changes; subscription outcomes are not reported by backends.
  void send(Broker& broker);

 private:
  std::mutex mutex_;
  MarketWants wanted_;
  MarketWants sent_;
};

}  // namespace vellomar
