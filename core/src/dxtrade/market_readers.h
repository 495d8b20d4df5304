// Readers of the quote and trade bodies for the envelope decoder, which
// decodes these bursts in place instead of reading their bodies twice.
#pragma once

#include "dxtrade/json_values.h"
#include "dxtrade/market_messages.h"

namespace vellomar::dxtrade {

bool read_quotes(json::value& body, QuotesMessage& message);
bool read_trades(json::value& body, TradesMessage& message);

}  // namespace vellomar::dxtrade
