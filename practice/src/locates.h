// Short locates on the practice platform. A request is priced about a second
// after it arrives; the offer (the whole quantity at the symbol's fee per
// share) stands for a minute, then expires unless accepted. The client
// declines by the locate's id. Shorting itself never needs a locate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellomar::practice {

inline constexpr std::int64_t kLocatePricingMs = 1'000;
inline constexpr std::int64_t kLocateOfferMs = 60'000;
inline constexpr std::string_view kLocateProvider = "DEMO-LOCATES";

enum class LocateState { Inquired, Offered, Accepted, Expired, Declined };

struct LocateRecord {
  std::int64_t id = 0;
  std::string account;
  std::string symbol;
  std::int64_t requested = 0;
  LocateState state = LocateState::Inquired;
  std::int64_t created_ms = 0;
  std::int64_t fee_cents = 0;    // per share, once offered
  std::int64_t expires_ms = 0;  // once offered
};

// Moves the locate on by the clock: pricing once due, expiry once the offer
// ran out. Whether it changed.
bool advance_locate(LocateRecord& locate, std::int64_t now_ms);

// Element of a SHORT_LOCATE_ORDER message.
nlohmann::json locate_order_json(const LocateRecord& locate);
// Body of the SHORT_LOCATE_UPDATE that reports a decline.
nlohmann::json locate_declined_json(const LocateRecord& locate);

}  // namespace vellomar::practice
