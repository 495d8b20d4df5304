// The IBKR market-data bookkeeping without TWS: the steps MarketLines takes
// towards what the screen wants (order, coalescing, the quote-line limit,
// symbols TWS cannot be sent), the events market-data messages of its lines
// become, which errors end a line and which keep it; the depth ladder the
// rows build; and the pacing window of outgoing messages.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker_event.h"
#include "ibkr/depth_ladder.h"
#include "ibkr/market_lines.h"
#include "ibkr/pacer.h"
#include "ibkr/tws_messages.h"
#include "support/stderr_capture.h"
#include "support/vector_files.h"

namespace vellomar::ibkr {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into unnamed
// namespaces, so it stands before the one below. Without it a failed comparison of steps would
// show raw bytes instead of text such as "Subscribe quotes 'AAPL' #100".
void PrintTo(const MarketStep& step, std::ostream* os) {
  // Both tables are indexed by the enumerators' integer values, so their order has to follow the
  // enums. An enumerator added without its text here would be read past the end of the array.
  static const char* const kActions[] = {"AskDelayed", "Subscribe", "Cancel"};
  static const char* const kKinds[] = {"quotes", "depth", "prints"};
  *os << kActions[static_cast<int>(step.action)] << " " << kKinds[static_cast<int>(step.kind)] << " '"
      << step.symbol << "' #" << step.req_id;
}

namespace {

using namespace std::chrono_literals;
using Action = MarketStep::Action;
using tws::DepthOperation;
using tws::DepthSide;

// Expected ids are written as kFirstId plus the number of subscribe steps taken before, so a test
// that gains a subscribe has to shift every later offset.
constexpr std::int32_t kFirstId = 100;
// Kind, symbol and request id keep their defaults, so comparing with this also checks that the
// step carries none of its own.
const MarketStep kAskDelayed{.action = Action::AskDelayed};

MarketStep subscribe(FeedKind kind, std::string symbol, std::int32_t req_id) {
  return {.action = Action::Subscribe, .kind = kind, .symbol = std::move(symbol), .req_id = req_id};
}

MarketStep cancel(FeedKind kind, std::string symbol, std::int32_t req_id) {
  return {.action = Action::Cancel, .kind = kind, .symbol = std::move(symbol), .req_id = req_id};
}

// ---- Events as short text, so expectations read as a list ----

std::string number(double value) {
  // A stream drops trailing zeros, giving "150.25" and "100" where std::to_string would give
  // "150.250000". It keeps six significant digits, so figures that differ beyond those read as
  // equal in an expectation.
  std::ostringstream out;
  out << value;
  return out.str();
}

// A figure is written only when the update holds it, so comparing the whole text also fails on a
// figure that should not have been there.
std::string describe(const events::PriceUpdate& update) {
  const QuoteFigures& f = update.quote.figures;
  std::string text = update.quote.symbol;
  if (f.bid) text += " bid=" + number(*f.bid);
  if (f.ask) text += " ask=" + number(*f.ask);
  if (f.last) text += " last=" + number(*f.last);
  if (f.volume) text += " volume=" + std::to_string(*f.volume);
  if (f.time) text += " time=" + std::to_string(*f.time);
  // Three states: true gives "delayed", false gives "live", and an update that says nothing about
  // it adds no word.
  if (f.delayed) text += *f.delayed ? " delayed" : " live";
  std::string gaps;
  if (update.cleared.bid) gaps += ",bid";
  if (update.cleared.ask) gaps += ",ask";
  if (update.cleared.last) gaps += ",last";
  // Each gap was added with a leading comma, so ",bid,ask,last" loses its first character and
  // becomes "cleared:bid,ask,last".
  if (!gaps.empty()) text += " cleared:" + gaps.substr(1);
  return text;
}

// Every level brings its own leading space, as in " 150.25x300[ARCA 300]", so an empty side adds
// nothing and an empty ladder reads "bids asks". A level without exchanges has no brackets.
std::string describe(const std::vector<DepthLevel>& levels) {
  std::string text;
  for (const auto& level : levels) {
    text += " " + number(level.price) + "x" + std::to_string(level.size);
    for (const auto& [exchange, size] : level.exchanges) text += "[" + exchange + " " + std::to_string(size) + "]";
  }
  return text;
}

std::string describe(const Depth& depth) {
  return "depth " + depth.symbol + " bids" + describe(depth.bids) + " asks" + describe(depth.asks);
}

// Picks the text by the event's alternative. A kind of event not handled here still yields a line,
// with its variant index, so it shows up as a mismatch in the lists from take_events() instead of
// vanishing.
std::string describe(const BrokerEvent& event) {
  if (auto* update = std::get_if<events::PriceUpdate>(&event)) return describe(*update);
  if (auto* depth = std::get_if<events::Depth>(&event)) return describe(depth->depth);
  if (auto* listed = std::get_if<events::Instruments>(&event)) {
    std::string text = "instruments";
    for (const Instrument& i : listed->instruments) {
      // A missing symbol or tick prints as "?", which keeps an incomplete instrument visible in
      // the comparison.
      text += " " + i.symbol.value_or("?") + " tick=" + (i.priceIncrement ? number(*i.priceIncrement) : "?");
      // Nothing but the symbol and its tick is known.
      if (i != Instrument{.symbol = i.symbol, .priceIncrement = i.priceIncrement}) text += " and more";
    }
    return text;
  }
  if (auto* sale = std::get_if<events::TimeAndSale>(&event)) {
    const TimeAndSalePrint& p = sale->print;
    return "print " + p.symbol + " " + number(p.price) + "x" + number(p.size) + " " + p.exchangeCode + " at " +
           std::to_string(p.time);
  }
  return "unexpected event #" + std::to_string(event.index());
}

// ---- Messages as TWS sends them ----

tws::TickPrice price_tick(std::int32_t req_id, std::int32_t tick_type, std::optional<double> price) {
  // The size is a filler: the updates expected from these ticks hold a price and the delayed mark
  // but no size.
  return {.req_id = req_id, .tick_type = tick_type, .price = price, .size = 100};
}

// The id is the request id of the line the error is about; tests of connection-wide messages pass
// -1.
tws::ErrorMessage tws_error(std::int32_t id, std::int32_t code, std::string text) {
  return {.id = id, .code = code, .text = std::move(text)};
}

// With the default empty exchange the described level has no bracketed part, so a plain row reads
// "10x100" in the ladder cases.
tws::MarketDepth depth_row(std::int32_t req_id, DepthOperation operation, DepthSide side, std::int32_t position,
                           std::optional<double> price, double size = 100, std::string exchange = "") {
  return {.req_id = req_id,
          .position = position,
          .market_maker = std::move(exchange),
          .operation = operation,
          .side = side,
          .price = price,
          .size = size,
          .is_smart_depth = true};
}

// Time is in seconds here, while the resulting print carries milliseconds: 1700000000 comes out as
// 1700000000000.
tws::TickByTick trade(std::int32_t req_id, std::int64_t time, double price, double size, std::string exchange) {
  return {.req_id = req_id,
          .type = tws::TickByTickType::AllLast,
          .time = time,
          .data = tws::TickTrade{.price = price, .size = size, .exchange = std::move(exchange)}};
}

// Creates a channel, hands its sending end to the lines and returns the receiving end. The move on
// return is needed because a structured binding is not moved from implicitly.
EventReceiver attached_channel(MarketLines& lines) {
  auto [sender, receiver] = make_channel<BrokerEvent>();
  lines.attach(std::move(sender));
  return std::move(receiver);
}

// MarketLines with its events attached and request ids counted from
// kFirstId; steps are taken without waiting.
struct Market {
  // Has to be declared before the receiver: members are initialised in declaration order, and the
  // receiver's initialiser attaches a channel to these lines.
  MarketLines lines;
  EventReceiver events = attached_channel(lines);
  std::int32_t next_id = kFirstId;

