// What a refresh on DXtrade answers: the lists the screen would show after
// every pushed event so far, kept by the trading state's own rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/pushed_lists.h"

namespace vellomar::dxtrade {
namespace {

Position position(std::string symbol) { return Position{.symbol = std::move(symbol)}; }

events::Accounts accounts(std::optional<std::string> current) {
  events::Accounts event{{Account{.id = "A1"}, Account{.id = "B2"}}, std::nullopt};
  if (current) event.current = Account{.id = *current};
  return event;
}

std::vector<std::optional<std::string>> symbols(const std::vector<Position>& positions) {
  std::vector<std::optional<std::string>> out;
  for (const auto& p : positions) out.push_back(p.symbol);
  return out;
}

using Symbols = std::vector<std::optional<std::string>>;

TEST(PushedLists, FollowsTheEventsAsTheScreenWould) {
  struct Case {
    const char* name;
    std::vector<BrokerEvent> events;
    Symbols positions;
  };
  const Case cases[] = {
      {"nothing pushed", {}, {}},
      {"the current account's list", {accounts("A1"), events::Positions{"A1", {position("AAPL")}}}, {"AAPL"}},
      {"another account's list is dropped",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::Positions{"B2", {position("MSFT")}}},
       {"AAPL"}},
      {"a list without an account is dropped",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::Positions{"", {}}},
       {"AAPL"}},
      {"a list that came before its account became current waits for it",
       {events::Positions{"B2", {position("MSFT")}}, accounts("B2")},
       {"MSFT"}},
      {"a switch starts the new account empty",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::AccountSwitched{"B2"}},
       {}},
      {"then its own list",
       {accounts("A1"), events::AccountSwitched{"B2"}, events::Positions{"B2", {position("MSFT")}}},
       {"MSFT"}},
      {"a switch back does not bring back the old list",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::AccountSwitched{"B2"},
        events::AccountSwitched{"A1"}},
       {}},
      {"a switch to an unknown account changes nothing",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::AccountSwitched{"Z9"}},
       {"AAPL"}},
      {"accounts naming the same current keep the list",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, accounts("A1")},
       {"AAPL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PushedLists lists{TradingState{}};
    TradingState state;
    for (const auto& event : c.events) {
      lists.record(event);
      state.apply(event);
    }
    EXPECT_EQ(symbols(lists.positions()), c.positions);
    // The same events applied to a trading state show the same list.
    EXPECT_EQ(symbols(state.positions), c.positions);
  }
}

TEST(PushedLists, StartsFromTheConnectTimeStateAndKeepsOrdersToo) {
  TradingState state;
  state.apply(accounts("A1"));
  state.apply(events::Positions{"A1", {position("AAPL")}});
  state.apply(events::Orders{"A1", {Order{.orderId = "7"}}});
  PushedLists lists(state);
  EXPECT_EQ(symbols(lists.positions()), Symbols{"AAPL"});
  ASSERT_EQ(lists.orders().size(), 1u);
  EXPECT_EQ(lists.orders()[0].orderId, "7");
  lists.record(events::Orders{"A1", {}});
  EXPECT_TRUE(lists.orders().empty());
  EXPECT_EQ(symbols(lists.positions()), Symbols{"AAPL"});
}

}  // namespace
}  // namespace vellomar::dxtrade
