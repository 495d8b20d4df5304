// The fake TWS's default answers, built from the state the test has set.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "fake_tws.h"
#include "ibkr/tws_messages.h"

namespace vellomar::testing {

namespace {

// A reader positioned at field `index`.
tws::FieldReader reader_at(const tws::Fields& fields, std::size_t index) {
  tws::FieldReader reader(fields);
  // The index counts the message id as field 0, the same as request[index].
  reader.skip(index);
  return reader;
}

std::int32_t int_at(const tws::Fields& fields, std::size_t index) { return reader_at(fields, index).int32(); }

// Orders are not filled here, so the whole quantity is still remaining, even for a cancelled
// order.
tws_server::OrderStatus status_of(const tws_server::Order& order, std::string status) {
  return {.order_id = order.order_id,
          .status = std::move(status),
          .remaining = order.quantity,
          .perm_id = order.perm_id,
          .client_id = order.client_id};
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // The length check comes first, as std::equal reads as many characters from `text` as the prefix
  // has. An empty prefix matches any text.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // toupper is undefined for negative values, which a plain char above 127 may have.
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         });
}

using Kind = FakeTws::MarketSubscription::Kind;

// The two tables below fill these by position, so a new or moved member needs the same change in
// both.
struct QuoteTicks {
  int bid, bid_size, ask, ask_size, last, last_size, volume, last_time;
};

constexpr QuoteTicks kLiveTicks{tws_server::tick::kBid,      tws_server::tick::kBidSize,
                                tws_server::tick::kAsk,      tws_server::tick::kAskSize,
                                tws_server::tick::kLast,     tws_server::tick::kLastSize,
                                tws_server::tick::kVolume,   tws_server::tick::kLastTimestamp};
constexpr QuoteTicks kDelayedTicks{tws_server::tick::kDelayedBid,    tws_server::tick::kDelayedBidSize,
                                   tws_server::tick::kDelayedAsk,    tws_server::tick::kDelayedAskSize,
                                   tws_server::tick::kDelayedLast,   tws_server::tick::kDelayedLastSize,
                                   tws_server::tick::kDelayedVolume, tws_server::tick::kDelayedLastTimestamp};

// The ticks that take a client's quote from `before` to `after`.
std::vector<tws::Fields> quote_ticks(std::int32_t req_id, const tws_server::Quote& before,
                                     const tws_server::Quote& after, bool delayed) {
  using Figure = std::string tws_server::Quote::*;
  const QuoteTicks& ticks = delayed ? kDelayedTicks : kLiveTicks;
  std::vector<tws::Fields> frames;
  // Sends at most one tick per price. A bid going from 100.10 x 3 to 100.11 x 5 gives one price
  // tick that carries the 5; from 100.10 x 3 to 100.10 x 5 it gives a size tick alone.
  const auto price = [&](Figure price, Figure size, int price_tick, int size_tick) {
    // Without a price nothing is sent for this side, not even a changed size.
    if ((after.*price).empty()) return;
    // The figures are compared as text, so "100.1" and "100.10" count as different prices.
    if (after.*price != before.*price) {
      frames.push_back(tws_server::tick_price(req_id, price_tick, after.*price, after.*size));
    } else if (after.*size != before.*size && !(after.*size).empty()) {
      frames.push_back(tws_server::tick_size(req_id, size_tick, after.*size));
    }
  };
  price(&tws_server::Quote::bid, &tws_server::Quote::bid_size, ticks.bid, ticks.bid_size);
  price(&tws_server::Quote::ask, &tws_server::Quote::ask_size, ticks.ask, ticks.ask_size);
  price(&tws_server::Quote::last, &tws_server::Quote::last_size, ticks.last, ticks.last_size);
  // Volume travels as a size tick of its own type; an emptied volume is not reported.
  if (!after.volume.empty() && after.volume != before.volume) {
    frames.push_back(tws_server::tick_size(req_id, ticks.volume, after.volume));
  }
  if (!after.last_time.empty() && after.last_time != before.last_time) {
    frames.push_back(tws_server::tick_string(req_id, ticks.last_time, after.last_time));
  }
  return frames;
}

