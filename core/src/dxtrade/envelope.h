// One push message: the JSON envelope naming its type and carrying a body,
// its decoded form (WsMessage) and the broker events it yields. Decoding and
// event production are separate steps so that the connect thread can apply
// events at once while the reader thread sends them on. All of it is pure
// and may run on any thread; the only output is the "[ws] ORDER REJECTED"
// line of a trade-log rejection. Unknown types and rejected bodies become
// Unhandled, which yields no event.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "broker_event.h"
#include "dxtrade/account_messages.h"
#include "dxtrade/market_messages.h"
#include "dxtrade/padded_json.h"

namespace vellomar::dxtrade {

struct WsEnvelope {
  std::string type;
  // "accountId" as text: empty for null or missing, a number's JSON text, a
  // string itself, anything else its compact JSON text.
  std::string account_text;
  // The JSON text of "body" as received; "null" when it is missing.
  std::string body;
};

struct Unhandled {
  std::string type;
  nlohmann::json body;
};

using WsMessage = std::variant<AccountsMessage, AccountSwitchedMessage, MetricsMessage, OrdersMessage, PositionsMessage,
                               QuotesMessage, TradesMessage, SummariesMessage, LocateDestinationsMessage,
                               LocateOrdersMessage, LocateUpdateMessage, InstrumentsMessage, DefaultRoutesMessage,
                               UserSettingsMessage, LadderMessage, TimeAndSaleMessage, TradeLogMessage, Unhandled>;

// Nothing unless the piece is exactly one JSON object (white space around
// it allowed) with a string "type" and no "type", "accountId" or "body"
// given twice.
std::optional<WsEnvelope> decode_envelope(std::string_view piece);

// The body decoded by the type; Unhandled when the type is unknown or its
// decoder rejects the body. A body text that is not one JSON value counts as
// null. Never fails.
WsMessage dispatch_message(const WsEnvelope& envelope);

// The events of one message, in the order of its decoded lists.
std::vector<BrokerEvent> message_events(WsMessage message);

// decode_envelope and dispatch_message in one step for each of several
// envelopes already known to be complete JSON objects, without copying their
// bodies. The messages of the valid ones are added to `out`, in order; how
// one envelope decodes never depends on the others.
void decode_messages(std::span<const std::string_view> envelopes, std::vector<WsMessage>& out);

}  // namespace vellomar::dxtrade