  // The lambda hands out the next id each time MarketLines asks for one, so next_id shows
  // afterwards how many were used. The zero timeout makes the call return nullopt at once when
  // nothing is due. Taking a step here does not report it through lines.sent(); a test that needs
  // this calls it itself.
  std::optional<MarketStep> step() {
    return lines.wait_next_step([this] { return next_id++; }, 0ms);
  }

  // Every step due now, in order.
  std::vector<MarketStep> steps() {
    std::vector<MarketStep> taken;
    while (auto next = step()) {
      taken.push_back(*next);
      // Turns an endless sequence of steps into a failed test instead of a hang. The largest list
      // expected in this file has ten steps, far below the cap.
      if (taken.size() > 100) {
        ADD_FAILURE() << "the steps never end";
        break;
      }
    }
    return taken;
  }

  // Drains the channel until it holds no further value, whether it is empty or closed. What is
  // returned is gone from the channel, so the next call shows just the events sent since this one.
  std::vector<std::string> take_events() {
    std::vector<std::string> taken;
    for (auto got = events.try_recv(); got.status == RecvStatus::Value; got = events.try_recv()) {
      taken.push_back(describe(*got.value));
    }
    return taken;
  }

  // What the message wrote to standard error.
  std::string feed(const tws::Incoming& message) {
    // Tests that do not look at the result also keep the log text out of the test output, as it is
    // captured either way.
    return capture_stderr([&] { lines.on_message(message); });
  }

  // Quotes take just the requested symbols, while depth and prints take one list to add and one to
  // remove; the second stays empty here.
  void want(FeedKind kind, const std::string& symbol) {
    switch (kind) {
      case FeedKind::Quotes: lines.want_quotes({symbol}); return;
      case FeedKind::Depth: lines.want_depth({symbol}, {}); return;
      case FeedKind::Prints: lines.want_prints({symbol}, {}); return;
    }
  }

  // Wants the symbol and takes its subscribe step; the line's request id.
  std::int32_t line(FeedKind kind, const std::string& symbol) {
    // Takes a single step, so it has to be called when nothing else is due; otherwise that other
    // step would be taken and compared instead.
    want(kind, symbol);
    auto taken = step();
    // The id was handed out during step(), which already moved next_id on, hence the minus one.
    EXPECT_EQ(taken, subscribe(kind, symbol, next_id - 1));
    // The expectation above does not stop the test, so a missing step has to be handled here; -1
    // stands for no line.
    return taken ? taken->req_id : -1;
  }