bool is_delayed_type(int market_data_type) { return market_data_type == 3 || market_data_type == 4; }

int tick_by_tick_type(std::string_view name) {
  if (name == "Last") return 1;
  if (name == "AllLast") return 2;
  if (name == "BidAsk") return 3;
  if (name == "MidPoint") return 4;
  // Becomes a recorded violation in answer_frame, and no subscription is opened.
  throw tws::DecodeError(fmt::format("unknown tick-by-tick type \"{}\"", name));
}

tws::Fields depth_frame(const FakeTws::MarketSubscription& subscription, const tws_server::DepthRow& row) {
  return subscription.smart_depth ? tws_server::market_depth_l2(subscription.req_id, row, true)
                                  : tws_server::market_depth(subscription.req_id, row);
}

// Rows past the end are ignored, as a client ignores them.
void apply_row(tws_server::Book& book, const tws_server::DepthRow& row) {
  // Side 1 is the bids, any other value the asks, matching the numbers answer_mkt_depth sends.
  auto& levels = row.side == 1 ? book.bids : book.asks;
  // A negative position is taken as 0; cast directly it would become a huge index.
  const auto at = static_cast<std::size_t>(std::max(row.position, 0));
  tws_server::DepthLevel level{row.market_maker, row.price, row.size};
  if (row.operation == 0) {
    // An insert past the end is appended: position 9 in a side of three levels lands at index 3.
    // Updates and deletes past the end change nothing.
    levels.insert(levels.begin() + static_cast<std::ptrdiff_t>(std::min(at, levels.size())), std::move(level));
  } else if (at < levels.size() && row.operation == 1) {
    levels[at] = std::move(level);
  } else if (at < levels.size() && row.operation == 2) {
    // The levels behind the deleted one move up, so a later row must use their new positions.
    levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

tws::Fields no_security_definition(std::int32_t req_id) {
  return tws_server::err_msg(req_id, 200, "No security definition has been found for the request");
}

}  // namespace

// Runs on the session's thread with no lock held. check_layout has already confirmed the field
// count, which is why the answers may index `request` directly.
void FakeTws::answer(Session& session, const tws::Fields& request) {
  namespace out = tws::out;
  switch (std::atoi(request[0].c_str())) {
    case out::kReqManagedAccts: {
      std::unique_lock lock(mutex_);
      auto fields = tws_server::managed_accts(accounts_);
      // The frame is built under the lock but written after it. A client that does not read can
      // block a write until the send timeout, and mutex_ is needed by the listener, the other
      // sessions and the test.
      lock.unlock();
      reply(session, fields);
      return;
    }
    case out::kReqIds: {
      std::unique_lock lock(mutex_);
      auto fields = tws_server::next_valid_id(next_valid_id_);
      lock.unlock();
      reply(session, fields);
      return;
    }
    case out::kCancelPnl: {
      std::lock_guard lock(mutex_);
      // Cancelling an older id leaves a newer request open. If none is open, the empty optional
      // equals no number.
      if (pnl_req_id_ == int_at(request, 1)) pnl_req_id_.reset();
      return;
    }
    case out::kReqPositions: return answer_positions(session);
    case out::kPlaceOrder: return answer_place_order(session, request);
    case out::kCancelOrder: return answer_cancel_order(session, request);
    case out::kReqAllOpenOrders: return answer_all_open_orders(session);
    case out::kReqMatchingSymbols: return answer_matching_symbols(session, request);
    case out::kReqContractData: return answer_contract_data(session, request);
    case out::kReqAccountSummary: return answer_account_summary(session, request);
    case out::kReqPnl: return answer_pnl(session, request);
    case out::kReqMarketDataType:
    case out::kReqMktData:
    case out::kCancelMktData:
    case out::kReqMktDepth:
    case out::kCancelMktDepth:
    case out::kReqTickByTickData:
    case out::kCancelTickByTickData: return answer_market(session, request);
    default: return;  // the other cancels have no answer
  }
}

void FakeTws::answer_positions(Session& session) {
  std::vector<tws_server::Position> positions;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the writes below run without mutex_; a change made meanwhile shows in the
    // next answer.
    positions = positions_;
  }
  for (const auto& position : positions) reply(session, tws_server::position_data(position));
  // Sent even when there are no positions, as it is what tells the client that the list is
  // complete.
  reply(session, tws_server::position_end());
}

