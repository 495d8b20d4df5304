// What a refresh on DXtrade answers: the lists the screen would show after
// every pushed event so far, kept by the trading state's own rules, and the
// account they belong to.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/pushed_lists.h"

namespace vellomar::dxtrade {
namespace {

Position position(std::string symbol) { return Position{.symbol = std::move(symbol)}; }

// The available accounts are A1 and B2 whatever the argument is, which makes "Z9" an unknown
// account in the switch cases. Passing nullopt gives an event without a current account.
events::Accounts accounts(std::optional<std::string> current) {
  events::Accounts event{{Account{.id = "A1"}, Account{.id = "B2"}}, std::nullopt};
  if (current) event.current = Account{.id = *current};
  return event;
}

using Symbols = std::vector<std::optional<std::string>>;

// Keeps the order and any missing symbol, so a reordered list does not compare equal.
Symbols symbols(const std::vector<Position>& positions) {
  Symbols out;
  for (const auto& p : positions) out.push_back(p.symbol);
  return out;
}

std::vector<std::optional<std::string>> ids(const std::vector<Order>& orders) {
  std::vector<std::optional<std::string>> out;
  for (const auto& o : orders) out.push_back(o.orderId);
  return out;
}

// What a refresh answers, or what the screen shows, in one comparable line.
struct Shown {
  std::string account;
  Symbols positions;
  std::vector<std::optional<std::string>> orders;

  // The != used in the exhaustive test also comes from this operator.
  bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. It prints
// only counts, so two different lists of equal length look the same there.
void PrintTo(const Shown& shown, std::ostream* out) {
  *out << "account '" << shown.account << "', " << shown.positions.size() << " positions, " << shown.orders.size()
       << " orders";
}

// Both lists must name the same account, since only one account id goes into the result. The check
// is an EXPECT because ASSERT cannot be used in a function that returns a value.
Shown answered(const PushedLists& lists) {
  const events::Positions positions = lists.positions();
  const events::Orders orders = lists.orders();
  EXPECT_EQ(positions.account_id, orders.account_id);
  return {positions.account_id, symbols(positions.positions), ids(orders.orders)};
}

// No current account becomes an empty string, the same form that the answered lists use, so the
// two results can be compared directly.
Shown on_screen(const TradingState& state) {
  return {state.current_account ? state.current_account->id : "", symbols(state.positions), ids(state.orders)};
}

TEST(PushedLists, FollowsTheEventsAsTheScreenWould) {
  struct Case {
    const char* name;
    std::vector<BrokerEvent> events;
    std::string account;
    Symbols positions;
  };
  // Three rules decide most rows. While an account is current, a list for any other is dropped. A
  // list that comes before any account is current waits for its own. Only an accounts event brings
  // in a waiting list: B2's MSFT followed by accounts B2 shows MSFT, but with accounts A1 and then
  // a switch to B2 the list is empty.
  const Case cases[] = {
      {"nothing pushed", {}, "", {}},
      {"the current account's list", {accounts("A1"), events::Positions{"A1", {position("AAPL")}}}, "A1", {"AAPL"}},
      {"another account's list is dropped",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::Positions{"B2", {position("MSFT")}}},
       "A1",
       {"AAPL"}},
      {"a list without an account is dropped",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::Positions{"", {}}},
       "A1",
       {"AAPL"}},
      {"a list without an account is shown while none is current",
       {events::Positions{"", {position("AAPL")}}},
       "",
       {"AAPL"}},
      {"a list that came before its account became current waits for it",
       {events::Positions{"B2", {position("MSFT")}}, accounts("B2")},
       "B2",
       {"MSFT"}},
      {"and keeps waiting while another account is current",
       {events::Positions{"B2", {position("MSFT")}}, accounts("A1"), accounts("B2")},
       "B2",
       {"MSFT"}},
      {"a switch does not bring a waiting list",
       {events::Positions{"B2", {position("MSFT")}}, accounts("A1"), events::AccountSwitched{"B2"}},
       "B2",
       {}},
      {"a switch before the accounts are known changes nothing",
       {events::Positions{"A1", {position("AAPL")}}, events::AccountSwitched{"A1"}},
       "",
       {}},
      {"a switch starts the new account empty",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::AccountSwitched{"B2"}},
       "B2",
       {}},
      {"then its own list",
       {accounts("A1"), events::AccountSwitched{"B2"}, events::Positions{"B2", {position("MSFT")}}},
       "B2",
       {"MSFT"}},
      {"a list of the old account after a switch is dropped",
       {accounts("A1"), events::AccountSwitched{"B2"}, events::Positions{"A1", {position("AAPL")}}},
       "B2",
       {}},
      {"a switch back does not bring back the old list",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::AccountSwitched{"B2"},
        events::AccountSwitched{"A1"}},
       "A1",
       {}},
      {"a switch to an unknown account changes nothing",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, events::AccountSwitched{"Z9"}},
       "A1",
       {"AAPL"}},
      {"accounts naming the same current keep the list",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, accounts("A1")},
       "A1",
       {"AAPL"}},
      {"accounts without a current one leave no account",
       {accounts("A1"), events::Positions{"A1", {position("AAPL")}}, accounts(std::nullopt)},
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides start from an empty state and take the same events, and they are compared once,
    // after the last one.
    PushedLists lists{TradingState{}};
    TradingState state;
    for (const auto& event : c.events) {
      lists.record(event);
      state.apply(event);
    }
    // No row contains an orders event, so the expected orders are always empty.
    const Shown expected{c.account, c.positions, {}};
    EXPECT_EQ(answered(lists), expected);
    // The same events applied to a trading state show the same lists.
    EXPECT_EQ(on_screen(state), expected);
  }
}

