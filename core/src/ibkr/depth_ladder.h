// One symbol's order book as TWS's depth rows build it: bids and asks, row 0
// the best price. Rows are inserted before, replaced at or removed from their
// position; a change for a position that does not exist is ignored and the
// sides never grow past the rows asked for. Not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ibkr/tws_market_messages.h"
#include "records.h"

namespace vellomar::ibkr {

class DepthLadder {
 public:
  explicit DepthLadder(std::size_t rows) : rows_(rows) {}

  // False when the row's position does not exist (nothing changed).
  bool apply(const tws::MarketDepth& change);
  // TWS reset the book; rows follow as inserts.
  void clear();
  // The rows with a price, sizes in whole units, the exchange where TWS
  // names one.
  Depth snapshot(const std::string& symbol) const;

 private:
  struct Row {
    std::optional<double> price;
    std::optional<double> size;
    std::string exchange;
  };

  std::size_t rows_;
  std::vector<Row> bids_;
  std::vector<Row> asks_;
};

}  // namespace vellomar::ibkr
