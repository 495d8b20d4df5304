// IBKR market data through the whole backend against a fake TWS: quotes merge
// into the trading state figure by figure, a refused symbol falls back to
// delayed quotes that say so, the eleventh quote line ends the least recently
// requested one, depth rows build the ladder, prints keep their order, a
// failed line ends alone, disconnect ends every line, and a trader racing
// through symbols leaves only the last lines wanted, within TWS's pacing.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/ibkr_connect.h"
#include "support/fake_tws.h"
#include "support/ibkr_config.h"
#include "support/stderr_capture.h"
#include "trading_state.h"

namespace vellomar {
namespace {

using testing::FakeTws;
using Kind = FakeTws::MarketSubscription::Kind;
namespace server = testing::tws_server;
using namespace std::chrono_literals;

// Generous: the machine running the tests is slow and busy.
constexpr auto kWait = std::chrono::seconds(15);

// Message ids that count as market data traffic: requests and cancels for quotes, depth and
// prints, plus the switch of the data type. The racing test adds up the frames that carry one of
// them.
const std::set<int> kMarketMessages = {tws::out::kReqMktData,        tws::out::kCancelMktData,
                                       tws::out::kReqMktDepth,       tws::out::kCancelMktDepth,
                                       tws::out::kReqTickByTickData, tws::out::kCancelTickByTickData,
                                       tws::out::kReqMarketDataType};

// Polls every 10 ms. The condition is checked before the deadline, so one that already holds
// succeeds whatever the timeout.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::vector<std::string> lines_containing(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Text after the last newline still counts as a line. The start then moves past the end of the
    // text, which stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) found.push_back(std::move(line));
    start = end + 1;
  }
  return found;
}