void FakeTws::answer_place_order(Session& session, const tws::Fields& request) {
  // Built before the lock is taken: a field that cannot be decoded throws here, with the order
  // book and the next id unchanged.
  tws_server::Order order{
      .order_id = int_at(request, 1),
      .symbol = request[3],
      .action = request[16],
      .quantity = reader_at(request, 17).decimal().value_or(0),
      .order_type = request[18],
      .limit_price = reader_at(request, 19).optional_number(),
      .tif = request[21],
      .account = request[23],
  };
  {
    std::lock_guard lock(mutex_);
    if (auto details = contract_details_.find(order.symbol); details != contract_details_.end() &&
                                                             !details->second.empty()) {
      // The order carries no contract id of its own choosing here; it gets that of the first
      // contract set for the symbol. Without one, con_id keeps its default.
      order.con_id = details->second.front().con_id;
    }
    order.client_id = client_id_.value_or(0);
    auto same = std::ranges::find(orders_, order.order_id, &tws_server::Order::order_id);
    // A changed order keeps its permanent id; only a new one draws the next number. The first new
    // order gets 1000000001, the second 1000000002, and changing the first uses none.
    order.perm_id = same != orders_.end() ? same->perm_id : next_perm_id_++;
    if (same != orders_.end()) {
      *same = order;
    } else {
      orders_.push_back(order);
    }
    // Keeps the next id above the ids placed so far: order 7 raises it from 1 to 8, and a later
    // order 3 leaves it at 8.
    next_valid_id_ = std::max(next_valid_id_, order.order_id + 1);
  }
  // Uses the local copy, because the entry in orders_ may be changed or removed by another thread
  // once the lock is gone.
  reply(session, tws_server::open_order(order));
  reply(session, tws_server::order_status(status_of(order, "Submitted")));
}

void FakeTws::answer_cancel_order(Session& session, const tws::Fields& request) {
  // Field 1 is the version here, so the order id is field 2, unlike in PLACE_ORDER, where it is
  // field 1.
  const std::int32_t order_id = int_at(request, 2);
  std::optional<tws_server::Order> cancelled;
  {
    std::lock_guard lock(mutex_);
    if (auto found = std::ranges::find(orders_, order_id, &tws_server::Order::order_id); found != orders_.end()) {
      // Copied before the erase, since the status frames below still need its figures. As it is
      // removed under the lock, a second cancel of the same id gets error 10147.
      cancelled = *found;
      orders_.erase(found);
    }
  }
  if (!cancelled) {
    reply(session, tws_server::err_msg(order_id, 10147,
                                       fmt::format("OrderId {} that needs to be cancelled is not found.", order_id)));
    return;
  }
  // The client sees three steps: the pending cancel, notice 202 under the order's id, then the
  // final status.
  reply(session, tws_server::order_status(status_of(*cancelled, "PendingCancel")));
  reply(session, tws_server::err_msg(order_id, 202, "Order Canceled - reason:"));
  reply(session, tws_server::order_status(status_of(*cancelled, "Cancelled")));
}

