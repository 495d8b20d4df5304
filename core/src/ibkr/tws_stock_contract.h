// The contract block that the order, contract-data and market-data requests
// share, from conId to tradingClass: a stock that TWS resolves from symbol,
// SMART and USD. For the message encoders only.
#pragma once

#include <string_view>

#include "ibkr/tws_wire.h"

namespace vellomar::tws {

inline void write_stock_contract(FieldWriter& w, std::string_view symbol) {
  w.integer(0).text(symbol).text("STK").empty().number(0.0).empty().empty();
  w.text("SMART").empty().text("USD").empty().empty();
}

}  // namespace vellomar::tws
