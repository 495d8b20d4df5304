// One paper account's money: its cash, the positions it holds per symbol and
// the profit it realised today, all in whole cents, and the figures derived
// from them at the market's mid prices. A fill nets into the symbol's
// position: adding averages the cost, reducing realises the difference to
// the average cost, and a fill larger than the position flips it through
// zero. A position that reaches zero is gone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "market.h"

namespace vellomar::practice {

struct Holding {
  std::int64_t quantity = 0;    // signed: negative when short
  std::int64_t cost_cents = 0;  // sum of quantity x price of the shares held; negative when short
  std::int64_t opened_ms = 0;
  std::int64_t modified_ms = 0;
};

struct Ledger {
  std::int64_t cash_cents = 0;
  std::int64_t realized_cents = 0;  // today
  std::map<std::string, Holding, std::less<>> holdings;  // no zero quantities
};

// `quantity` is signed: positive buys, negative sells.
void apply_fill(Ledger& ledger, std::string_view symbol, std::int64_t quantity, std::int64_t price_cents,
                std::int64_t now_ms);

// The account figures in dollars, named as the platform names them.
struct Figures {
  double availableFunds = 0;
  double openPl = 0;
  double equity = 0;
  double initialMargin = 0;
  double maintenanceMargin = 0;
  double netLiquidation = 0;
  double cashWithoutLoan = 0;
  double stockBuyingPower = 0;
  double settledFunds = 0;
  double dayClosedPl = 0;
  double dayNetPl = 0;
  double dayOpenPl = 0;
  bool operator==(const Figures&) const = default;
};

// Equity is cash plus positions at the mid; initial margin is half and
// maintenance margin a quarter of the gross position value; buying power is
// twice the funds above initial margin.
Figures account_figures(const Ledger& ledger, const Market& market);

// How much buying power a fill of `quantity` at `price_cents` uses, in
// dollars: the growth of the symbol's gross value (negative when it shrinks).
double buying_power_use(const Ledger& ledger, std::string_view symbol, std::int64_t quantity,
                        std::int64_t price_cents);

}  // namespace vellomar::practice