void FakeTws::answer_all_open_orders(Session& session) {
  // open_orders() takes mutex_ itself, so it must not be called with that lock held. The list is
  // shared by all sessions, whichever client placed the orders.
  const auto orders = open_orders();
  for (const auto& order : orders) {
    reply(session, tws_server::open_order(order));
    reply(session, tws_server::order_status(status_of(order, order.status)));
  }
  reply(session, tws_server::open_order_end());
}

void FakeTws::answer_matching_symbols(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 1);
  std::vector<tws_server::SymbolSample> matches;
  {
    std::lock_guard lock(mutex_);
    // Matches keep the order in which the test set them. An empty pattern selects them all.
    std::ranges::copy_if(symbol_samples_, std::back_inserter(matches),
                         [&](const auto& sample) { return starts_with_ignoring_case(sample.symbol, request[2]); });
  }
  // A single frame carries all matches, and it is sent even when there are none.
  reply(session, tws_server::symbol_samples(req_id, matches));
}

void FakeTws::answer_contract_data(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 2);
  // The optional separates a symbol that was not set, which gets error 200, from one set with an
  // empty list, which gets just the end frame.
  std::optional<std::vector<tws_server::ContractDetails>> details;
  {
    std::lock_guard lock(mutex_);
    if (auto found = contract_details_.find(request[4]); found != contract_details_.end()) details = found->second;
  }
  if (!details) {
    reply(session, no_security_definition(req_id));
    return;
  }
  for (const auto& detail : *details) reply(session, tws_server::contract_data(req_id, detail));
  reply(session, tws_server::contract_data_end(req_id));
}

void FakeTws::answer_account_summary(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 2);
  std::vector<tws_server::AccountValue> rows;
  {
    std::lock_guard lock(mutex_);
    rows = account_summary_;
  }
  for (const auto& row : rows) reply(session, tws_server::account_summary(req_id, row));
  reply(session, tws_server::account_summary_end(req_id));
}

void FakeTws::answer_pnl(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 1);
  tws_server::PnlValues values;
  {
    std::lock_guard lock(mutex_);
    // Only the last request is remembered, so a new REQ_PNL takes over from the one before. Id and
    // figures are handled under one lock, so a push comes wholly before or wholly after this step.
    pnl_req_id_ = req_id;
    values = pnl_;
  }
  reply(session, tws_server::pnl(req_id, values));
}

bool FakeTws::push_pnl(const tws_server::PnlValues& values) {
  std::int32_t req_id = 0;
  {
    std::lock_guard lock(mutex_);
    // Returns before pnl_ is touched: without an open request the pushed figures are not kept
    // either.
    if (!pnl_req_id_) return false;
    req_id = *pnl_req_id_;
    // Also stored, so a later REQ_PNL is answered with the figures pushed last.
    pnl_ = values;
  }
  return send(tws_server::pnl(req_id, values));
}

void FakeTws::answer_market(Session& session, const tws::Fields& request) {
  namespace out = tws::out;
  // Held over the whole answer, writes included, so a push from the test waits until the snapshot
  // is out. A DecodeError thrown below releases it before answer_frame records the violation.
  std::lock_guard lock(market_mutex_);
  switch (std::atoi(request[0].c_str())) {
    case out::kReqMarketDataType: return answer_market_data_type(session, request);
    case out::kReqMktData: return answer_mkt_data(session, request);
    case out::kReqMktDepth: return answer_mkt_depth(session, request);
    case out::kReqTickByTickData: return answer_tick_by_tick(session, request);
    case out::kCancelMktData: return cancel_market(session, Kind::Quotes, request);
    case out::kCancelMktDepth: return cancel_market(session, Kind::Depth, request);
    // answer() sends only seven message ids here, so what is left is the tick-by-tick cancel. A
    // market message added there needs its own case here.
    default: return cancel_market(session, Kind::TickByTick, request);
  }
}

void FakeTws::answer_market_data_type(Session& session, const tws::Fields& request) {
  const std::int32_t type = int_at(request, 2);
  if (type < 1 || type > 4) throw tws::DecodeError(fmt::format("market data type {}", type));
  // Applies to later requests of this connection; open subscriptions keep the type they started
  // with. The session's entry is created here if it is new.
  market_sessions_[&session].data_type = type;
}