// The most frames that arrived within any one second.
std::size_t busiest_second(const std::vector<FakeTws::TimedFrame>& frames) {
  // A window slides over the frames, which must be in order of arrival. Its front advances while
  // it is a full second or more behind, so two frames exactly one second apart don't count
  // together. With arrivals at 0, 0.4, 1.0 and 1.2 s the largest window holds the last three, so
  // the result is 3.
  std::size_t most = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < frames.size(); ++last) {
    while (frames[last].at - frames[first].at >= 1s) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

// Every test gets its own fake, a connected broker and the stream of its events. Events reach
// state_ only when the test pulls them through state_reaches or next_event, on the test's own
// thread, so between those calls the state doesn't move.
class IbkrMarketDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_stderr([&] {
      auto connection = ibkr::connect(testing::ibkr_config(tws_.address()));
      ASSERT_TRUE(connection.has_value()) << connection.error().display();
      // The first state is taken over before the streams start; later events are applied on top of
      // it.
      state_ = connection->initial_state;
      broker_ = connection->broker;
      auto receiver = connection->start_streams();
      ASSERT_TRUE(receiver.has_value());
      events_.emplace(std::move(*receiver));
    });
    // A failed ASSERT inside the lambda leaves only the lambda. This check repeats the outcome in
    // SetUp itself, so that the test body doesn't run without an event stream.
    ASSERT_TRUE(events_.has_value());
  }
  void TearDown() override {
    // The broker is null when connecting failed or when the test has already let go of it.
    if (broker_) capture_stderr([&] { broker_->disconnect(); });
    // Read after the disconnect, so complaints the fake recorded up to then count as well, in
    // every test of this fixture.
    EXPECT_THAT(tws_.violations(), ::testing::IsEmpty());
  }

  // Applies events to the state until `done` holds; false when it did not in time.
  bool state_reaches(const std::function<bool(const TradingState&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The state is checked before an event is taken, so a condition met by earlier events succeeds
    // at once.
    while (!done(state_)) {
      // Each wait gets only what remains of the total, so a steady flow of unrelated events can't
      // stretch it beyond the deadline.
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) return false;
      auto received = events_->recv_for(left);
      // No more events can come once the channel is closed, so waiting on would be pointless.
      if (received.status == RecvStatus::Closed) return false;
      if (received.status == RecvStatus::Value) state_.apply(std::move(*received.value));
    }
    return true;
  }

  // The next event of type T, the others applied to the state on the way.
  template <typename T>
  std::optional<T> next_event() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = events_->recv_for(deadline - std::chrono::steady_clock::now());
      if (received.status == RecvStatus::Closed) return std::nullopt;
      if (received.status != RecvStatus::Value) continue;
      // The event found is returned and not applied, so state_ doesn't reflect it. The test about
      // the symbol's tick relies on this.
      if (auto* event = std::get_if<T>(&*received.value)) return *event;
      state_.apply(std::move(*received.value));
    }
    return std::nullopt;
  }

  // The figures must match exactly: one that a caller doesn't name has to be absent from the
  // state. Both arguments are captured by value, because the returned function outlives the
  // temporaries passed in.
  static std::function<bool(const TradingState&)> quote_is(const std::string& symbol, const QuoteFigures& figures) {
    return [=](const TradingState& state) {
      auto found = state.quotes.find(symbol);
      return found != state.quotes.end() && found->second == figures;
    };
  }

  // Symbols of the fake's open subscriptions of one kind; a duplicate line shows twice.
  std::multiset<std::string> open_lines(Kind kind) const {
    std::multiset<std::string> symbols;
    for (const auto& subscription : tws_.market_subscriptions()) {
      if (subscription.kind == kind) symbols.insert(subscription.symbol);
    }
    return symbols;
  }

  // Gives the first match as a copy, so its request id remains usable after the line has been
  // cancelled.
  std::optional<FakeTws::MarketSubscription> line_of(Kind kind, const std::string& symbol) const {
    for (const auto& subscription : tws_.market_subscriptions()) {
      if (subscription.kind == kind && subscription.symbol == symbol) return subscription;
    }
    return std::nullopt;
  }

  // The first field of a frame is the message id as text, so the number is converted before
  // comparing.
  std::vector<tws::Fields> sent(int message_id) const {
    std::vector<tws::Fields> found;
    for (auto& frame : tws_.received()) {
      if (frame[0] == std::to_string(message_id)) found.push_back(std::move(frame));
    }
    return found;
  }

  // Request ids of the REQ_MKT_DATA frames for a symbol, in the order sent.
  std::vector<std::string> quote_requests_for(const std::string& symbol) const {
    std::vector<std::string> ids;
    for (const auto& frame : sent(tws::out::kReqMktData)) {
      // In this message field 4 is the symbol and field 2 the request id; at() throws on a frame
      // too short to hold them.
      if (frame.at(4) == symbol) ids.push_back(frame.at(2));
    }
    return ids;
  }

  // Cancels are identified by request id, so a test has to note the id of a line while it is still
  // open.
  std::vector<std::string> cancelled_quote_ids() const {
    std::vector<std::string> ids;
    for (const auto& frame : sent(tws::out::kCancelMktData)) ids.push_back(frame.at(2));
    return ids;
  }

  // Declared first and so destroyed last: the fake is still there while the broker and the event
  // receiver go away.
  FakeTws tws_;
  std::shared_ptr<Broker> broker_;
  std::optional<EventReceiver> events_;
  TradingState state_;
};

