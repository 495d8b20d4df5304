// The DXtrade order operations over a connected Session: place (a pre-check
// whose answer is only reported, then the order itself), cancel, close a
// position, and ask for the order history. Each sends the 16 API headers and
// returns the platform's answer body, or the Http error of a missing answer
// or an error status; order states themselves arrive on the push channel.
// The "[order]" lines of place_order go to standard error; they carry the
// request body and URLs, never a header.
//
// The body builders are pure: members in ascending name order, compact text,
// and an Error instead of an exception for a caller's text that is not valid
// UTF-8. Every value placed in a URL query is percent-encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

#include "dxtrade/session.h"
#include "error.h"

namespace vellomar::dxtrade {

// The caller's order as given; nothing here is validated, the platform's
// answer decides.
struct OrderTicket {
  std::string_view symbol;
  std::string_view side;
  std::string_view order_type;
  double quantity = 0;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::string_view time_in_force;
  std::optional<std::string_view> position_effect;  // "OPENING" when absent
  std::optional<std::string_view> instrument_id;    // sent only when it is a whole int64 text
};

// The UUID's 16 bytes as one big-endian number, modulo 9000, plus 1000.
int request_number(const boost::uuids::uuid& uuid);

// The log line for the order pre-check's answer: its buying-power figures
// when it has them, else the start of the answer as it came.
std::string pre_check_line(std::string_view body);

// "gwt-uid-{number}-{tracking_id}" from a fresh random UUID.
Result<std::string> order_request_id(std::string_view tracking_id);
// "gwt-uid-{number}-{second UUID, lower-case 8-4-4-4-12}".
Result<std::string> close_request_id();

// A whole signed 64-bit decimal: an optional "+" or "-" and digits, nothing else.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

// The order JSON; `account_id` is empty when the session has no account.
Result<std::string> order_body(const OrderTicket& ticket, std::string_view account_id,
                               const std::optional<std::string>& stock_route, std::string_view request_id);

// {"positionKey":{accountId, positionCode, symbol},"requestId":...}, in this
// fixed member order; accountId is left out when there is no account.
Result<std::string> close_position_body(std::optional<std::string_view> account_id, std::string_view position_code,
                                        std::string_view symbol, std::string_view request_id);

// Pre-check, then the order with the same body; the order answer's body.
Result<std::string> place_order(const Session& session, const OrderTicket& ticket);

Result<std::string> cancel_order(const Session& session, std::string_view account_id,
                                 std::string_view order_chain_id);

// Closes the position for the session's current account.
Result<std::string> close_position(const Session& session, std::string_view position_code, std::string_view symbol);

// Asks the platform to push the orders of [from_ms, to_ms]; the answer,
// whatever it is, is ignored.
void request_order_history(const Session& session, std::int64_t from_ms, std::int64_t to_ms);

}  // namespace vellomar::dxtrade