// Every sequence of up to four events from a small set of accounts, switches
// and lists, with the broker started from the state after any prefix of it
// (as connect hands it over), answers exactly what the screen shows.
TEST(PushedLists, AnswersWhatTheScreenShowsInEveryOrderOfEvents) {
  struct Named {
    const char* name;
    BrokerEvent event;
  };
  // Every list holds a different symbol or order id, so showing the wrong account's list can be
  // told from showing the right one.
  const std::vector<Named> alphabet = {
      {"ACCOUNTS A1", accounts("A1")},
      {"ACCOUNTS B2", accounts("B2")},
      {"ACCOUNTS none", accounts(std::nullopt)},
      {"SWITCHED A1", events::AccountSwitched{"A1"}},
      {"SWITCHED B2", events::AccountSwitched{"B2"}},
      {"POSITIONS A1", events::Positions{"A1", {position("AAPL")}}},
      {"POSITIONS B2", events::Positions{"B2", {position("MSFT")}}},
      {"POSITIONS ''", events::Positions{"", {position("IBM")}}},
      {"ORDERS A1", events::Orders{"A1", {Order{.orderId = "1"}}}},
      {"ORDERS B2", events::Orders{"B2", {Order{.orderId = "2"}}}},
      {"ORDERS ''", events::Orders{"", {Order{.orderId = "3"}}}},
  };
  // With 11 events there are 1 + 11 + 121 + 1331 + 14641 = 16105 sequences of up to four. One of
  // length n gives n(n+1)/2 comparisons over its handover points, 154770 in total, so each extra
  // step of length multiplies the run time by more than 11.
  constexpr std::size_t kLength = 4;
  std::vector<std::size_t> picks;
  std::size_t compared = 0;
  const auto check = [&] {
    // The events before the handover go to the trading state alone, and the later ones to both
    // sides with a comparison after each. With four events and a handover of 2, events 0 and 1
    // build the state and events 2 and 3 are compared. A handover after the last event compares
    // nothing.
    for (std::size_t handover = 0; handover <= picks.size(); ++handover) {
      TradingState state;
      for (std::size_t i = 0; i < handover; ++i) state.apply(alphabet[picks[i]].event);
      PushedLists lists(state);
      for (std::size_t i = handover; i < picks.size(); ++i) {
        lists.record(alphabet[picks[i]].event);
        state.apply(alphabet[picks[i]].event);
        const Shown screen = on_screen(state);
        if (answered(lists) != screen) {
          std::string trace;
          for (std::size_t p : picks) trace += std::string(alphabet[p].name) + "; ";
          // FAIL returns only from this lambda, so the outer loop has to look for the failure
          // itself and stop.
          FAIL() << "events " << trace << "handed over after " << handover << ", differ after event " << i;
        }
        ++compared;
      }
    }
  };
  // Counts through every sequence like an odometer, checking each length.
  for (;;) {
    check();
    if (::testing::Test::HasFatalFailure()) return;
    // A sequence is checked first and then extended: empty, [0], [0,0] and so on to [0,0,0,0],
    // after which the last pick counts up. Past [0,0,0,10] the exhausted pick is dropped and the
    // one before it advances, giving [0,0,1], which is checked and then grows again.
    if (picks.size() < kLength) {
      picks.push_back(0);
      continue;
    }
    while (!picks.empty() && picks.back() + 1 == alphabet.size()) picks.pop_back();
    // Dropping exhausted picks leaves nothing only after [10,10,10,10], the last sequence of all.
    if (picks.empty()) break;
    ++picks.back();
  }
  // Guards against a loop that passes without having compared anything.
  EXPECT_GT(compared, 0u);
}

TEST(PushedLists, StartsFromTheConnectTimeStateAndKeepsOrdersToo) {
  TradingState state;
  state.apply(accounts("A1"));
  state.apply(events::Positions{"A1", {position("AAPL")}});
  state.apply(events::Orders{"A1", {Order{.orderId = "7"}}});
  PushedLists lists(state);
  EXPECT_EQ(answered(lists), (Shown{"A1", {"AAPL"}, {"7"}}));
  // An empty list for the current account is a real update: it clears the orders and leaves the
  // positions alone.
  lists.record(events::Orders{"A1", {}});
  EXPECT_EQ(answered(lists), (Shown{"A1", {"AAPL"}, {}}));
}

TEST(PushedLists, KeepsTheListsThatWaitedAtConnectForTheirAccount) {
  TradingState state;
  // No account is current yet, so these lists for B2 wait, and they go on waiting once A1 becomes
  // current.
  state.apply(events::Positions{"B2", {position("MSFT")}});
  state.apply(events::Orders{"B2", {Order{.orderId = "8"}}});
  state.apply(accounts("A1"));
  // The handed-over state must bring its waiting lists along with the visible ones. They do not
  // show under A1, so the answer is empty here, and only the later accounts event for B2 reveals
  // whether they were kept.
  PushedLists lists(state);
  EXPECT_EQ(answered(lists), (Shown{"A1", {}, {}}));
  lists.record(accounts("B2"));
  EXPECT_EQ(answered(lists), (Shown{"B2", {"MSFT"}, {"8"}}));
}

}  // namespace
}  // namespace vellomar::dxtrade