TEST_F(IbkrMarketDataTest, QuotesMergeIntoTheStateFigureByFigure) {
  tws_.set_quote("AAPL", {.bid = "150.10", .bid_size = "3", .ask = "150.20", .ask_size = "4", .last = "150.15",
                          .last_size = "1", .volume = "12000", .last_time = "1735828201"});
  // The time is sent in seconds and stored in milliseconds, so 1735828201 becomes 1735828201000.
  // Sizes are sent too but have no place in the expected figures.
  ASSERT_TRUE(broker_->subscribe_quotes({"AAPL"}).has_value());
  ASSERT_TRUE(state_reaches(quote_is("AAPL", {.bid = 150.10, .ask = 150.20, .last = 150.15, .time = 1735828201000,
                                              .volume = 12000, .delayed = false})));

  // The fake sends only the figures that changed from one row to the next.
  struct Step {
    // The quote is the complete new picture, while expected is what the state must hold after
    // merging the difference.
    const char* what;
    server::Quote quote;
    QuoteFigures expected;
  };
  // The order of the steps matters, since each one is sent as the difference from the one before.
  // The empty bid of the second step has to survive the trade in the third, which says nothing
  // about bids.
  const Step steps[] = {
      {"a new bid keeps the other figures",
       {.bid = "150.12", .bid_size = "3", .ask = "150.20", .ask_size = "4", .last = "150.15", .last_size = "1",
        .volume = "12000", .last_time = "1735828201"},
       {.bid = 150.12, .ask = 150.20, .last = 150.15, .time = 1735828201000, .volume = 12000, .delayed = false}},
      {"a bid with no value clears the bid alone",
       {.bid = "-1.00", .bid_size = "0", .ask = "150.20", .ask_size = "4", .last = "150.15", .last_size = "1",
        .volume = "12000", .last_time = "1735828201"},
       {.ask = 150.20, .last = 150.15, .time = 1735828201000, .volume = 12000, .delayed = false}},
      {"a trade moves last, volume and time, the bid stays empty",
       {.bid = "-1.00", .bid_size = "0", .ask = "150.20", .ask_size = "4", .last = "150.19", .last_size = "2",
        .volume = "12100", .last_time = "1735828205"},
       {.ask = 150.20, .last = 150.19, .time = 1735828205000, .volume = 12100, .delayed = false}},
      {"a bid comes back",
       {.bid = "150.11", .bid_size = "5", .ask = "150.20", .ask_size = "4", .last = "150.19", .last_size = "2",
        .volume = "12100", .last_time = "1735828205"},
       {.bid = 150.11, .ask = 150.20, .last = 150.19, .time = 1735828205000, .volume = 12100, .delayed = false}},
      {"a bid of -1 is no value even with a size",
       {.bid = "-1", .bid_size = "300", .ask = "150.20", .ask_size = "4", .last = "150.19", .last_size = "2",
        .volume = "12100", .last_time = "1735828205"},
       {.ask = 150.20, .last = 150.19, .time = 1735828205000, .volume = 12100, .delayed = false}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The returned count is the number of open lines that got the quote: one, so the symbol has no
    // duplicate line.
    EXPECT_EQ(tws_.set_quote("AAPL", step.quote), 1u);
    EXPECT_TRUE(state_reaches(quote_is("AAPL", step.expected)));
  }
}

TEST_F(IbkrMarketDataTest, AQuoteLineTellsTheSymbolsTickOnce) {
  tws_.set_quote("AAPL", {.bid = "150.10", .bid_size = "3", .ask = "150.20", .ask_size = "4"});
  ASSERT_TRUE(broker_->subscribe_quotes({"AAPL"}).has_value());
  // This takes the first tick event out of the stream without applying it, so state_.instruments
  // is still empty afterwards.
  auto listed = next_event<events::Instruments>();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->instruments, (std::vector<Instrument>{Instrument{.symbol = "AAPL", .priceIncrement = 0.01}}));

  // Requested again after TWS lost its market data, the same tick is no news.
  ASSERT_TRUE(tws_.send(server::err_msg(-1, 1101, "Connectivity between IB and TWS has been restored - data lost.")));
  // Error 1101 makes the backend ask again for its open lines; the second request is that renewal.
  ASSERT_TRUE(wait_until([&] { return quote_requests_for("AAPL").size() == 2; }));
  tws_.set_quote("AAPL", {.bid = "150.11", .bid_size = "3", .ask = "150.20", .ask_size = "4"});
  // Waiting for the new bid pulls the events queued before it through the state, so a repeated
  // tick sent ahead of it would have been applied by now.
  EXPECT_TRUE(state_reaches(quote_is("AAPL", {.bid = 150.11, .ask = 150.20, .delayed = false})));
  // The first tick was taken out above, so an entry here could only come from a second one.
  EXPECT_EQ(state_.instruments.size(), 0u);
}

