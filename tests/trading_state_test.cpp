/*
 * Feeds sequences of broker events to a TradingState through apply and checks the public fields
 * that result. Small builders make the events, and view_of condenses a state into a View that can
 * be compared and printed as a whole. The order of events is part of what is tested, because the
 * account that is current when a list arrives decides whether the list is shown, buffered or
 * dropped. The remaining tests cover merging of quotes, marking of rejected orders, replacement of
 * instruments, locates and settings, and silence while diagnostics are off.
 */
#include "trading_state.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "diagnostics.h"
#include "support/stderr_capture.h"

namespace vellomar {
namespace {

// The current account is built from its id alone and need not appear in ids;
// AccountsEventReplacesTheAccountsList relies on that.
BrokerEvent accounts(const std::vector<std::string>& ids, OptText current) {
  events::Accounts event;
  for (const auto& id : ids) event.accounts.push_back(Account{.id = id});
  if (current) event.current = Account{.id = *current};
  return event;
}

// Positions carry nothing but a uid, which is enough to tell which list ended up in the state. The
// account id is passed on as given, including the empty one that some cases use on purpose.
BrokerEvent positions(std::string account_id, const std::vector<std::string>& uids) {
  events::Positions event{.account_id = std::move(account_id)};
  for (const auto& uid : uids) event.positions.push_back(Position{.uid = uid});
  return event;
}

// Counterpart of positions(), with orderId as the mark that view_of reads back.
BrokerEvent orders(std::string account_id, const std::vector<std::string>& ids) {
  events::Orders event{.account_id = std::move(account_id)};
  for (const auto& id : ids) event.orders.push_back(Order{.orderId = id});
  return event;
}

// Sets equity only. Giving each account its own figure, such as 100 for A and 200 for B, shows
// whose metrics are visible.
BrokerEvent metrics(std::string account_id, double equity) {
  return events::AccountMetrics{.metrics = {.equity = equity}, .account_id = std::move(account_id)};
}

BrokerEvent switched(std::string account_id) { return events::AccountSwitched{std::move(account_id)}; }

// Works for any map whose entries have a string key in first. Callers compare the result with a
// literal list.
template <typename Map>
std::vector<std::string> sorted_keys(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  // Sorting makes the result independent of the map's own iteration order.
  std::ranges::sort(keys);
  return keys;
}

// What the screens would show, plus the account ids held aside.
struct View {
  // Empty when no account is current.
  OptText current;
  std::vector<std::string> positions;
  std::vector<std::string> orders;
  // Empty both when the state holds no metrics and when the metrics have no equity; the two are
  // not told apart here.
  OptNumber equity;
  // For this field and the two after it only the account ids are kept, sorted. What is stored
  // under each id is not compared until it becomes visible.
  std::vector<std::string> buffered_positions;
  std::vector<std::string> buffered_orders;
  std::vector<std::string> cached_metrics;

