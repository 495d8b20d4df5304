/*
 * Moves a locate from inquiry to offer to expiry by the time passed in, and renders locates as
 * JSON for the push messages. Accepting and declining are set by the callers; the clock step
 * leaves those states alone.
 */
#include "locates.h"

#include "market.h"
#include "wire.h"

namespace vellomar::practice {

namespace {

std::string_view state_name(LocateState state) {
  switch (state) {
    case LocateState::Inquired: return "PRICE_INQUIRED";
    case LocateState::Offered: return "LOCATE_OFFER_RECEIVED";
    case LocateState::Accepted: return "LOCATE_OFFER_ACCEPTED";
    case LocateState::Expired: return "EXPIRED";
    case LocateState::Declined: return "DECLINED";
  }
  // Reached by a value outside the enumeration, as the switch covers each named state.
  return "EXPIRED";
}

}  // namespace

// Makes at most one step per call, so an offer is reported before its expiry can be.
bool advance_locate(LocateRecord& locate, std::int64_t now_ms) {
  if (locate.state == LocateState::Inquired && now_ms - locate.created_ms >= kLocatePricingMs) {
    locate.state = LocateState::Offered;
    locate.fee_cents = find_listing(locate.symbol)->locate_fee_cents;
    // The minute runs from the pricing, not the request: created at 5000 and advanced at 6040, the
    // offer ends at 66040.
    locate.expires_ms = now_ms + kLocateOfferMs;
    return true;
  }
  if (locate.state == LocateState::Offered && now_ms >= locate.expires_ms) {
    locate.state = LocateState::Expired;
    return true;
  }
  return false;
}

nlohmann::json locate_order_json(const LocateRecord& locate) {
  nlohmann::json out = {{"orderId", locate.id},
                        {"accountId", locate.account},
                        {"symbol", locate.symbol},
                        {"provider", kLocateProvider},
                        {"state", state_name(locate.state)},
                        {"requestedQuantity", locate.requested},
                        {"createdTime", locate.created_ms}};
  // A fee above zero marks a locate that was priced, so accepted and expired ones keep their offer
  // fields too.
  if (locate.fee_cents > 0) {
    out["offerQuantity"] = locate.requested;
    out["offerPrice"] = dollars(locate.fee_cents);
    out["totalPrice"] = dollars(locate.fee_cents * locate.requested);
    out["expiresIn"] = locate.expires_ms;
  }
  return out;
}

// The id goes out as text here, but as a number in the order message.
nlohmann::json locate_declined_json(const LocateRecord& locate) {
  return {{"id", std::to_string(locate.id)},
          {"symbol", locate.symbol},
          {"destination", kLocateProvider},
          {"status", "DECLINED"},
          {"requestedQuantity", locate.requested},
          {"createdTime", locate.created_ms}};
}

}  // namespace vellomar::practice