TEST_F(IbkrMarketDataTest, ARefusedSymbolFallsBackToDelayedQuotesAndSaysSo) {
  tws_.set_quote("MSFT", {.bid = "410.50", .bid_size = "2", .ask = "410.60", .ask_size = "2"});
  tws_.set_quote("TSLA", {.bid = "240.10", .bid_size = "1", .ask = "240.30", .ask_size = "1", .last = "240.20",
                          .last_size = "1", .volume = "500", .last_time = "1735828201"});
  tws_.set_quote("AAPL", {.bid = "150.10", .bid_size = "3", .ask = "150.20", .ask_size = "4"});
  // The fake refuses live data for this symbol; the others stay available live.
  tws_.set_not_subscribed({"TSLA"});

  // Capturing the whole exchange makes it possible to count below how often the refusal was
  // logged.
  const std::string logged = capture_stderr([&] {
    ASSERT_TRUE(broker_->subscribe_quotes({"MSFT"}).has_value());
    ASSERT_TRUE(state_reaches(quote_is("MSFT", {.bid = 410.50, .ask = 410.60, .delayed = false})));
    ASSERT_TRUE(broker_->subscribe_quotes({"TSLA"}).has_value());
    ASSERT_TRUE(state_reaches(quote_is("TSLA", {.bid = 240.10, .ask = 240.30, .last = 240.20,
                                                .time = 1735828201000, .volume = 500, .delayed = true})));
    // Asked for after the switch to delayed data, but TWS still streams it live.
    ASSERT_TRUE(broker_->subscribe_quotes({"AAPL"}).has_value());
    ASSERT_TRUE(state_reaches(quote_is("AAPL", {.bid = 150.10, .ask = 150.20, .delayed = false})));

    // New figures for all three symbols show that each line still flows after the switch, and that
    // each keeps its own live or delayed mark.
    tws_.set_quote("MSFT", {.bid = "410.55", .bid_size = "2", .ask = "410.60", .ask_size = "2"});
    tws_.set_quote("TSLA", {.bid = "240.15", .bid_size = "1", .ask = "240.30", .ask_size = "1", .last = "240.20",
                            .last_size = "1", .volume = "500", .last_time = "1735828201"});
    tws_.set_quote("AAPL", {.bid = "150.12", .bid_size = "3", .ask = "150.20", .ask_size = "4"});
    ASSERT_TRUE(state_reaches([](const TradingState& state) {
      return quote_is("MSFT", {.bid = 410.55, .ask = 410.60, .delayed = false})(state) &&
             quote_is("TSLA", {.bid = 240.15, .ask = 240.30, .last = 240.20, .time = 1735828201000, .volume = 500,
                               .delayed = true})(state) &&
             quote_is("AAPL", {.bid = 150.12, .ask = 150.20, .delayed = false})(state);
    }));
  });
  // A failed ASSERT above left only the lambda, so the rest of the test has to be skipped here.
  if (HasFatalFailure()) return;

  const auto frames = tws_.received();
  // Positions in the frame list are kept, not the frames themselves, so that their order can be
  // compared.
  std::vector<std::size_t> tsla_requests, type_requests;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i][0] == std::to_string(tws::out::kReqMktData) && frames[i].at(4) == "TSLA") tsla_requests.push_back(i);
    if (frames[i][0] == std::to_string(tws::out::kReqMarketDataType)) type_requests.push_back(i);
  }
  ASSERT_EQ(tsla_requests.size(), 2u);
  // The data type is switched once; the later request for AAPL doesn't repeat it or turn it back.
  ASSERT_EQ(type_requests.size(), 1u);
  EXPECT_EQ(frames[type_requests[0]].at(2), "3");
  // The expected order is refused request, switch to type 3, then a second request. Asking again
  // before the switch would come too early for delayed data.
  EXPECT_LT(tsla_requests[0], type_requests[0]);
  EXPECT_LT(type_requests[0], tsla_requests[1]);
  const std::string second_id = frames[tsla_requests[1]].at(2);
  // The retry has an id of its own, so a late message for the refused request can't be taken for
  // the new line.
  EXPECT_NE(frames[tsla_requests[0]].at(2), second_id);

  EXPECT_EQ(open_lines(Kind::Quotes), (std::multiset<std::string>{"AAPL", "MSFT", "TSLA"}));
  auto tsla = line_of(Kind::Quotes, "TSLA");
  ASSERT_TRUE(tsla.has_value());
  EXPECT_TRUE(tsla->delayed);
  // The line left open is the retry, not the refused one.
  EXPECT_EQ(std::to_string(tsla->req_id), second_id);

  const auto about_tsla = lines_containing(logged, "TSLA");
  ASSERT_EQ(about_tsla.size(), 1u) << logged;
  EXPECT_THAT(about_tsla[0], ::testing::HasSubstr("354"));
  EXPECT_THAT(about_tsla[0], ::testing::HasSubstr("delayed"));
}

