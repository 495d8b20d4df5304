// The trades the screens and hotkeys send. Each hands one broker operation
// to the worker and says on the status line that it is in flight ("Sending
// BUY 10 AAPL…", "Closing AAPL…"); the outcome's own text replaces that
// when it comes back.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app.h"
#include "error.h"

namespace vellomar {

struct OrderTicket {
  std::string symbol;
  std::string side;        // "BUY" or "SELL"
  std::string order_type;  // "LIMIT" or "MARKET"
  double quantity = 0;
  std::optional<double> limit_price;
  std::string tif;  // "DAY" or "GTC"
};

using OrderOutcome = std::move_only_function<void(App&, const Result<std::string>&)>;

// "Sending {side} {quantity} {symbol}…", then `on_outcome` with place_order's result.
void send_order(App& app, OrderTicket ticket, OrderOutcome on_outcome);

// "Closing {symbol}…", then "Closing {symbol}" or "Close error: {}".
void close_position(App& app, std::string position_id, std::string symbol);

}  // namespace vellomar