  // Compares each field, so a field added to View takes part at once. It must then also be filled
  // in view_of and written in PrintTo, or failures will be hard to read.
  bool operator==(const View&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in View's namespace.
// Without it a failed comparison would not show the fields in readable form.
void PrintTo(const View& v, std::ostream* os) {
  *os << "current=" << v.current.value_or("<none>") << " positions=" << testing::PrintToString(v.positions)
      << " orders=" << testing::PrintToString(v.orders) << " equity=" << testing::PrintToString(v.equity)
      << " buffered_positions=" << testing::PrintToString(v.buffered_positions)
      << " buffered_orders=" << testing::PrintToString(v.buffered_orders)
      << " cached_metrics=" << testing::PrintToString(v.cached_metrics);
}

// Reads the state without changing it. Positions and orders keep the state's order, so a reordered
// list also counts as a difference, while the map keys are sorted.
View view_of(const TradingState& state) {
  View v;
  if (state.current_account) v.current = state.current_account->id;
  // A missing uid turns into "?", which no case expects, so a lost id shows up as a mismatch
  // instead of an exception.
  for (const auto& p : state.positions) v.positions.push_back(p.uid.value_or("?"));
  for (const auto& o : state.orders) v.orders.push_back(o.orderId.value_or("?"));
  // With no metrics, equity stays empty, which the cases write as std::nullopt.
  if (state.metrics) v.equity = state.metrics->equity;
  v.buffered_positions = sorted_keys(state.buffered_positions);
  v.buffered_orders = sorted_keys(state.buffered_orders);
  v.cached_metrics = sorted_keys(state.metrics_cache);
  return v;
}

// Each case plays its events in order into a new state and compares only the end result. Together
// they fix when a list is shown, buffered, replaced or dropped, and when cached metrics become
// visible.
TEST(TradingStateTest, AccountRulesDecideWhatIsShown) {
  struct Case {
    const char* name;
    std::vector<BrokerEvent> events;
    // The values follow View's field order: current, positions, orders, equity, buffered
    // positions, buffered orders, cached metrics. Inserting a field in the middle of View shifts
    // them.
    View expected;
  };
  // In the case where the buffer waits, p1 is buffered under A while no account is current. Making
  // B current leaves it there, and p2 goes straight into the view because B is current. When
  // accounts then name A, p1 leaves the buffer and takes the place of p2. A switch behaves
  // differently: it empties the lists, so switching to B shows no positions although B's list
  // stays buffered. Metrics are cached for listed accounts either way, but those with an empty
  // account id never enter the cache.
  const Case cases[] = {
      {"buffered lists appear when their account becomes current",
       {positions("A", {"p1"}), orders("A", {"o1"}), accounts({"A", "B"}, "A")},
       {"A", {"p1"}, {"o1"}, std::nullopt, {}, {}, {}}},
      {"another current account leaves them buffered",
       {positions("A", {"p1"}), orders("A", {"o1"}), accounts({"A", "B"}, "B")},
       {"B", {}, {}, std::nullopt, {"A"}, {"A"}, {}}},
      {"the buffer waits until its account becomes current",
       {positions("A", {"p1"}), accounts({"A", "B"}, "B"), positions("B", {"p2"}), accounts({"A", "B"}, "A")},
       {"A", {"p1"}, {}, std::nullopt, {}, {}, {}}},
      {"a later list replaces the buffered one",
       {positions("A", {"p1"}), positions("A", {"p2"}), orders("A", {"o1"}), orders("A", {"o2"}),
        accounts({"A"}, "A")},
       {"A", {"p2"}, {"o2"}, std::nullopt, {}, {}, {}}},
      {"only the current id leaves the buffers",
       {positions("B", {"p2"}), orders("A", {"o1"}), accounts({"A", "B"}, "A")},
       {"A", {}, {"o1"}, std::nullopt, {"B"}, {}, {}}},
      {"accounts naming the same current account keep the lists",
       {accounts({"A"}, "A"), positions("A", {"p1"}), orders("A", {"o1"}), accounts({"A", "B"}, "A")},
       {"A", {"p1"}, {"o1"}, std::nullopt, {}, {}, {}}},
      {"accounts without a current account clear the view",
       {accounts({"A"}, "A"), metrics("A", 100), positions("A", {"p1"}), accounts({"A"}, std::nullopt)},
       {std::nullopt, {}, {}, std::nullopt, {}, {}, {"A"}}},
      {"switching to another account empties the lists",
       {accounts({"A", "B"}, "A"), metrics("B", 200), positions("A", {"p1"}), orders("A", {"o1"}), switched("B")},
       {"B", {}, {}, 200.0, {}, {}, {"B"}}},
      {"switching to the current account keeps the lists",
       {accounts({"A", "B"}, "A"), metrics("A", 100), positions("A", {"p1"}), orders("A", {"o1"}), switched("A")},
       {"A", {"p1"}, {"o1"}, 100.0, {}, {}, {"A"}}},
      {"switching to an unknown id changes nothing",
       {accounts({"A", "B"}, "A"), metrics("A", 100), positions("A", {"p1"}), switched("Z")},
       {"A", {"p1"}, {}, 100.0, {}, {}, {"A"}}},
      {"switching does not consult the buffers",
       {positions("B", {"p2"}), accounts({"A", "B"}, "A"), switched("B")},
       {"B", {}, {}, std::nullopt, {"B"}, {}, {}}},
      {"switching to an account without cached metrics clears them",
       {accounts({"A", "B"}, "A"), metrics("A", 100), switched("B")},
       {"B", {}, {}, std::nullopt, {}, {}, {"A"}}},
      {"switching from no account to a listed one",
       {accounts({"A", "B"}, std::nullopt), metrics("B", 200), switched("B")},
       {"B", {}, {}, 200.0, {}, {}, {"B"}}},
      {"metrics of another account do not replace the current figures",
       {accounts({"A", "B"}, "A"), metrics("A", 100), metrics("B", 200)},
       {"A", {}, {}, 100.0, {}, {}, {"A", "B"}}},
      {"cached metrics become visible when accounts make their account current",
       {accounts({"A", "B"}, "A"), metrics("B", 200), accounts({"A", "B"}, "B")},
       {"B", {}, {}, 200.0, {}, {}, {"B"}}},
      {"an empty account id while an account is current is ignored",
       {accounts({"A"}, "A"), metrics("A", 100), positions("A", {"p1"}), orders("A", {"o1"}),
        positions("", {"p2"}), orders("", {"o2"}), metrics("", 5)},
       {"A", {"p1"}, {"o1"}, 100.0, {}, {}, {"A"}}},
      {"an empty account id without a current account replaces the lists",
       {positions("", {"p2"}), orders("", {"o2"}), metrics("", 5)},
       {std::nullopt, {"p2"}, {"o2"}, 5.0, {}, {}, {}}},
      {"lists of a non-current account are dropped",
       {accounts({"A", "B"}, "A"), positions("A", {"p1"}), positions("B", {"p2"}), orders("B", {"o2"})},
       {"A", {"p1"}, {}, std::nullopt, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    TradingState state;
    // Nothing is checked between events, so a wrong intermediate state is noticed only if it
    // changes the final view.
    for (const auto& event : c.events) state.apply(event);
    EXPECT_EQ(view_of(state), c.expected) << c.name;
  }
}

// Separates two effects of one event: the list is replaced, not merged, and the current account is
// taken from the event itself.
TEST(TradingStateTest, AccountsEventReplacesTheAccountsList) {
  TradingState state;
  state.apply(accounts({"A", "B"}, "A"));
  // The list now holds only C while the event still names A, so the two fields can be checked
  // independently.
  state.apply(accounts({"C"}, "A"));
  // Fatal, because the next line indexes the list.
  ASSERT_EQ(state.accounts.size(), 1u);
  EXPECT_EQ(state.accounts[0].id, "C");
  // The current account is the event's, even when the list lacks it.
  EXPECT_EQ(state.current_account, Account{.id = "A"});
}

// The steps build on each other: each expected value includes what earlier updates of the same
// symbol left behind. Moving or removing a step changes the expectations after it.
TEST(TradingStateTest, QuotesMergeFieldByField) {
  struct Step {
    Quote update;
    QuoteFigures expected;  // the update's symbol afterwards
  };
  // A field missing from an update keeps its old value, while zero is a value like any other:
  // {.ask = 0.0, .time = 11} turns ask from 2.0 into 0.0 and leaves bid at 1.1. The same holds for
  // delayed, where false replaces true but a missing value does not. An update without figures
  // still creates an entry, as NVDA shows.
  const Step steps[] = {
      {{"AAPL", {.bid = 1.0, .ask = 2.0, .last = 1.5, .time = 10, .volume = 100}},
       {.bid = 1.0, .ask = 2.0, .last = 1.5, .time = 10, .volume = 100}},
      {{"AAPL", {.last = 1.6}}, {.bid = 1.0, .ask = 2.0, .last = 1.6, .time = 10, .volume = 100}},
      {{"AAPL", {.bid = 1.1, .volume = 200}}, {.bid = 1.1, .ask = 2.0, .last = 1.6, .time = 10, .volume = 200}},
      {{"AAPL", {.ask = 0.0, .time = 11}}, {.bid = 1.1, .ask = 0.0, .last = 1.6, .time = 11, .volume = 200}},
      {{"AAPL", {}}, {.bid = 1.1, .ask = 0.0, .last = 1.6, .time = 11, .volume = 200}},
      // Whether the data is delayed is kept until a source says otherwise.
      {{"AAPL", {.bid = 1.2, .delayed = true}},
       {.bid = 1.2, .ask = 0.0, .last = 1.6, .time = 11, .volume = 200, .delayed = true}},
      {{"AAPL", {.ask = 0.5}}, {.bid = 1.2, .ask = 0.5, .last = 1.6, .time = 11, .volume = 200, .delayed = true}},
      {{"AAPL", {.bid = 1.3, .delayed = false}},
       {.bid = 1.3, .ask = 0.5, .last = 1.6, .time = 11, .volume = 200, .delayed = false}},
      {{"MSFT", {.ask = 3.0}}, {.ask = 3.0}},
      {{"NVDA", {}}, {}},
  };
  // Declared outside the loop on purpose; a new state per step would leave nothing to merge with.
  TradingState state;
  for (const auto& step : steps) {
    state.apply(events::PriceUpdate{step.update});
    // Fatal, since at() on the next line would throw for a missing symbol.
    ASSERT_TRUE(state.quotes.contains(step.update.symbol)) << step.update.symbol;
    EXPECT_EQ(state.quotes.at(step.update.symbol), step.expected) << step.update.symbol;
  }
  EXPECT_EQ(sorted_keys(state.quotes), (std::vector<std::string>{"AAPL", "MSFT", "NVDA"}));
  EXPECT_EQ(state.quotes.at("AAPL").bid, 1.3);  // other symbols left it alone
}

// Covers the two ways a rejection finds its orders. The code is compared with both order code and
// order id whatever the status; the symbol reaches only orders already in status REJECTED. An
// order found by either way gets the reason.
TEST(TradingStateTest, OrderRejectionMarksEveryMatchingOrder) {
  // Order 1 shares its symbol with rejected orders but is still working, and order 3 shares its
  // code with order 1 under another symbol. Order 4 has no code and order 5 an empty one, so an
  // empty rejection code must not be taken as equal to either.
  const std::vector<Order> book = {
      {.orderId = "1", .orderCode = "C1", .instrument = "AAPL", .status = "WORKING"},
      {.orderId = "2", .orderCode = "C2", .instrument = "AAPL", .status = "REJECTED"},
      {.orderId = "3", .orderCode = "C1", .instrument = "MSFT", .status = "REJECTED"},
      {.orderId = "4", .instrument = "AAPL", .status = "REJECTED"},
      {.orderId = "5", .orderCode = "", .instrument = "MSFT", .status = "WORKING"},
  };
  struct Case {
    std::string code;
    std::string symbol;
    // Expected order ids, kept as a set because only membership matters here.
    std::set<std::string> marked;
  };
  // For code C1 with symbol AAPL, the code marks 1 and 3 and the symbol marks the rejected AAPL
  // orders 2 and 4, which gives all but 5.
  const Case cases[] = {
      {"C1", "", {"1", "3"}},            // by order code, every order carrying it
      {"2", "", {"2"}},                  // by order id
      {"", "AAPL", {"2", "4"}},          // by symbol: rejected orders only
      {"", "MSFT", {"3"}},
      {"C9", "AAPL", {"2", "4"}},        // an unknown code still lets the symbol rule apply
      {"C1", "AAPL", {"1", "2", "3", "4"}},
      {"", "", {}},                      // empty texts match nothing, not even an empty code
      {"", "TSLA", {}},
  };
  for (const auto& c : cases) {
    TradingState state;
    // An empty account id with no current account puts the book directly into state.orders, so no
    // accounts event is needed.
    state.apply(events::Orders{"", book});
    state.apply(events::OrderRejection{c.code, c.symbol, "Price too far"});
    std::set<std::string> marked;
    for (const auto& order : state.orders) {
      // An order without a reason compares unequal to the text and goes to the other branch.
      if (order.rejectReason == "Price too far") {
        // Each order in the book has an id, so the optional always holds a value here.
        marked.insert(*order.orderId);
      } else {
        // Unmarked orders must have no reason at all, not merely a different one.
        EXPECT_FALSE(order.rejectReason.has_value()) << *order.orderId;
      }
    }
    EXPECT_EQ(marked, c.marked) << "code=" << c.code << " symbol=" << c.symbol;
  }
}

// The symbol is the key, and the id only shows which version of an instrument survived.
TEST(TradingStateTest, InstrumentsAreReplacedBySymbolOrAppended) {
  auto instrument = [](std::string id, OptText symbol) { return Instrument{.id = id, .symbol = symbol}; };
  TradingState state;
  state.apply(events::Instruments{{instrument("1", "AAPL"), instrument("2", std::nullopt), instrument("3", "MSFT")}});
  // 10 takes the place of 1 and 20 that of 2, so a missing symbol matches another missing symbol.
  // 3 is not mentioned and stays. TSLA and X are new and go to the end, and then 6 replaces 5
  // within the same event because both have symbol X.
  state.apply(events::Instruments{
      {instrument("10", "AAPL"), instrument("20", std::nullopt), instrument("4", "TSLA"), instrument("5", "X"),
       instrument("6", "X")}});
  std::vector<std::string> ids;
  for (const auto& i : state.instruments) ids.push_back(*i.id);
  // The order is checked as well: replacing keeps the position in the list, appending adds at the
  // end.
  EXPECT_EQ(ids, (std::vector<std::string>{"10", "20", "3", "4", "6"}));
}

// Checks the filling of symbols on both ways a position list can reach the view, directly and
// through the buffer. The instruments are applied first in both.
TEST(TradingStateTest, PositionsWithoutSymbolTakeItFromInstruments) {
  // Always sets a position key, even without an instrument id. The position with no key at all is
  // written out separately in the list.
  auto keyed = [](std::string uid, OptText instrument_id, OptText symbol) {
    return Position{.uid = uid, .positionKey = PositionKey{.instrumentId = instrument_id}, .symbol = symbol};
  };
  const std::vector<Position> list = {
      keyed("p1", "100", std::nullopt),   // filled
      keyed("p2", "100", "OLD"),   // keeps its own symbol
      keyed("p3", "999", std::nullopt),   // no such instrument
      keyed("p4", std::nullopt, std::nullopt),   // key without instrument id
      Position{.uid = "p5"},       // no key
      keyed("p6", "200", std::nullopt),   // instrument without a symbol
  };
  // One entry for each position above. Only p1 is filled; p2 keeps OLD although instrument 100
  // says AAPL.
  const std::vector<OptText> expected = {"AAPL", "OLD", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const events::Instruments known{{Instrument{.id = "100", .symbol = "AAPL"}, Instrument{.id = "200"}}};

  // With an empty account id and no current account the list is shown at once.
  TradingState direct;
  direct.apply(known);
  direct.apply(events::Positions{"", list});

  // Here the list is first held under A and appears only when the accounts event makes A current.
  TradingState buffered;
  buffered.apply(known);
  buffered.apply(events::Positions{"A", list});
  buffered.apply(accounts({"A"}, "A"));

  // The same expectation serves both states, so the two paths cannot drift apart unnoticed.
  for (const TradingState* state : {&direct, &buffered}) {
    std::vector<OptText> symbols;
    for (const auto& p : state->positions) symbols.push_back(p.symbol);
    EXPECT_EQ(symbols, expected);
  }
}

// The third update repeats id L1, so the list must stay at two entries with L1 still first and now
// Offered.
TEST(TradingStateTest, ShortLocatesAreReplacedById) {
  TradingState state;
  state.apply(events::ShortLocateUpdate{{.id = "L1", .symbol = "AAPL"}});
  state.apply(events::ShortLocateUpdate{{.id = "L2", .symbol = "MSFT"}});
  state.apply(events::ShortLocateUpdate{{.id = "L1", .symbol = "AAPL", .status = ShortLocateStatus::Offered}});
  ASSERT_EQ(state.short_locates.size(), 2u);
  EXPECT_EQ(state.short_locates[0].id, "L1");
  EXPECT_EQ(state.short_locates[0].status, ShortLocateStatus::Offered);
  EXPECT_EQ(state.short_locates[1].id, "L2");
}

// Each setting is sent twice with different content, so that merging and replacing would give
// different results.
TEST(TradingStateTest, BrokerSettingsAreReplacedWhole) {
  TradingState state;
  state.apply(events::ShortLocateDestinations{{"A", "B"}});
  state.apply(events::ShortLocateDestinations{{"C"}});
  state.apply(events::DefaultRoutes{{{"A1", {{"STOCK", "R1"}}}, {"A2", {{"ETF", "R2"}}}}});
  // Replacement happens at the outermost level: A2 disappears, and A1 loses its STOCK route
  // instead of gaining ETF beside it.
  state.apply(events::DefaultRoutes{{{"A1", {{"ETF", "R3"}}}}});
  state.apply(events::UserSettings{{{"k1", "v1"}, {"k2", "v2"}}});
  state.apply(events::UserSettings{{{"k3", "v3"}}});
  EXPECT_EQ(state.short_locate_destinations, std::vector<std::string>{"C"});
  EXPECT_EQ(state.default_routes, (events::RouteMap{{"A1", {{"ETF", "R3"}}}}));
  EXPECT_EQ(state.user_settings, (std::map<std::string, std::string>{{"k3", "v3"}}));
}

// Runs the events that write lines when diagnostics are on and expects an empty stderr. A line
// written without checking the switch fails here.
TEST(TradingStateTest, WritesNothingWhileDiagnosticsAreOff) {
  // The result would mean nothing with the variable set, so the test is skipped instead of failed.
  if (diagnostics_enabled()) GTEST_SKIP() << "VELLOMAR_DEBUG is set in this process";
  const std::string written = capture_stderr([] {
    TradingState state;
    state.apply(positions("A", {"p1"}));
    // Makes A current while a list is buffered for it, which takes the path that applies buffered
    // positions.
    state.apply(accounts({"A", "B"}, "A"));
    state.apply(switched("B"));
    // The unknown id leaves B current, so the metrics for B that follow take the matching branch,
    // the one with two lines.
    state.apply(switched("Z"));
    state.apply(metrics("B", 1));
    state.apply(events::Instruments{{Instrument{.symbol = "AAPL"}}});
    state.apply(events::PriceUpdate{{"AAPL", {.bid = 1.0}}});
    state.apply(events::ShortLocateDestinations{{"A"}});
    state.apply(events::ShortLocateUpdate{{.id = "L1"}});
    state.apply(events::OrderRejection{"C1", "AAPL", "no"});
    state.apply(events::DefaultRoutes{{{"A1", {{"STOCK", "R"}}}}});
    state.apply(events::UserSettings{{{"k", "v"}}});
  });
  EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace vellomar