TEST_F(IbkrMarketDataTest, AnEleventhSymbolEndsTheLeastRecentlyRequestedLine) {
  // The first ten fill the limit; ORCL and IBM then each push one line out.
  const std::vector<std::string> symbols = {"AAPL", "MSFT", "TSLA", "NVDA", "AMZN", "META",
                                            "GOOG", "NFLX", "AMD",  "INTC", "ORCL", "IBM"};
  for (const auto& symbol : symbols) {
    tws_.set_quote(symbol, {.bid = "10.00", .bid_size = "1", .ask = "10.10", .ask_size = "1", .last = "10.05"});
  }
  const std::vector<std::string> first_ten(symbols.begin(), symbols.begin() + 10);
  // Marked active before anything is requested. AAPL becomes the oldest line, so only this mark
  // keeps it from being the first to go.
  broker_->set_active_symbol("AAPL");
  ASSERT_TRUE(broker_->subscribe_quotes(first_ten).has_value());
  std::multiset<std::string> expected(first_ten.begin(), first_ten.end());
  ASSERT_TRUE(wait_until([&] { return open_lines(Kind::Quotes) == expected; }));
  // MSFT must have figures first, otherwise their clearing below would prove nothing.
  ASSERT_TRUE(state_reaches(quote_is("MSFT", {.bid = 10.00, .ask = 10.10, .last = 10.05, .delayed = false})));
  // The ids are noted while the lines are open, since line_of can't find them after the cancel.
  const auto msft_id = std::to_string(line_of(Kind::Quotes, "MSFT").value().req_id);
  const auto nvda_id = std::to_string(line_of(Kind::Quotes, "NVDA").value().req_id);

  // AAPL is older but active, so MSFT goes.
  ASSERT_TRUE(broker_->subscribe_quotes({"ORCL"}).has_value());
  expected.erase("MSFT");
  expected.insert("ORCL");
  ASSERT_TRUE(wait_until([&] { return open_lines(Kind::Quotes) == expected; }));
  // Exactly one cancel, and it is for MSFT: one line in, one line out.
  EXPECT_EQ(cancelled_quote_ids(), std::vector<std::string>{msft_id});
  // A line nobody updates must not leave its last figures standing.
  EXPECT_TRUE(state_reaches(quote_is("MSFT", {.delayed = false})));

  // Asked for again, TSLA is now more recent than NVDA.
  ASSERT_TRUE(broker_->subscribe_quotes({"TSLA"}).has_value());
  ASSERT_TRUE(broker_->subscribe_quotes({"IBM"}).has_value());
  // With MSFT gone, TSLA would have been next. The repeated request moved it behind NVDA, so IBM
  // takes the place of NVDA.
  expected.erase("NVDA");
  expected.insert("IBM");
  ASSERT_TRUE(wait_until([&] { return open_lines(Kind::Quotes) == expected; }));
  EXPECT_EQ(cancelled_quote_ids(), (std::vector<std::string>{msft_id, nvda_id}));
  // Asking again for an open line renews its place in the order without sending TWS another
  // request.
  EXPECT_EQ(quote_requests_for("TSLA").size(), 1u);
}

