/*
 * Decides which stock route the session uses and saves one for the user when none is set.
 * plan_stock_route() only reads the state; ensure_stock_route() acts on its plan, first over the
 * push channel and, if that send fails, by a REST request with the session's cookies and CSRF
 * token. Both ways carry the same settings object. A failed REST save is logged and does not
 * change the returned route.
 */
#include "dxtrade/default_route.h"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diagnostics.h"
#include "dxtrade/headers.h"

namespace vellomar::dxtrade {

namespace {

std::optional<std::string> stock_route_of(const TradingState& state, std::string_view account_id) {
  const auto routes = state.default_routes.find(std::string(account_id));
  if (routes == state.default_routes.end()) return std::nullopt;
  const auto route = routes->second.find("STOCK");
  if (route == routes->second.end()) return std::nullopt;
  return route->second;
}

bool has_stock_route_setting(const TradingState& state) {
  // Without a current account there is no key to look up, and the answer is no.
  return state.current_account && state.user_settings.contains(stock_route_setting_key(state.current_account->id));
}

// Account ids and routes come from the platform; a byte that is not UTF-8
// must not stop the connect, so it is replaced rather than thrown on.
std::string dump(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json settings(std::string_view setting_key, std::string_view route) {
  // nlohmann reads nested braces of string-first pairs as objects, so account 7 with the fallback
  // route gives {"settings":{"DEFAULT_ORDER_ROUTE_7 STOCK":"SMART"}}.
  return {{"settings", {{std::string(setting_key), std::string(route)}}}};
}

void save_by_rest(const RouteSaving& saving, std::string_view setting_key, std::string_view route) {
  auto response = saving.agent.send({.method = "PUT",
                                     .url = fmt::format("{}/api/users/settings", saving.base_url),
                                     .headers = {{"Content-Type", std::string(kJsonContentType)},
                                                 {"X-CSRF-Token", std::string(saving.csrf_token)},
                                                 {"Cookie", saving.cookies.cookie_header()}},
                                     .body = dump(settings(setting_key, route))});
  if (!response) {
    log_plain(fmt::format("[connect] WARNING: Could not set default stock route via REST: {}",
                          response.error().text()));
  } else if (is_error_status(response->status)) {
    log_plain(fmt::format("[connect] WARNING: Could not set default stock route via REST: {}",
                          http_error(*response).text()));
  }
}

}  // namespace

std::string stock_route_setting_key(std::string_view account_id) {
  return fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", account_id);
}

std::string save_route_message(std::string_view setting_key, std::string_view route) {
  return dump({{"body", settings(setting_key, route)}, {"type", "SAVE_USER_SETTINGS"}});
}

RoutePlan plan_stock_route(const TradingState& state, const std::optional<std::string>& target_account) {
  RoutePlan plan;
  if (state.current_account) plan.stock_route = stock_route_of(state, state.current_account->id);
  if (!target_account || has_stock_route_setting(state)) return plan;
  plan.route_to_save = stock_route_of(state, *target_account).value_or(std::string(kFallbackRoute));
  // The current account's own route stays; only without one does the session take the route being
  // saved. With no current account and no route for the target, both become "SMART".
  if (!plan.stock_route) plan.stock_route = plan.route_to_save;
  return plan;
}

std::optional<std::string> ensure_stock_route(const TradingState& state,
                                              const std::optional<std::string>& target_account,
                                              const RouteSaving& saving) {
  RoutePlan plan = plan_stock_route(state, target_account);
  if (!plan.route_to_save) return plan.stock_route;
  // A route to save is planned only with a target account, so the dereference holds.
  const std::string key = stock_route_setting_key(*target_account);
  if (send_text(saving.channel, save_route_message(key, *plan.route_to_save), saving.push_timeouts)) {
    // No answer to the push is read here; the calling thread just waits a fixed time, 500 ms by
    // default.
    std::this_thread::sleep_for(saving.wait_after_push);
  } else {
    save_by_rest(saving, key, *plan.route_to_save);
  }
  return plan.stock_route;
}

}  // namespace vellomar::dxtrade