void FakeTws::answer_mkt_data(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 2);
  const std::string& symbol = request[4];
  // Comes before the symbol is looked up, so a reused id is a violation whatever the symbol.
  MarketSession& market = open_request(session, req_id);
  // A symbol can be marked and have a quote too; the mark then decides, and the quote goes out
  // only as delayed ticks.
  const bool refused = not_subscribed_.contains(symbol);
  const auto quote = quotes_.find(symbol);
  if (!refused && quote == quotes_.end()) {
    reply(session, no_security_definition(req_id));
    return;
  }
  // Returns before anything is stored, so the client may use the same id again, for example after
  // asking for delayed data.
  if (refused && !is_delayed_type(market.data_type)) {
    reply(session, tws_server::market_data_not_subscribed(req_id, symbol));
    return;
  }
  if (refused) reply(session, tws_server::delayed_market_data(req_id));
  // `delayed` follows the mark, not the requested type: a symbol with a quote and no mark streams
  // live even after type 3 was requested.
  market.subscriptions[req_id] = {.kind = Kind::Quotes, .req_id = req_id, .symbol = symbol, .delayed = refused};
  reply(session, tws_server::tick_req_params(req_id, "0.01", "9c0001", 3));
  reply(session, tws_server::market_data_type(req_id, refused ? 3 : 1));
  // A marked symbol may have no quote yet. The subscription is open all the same, and the first
  // set_quote reaches it.
  if (quote == quotes_.end()) return;
  // Compared with a default Quote, so the client gets the figures that are set and nothing for the
  // empty ones.
  for (const auto& frame : quote_ticks(req_id, {}, quote->second, refused)) reply(session, frame);
}

void FakeTws::answer_mkt_depth(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 2);
  const std::string& symbol = request[4];
  // A negative row count becomes 0 before the cast, which would otherwise make it a very large
  // number.
  const auto rows = static_cast<std::size_t>(std::max(int_at(request, 15), 0));
  MarketSession& market = open_request(session, req_id);
  if (!known_symbol(symbol)) {
    reply(session, no_security_definition(req_id));
    return;
  }
  const MarketSubscription subscription{
      .kind = Kind::Depth, .req_id = req_id, .symbol = symbol, .smart_depth = reader_at(request, 16).boolean()};
  // Stored before the rows go out; market_mutex_ keeps push_depth from slipping in between.
  market.subscriptions[req_id] = subscription;
  const auto book = books_.find(symbol);
  // The symbol is known from a quote or a mark but has no book. The request stays open and gets
  // the rows that push_depth sends later.
  if (book == books_.end()) return;
  for (const auto& [side, levels] : {std::pair{1, &book->second.bids}, std::pair{0, &book->second.asks}}) {
    // The limit holds for each side: 5 requested rows with 3 bids and 8 asks give 3 bid rows and 5
    // ask rows. Rows pushed later are not limited by it.
    for (std::size_t i = 0; i < std::min(rows, levels->size()); ++i) {
      const auto& level = (*levels)[i];
      // Positions count up from 0 on each side, so a client that inserts the rows in this order
      // builds the same book.
      reply(session, depth_frame(subscription, {.position = static_cast<int>(i), .market_maker = level.exchange,
                                                .side = side, .price = level.price, .size = level.size}));
    }
  }
}

void FakeTws::answer_tick_by_tick(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 1);
  const std::string& symbol = request[3];
  // Read before the request is opened, so an unknown type throws without changing the session's
  // state.
  const int type = tick_by_tick_type(request[14]);
  MarketSession& market = open_request(session, req_id);
  if (!known_symbol(symbol)) {
    reply(session, no_security_definition(req_id));
    return;
  }
  // No frame confirms the subscription; a test can use wait_for to know that it is open before it
  // pushes a trade.
  market.subscriptions[req_id] = {.kind = Kind::TickByTick, .req_id = req_id, .symbol = symbol, .tick_type = type};
}