TEST_F(IbkrMarketDataTest, DepthRowsGiveTheWholeLadder) {
  tws_.set_book("AAPL", {.bids = {{"NYSE", "150.10", "300"}, {"ARCA", "150.05", "200"}},
                         .asks = {{"ISLAND", "150.20", "100"}}});
  tws_.set_quote("AAPL", {.bid = "150.10", .bid_size = "3"});
  ASSERT_TRUE(broker_->subscribe_depth({"AAPL"}, {}).has_value());
  const Depth first{.symbol = "AAPL",
                    .bids = {{150.10, 300, {{"NYSE", 300}}}, {150.05, 200, {{"ARCA", 200}}}},
                    .asks = {{150.20, 100, {{"ISLAND", 100}}}}};
  std::optional<events::Depth> depth;
  // The book is built row by row, so incomplete ladders may come first and are passed over. If
  // nothing more arrives in time, the loop ends with an empty result and the check below fails.
  while ((depth = next_event<events::Depth>()) && depth->depth != first) {
  }
  ASSERT_TRUE(depth.has_value()) << "the book never arrived whole";

  // One row as the fake sends it and the complete ladder that must follow from it.
  struct Step {
    const char* what;
    server::DepthRow row;
    Depth expected;
  };
  // Each row names a position counted from 0 within its side, 1 for bids and 0 for asks; operation
  // 0 inserts, 1 updates and 2 deletes. An insert moves the rows from that position down, a delete
  // moves the ones below up. The steps build on each other: deleting bid 1 removes 150.10 only
  // because 150.12 was inserted above it first.
  const Step steps[] = {
      {"a better bid is inserted on top",
       {.position = 0, .market_maker = "BATS", .operation = 0, .side = 1, .price = "150.12", .size = "50"},
       {"AAPL",
        {{150.12, 50, {{"BATS", 50}}}, {150.10, 300, {{"NYSE", 300}}}, {150.05, 200, {{"ARCA", 200}}}},
        {{150.20, 100, {{"ISLAND", 100}}}}}},
      {"the best ask is updated",
       {.position = 0, .market_maker = "ISLAND", .operation = 1, .side = 0, .price = "150.19", .size = "80"},
       {"AAPL",
        {{150.12, 50, {{"BATS", 50}}}, {150.10, 300, {{"NYSE", 300}}}, {150.05, 200, {{"ARCA", 200}}}},
        {{150.19, 80, {{"ISLAND", 80}}}}}},
      {"an ask is appended",
       {.position = 1, .market_maker = "NYSE", .operation = 0, .side = 0, .price = "150.25", .size = "400"},
       {"AAPL",
        {{150.12, 50, {{"BATS", 50}}}, {150.10, 300, {{"NYSE", 300}}}, {150.05, 200, {{"ARCA", 200}}}},
        {{150.19, 80, {{"ISLAND", 80}}}, {150.25, 400, {{"NYSE", 400}}}}}},
      {"a middle bid is deleted",
       {.position = 1, .market_maker = "NYSE", .operation = 2, .side = 1, .price = "150.10", .size = "300"},
       {"AAPL",
        {{150.12, 50, {{"BATS", 50}}}, {150.05, 200, {{"ARCA", 200}}}},
        {{150.19, 80, {{"ISLAND", 80}}}, {150.25, 400, {{"NYSE", 400}}}}}},
      {"the top ask is deleted",
       {.position = 0, .market_maker = "ISLAND", .operation = 2, .side = 0, .price = "150.19", .size = "80"},
       {"AAPL", {{150.12, 50, {{"BATS", 50}}}, {150.05, 200, {{"ARCA", 200}}}}, {{150.25, 400, {{"NYSE", 400}}}}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(tws_.push_depth("AAPL", step.row), 1u);
    // Takes the very next ladder, so each row must produce one event that already holds the whole
    // change. An additional one would be mistaken for the answer to the following step.
    auto next = next_event<events::Depth>();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->depth, step.expected);
  }
}

TEST_F(IbkrMarketDataTest, PrintsArriveInTheOrderPushed) {
  tws_.set_quote("AAPL", {.bid = "150.10", .bid_size = "3"});
  ASSERT_TRUE(broker_->subscribe_time_and_sales({"AAPL"}, {}).has_value());
  // Prints go only to lines that are already open, so pushing before this point could lose them.
  ASSERT_TRUE(wait_until([&] { return open_lines(Kind::TickByTick).contains("AAPL"); }));

  // The last print is a second older than the one before it, and the first two share a second.
  // Sorting by time would change this order and fail the test.
  const server::Trade trades[] = {
      {.time = 1735828201, .price = "150.10", .size = "100", .exchange = "NYSE"},
      {.time = 1735828201, .price = "150.30", .size = "5", .exchange = "ARCA"},
      {.time = 1735828203, .price = "149.95", .size = "250", .exchange = "ISLAND"},
      {.time = 1735828202, .price = "150.00", .size = "1", .exchange = "BATS"},
  };
  for (const auto& trade : trades) ASSERT_EQ(tws_.push_trade("AAPL", trade), 1u);
  // Same order as pushed, with prices and sizes as numbers and times in milliseconds.
  const std::vector<TimeAndSalePrint> expected = {
      {"AAPL", "NYSE", 150.10, 100, 1735828201000},
      {"AAPL", "ARCA", 150.30, 5, 1735828201000},
      {"AAPL", "ISLAND", 149.95, 250, 1735828203000},
      {"AAPL", "BATS", 150.00, 1, 1735828202000},
  };
  std::vector<TimeAndSalePrint> prints;
  // Collects as many prints as were pushed; a lost one ends in a timeout that tells how many
  // arrived.
  while (prints.size() < expected.size()) {
    auto next = next_event<events::TimeAndSale>();
    ASSERT_TRUE(next.has_value()) << prints.size() << " prints arrived";
    prints.push_back(next->print);
  }
  EXPECT_EQ(prints, expected);
}

TEST_F(IbkrMarketDataTest, AFailedLineEndsAloneAndTheSessionGoesOn) {
  tws_.set_quote("AAPL", {.bid = "150.10", .bid_size = "3", .ask = "150.20", .ask_size = "4"});
  tws_.set_quote("MSFT", {.bid = "410.50", .bid_size = "2"});
  const std::string logged = capture_stderr([&] {
    // NOPE was given no quote and is refused by the fake. It is requested in the same call as
    // AAPL, so the failure must not affect its neighbour.
    ASSERT_TRUE(broker_->subscribe_quotes({"AAPL", "NOPE"}).has_value());
    ASSERT_TRUE(state_reaches(quote_is("AAPL", {.bid = 150.10, .ask = 150.20, .delayed = false})));
    // The ended line's figures are cleared after its error is logged.
    ASSERT_TRUE(state_reaches([](const TradingState& state) { return state.quotes.contains("NOPE"); }));

    // The line opened together with the failed one must still deliver updates, and a new one can
    // still be opened after it.
    tws_.set_quote("AAPL", {.bid = "150.11", .bid_size = "3", .ask = "150.20", .ask_size = "4"});
    EXPECT_TRUE(state_reaches(quote_is("AAPL", {.bid = 150.11, .ask = 150.20, .delayed = false})));
    ASSERT_TRUE(broker_->subscribe_quotes({"MSFT"}).has_value());
    EXPECT_TRUE(state_reaches(quote_is("MSFT", {.bid = 410.50, .delayed = false})));
  });
  if (HasFatalFailure()) return;

  EXPECT_EQ(quote_requests_for("NOPE").size(), 1u) << "an unknown symbol is not asked for again";
  EXPECT_EQ(open_lines(Kind::Quotes), (std::multiset<std::string>{"AAPL", "MSFT"}));
  // An ordinary request still works over the same connection, so the error ended neither the
  // client nor the session.
  EXPECT_TRUE(broker_->fetch_positions().has_value());
  // Exactly one line about the symbol, with the code and text from TWS in it.
  EXPECT_EQ(lines_containing(logged, "NOPE"),
            std::vector<std::string>{
                "[ibkr] quotes for NOPE ended: TWS error 200: No security definition has been found for the request"})
      << logged;
}

TEST_F(IbkrMarketDataTest, DisconnectEndsEveryLine) {
  tws_.set_quote("AAPL", {.bid = "150.10", .bid_size = "3"});
  tws_.set_book("AAPL", {.bids = {{"NYSE", "150.10", "300"}}});
  ASSERT_TRUE(broker_->subscribe_quotes({"AAPL"}).has_value());
  ASSERT_TRUE(broker_->subscribe_depth({"AAPL"}, {}).has_value());
  ASSERT_TRUE(broker_->subscribe_time_and_sales({"AAPL"}, {}).has_value());
  // One line of each kind: quotes, depth and prints.
  ASSERT_TRUE(wait_until([&] { return tws_.market_subscriptions().size() == 3; }));

  bool closed = false;
  capture_stderr([&] {
    broker_->disconnect();
    closed = wait_until([&] {
      // Events still queued are thrown away until the channel reports closed. An empty channel is
      // not the same as a closed one, so the function then gives up and wait_until tries again.
      for (auto received = events_->try_recv(); received.status != RecvStatus::Empty; received = events_->try_recv()) {
        if (received.status == RecvStatus::Closed) return true;
      }
      return false;
    });
  });
  // Letting go of the broker here keeps TearDown from disconnecting a second time.
  broker_.reset();
  EXPECT_TRUE(closed) << "the event channel stayed open";
  // The fake may notice the end of the connection a little later, hence the wait.
  EXPECT_TRUE(wait_until([&] { return tws_.market_subscriptions().empty(); }));
  // A count of 0 means that no open line was left to receive the quote.
  EXPECT_EQ(tws_.set_quote("AAPL", {.bid = "150.20", .bid_size = "3"}), 0u);
  EXPECT_EQ(tws_.push_trade("AAPL", {.time = 1735828201, .price = "150.20", .size = "1", .exchange = "NYSE"}), 0u);
}

TEST_F(IbkrMarketDataTest, RacingThroughSymbolsLeavesTheLastLinesWithinPacing) {
  std::vector<std::string> symbols;
  // The names run from SYM00 to SYM59.
  for (int i = 0; i < 60; ++i) symbols.push_back(fmt::format("SYM{:02}", i));
  for (const auto& symbol : symbols) tws_.set_quote(symbol, {.bid = "10.00", .bid_size = "1"});
  // Frames sent while connecting are left out of the market data count below.
  const std::size_t before = tws_.received().size();

  // The calls follow each other without waiting for any line to open, as when someone scrolls
  // quickly through a list.
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    broker_->set_active_symbol(symbols[i]);
    ASSERT_TRUE(broker_->subscribe_quotes({symbols[i]}).has_value());
  }
  // SYM50 to SYM59: ten lines fit at once, and the latest requests win.
  const std::multiset<std::string> last_ten(symbols.end() - 10, symbols.end());
  // Gets more time than the other waits, since pacing may hold messages back.
  ASSERT_TRUE(wait_until([&] { return open_lines(Kind::Quotes) == last_ten; }, 60s));

  const auto frames = tws_.received_with_times();
  std::size_t market_messages = 0;
  for (std::size_t i = before; i < frames.size(); ++i) {
    // contains() adds 1 for a market data message and 0 for any other.
    market_messages += kMarketMessages.contains(std::stoi(frames[i].fields[0]));
  }
  // Two messages a call (a request, later its cancel) would be 120.
  EXPECT_LE(market_messages, 30u);
  // Counts every frame since the connection began, not just market data, because the TWS limit
  // applies to all messages of a client together.
  EXPECT_LE(busiest_second(frames), 50u);
}

}  // namespace
}  // namespace vellomar
