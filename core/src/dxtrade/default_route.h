// The default stock route at the end of a DXtrade connect: the route the
// state's current account has for stocks becomes the session's stock route;
// when the user has no stock-route setting, one (that route, or "SMART") is
// saved for the target account, by a push message or, when that cannot be
// sent, by a REST request. Nothing here fails the connect: a route that
// cannot be saved is reported on standard error.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/cookie_jar.h"
#include "dxtrade/http_session.h"
#include "dxtrade/push_channel.h"
#include "trading_state.h"

namespace vellomar::dxtrade {

inline constexpr std::string_view kFallbackRoute = "SMART";

// "DEFAULT_ORDER_ROUTE_{account} STOCK".
std::string stock_route_setting_key(std::string_view account_id);

// {"body":{"settings":{key:route}},"type":"SAVE_USER_SETTINGS"}, compact.
std::string save_route_message(std::string_view setting_key, std::string_view route);

// What to do: the session's stock route, and the route to save (none when
// there is no target or the user already has a stock-route setting).
struct RoutePlan {
  std::optional<std::string> stock_route;
  std::optional<std::string> route_to_save;
};
RoutePlan plan_stock_route(const TradingState& state, const std::optional<std::string>& target_account);

struct RouteSaving {
  HttpAgent& agent;
  std::string_view base_url;
  std::string_view csrf_token;
  CookieJar& cookies;
  PushSocket& channel;
  PushTimeouts push_timeouts;
  std::chrono::milliseconds wait_after_push{500};
};

// Runs the plan: saves the route when there is one to save, then gives the
// session's stock route.
std::optional<std::string> ensure_stock_route(const TradingState& state,
                                              const std::optional<std::string>& target_account,
                                              const RouteSaving& saving);

}  // namespace vellomar::dxtrade
