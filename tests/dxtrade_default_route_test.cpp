// Which default stock route a DXtrade session takes and which one it saves,
// from what the push channel reported at connect, and the save message.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "dxtrade/default_route.h"

namespace vellomar::dxtrade {
namespace {

// One row of the table. The trading state is built from current, routes and settings, while target
// goes to plan_stock_route on its own. In plan the route to use comes first and the route to save
// second, and an empty one means none.
struct RouteCase {
  const char* name;
  std::optional<std::string> current;
  events::RouteMap routes;
  std::map<std::string, std::string> settings;
  std::optional<std::string> target;
  RoutePlan plan;
};

TradingState state_of(const RouteCase& c) {
  TradingState state;
  // An empty current leaves the state without a current account, which two rows rely on: one then
  // has no route at all, the other falls back to the target's route.
  if (c.current) state.current_account = Account{.id = *c.current};
  state.default_routes = c.routes;
  state.user_settings = c.settings;
  return state;
}

TEST(DefaultRoute, PlanFollowsTheRoutesAndTheUsersSetting) {
  // The key names its account. This one belongs to A1, so the row that stores a setting under B2
  // still ends with SMART, both used and saved.
  const std::string key = "DEFAULT_ORDER_ROUTE_A1 STOCK";
  const RouteCase cases[] = {
      {"a route and the setting: nothing saved", "A1", {{"A1", {{"STOCK", "R"}}}}, {{key, "R"}}, "A1", {"R", {}}},
      {"nothing known: SMART saved and used", "A1", {}, {}, "A1", {"SMART", "SMART"}},
      {"the setting without a stock route", "A1", {{"A1", {{"OPTION", "O"}}}}, {{key, "X"}}, "A1", {{}, {}}},
      {"the target's route is saved, the current's used",
       "A1",
       {{"A1", {{"STOCK", "R1"}}}, {"B2", {{"STOCK", "R2"}}}},
       {},
       "B2",
       {"R1", "R2"}},
      {"no current account and no target", {}, {{"A1", {{"STOCK", "R"}}}}, {}, {}, {{}, {}}},
      {"no current account: the target's route is saved and used", {}, {{"B2", {{"STOCK", "R2"}}}}, {}, "B2",
       {"R2", "R2"}},
      {"the setting of another account does not count", "A1", {}, {{"DEFAULT_ORDER_ROUTE_B2 STOCK", "X"}}, "A1",
       {"SMART", "SMART"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RoutePlan plan = plan_stock_route(state_of(c), c.target);
    EXPECT_EQ(plan.stock_route, c.plan.stock_route);
    EXPECT_EQ(plan.route_to_save, c.plan.route_to_save);
  }
}

TEST(DefaultRoute, TheSaveMessageIsCompactWithItsMembersInOrder) {
  EXPECT_EQ(stock_route_setting_key("123"), "DEFAULT_ORDER_ROUTE_123 STOCK");
  // The whole text is compared, so an added space or another order of body and type would fail
  // here.
  EXPECT_EQ(save_route_message("DEFAULT_ORDER_ROUTE_123 STOCK", "SMART"),
            R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_123 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
}

}  // namespace
}  // namespace vellomar::dxtrade