void FakeTws::cancel_market(Session& session, Kind kind, const tws::Fields& request) {
  // The tick-by-tick cancel has no version field, so its request id comes directly after the
  // message id.
  const std::int32_t req_id = int_at(request, kind == Kind::TickByTick ? 1 : 2);
  auto& subscriptions = market_sessions_[&session].subscriptions;
  const auto found = subscriptions.find(req_id);
  // An id of another kind is treated like an unknown one: a quote cancel does not end a depth
  // request with the same number.
  if (found == subscriptions.end() || found->second.kind != kind) return;
  if (kind == Kind::Depth && reader_at(request, 3).boolean() != found->second.smart_depth) {
    // Thrown before the erase, so the depth subscription stays open and keeps getting rows.
    throw tws::DecodeError(fmt::format("isSmartDepth differs from depth request {}", req_id));
  }
  subscriptions.erase(found);
}

// Ids are shared by quotes, depth and tick-by-tick within one connection, while two connections
// may both use id 1. The returned reference stays valid while the caller holds market_mutex_, as
// the session's entry is erased only under that lock.
FakeTws::MarketSession& FakeTws::open_request(Session& session, std::int32_t req_id) {
  MarketSession& market = market_sessions_[&session];
  if (market.subscriptions.contains(req_id)) {
    throw tws::DecodeError(fmt::format("request id {} is already open", req_id));
  }
  return market;
}

// A mark alone makes a symbol known, so depth and tick-by-tick requests for it are accepted even
// without a quote or book.
bool FakeTws::known_symbol(const std::string& symbol) const {
  return quotes_.contains(symbol) || books_.contains(symbol) || not_subscribed_.contains(symbol);
}

std::size_t FakeTws::fan_out(Kind kind, const std::string& symbol, const FramesFor& frames_for) {
  std::size_t reached = 0;
  for (auto& [session, market] : market_sessions_) {
    for (const auto& [req_id, subscription] : market.subscriptions) {
      if (subscription.kind != kind || subscription.symbol != symbol) continue;
      const auto frames = frames_for(subscription);
      // Goes through reply() with the subscription's own session, because send() would reach only
      // the newest client.
      for (const auto& frame : frames) reply(*session, frame);
      // Adds 1 only where there was something to send: of three matching subscriptions, one with
      // no frames leaves the result at 2.
      reached += !frames.empty();
    }
  }
  return reached;
}

void FakeTws::end_market_session(Session& session) {
  std::lock_guard lock(market_mutex_);
  // After this, no push can look up the ended session. Market state is kept per connection, so a
  // client that reconnects starts with type 1 and no subscriptions.
  market_sessions_.erase(&session);
}

std::size_t FakeTws::set_quote(const std::string& symbol, tws_server::Quote quote) {
  std::lock_guard lock(market_mutex_);
  // A first quote creates an empty entry, so `before` is empty and the figures that are set count
  // as changes.
  tws_server::Quote& current = quotes_[symbol];
  // Keeps the old quote for the comparison while `current` already refers to the new one. Both
  // stay in place until fan_out returns, so the lambda may capture them by reference.
  const tws_server::Quote before = std::exchange(current, std::move(quote));
  return fan_out(Kind::Quotes, symbol, [&](const MarketSubscription& subscription) {
    // An unchanged quote gives no frames, and set_quote then returns 0 even with open
    // subscriptions.
    return quote_ticks(subscription.req_id, before, current, subscription.delayed);
  });
}

void FakeTws::set_not_subscribed(std::set<std::string> symbols) {
  std::lock_guard lock(market_mutex_);
  // Replaces the whole set. Open subscriptions keep the live or delayed ticks they began with; the
  // new marks count from the next request.
  not_subscribed_ = std::move(symbols);
}

