/*
 * Keeps each side of the book as a vector whose index is the row's position, edits it one change
 * at a time and copies it into a Depth on request.
 */
#include "ibkr/depth_ladder.h"

#include <cmath>

namespace vellomar::ibkr {

namespace {

std::vector<DepthLevel> levels(const auto& rows) {
  std::vector<DepthLevel> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // A row without a price is left out here but stays in the ladder, where it still counts for
    // the positions of later changes.
    if (!row.price) continue;
    // Halves round away from zero, so 2.5 becomes 3; a missing size becomes 0.
    const std::int64_t size = std::llround(row.size.value_or(0));
    DepthLevel level{.price = *row.price, .size = size};
    if (!row.exchange.empty()) level.exchanges.emplace_back(row.exchange, size);
    out.push_back(std::move(level));
  }
  return out;
}

}  // namespace

bool DepthLadder::apply(const tws::MarketDepth& change) {
  std::vector<Row>& side = change.side == tws::DepthSide::Bid ? bids_ : asks_;
  if (change.position < 0) return false;
  const auto at = static_cast<std::size_t>(change.position);
  Row row{change.price, change.size, change.market_maker};
  switch (change.operation) {
    case tws::DepthOperation::Insert:
      // A position equal to the size appends. With rows_ at 5, position 5 is refused even when the
      // side is full.
      if (at > side.size() || at >= rows_) return false;
      side.insert(side.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
      // An insert into a full side pushes out its last row.
      if (side.size() > rows_) side.pop_back();
      return true;
    case tws::DepthOperation::Update:
      if (at >= side.size()) return false;
      side[at] = std::move(row);
      return true;
    case tws::DepthOperation::Delete:
      if (at >= side.size()) return false;
      side.erase(side.begin() + static_cast<std::ptrdiff_t>(at));
      return true;
  }
  return false;
}

void DepthLadder::clear() {
  bids_.clear();
  asks_.clear();
}

Depth DepthLadder::snapshot(const std::string& symbol) const {
  return Depth{.symbol = symbol, .bids = levels(bids_), .asks = levels(asks_)};
}

}  // namespace vellomar::ibkr