  // Quote lines for S0..S{count-1}, S0 requested first; their request ids.
  std::vector<std::int32_t> quote_lines(int count) {
    std::vector<std::int32_t> ids;
    // One request and one step at a time, so ids[i] is the line of S{i}. Passing all symbols in
    // one call would hand the ids out in the opposite order, as the most recent is subscribed
    // first.
    for (int i = 0; i < count; ++i) ids.push_back(line(FeedKind::Quotes, "S" + std::to_string(i)));
    return ids;
  }
};

// ---- Steps ----

TEST(MarketLinesStepsTest, QuotesComeMostRecentFirstThenDepthThenPrints) {
  Market market;
  // The wants arrive in the reverse of the expected order of kinds, so the result cannot come from
  // call order. Among quotes the last symbol of a list counts as the most recent: after {AAPL,
  // MSFT} and then {TSLA} the order is TSLA, MSFT, AAPL.
  market.lines.want_prints({"IBM"}, {});
  market.lines.want_depth({"IBM"}, {});
  market.lines.want_quotes({"AAPL", "MSFT"});
  market.lines.want_quotes({"TSLA"});
  EXPECT_EQ(market.steps(), (std::vector{subscribe(FeedKind::Quotes, "TSLA", 100),
                                         subscribe(FeedKind::Quotes, "MSFT", 101),
                                         subscribe(FeedKind::Quotes, "AAPL", 102),
                                         subscribe(FeedKind::Depth, "IBM", 103),
                                         subscribe(FeedKind::Prints, "IBM", 104)}));
  // Wanting what already streams asks for nothing.
  market.lines.want_quotes({"MSFT"});
  market.lines.want_depth({"IBM"}, {});
  EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
  // Five subscribes used 100 to 104, and wanting streaming symbols again drew no further id.
  EXPECT_EQ(market.next_id, 105);
}

// The three depth calls leave first {AAPL, MSFT}, then {MSFT, TSLA}, then {TSLA, AAPL}. MSFT was
// wanted only in between, so neither a subscribe nor a cancel for it appears.
TEST(MarketLinesStepsTest, WantsChangedBeforeAStepGiveOnlyTheStepsToTheFinalState) {
  Market market;
  market.lines.want_depth({"AAPL", "MSFT"}, {});
  market.lines.want_depth({"TSLA"}, {"AAPL"});
  market.lines.want_depth({"AAPL"}, {"MSFT"});
  market.lines.want_quotes({"IBM", "AAPL"});
  // IBM was behind AAPL after the previous call; asking for it again moves it to the front, so it
  // gets id 100.
  market.lines.want_quotes({"IBM"});
  EXPECT_EQ(market.steps(), (std::vector{subscribe(FeedKind::Quotes, "IBM", 100),
                                         subscribe(FeedKind::Quotes, "AAPL", 101),
                                         subscribe(FeedKind::Depth, "AAPL", 102),
                                         subscribe(FeedKind::Depth, "TSLA", 103)}));
  // A streaming line unwanted and wanted again before the next step stays.
  market.lines.want_depth({}, {"TSLA"});
  market.lines.want_depth({"TSLA"}, {});
  EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
}

// A want taken back before its step has no line to cancel, so there is neither a step nor a
// request id used.
TEST(MarketLinesStepsTest, ASymbolWantedThenUnwantedBeforeAnyStepSendsNothing) {
  Market market;
  market.lines.want_depth({"AAPL"}, {});
  market.lines.want_prints({"AAPL"}, {});
  market.lines.want_depth({}, {"AAPL"});
  market.lines.want_prints({}, {"AAPL"});
  EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
  EXPECT_EQ(market.next_id, kFirstId);

  // Eleven quotes at once: the first is pushed out before it ever streamed.
  std::vector<std::string> symbols;
  for (int i = 0; i <= 10; ++i) symbols.push_back("S" + std::to_string(i));
  market.lines.want_quotes(symbols);
  std::vector<MarketStep> expected;
  // Counts down because the most recent symbol goes first: S10 gets id 100 and S1 gets 109. S0 has
  // no step at all, not even a cancel.
  for (int i = 10; i >= 1; --i) expected.push_back(subscribe(FeedKind::Quotes, symbols[i], kFirstId + 10 - i));
  EXPECT_EQ(market.steps(), expected);
  // Unlike the eviction of a streaming quote, dropping one that never streamed sends no clearing
  // event, since no figure of it was ever shown.
  EXPECT_EQ(market.take_events(), std::vector<std::string>{});
}

// Ten quote lines are the limit. With no active symbol the oldest, S0, goes; with S0 active the
// next oldest, S1, goes in its place; with S4 active S0 goes as usual, because the protection
// changes nothing for the others.
TEST(MarketLinesStepsTest, TheEleventhSymbolEvictsTheLeastRecentlyRequestedButNeverTheActiveOne) {
  struct Case {
    std::optional<std::string> active;
    int evicted;
  };
  for (const Case& c : {Case{std::nullopt, 0}, Case{"S0", 1}, Case{"S4", 0}}) {
    SCOPED_TRACE(c.active.value_or("no active symbol"));
    Market market;
    // Set before the symbol has a line, so being active has to be remembered independently of the
    // wants.
    if (c.active) market.lines.set_active(*c.active);
    const auto ids = market.quote_lines(10);
    const std::string evicted = "S" + std::to_string(c.evicted);
    market.lines.want_quotes({"S10"});
    // The cancel comes first, so TWS is not asked for an eleventh quote line while ten are still
    // open.
    EXPECT_EQ(market.steps(), (std::vector{cancel(FeedKind::Quotes, evicted, ids[c.evicted]),
                                           subscribe(FeedKind::Quotes, "S10", kFirstId + 10)}));
    // A quote nobody streams any more is cleared, and late ticks are dropped.
    EXPECT_EQ(market.take_events(), std::vector<std::string>{evicted + " cleared:bid,ask,last"});
    market.feed(price_tick(ids[c.evicted], 1, 10));
    EXPECT_EQ(market.take_events(), std::vector<std::string>{});
  }
}

// After ten lines S0 is the oldest. Requesting it again costs no step as it already streams, but
// moves it to the front, so S10 pushes out S1.
TEST(MarketLinesStepsTest, RequestingASymbolAgainMakesItTheMostRecent) {
  Market market;
  const auto ids = market.quote_lines(10);
  market.lines.want_quotes({"S0"});
  EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
  market.lines.want_quotes({"S10"});
  EXPECT_EQ(market.steps(), (std::vector{cancel(FeedKind::Quotes, "S1", ids[1]),
                                         subscribe(FeedKind::Quotes, "S10", kFirstId + 10)}));
}

// Mixes all three kinds in one round of changes: the cancels of depth and quotes both come ahead
// of the subscribes, although the prints want was made first.
TEST(MarketLinesStepsTest, CancelsComeBeforeSubscribes) {
  Market market;
  const std::int32_t depth = market.line(FeedKind::Depth, "AAPL");
  market.line(FeedKind::Prints, "AAPL");
  const auto quotes = market.quote_lines(10);
  market.lines.want_prints({"TSLA"}, {});
  market.lines.want_depth({"MSFT"}, {"AAPL"});
  market.lines.want_quotes({"S10"});
  const auto taken = market.steps();
  // Has to stop the test on a mismatch, since the iterators below reach two elements into the
  // list.
  ASSERT_EQ(taken.size(), 5u);
  // The order between the two cancels is left open; what counts is that both are among the first
  // two steps.
  EXPECT_THAT(std::vector(taken.begin(), taken.begin() + 2),
              ::testing::UnorderedElementsAre(cancel(FeedKind::Depth, "AAPL", depth),
                                              cancel(FeedKind::Quotes, "S0", quotes[0])));
  // Twelve ids went to the setup: 100 for depth, 101 for prints and 102 to 111 for the ten quotes.
  // The new lines therefore begin at 112.
  EXPECT_THAT(std::vector(taken.begin() + 2, taken.end()),
              ::testing::ElementsAre(subscribe(FeedKind::Quotes, "S10", kFirstId + 12),
                                     subscribe(FeedKind::Depth, "MSFT", kFirstId + 13),
                                     subscribe(FeedKind::Prints, "TSLA", kFirstId + 14)));
}

// Both kinds stream the same symbol, so a removal has to match the kind as well as the symbol.
// Removing a symbol that was never wanted, such as NEVER, is ignored.
TEST(MarketLinesStepsTest, DepthAndPrintsAreAddedAndRemovedEachOnItsOwn) {
  Market market;
  const std::int32_t depth = market.line(FeedKind::Depth, "AAPL");
  const std::int32_t prints = market.line(FeedKind::Prints, "AAPL");
  market.lines.want_depth({}, {"AAPL", "NEVER"});
  EXPECT_EQ(market.steps(), std::vector{cancel(FeedKind::Depth, "AAPL", depth)});
  market.lines.want_prints({}, {"AAPL"});
  EXPECT_EQ(market.steps(), std::vector{cancel(FeedKind::Prints, "AAPL", prints)});
  market.lines.want_depth({"AAPL"}, {});
  // A cancelled line is not revived under its old id: the same symbol gets a fresh one, here 102.
  EXPECT_EQ(market.steps(), std::vector{subscribe(FeedKind::Depth, "AAPL", kFirstId + 2)});
  // Ending a depth or prints line on request sends no event, whereas an evicted quote is reported
  // as cleared.
  EXPECT_EQ(market.take_events(), std::vector<std::string>{});
}

// Covers the empty symbol, control characters at the inside and the end, the DEL character and
// bytes outside ASCII. In the last literal the hex escape ends at T because T is no hex digit; a
// letter from A to F there would be read as part of the escape.
TEST(MarketLinesStepsTest, SymbolsTwsCannotBeSentAreNeverWanted) {
  for (const std::string bad : {"", "AA\tPL", "AAPL\n", "\x7f", "\xc3\x89TF"}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    Market market;
    // The bad symbol is dropped by itself: AAPL from the same list is still subscribed, and it
    // gets the first id, so the bad one used none.
    market.lines.want_quotes({bad, "AAPL"});
    market.lines.want_depth({bad}, {});
    market.lines.want_prints({bad}, {});
    EXPECT_EQ(market.steps(), std::vector{subscribe(FeedKind::Quotes, "AAPL", kFirstId)});
  }
}

// ---- Messages ----

TEST(MarketLinesMessagesTest, TicksOfALineBecomeUpdatesOfItsSymbolHoldingOnlyTheirFigures) {
  Market market;
  const std::int32_t id = market.line(FeedKind::Quotes, "AAPL");
  // Eight messages give six updates. Types 1, 2, 4, 8 and 45 become bid, ask, last, volume and
  // time, the time going from seconds to milliseconds. A bid tick without a price clears the bid.
  // Size type 0 and generic type 49 carry nothing an update holds, so they send nothing.
  const tws::Incoming messages[] = {
      price_tick(id, 1, 150.25),
      price_tick(id, 2, 150.27),
      price_tick(id, 4, 150.26),
      tws::TickSize{.req_id = id, .tick_type = 8, .size = 12345},
      tws::TickString{.req_id = id, .tick_type = 45, .value = "1700000000"},
      price_tick(id, 1, std::nullopt),
      tws::TickSize{.req_id = id, .tick_type = 0, .size = 300},
      tws::TickGeneric{.req_id = id, .tick_type = 49, .value = 0},
  };
  for (const auto& message : messages) EXPECT_EQ(market.feed(message), "");
  EXPECT_EQ(market.take_events(), (std::vector<std::string>{
                                      "AAPL bid=150.25 live",
                                      "AAPL ask=150.27 live",
                                      "AAPL last=150.26 live",
                                      "AAPL volume=12345 live",
                                      "AAPL time=1700000000000 live",
                                      "AAPL live cleared:bid",
                                  }));
}

// Id 999 was never handed out, and the other two belong to lines already cancelled. Messages can
// still arrive for an ended line, so its id has to be forgotten: no event, no log text and no new
// step may follow, not even from an error.
TEST(MarketLinesMessagesTest, MessagesOfUnknownOrEndedLinesGiveNothing) {
  Market market;
  const std::int32_t depth = market.line(FeedKind::Depth, "AAPL");
  const std::int32_t prints = market.line(FeedKind::Prints, "AAPL");
  market.lines.want_depth({}, {"AAPL"});
  market.lines.want_prints({}, {"AAPL"});
  // Takes the two cancels, which is what ends the lines before the messages below arrive.
  EXPECT_EQ(market.steps().size(), 2u);
  const tws::Incoming messages[] = {
      price_tick(999, 1, 10),
      tws::MarketDataType{.req_id = 999, .kind = 3},
      tws_error(999, 200, "No security definition has been found for the request"),
      depth_row(depth, DepthOperation::Insert, DepthSide::Bid, 0, 10),
      tws_error(depth, 317, "Market depth data has been RESET"),
      trade(prints, 1700000000, 10, 1, "ARCA"),
  };
  for (const auto& message : messages) EXPECT_EQ(market.feed(message), "");
  EXPECT_EQ(market.take_events(), std::vector<std::string>{});
  EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
}

// Kind 3 switches the line to delayed and kind 1 back to live. Each switch sends an update of its
// own without figures, and later ticks carry the mark of the latest switch.
TEST(MarketLinesMessagesTest, MarketDataTypeMarksTheLineDelayedAndLiveAgain) {
  Market market;
  const std::int32_t id = market.line(FeedKind::Quotes, "AAPL");
  market.feed(tws::MarketDataType{.req_id = id, .kind = 3});
  market.feed(price_tick(id, 1, 10));
  market.feed(tws::MarketDataType{.req_id = id, .kind = 1});
  market.feed(price_tick(id, 1, 11));
  EXPECT_EQ(market.take_events(),
            (std::vector<std::string>{"AAPL delayed", "AAPL bid=10 delayed", "AAPL live", "AAPL bid=11 live"}));
}

TEST(MarketLinesMessagesTest, DelayedTickTypesMarkTheLineDelayed) {
  struct Case {
    const char* name;
    // A function of the id, because the id is known only once the case's line is subscribed. The
    // lambdas name tws::Incoming as their return type since otherwise they would return the single
    // message type and not convert to this pointer.
    tws::Incoming (*message)(std::int32_t id);
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"delayed bid", [](std::int32_t id) -> tws::Incoming { return price_tick(id, 66, 10); },
       {"AAPL bid=10 delayed"}},
      {"delayed last", [](std::int32_t id) -> tws::Incoming { return price_tick(id, 68, 10); },
       {"AAPL last=10 delayed"}},
      {"delayed volume",
       [](std::int32_t id) -> tws::Incoming { return tws::TickSize{.req_id = id, .tick_type = 74, .size = 7}; },
       {"AAPL volume=7 delayed"}},
      {"delayed last time",
       [](std::int32_t id) -> tws::Incoming {
         return tws::TickString{.req_id = id, .tick_type = 88, .value = "1700000000"};
       },
       {"AAPL time=1700000000000 delayed"}},
      {"delayed halted",
       [](std::int32_t id) -> tws::Incoming { return tws::TickGeneric{.req_id = id, .tick_type = 90, .value = 0}; },
       {"AAPL delayed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Market market;
    const std::int32_t id = market.line(FeedKind::Quotes, "AAPL");
    // No MarketDataType message came before, so the tick type alone has to mark the line. Type 90
    // brings no figure but still sends "AAPL delayed", because the mark changed.
    market.feed(c.message(id));
    EXPECT_EQ(market.take_events(), c.events);
    // The line stays delayed for ticks of the live types too.
    market.feed(price_tick(id, 1, 11));
    EXPECT_EQ(market.take_events(), std::vector<std::string>{"AAPL bid=11 delayed"});
  }
}

// Live data can be refused with either code. The first refusal turns into a request for delayed
// data; the second ends the line, so a symbol without any data cannot be requested in an endless
// loop.
TEST(MarketLinesMessagesTest, ARefusedLiveQuoteIsAskedForAgainAsDelayedOnce) {
  for (const std::int32_t code : {354, 10089}) {
    SCOPED_TRACE(code);
    Market market;
    const std::int32_t refused = market.line(FeedKind::Quotes, "AAPL");
    // A second quote line that was not refused; the steps below show it is not requested again.
    market.line(FeedKind::Quotes, "MSFT");
    EXPECT_EQ(market.feed(tws_error(refused, code, "Requested market data is not subscribed.")),
              "[ibkr] no live quotes for AAPL (TWS error " + std::to_string(code) +
                  ": Requested market data is not subscribed.); asking for delayed data\n");
    // The delayed request has to precede the new subscribe to apply to it. Ids 100 and 101 went to
    // the first two lines and AskDelayed uses none, so the new line is 102. The refused line needs
    // no cancel.
    EXPECT_EQ(market.steps(), (std::vector{kAskDelayed, subscribe(FeedKind::Quotes, "AAPL", kFirstId + 2)}));
    // The refused line's id is no longer known, so a tick under it changes nothing.
    market.feed(price_tick(refused, 1, 10));
    EXPECT_EQ(market.take_events(), std::vector<std::string>{});

    // Refused again although delayed was asked for: the line ends.
    EXPECT_EQ(market.feed(tws_error(kFirstId + 2, code, "Still not subscribed.")),
              "[ibkr] quotes for AAPL ended: TWS error " + std::to_string(code) + ": Still not subscribed.\n");
    EXPECT_EQ(market.take_events(), std::vector<std::string>{"AAPL cleared:bid,ask,last"});
    EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
  }
}

// The want goes together with the line; if it stayed, the next step would request the symbol again
// and run into the same error. Code 354 ends a depth line at once, as the retry with delayed data
// is for quotes.
TEST(MarketLinesMessagesTest, OtherErrorsEndTheLineAndDropTheWant) {
  struct Case {
    FeedKind kind;
    std::int32_t code;
    std::string text;
    std::string log;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {FeedKind::Quotes, 200, "No security definition has been found for the request",
       "[ibkr] quotes for AAPL ended: TWS error 200: No security definition has been found for the request\n",
       {"AAPL cleared:bid,ask,last"}},
      {FeedKind::Depth, 309, "Max number (3) of market depth requests has been reached",
       "[ibkr] depth for AAPL ended: TWS error 309: Max number (3) of market depth requests has been reached\n",
       {}},
      {FeedKind::Depth, 354, "Requested market data is not subscribed.",
       "[ibkr] depth for AAPL ended: TWS error 354: Requested market data is not subscribed.\n", {}},
      {FeedKind::Prints, 10190, "Max number of tick-by-tick requests has been reached.",
       "[ibkr] time and sales for AAPL ended: TWS error 10190: Max number of tick-by-tick requests has been "
       "reached.\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    Market market;
    const std::int32_t id = market.line(c.kind, "AAPL");
    EXPECT_EQ(market.feed(tws_error(id, c.code, c.text)), c.log);
    // A quote that ended is cleared on screen, while an ended depth or prints line leaves just its
    // log text.
    EXPECT_EQ(market.take_events(), c.events);
    EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
    // All three kinds of message are sent to the ended id whatever the line's kind was, so none of
    // them may still find it.
    market.feed(price_tick(id, 1, 10));
    market.feed(depth_row(id, DepthOperation::Insert, DepthSide::Bid, 0, 10));
    market.feed(trade(id, 1700000000, 10, 1, "ARCA"));
    EXPECT_EQ(market.take_events(), std::vector<std::string>{});
    // Wanted anew, it is requested anew.
    market.want(c.kind, "AAPL");
    EXPECT_EQ(market.steps(), std::vector{subscribe(c.kind, "AAPL", kFirstId + 1)});
  }
}

// Notices arrive as errors with a line's id but must not end it. Code 10167 marks the line delayed
// without logging, 10090 and 10197 are logged, and the two farm messages are silent.
TEST(MarketLinesMessagesTest, NoticesKeepTheLine) {
  struct Case {
    std::int32_t code;
    std::string text;
    std::string log;                  // for the first of two
    std::vector<std::string> events;  // of both
    std::string tick_after;
  };
  const Case cases[] = {
      {10167, "Requested market data is not subscribed. Displaying delayed market data.", "",
       {"AAPL delayed", "AAPL delayed"}, "AAPL bid=10 delayed"},
      {10090, "Part of requested market data is not subscribed.",
       "[ibkr] quotes for AAPL: TWS error 10090: Part of requested market data is not subscribed.\n", {},
       "AAPL bid=10 live"},
      {10197, "No market data during competing live session",
       "[ibkr] quotes for AAPL: TWS error 10197: No market data during competing live session\n", {},
       "AAPL bid=10 live"},
      {2104, "Market data farm connection is OK:usfarm", "", {}, "AAPL bid=10 live"},
      {2119, "Market data farm is connecting:usfarm", "", {}, "AAPL bid=10 live"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Market market;
    const std::int32_t id = market.line(FeedKind::Quotes, "AAPL");
    EXPECT_EQ(market.feed(tws_error(id, c.code, c.text)), c.log);
    // The same notice again is not logged a second time, whereas 10167 sends its delayed event on
    // both occasions.
    EXPECT_EQ(market.feed(tws_error(id, c.code, c.text)), "");
    EXPECT_EQ(market.take_events(), c.events);
    // No cancel and no new subscribe: the line and its want are untouched, which the tick below
    // confirms.
    EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
    market.feed(price_tick(id, 1, 10));
    EXPECT_EQ(market.take_events(), std::vector<std::string>{c.tick_after});
  }
}

// Five messages give four events, each with the full ladder. The update at bid position 3 finds no
// such row, so it sends nothing. After the reset the next insert shows one bid and no ask, which
// proves both sides were emptied.
TEST(MarketLinesMessagesTest, DepthRowsSendTheWholeLadderAndAResetEmptiesIt) {
  Market market;
  const std::int32_t id = market.line(FeedKind::Depth, "AAPL");
  market.feed(depth_row(id, DepthOperation::Insert, DepthSide::Bid, 0, 150.25, 300, "ARCA"));
  market.feed(depth_row(id, DepthOperation::Insert, DepthSide::Ask, 0, 150.27, 200, "IEX"));
  market.feed(depth_row(id, DepthOperation::Update, DepthSide::Bid, 3, 150.2));
  EXPECT_EQ(market.feed(tws_error(id, 317, "Market depth data has been RESET. Please empty deep book contents")), "");
  market.feed(depth_row(id, DepthOperation::Insert, DepthSide::Bid, 0, 150.24, 100, "ARCA"));
  EXPECT_EQ(market.take_events(), (std::vector<std::string>{
                                      "depth AAPL bids 150.25x300[ARCA 300] asks",
                                      "depth AAPL bids 150.25x300[ARCA 300] asks 150.27x200[IEX 200]",
                                      "depth AAPL bids asks",
                                      "depth AAPL bids 150.24x100[ARCA 100] asks",
                                  }));
  // The reset keeps the subscription: rows go on arriving under the same id, so nothing has to be
  // requested again.
  EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
}

// One of the three messages is a trade. Bid and ask data on the same line and a price tick under
// its id are no sales, so they give no print.
TEST(MarketLinesMessagesTest, TradesOfATimeAndSalesLineBecomePrints) {
  Market market;
  const std::int32_t id = market.line(FeedKind::Prints, "AAPL");
  market.feed(trade(id, 1700000000, 150.5, 100, "ARCA"));
  market.feed(tws::TickByTick{.req_id = id,
                              .type = tws::TickByTickType::BidAsk,
                              .time = 1700000001,
                              .data = tws::TickBidAsk{.bid_price = 150.4, .ask_price = 150.6}});
  market.feed(price_tick(id, 1, 150.4));
  EXPECT_EQ(market.take_events(), std::vector<std::string>{"print AAPL 150.5x100 ARCA at 1700000000000"});
}

// Code 1101 says the subscriptions are gone on the TWS side, so all lines are requested again
// under new ids. Code 1102 reports a connection restored with its data kept and must not cause
// that.
TEST(MarketLinesMessagesTest, LostMarketDataMakesEveryLineBeRequestedAgain) {
  Market market;
  const std::int32_t quotes = market.line(FeedKind::Quotes, "AAPL");
  market.line(FeedKind::Depth, "IBM");
  market.line(FeedKind::Prints, "IBM");
  // Other connection-wide messages leave the lines alone.
  EXPECT_EQ(market.feed(tws_error(-1, 1102, "Connectivity between IB and TWS has been restored - data maintained.")),
            "");
  EXPECT_EQ(market.feed(tws_error(-1, 2104, "Market data farm connection is OK:usfarm")), "");
  EXPECT_EQ(market.steps(), std::vector<MarketStep>{});

  EXPECT_EQ(market.feed(tws_error(-1, 1101, "Connectivity between IB and TWS has been restored - data lost.")),
            "[ibkr] TWS lost its market data; requesting every market-data line again\n");
  // Nothing of what was on screen may stand as current.
  EXPECT_EQ(market.take_events(), (std::vector<std::string>{"AAPL cleared:bid,ask,last", "depth IBM bids asks"}));
  // Ids 100 to 102 belonged to the lost lines, so the new ones start at 103. No cancel appears
  // among the steps.
  EXPECT_EQ(market.steps(), (std::vector{subscribe(FeedKind::Quotes, "AAPL", kFirstId + 3),
                                         subscribe(FeedKind::Depth, "IBM", kFirstId + 4),
                                         subscribe(FeedKind::Prints, "IBM", kFirstId + 5)}));
  // The tick under the old id is dropped and the one under the new id is reported, so a late
  // message from before the loss cannot bring back an old price.
  market.feed(price_tick(quotes, 1, 10));
  market.feed(price_tick(kFirstId + 3, 1, 11));
  EXPECT_EQ(market.take_events(), std::vector<std::string>{"AAPL bid=11 live"});
}

// Taking a step and reporting it with sent() are separate, so the loss can fall between them. By
// then the line behind id 100 has been dropped, and sent() answers with the cancel that has to
// follow the subscribe.
TEST(MarketLinesMessagesTest, LostMarketDataWhileASubscribeIsSentCancelsItOnceSent) {
  Market market;
  market.lines.want_quotes({"AAPL"});
  const auto on_its_way = market.step();
  ASSERT_EQ(on_its_way, subscribe(FeedKind::Quotes, "AAPL", kFirstId));
  market.feed(tws_error(-1, 1101, "Connectivity between IB and TWS has been restored - data lost."));
  // TWS may have taken it after the loss, and the program no longer knows it.
  EXPECT_EQ(market.lines.sent(*on_its_way), cancel(FeedKind::Quotes, "AAPL", kFirstId));
  EXPECT_EQ(market.steps(), std::vector{subscribe(FeedKind::Quotes, "AAPL", kFirstId + 1)});

  // Sent before the loss, or with no loss at all, a line is simply kept.
  market.lines.want_depth({"IBM"}, {});
  const auto depth = market.step();
  ASSERT_TRUE(depth.has_value());
  // With no loss since the step was taken there is nothing to undo, so sent() returns no further
  // step.
  EXPECT_EQ(market.lines.sent(*depth), std::nullopt);
  market.feed(tws_error(-1, 1101, "Connectivity between IB and TWS has been restored - data lost."));
  // Ids 101 and 102 were used by the AAPL and IBM lines just lost, so the new requests get 103 and
  // 104.
  EXPECT_EQ(market.steps(), (std::vector{subscribe(FeedKind::Quotes, "AAPL", kFirstId + 3),
                                         subscribe(FeedKind::Depth, "IBM", kFirstId + 4)}));
}

// Nine messages give three events. The second 0.01 repeats a known value; zero, negative, missing
// and infinite ticks are no usable increment; and 999 is no line. A prints line reports its
// symbol's tick just as a quote line does.
TEST(MarketLinesMessagesTest, ALinesTickSizeBecomesItsInstrumentsPriceIncrementOncePerValue) {
  Market market;
  const std::int32_t quotes = market.line(FeedKind::Quotes, "AAPL");
  const std::int32_t prints = market.line(FeedKind::Prints, "MSFT");
  const std::pair<std::optional<double>, std::int32_t> ticks[] = {
      {0.01, quotes}, {0.01, quotes}, {0.05, quotes}, {0.0, quotes}, {-0.01, quotes},
      {std::nullopt, quotes}, {std::numeric_limits<double>::infinity(), quotes}, {0.01, prints}, {0.01, 999},
  };
  for (const auto& [tick, req_id] : ticks) market.feed(tws::TickReqParams{.req_id = req_id, .min_tick = tick});
  EXPECT_EQ(market.take_events(), (std::vector<std::string>{"instruments AAPL tick=0.01", "instruments AAPL tick=0.05",
                                                            "instruments MSFT tick=0.01"}));
}

// MSFT is wanted but has no line yet when the lines stop, so its subscribe must not come out
// afterwards. The channel reads as closed, which tells a receiver that no event will follow, as
// opposed to being empty for now.
TEST(MarketLinesMessagesTest, StopEndsEveryStepAndEvent) {
  Market market;
  const std::int32_t id = market.line(FeedKind::Quotes, "AAPL");
  market.lines.want_quotes({"MSFT"});
  market.lines.stop();
  EXPECT_EQ(market.steps(), std::vector<MarketStep>{});
  market.feed(price_tick(id, 1, 10));
  EXPECT_EQ(market.events.try_recv().status, RecvStatus::Closed);
  // Nothing attached after the end is kept either.
  EventReceiver late = attached_channel(market.lines);
  market.feed(price_tick(id, 1, 10));
  EXPECT_EQ(late.try_recv().status, RecvStatus::Closed);
  // AAPL's line took the single id used; the pending want for MSFT drew none.
  EXPECT_EQ(market.next_id, kFirstId + 1);
}

// ---- Depth ladder ----

std::vector<tws::MarketDepth> recorded_depth_rows(const std::string& vector_name) {
  // Reads a recorded exchange from the vectors' "incoming" directory and runs each frame through
  // the real decoder, so the ladder is tested with rows as they come off the wire. A frame that
  // fails to decode, or is no depth row, fails the test and is skipped.
  const auto vector = vellomar::testing::load_json(std::filesystem::path(VELLOMAR_TWS_VECTORS) / "incoming" /
                                                   (vector_name + ".json"));
  std::vector<tws::MarketDepth> rows;
  for (const auto& frame : vector["frames"]) {
    tws::Fields fields;
    for (const auto& field : frame["fields"]) fields.push_back(field["value"].get<std::string>());
    auto decoded = tws::decode_incoming(fields);
    if (!decoded) {
      ADD_FAILURE() << decoded.error();
    } else if (auto* row = std::get_if<tws::MarketDepth>(&*decoded)) {
      rows.push_back(*row);
    } else {
      ADD_FAILURE() << "not a depth row: frame " << frame.dump();
    }
  }
  return rows;
}

TEST(DepthLadderTest, TheRecordedSmartDepthRowsBuildTheLadder) {
  const auto rows = recorded_depth_rows("market_depth_l2_smart_insert_update_delete");
  // Stops here if any row is missing, since the ladder below makes sense only with all five
  // applied.
  ASSERT_EQ(rows.size(), 5u);
  DepthLadder ladder(MarketLines::kDepthRows);
  for (const auto& row : rows) EXPECT_TRUE(ladder.apply(row));
  // The updated bid's 412.5 is held in whole units.
  EXPECT_EQ(describe(ladder.snapshot("AAPL")), "depth AAPL bids 150.25x413[ARCA 413] asks 150.27x200[ARCA 200]");
}

// apply() tells whether the row changed the ladder. Positions count from zero, and an insert may
// go at most one past the last row, while update and delete need a row already there.
TEST(DepthLadderTest, RowsAreInsertedUpdatedAndDeletedAtExistingPositionsOnly) {
  using enum DepthOperation;
  constexpr auto bid = DepthSide::Bid;
  struct Case {
    const char* name;
    // The limit of rows the ladder is built with, as opposed to the rows sent to it.
    std::size_t rows;
    std::vector<tws::MarketDepth> changes;
    // One entry per change, in the same order, so an ignored row can be told from one that was
    // applied.
    std::vector<bool> applied;
    std::string ladder;
  };
  // The ladder is fed directly, without a line, so the request id plays no part and is fixed at 0.
  auto row = [](DepthOperation operation, DepthSide side, std::int32_t position, std::optional<double> price,
                double size = 100) { return depth_row(0, operation, side, position, price, size); };
  // With a limit of 2 and bids 10 and 9, an insert at position 2 is ignored, but one at position 0
  // pushes 9 out. A row without a price is applied and keeps its position: inserting 10 at 0 moves
  // it to position 1, and the snapshot leaves it out.
  const Case cases[] = {
      {"insert at the end appends", 10, {row(Insert, bid, 0, 10), row(Insert, bid, 1, 9)}, {true, true},
       "bids 10x100 9x100 asks"},
      {"insert goes before the row at its position", 10, {row(Insert, bid, 0, 9), row(Insert, bid, 0, 10)},
       {true, true}, "bids 10x100 9x100 asks"},
      {"insert past the end is ignored", 10, {row(Insert, bid, 0, 10), row(Insert, bid, 2, 8)}, {true, false},
       "bids 10x100 asks"},
      {"insert at the row limit is ignored", 2,
       {row(Insert, bid, 0, 10), row(Insert, bid, 1, 9), row(Insert, bid, 2, 8)}, {true, true, false},
       "bids 10x100 9x100 asks"},
      {"insert into a full side drops its last row", 2,
       {row(Insert, bid, 0, 10), row(Insert, bid, 1, 9), row(Insert, bid, 0, 11)}, {true, true, true},
       "bids 11x100 10x100 asks"},
      {"update replaces the row", 10, {row(Insert, bid, 0, 10), row(Update, bid, 0, 10.5, 50)}, {true, true},
       "bids 10.5x50 asks"},
      {"update of a missing row is ignored", 10,
       {row(Insert, bid, 0, 10), row(Update, bid, 1, 9), row(Update, DepthSide::Ask, 0, 11)}, {true, false, false},
       "bids 10x100 asks"},
      {"delete closes the gap", 10,
       {row(Insert, bid, 0, 10), row(Insert, bid, 1, 9), row(Insert, bid, 2, 8), row(Delete, bid, 1, 9)},
       {true, true, true, true}, "bids 10x100 8x100 asks"},
      {"delete of a missing row is ignored", 10, {row(Insert, bid, 0, 10), row(Delete, bid, 1, 9)}, {true, false},
       "bids 10x100 asks"},
      {"a negative position is ignored", 10, {row(Insert, bid, -1, 10), row(Update, bid, -1, 10)}, {false, false},
       "bids asks"},
      {"side 0 is the ask side, 1 the bid side", 10,
       {row(Insert, DepthSide{0}, 0, 10), row(Insert, DepthSide{1}, 0, 9)}, {true, true}, "bids 9x100 asks 10x100"},
      {"a row without a price is not shown", 10, {row(Insert, bid, 0, std::nullopt), row(Insert, bid, 0, 10)},
       {true, true}, "bids 10x100 asks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh ladder for each case, since positions depend on the rows applied before.
    DepthLadder ladder(c.rows);
    std::vector<bool> applied;
    for (const auto& change : c.changes) applied.push_back(ladder.apply(change));
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(describe(ladder.snapshot("X")), "depth X " + c.ladder);
  }
}

// ---- Pacer ----

using tws::Pacer;

// A fixed moment instead of the current time: the pacer is told the time in each call, so the
// tests neither sleep nor depend on how fast they run, and the waits can be compared exactly.
const Pacer::Clock::time_point kStart{std::chrono::hours(1)};

// Converts to fractional milliseconds, so expectations are plain numbers and a part of a
// millisecond would show up instead of being cut off.
double wait_ms(Pacer& pacer, Pacer::Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(pacer.wait_before_next(now)).count();
}

// Asking for the wait does not count as a message; only record() adds one. The repeated questions
// below therefore do not influence each other.
TEST(PacerTest, TheMessagePastTheLimitWaitsUntilTheOldestLeavesTheWindow) {
  Pacer pacer(3, 1s);
  for (auto at : {0ms, 100ms, 200ms}) {
    EXPECT_EQ(wait_ms(pacer, kStart + at), 0);
    pacer.record(kStart + at);
  }
  // The window is full with messages at 0, 100 and 200 ms. The oldest leaves at 1000 ms, so at 300
  // ms the wait is 700.
  EXPECT_EQ(wait_ms(pacer, kStart + 300ms), 700);
  EXPECT_EQ(wait_ms(pacer, kStart + 999ms), 1);
  // A message exactly one window old no longer counts, so the wait ends at 1000 ms and not just
  // after it.
  EXPECT_EQ(wait_ms(pacer, kStart + 1000ms), 0);
  pacer.record(kStart + 1000ms);
  // The window now holds 100 ms, 200 ms and 1000 ms.
  EXPECT_EQ(wait_ms(pacer, kStart + 1000ms), 100);
}

// All forty messages share one moment, so they also leave the window together: the wait is the
// full second at first and zero from exactly one second on.
TEST(PacerTest, OnceTheWindowHasPassedNothingWaits) {
  Pacer pacer(40, 1s);
  for (int i = 0; i < 40; ++i) pacer.record(kStart);
  EXPECT_EQ(wait_ms(pacer, kStart), 1000);
  EXPECT_EQ(wait_ms(pacer, kStart + 1s), 0);
  EXPECT_EQ(wait_ms(pacer, kStart + 5s), 0);
  // Thirty-nine new messages leave room for one more. This also shows that the forty old ones are
  // no longer counted.
  for (int i = 0; i < 39; ++i) pacer.record(kStart + 5s);
  EXPECT_EQ(wait_ms(pacer, kStart + 5s), 0);
  // The fortieth fills the window again. A quarter of a second later 750 ms are left, measured
  // from the new messages at 5 s.
  pacer.record(kStart + 5s);
  EXPECT_EQ(wait_ms(pacer, kStart + 5s + 250ms), 750);
}

}  // namespace
}  // namespace vellomar::ibkr
