/*
 * Nets fills into signed positions and values the result. A fill moves cash first, then closes
 * what it can of an opposite position, and the rest opens or adds to one. Positions keep their
 * total cost, so the average cost is implied and is not rounded at each fill. The ledger stays in
 * whole cents; dollars appear in the returned figures.
 */
#include "ledger.h"

#include <algorithm>
#include <cstdlib>

namespace vellomar::practice {

namespace {

std::int64_t sign(std::int64_t value) { return value < 0 ? -1 : 1; }

// Takes `closing` shares (signed like the holding) off the holding at
// `price_cents`; the cost they carried leaves in proportion.
void reduce(Ledger& ledger, Holding& holding, std::int64_t closing, std::int64_t price_cents) {
  // A full close takes the whole cost, so cents lost to division cannot stay behind: 3 shares
  // costing 1000 give up 333, then 333, then 334.
  const std::int64_t removed_cost =
      closing == holding.quantity ? holding.cost_cents : holding.cost_cents * closing / holding.quantity;
  // Both terms are negative for a short: closing -10 at 90 against a cost of -1000 realises -900 +
  // 1000 = 100 cents.
  ledger.realized_cents += closing * price_cents - removed_cost;
  holding.quantity -= closing;
  holding.cost_cents -= removed_cost;
}

}  // namespace

void apply_fill(Ledger& ledger, std::string_view symbol, std::int64_t quantity, std::int64_t price_cents,
                std::int64_t now_ms) {
  // Uses the full signed quantity, so it must run before the closing part is taken off below.
  ledger.cash_cents -= quantity * price_cents;
  auto found = ledger.holdings.find(symbol);
  if (found == ledger.holdings.end()) {
    found = ledger.holdings.emplace(std::string(symbol), Holding{.opened_ms = now_ms}).first;
  }
  Holding& holding = found->second;
  holding.modified_ms = now_ms;
  if (holding.quantity != 0 && sign(quantity) != sign(holding.quantity)) {
    const std::int64_t closing = sign(holding.quantity) * std::min(std::abs(quantity), std::abs(holding.quantity));
    reduce(ledger, holding, closing, price_cents);
    // What remains crosses zero: selling 150 against 100 held closes 100 and leaves -50 to open a
    // short at this price, with a new opening time.
    quantity += closing;
    if (holding.quantity == 0) holding.opened_ms = now_ms;
  }
  holding.quantity += quantity;
  holding.cost_cents += quantity * price_cents;
  if (holding.quantity == 0) ledger.holdings.erase(found);
}

Figures account_figures(const Ledger& ledger, const Market& market) {
  // Sums in half cents, where a mid price is whole.
  std::int64_t value = 0;
  std::int64_t gross = 0;
  std::int64_t open_pl = 0;
  for (const auto& [symbol, holding] : ledger.holdings) {
    // Each held symbol must be listed, since quote() throws for others.
    const std::int64_t mid2 = twice_mid(market.quote(symbol));
    value += holding.quantity * mid2;
    gross += std::abs(holding.quantity) * mid2;
    open_pl += holding.quantity * mid2 - 2 * holding.cost_cents;
  }
  const auto dollars = [](std::int64_t half_cents) { return static_cast<double>(half_cents) / 200; };
  Figures figures;
  figures.equity = dollars(2 * ledger.cash_cents + value);
  figures.netLiquidation = figures.equity;
  figures.openPl = dollars(open_pl);
  figures.dayOpenPl = figures.openPl;
  figures.dayClosedPl = dollars(2 * ledger.realized_cents);
  figures.dayNetPl = figures.dayClosedPl + figures.dayOpenPl;
  figures.initialMargin = dollars(gross) / 2;
  figures.maintenanceMargin = dollars(gross) / 4;
  figures.availableFunds = figures.equity - figures.initialMargin;
  figures.stockBuyingPower = 2 * std::max(0.0, figures.availableFunds);
  figures.cashWithoutLoan = dollars(2 * std::max<std::int64_t>(ledger.cash_cents, 0));
  figures.settledFunds = dollars(2 * ledger.cash_cents);
  return figures;
}

double buying_power_use(const Ledger& ledger, std::string_view symbol, std::int64_t quantity,
                        std::int64_t price_cents) {
  const auto found = ledger.holdings.find(symbol);
  const std::int64_t held = found == ledger.holdings.end() ? 0 : found->second.quantity;
  // Selling 150 with 100 held gives 50 - 100 = -50, so the flip frees buying power.
  const std::int64_t growth = std::abs(held + quantity) - std::abs(held);
  return static_cast<double>(growth * price_cents) / 100;
}

}  // namespace vellomar::practice