void FakeTws::set_book(const std::string& symbol, tws_server::Book book) {
  std::lock_guard lock(market_mutex_);
  // Sends nothing: a client with an open depth request does not see the new book, so set it before
  // the request and use push_depth for later changes.
  books_.insert_or_assign(symbol, std::move(book));
}

std::size_t FakeTws::push_depth(const std::string& symbol, const tws_server::DepthRow& row) {
  std::lock_guard lock(market_mutex_);
  // Creates an empty book for a new symbol, which also makes the symbol known to later requests.
  // The book is changed first, so a client that subscribes next gets the row in its snapshot.
  apply_row(books_[symbol], row);
  return fan_out(Kind::Depth, symbol, [&](const MarketSubscription& subscription) {
    // The row goes out as the test gave it, even where apply_row moved its position or ignored it.
    return std::vector<tws::Fields>{depth_frame(subscription, row)};
  });
}

std::size_t FakeTws::push_trade(const std::string& symbol, const tws_server::Trade& trade) {
  std::lock_guard lock(market_mutex_);
  return fan_out(Kind::TickByTick, symbol, [&](const MarketSubscription& subscription) {
    // BidAsk and MidPoint subscriptions get no trades; the empty result also keeps them out of the
    // count. The trade is not stored, so later subscribers do not see it.
    if (subscription.tick_type != 1 && subscription.tick_type != 2) return std::vector<tws::Fields>{};
    return std::vector<tws::Fields>{tws_server::tick_by_tick_trade(subscription.req_id, subscription.tick_type, trade)};
  });
}

std::vector<FakeTws::MarketSubscription> FakeTws::market_subscriptions() const {
  std::lock_guard lock(market_mutex_);
  std::vector<MarketSubscription> open;
  for (const auto& [session, market] : market_sessions_) {
    // Within a connection the list is sorted by request id. Connections follow the addresses of
    // their sessions, so a test should not rely on their order.
    for (const auto& [req_id, subscription] : market.subscriptions) open.push_back(subscription);
  }
  return open;
}

void FakeTws::set_accounts(std::vector<std::string> accounts) {
  std::lock_guard lock(mutex_);
  // Used by the next START_API or REQ_MANAGED_ACCTS; a connected client is not told of the change.
  accounts_ = std::move(accounts);
}

void FakeTws::set_positions(std::vector<tws_server::Position> positions) {
  std::lock_guard lock(mutex_);
  positions_ = std::move(positions);
}

void FakeTws::set_open_orders(std::vector<tws_server::Order> orders) {
  std::lock_guard lock(mutex_);
  // Replaces the whole list, including orders that clients have placed, and sends nothing.
  // next_valid_id_ stays as it is.
  orders_ = std::move(orders);
}

std::vector<tws_server::Order> FakeTws::open_orders() const {
  std::lock_guard lock(mutex_);
  return orders_;
}

void FakeTws::set_account_summary(std::vector<tws_server::AccountValue> rows) {
  std::lock_guard lock(mutex_);
  account_summary_ = std::move(rows);
}

void FakeTws::set_pnl(tws_server::PnlValues values) {
  std::lock_guard lock(mutex_);
  // Only stored, for the answer to the next REQ_PNL; push_pnl is the call that also sends.
  pnl_ = values;
}

void FakeTws::set_symbol_samples(std::vector<tws_server::SymbolSample> samples) {
  std::lock_guard lock(mutex_);
  symbol_samples_ = std::move(samples);
}

void FakeTws::set_contract_details(const std::string& symbol, std::vector<tws_server::ContractDetails> details) {
  std::lock_guard lock(mutex_);
  // Replaces the symbol's earlier list. The first entry also supplies the contract id of orders
  // placed afterwards; orders already in the book keep theirs.
  contract_details_.insert_or_assign(symbol, std::move(details));
}

}  // namespace vellomar::testing
