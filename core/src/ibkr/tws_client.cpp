/*
 * Runs one TWS session over a socket: callers on any thread send paced requests, and a single
 * reader thread decodes the replies and hands them to whoever waits. The meeting point is the
 * Routes table, guarded by routes_mutex_, which maps request ids, order ids and a few single slots
 * to channel senders. A call registers its route first, then sends, then reads its channel until
 * the end message, an error or the timeout. When the socket ends, the reader drops the whole
 * table, which closes the channels and so releases the waiting callers. connect() returns a client
 * only once TWS has given the first order id.
 */
#include "ibkr/tws_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "diagnostics.h"
#include "ibkr/tws_connection.h"

namespace vellomar::tws {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kClosedText = "connection to TWS closed";
// Well under TWS's 50 messages a second, which it answers by closing the session.
constexpr std::size_t kMessagesPerSecond = 40;
constexpr std::int32_t kMarketDataLost = 1101;

// Notices arrive as error messages too; these codes must not fail a request or be kept as the
// reason for a lost connection.
bool is_warning(const ErrorMessage& error) {
  return (error.code >= 2100 && error.code <= 2199) || error.code == 399;
}

template <typename T>
bool holds(const Incoming& message) {
  return std::holds_alternative<T>(message);
}

// Both deliver() versions expect routes_mutex_ to be held.
void deliver(std::optional<Sender<Incoming>>& slot, const Incoming& message) {
  if (slot && !slot->send(message)) slot.reset();
}

// False when the key has no route; a route whose receiver is gone is removed.
bool deliver(std::map<std::int32_t, Sender<Incoming>>& routes, std::int32_t key, const Incoming& message,
             bool* receiver_gone = nullptr) {
  auto route = routes.find(key);
  if (route == routes.end()) return false;
  if (!route->second.send(message)) {
    routes.erase(route);
    if (receiver_gone) *receiver_gone = true;
  }
  // Also true when the receiver was gone: the id did belong to this map, so dispatch() does not
  // try the next one.
  return true;
}

// The last message of a request that carries a request id.
bool is_request_end(const Incoming& message) {
  // The matching id alone does not end a request, since contract details and summary rows come in
  // several messages before their end marker.
  return holds<ContractDataEnd>(message) || holds<SymbolSamples>(message) || holds<AccountSummaryEnd>(message);
}

// An error is included, so a refused market-data request reaches the market stream like its ticks
// do.
std::optional<std::int32_t> market_id_of(const Incoming& message) {
  if (auto* m = std::get_if<TickPrice>(&message)) return m->req_id;
  if (auto* m = std::get_if<TickSize>(&message)) return m->req_id;
  if (auto* m = std::get_if<TickString>(&message)) return m->req_id;
  if (auto* m = std::get_if<TickGeneric>(&message)) return m->req_id;
  if (auto* m = std::get_if<MarketDataType>(&message)) return m->req_id;
  if (auto* m = std::get_if<TickReqParams>(&message)) return m->req_id;
  if (auto* m = std::get_if<MarketDepth>(&message)) return m->req_id;
  if (auto* m = std::get_if<TickByTick>(&message)) return m->req_id;
  if (auto* m = std::get_if<ErrorMessage>(&message)) return m->id;
  return std::nullopt;
}

std::optional<std::int32_t> request_id_of(const Incoming& message) {
  if (auto* m = std::get_if<ContractDetails>(&message)) return m->req_id;
  if (auto* m = std::get_if<ContractDataEnd>(&message)) return m->req_id;
  if (auto* m = std::get_if<SymbolSamples>(&message)) return m->req_id;
  if (auto* m = std::get_if<AccountSummary>(&message)) return m->req_id;
  if (auto* m = std::get_if<AccountSummaryEnd>(&message)) return m->req_id;
  return std::nullopt;
}

}  // namespace

// The reader looks senders up here while callers add and remove them, always under routes_mutex_.
// Destroying a sender ends the stream its caller reads.
struct TwsClient::Routes {
  std::map<std::int32_t, Sender<Incoming>> requests;  // by request id
  std::map<std::int32_t, Sender<Incoming>> pnl;       // by request id
  std::map<std::int32_t, Sender<Incoming>> cancels;   // by order id
  std::vector<Sender<Incoming>> order_updates;
  std::optional<Sender<Incoming>> managed;
  std::optional<Sender<Incoming>> positions;
  std::optional<Sender<Incoming>> open_orders;
  std::optional<Sender<Incoming>> market;
  std::set<std::int32_t> market_ids;  // the market-data requests running
};

Outcome<std::shared_ptr<TwsClient>> TwsClient::connect(std::string_view address, std::int32_t client_id,
                                                       ClientOptions options) {
  // One deadline covers opening the socket, the handshake and the wait for the order id, so the
  // steps share the timeout and do not add up.
  auto deadline = Clock::now() + options.handshake_timeout;
  auto fd = open_socket(address, deadline);
  if (!fd) return std::unexpected(fd.error());

  FrameReader reader;
  auto version = handshake(*fd, client_id, reader, deadline);
  if (!version) {
    ::close(*fd);
    return std::unexpected(version.error());
  }

  // From here on the client owns the socket, and its destructor closes it on the failures below.
  std::shared_ptr<TwsClient> client(new TwsClient(*fd, *version, options));
  try {
    // The same frame reader goes on to the thread, so bytes it took in beyond the handshake are
    // not lost.
    client->start_reader(std::move(reader));
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("cannot start the TWS reader thread: {}", e.what()));
  }
  std::unique_lock lock(client->ready_mutex_);
  // The reader thread sets both flags: the order id in dispatch(), the end in end_session().
  client->ready_.wait_until(lock, deadline, [&] { return client->have_order_id_ || client->session_ended_; });
  if (client->have_order_id_) return client;
  bool ended = client->session_ended_;
  std::string reason = client->close_reason_;
  // The reader needs ready_mutex_ in end_session(), so it is released before the session is
  // closed.
  lock.unlock();
  client->close();
  if (ended) return std::unexpected(fmt::format("failed to fill whole buffer: TWS closed the connection{}", reason));
  return std::unexpected(std::string("timed out waiting for TWS to accept the session"));
}

TwsClient::TwsClient(int socket_fd, int server_version, ClientOptions options)
    : fd_(socket_fd),
      server_version_(server_version),
      options_(options),
      pacer_(kMessagesPerSecond, std::chrono::seconds(1)),
      routes_(std::make_unique<Routes>()) {}

TwsClient::~TwsClient() {
  // The shutdown makes a blocked recv return, which lets the join below finish.
  close();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  ::close(fd_);
}

void TwsClient::close() {
  // Only shuts the connection down and leaves the descriptor open, because the reader may still be
  // inside recv on it. The reader then sees the end and clears the routes. The exchange makes a
  // second call do nothing.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

void TwsClient::start_reader(FrameReader reader) {
  reader_ = std::thread([this, reader = std::move(reader)]() mutable { read_loop(std::move(reader)); });
}

void TwsClient::read_loop(FrameReader reader) {
  std::string payload;
  FieldViews fields;  // views into payload, reused frame after frame
  char buffer[65536];
  while (true) {
    // Buffered frames are used up before recv is called again, so a message that came in along
    // with the handshake is not left waiting for more data.
    auto status = reader.next(payload);
    // With a wrong length the start of the next frame is unknown, so reading cannot go on. A
    // malformed message inside a good frame is merely dropped.
    if (status == FrameReader::Status::Corrupt) {
      log_plain("[ibkr] corrupt frame length from TWS; closing the session");
      break;
    }
    if (status == FrameReader::Status::Frame) {
      split_fields(payload, fields);
      auto message = decode_incoming(fields);
      if (message) {
        dispatch(std::move(*message));
      } else if (diagnostics_enabled()) {
        log_line(fmt::format("[ibkr] dropped a malformed message: {}", message.error()));
      }
      continue;
    }
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    // A signal interrupted the call; the connection is still there. A result of 0 means TWS closed
    // it.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  end_session();
}

void TwsClient::end_session() {
  Routes dropped;  // its senders go when it does, which ends every stream
  std::string reason;
  {
    std::lock_guard lock(routes_mutex_);
    // Set under the same lock as the swap. A caller that registers a route checks closed_ under
    // this lock, so it either gets in before the swap and has its stream ended, or sees the
    // session closed. Without this a late route would wait for its full timeout.
    closed_.store(true);
    std::swap(dropped, *routes_);
    if (last_connection_error_) {
      reason = fmt::format(" (TWS error {}: {})", last_connection_error_->code, last_connection_error_->text);
    }
  }
  {
    std::lock_guard lock(ready_mutex_);
    close_reason_ = std::move(reason);
    // The reason is stored under the same lock before the flag, so connect() finds it complete
    // when it wakes.
    session_ended_ = true;
  }
  ready_.notify_all();
}

void TwsClient::dispatch(Incoming message) {
  if (auto* next = std::get_if<NextValidId>(&message)) {
    std::int32_t seen = next_order_id_.load();
    // Raises the counter only. With 105 next, a message saying 100 changes nothing and one saying
    // 200 makes it 200. A failed exchange reloads seen, so ids handed out meanwhile are taken into
    // account.
    while (seen < next->order_id && !next_order_id_.compare_exchange_weak(seen, next->order_id)) {
    }
    {
      std::lock_guard lock(ready_mutex_);
      // Set under ready_mutex_ so the notification cannot fall between connect()'s test and its
      // wait.
      have_order_id_ = true;
    }
    ready_.notify_all();
    return;
  }
  std::optional<std::int32_t> abandoned_pnl;
  {
    std::lock_guard lock(routes_mutex_);
    Routes& routes = *routes_;
    auto market_id = market_id_of(message);
    // Checked first, so that errors for a running market-data request go to the market stream and
    // not to the request maps below.
    if (market_id && routes.market_ids.contains(*market_id)) {
      deliver(routes.market, message);
    } else if (auto* error = std::get_if<ErrorMessage>(&message)) {
      if (error->id == -1) {
        // Kept for end_session(), which adds it to the reason when the session ends.
        if (!is_warning(*error)) last_connection_error_ = *error;
        // Requests without an id learn of a refusal only through these codes.
        if (error->code == 321 || error->code == 322) {
          deliver(routes.managed, message);
          deliver(routes.positions, message);
          deliver(routes.open_orders, message);
        }
        // The loss concerns every market line but carries no request id, so it would otherwise
        // never reach the market stream.
        if (error->code == kMarketDataLost) deliver(routes.market, message);
      } else if (!deliver(routes.requests, error->id, message) && !deliver(routes.pnl, error->id, message)) {
        deliver(routes.cancels, error->id, message);
      }
    } else if (holds<ManagedAccounts>(message)) {
      deliver(routes.managed, message);
    } else if (holds<PositionData>(message) || holds<PositionEnd>(message)) {
      deliver(routes.positions, message);
    } else if (holds<OpenOrderEnd>(message)) {
      deliver(routes.open_orders, message);
    } else if (holds<OpenOrder>(message) || holds<OrderStatus>(message)) {
      deliver(routes.open_orders, message);
      // One order status can go three ways: to a running open-orders request, to the caller
      // cancelling that order, and to the order-update streams.
      if (auto* status = std::get_if<OrderStatus>(&message)) deliver(routes.cancels, status->order_id, message);
      // Sending and tidying in one pass: a stream whose receiver is gone is removed.
      std::erase_if(routes.order_updates, [&](Sender<Incoming>& route) { return !route.send(message); });
    } else if (auto* pnl = std::get_if<Pnl>(&message)) {
      bool gone = false;
      deliver(routes.pnl, pnl->req_id, message, &gone);
      // Only noted here; the cancel goes out after the lock is released, because send_fields() may
      // sleep for the pacer and would hold up callers that need the routes.
      if (gone) abandoned_pnl = pnl->req_id;
    } else if (auto req_id = request_id_of(message)) {
      deliver(routes.requests, *req_id, message);
    }
  }
  if (abandoned_pnl) (void)send_fields(tws::cancel_pnl(*abandoned_pnl));
  if (diagnostics_enabled()) {
    if (auto* error = std::get_if<ErrorMessage>(&message)) {
      log_line(fmt::format("[ibkr] TWS message {} for id {}: {}", error->code, error->id, error->text));
    }
  }
}

Outcome<void> TwsClient::send_fields(const Fields& fields) {
  if (closed_.load()) return std::unexpected(std::string(kClosedText));
  std::lock_guard lock(write_mutex_);
  // Waiting with the lock held keeps the messages in the order they were sent.
  std::this_thread::sleep_for(pacer_.wait_before_next(Clock::now()));
  // The clock is read again after the sleep, so the time of the actual send is counted. The send
  // is counted even if it then fails.
  pacer_.record(Clock::now());
  return send_bytes(fd_, encode_frame(fields));
}

// Gathers messages up to and including the end message, so on success the list is never empty and
// its last entry is the one is_end accepted. On an error, a timeout or a closed session the rows
// gathered so far are discarded.
Outcome<std::vector<Incoming>> TwsClient::collect(MessageStream& stream, bool (*is_end)(const Incoming&)) {
  // The limit is for the whole answer: rows that keep trickling in do not extend it.
  auto deadline = Clock::now() + options_.request_timeout;
  std::vector<Incoming> messages;
  while (true) {
    auto received = stream.recv_for(deadline - Clock::now());
    if (received.status == RecvStatus::Closed) return std::unexpected(std::string(kClosedText));
    if (received.status == RecvStatus::Empty) {
      return std::unexpected(fmt::format("no answer from TWS within {} ms", options_.request_timeout.count()));
    }
    if (auto* error = std::get_if<ErrorMessage>(&*received.value)) {
      // A notice for the request does not end it; the answer is still to come.
      if (is_warning(*error)) continue;
      return std::unexpected(fmt::format("TWS error {}: {}", error->code, error->text));
    }
    // Tested before the message is moved into the list.
    bool done = is_end(*received.value);
    messages.push_back(std::move(*received.value));
    if (done) return messages;
  }
}

// For requests answered under their own id; several may run at once because each has its own
// route.
Outcome<std::vector<Incoming>> TwsClient::request(std::int32_t req_id, const Fields& fields) {
  auto [sender, stream] = make_channel<Incoming>();
  {
    std::lock_guard lock(routes_mutex_);
    if (closed_.load()) return std::unexpected(std::string(kClosedText));
    // Registered before sending, since the reader could otherwise receive the answer while no
    // route exists and drop it.
    routes_->requests.emplace(req_id, std::move(sender));
  }
  auto sent = send_fields(fields);
  auto result = sent ? collect(stream, is_request_end) : Outcome<std::vector<Incoming>>(std::unexpected(sent.error()));
  std::lock_guard lock(routes_mutex_);
  // Removed whatever the outcome, so messages arriving after a timeout find no route.
  routes_->requests.erase(req_id);
  return result;
}

// For requests whose answers carry no id. There is one sender per slot, so a second call would
// replace the first one's and end its stream; the callers therefore hold a mutex of their own
// around this.
Outcome<std::vector<Incoming>> TwsClient::slot_request(std::optional<Sender<Incoming>> Routes::*slot,
                                                       const Fields& fields, bool (*is_end)(const Incoming&)) {
  auto [sender, stream] = make_channel<Incoming>();
  {
    std::lock_guard lock(routes_mutex_);
    if (closed_.load()) return std::unexpected(std::string(kClosedText));
    (*routes_).*slot = std::move(sender);
  }
  auto sent = send_fields(fields);
  auto result = sent ? collect(stream, is_end) : Outcome<std::vector<Incoming>>(std::unexpected(sent.error()));
  std::lock_guard lock(routes_mutex_);
  ((*routes_).*slot).reset();
  return result;
}

// Unlike request(), this leaves the route in place and returns the stream. The route goes when a
// send finds the receiver gone, when it is erased or replaced, or when the session ends.
Outcome<MessageStream> TwsClient::open_stream(std::map<std::int32_t, Sender<Incoming>> Routes::*routes,
                                              std::int32_t key, const Fields& fields) {
  auto [sender, stream] = make_channel<Incoming>();
  {
    std::lock_guard lock(routes_mutex_);
    if (closed_.load()) return std::unexpected(std::string(kClosedText));
    ((*routes_).*routes).insert_or_assign(key, std::move(sender));
  }
  if (auto sent = send_fields(fields); !sent) {
    // Nothing was asked for, so no answer will come and the route must not stay.
    std::lock_guard lock(routes_mutex_);
    ((*routes_).*routes).erase(key);
    return std::unexpected(sent.error());
  }
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(stream);
}

Outcome<std::vector<std::string>> TwsClient::managed_accounts() {
  std::lock_guard one_at_a_time(managed_mutex_);
  auto messages = slot_request(&Routes::managed, req_managed_accts(),
                               [](const Incoming& m) { return holds<ManagedAccounts>(m); });
  if (!messages) return std::unexpected(messages.error());
  // The last message is the one that ended the collection, so it is known to be a ManagedAccounts.
  return std::get<ManagedAccounts>(messages->back()).accounts;
}

// Returns the current id and advances the counter in one atomic step, so two threads never get the
// same one.
std::int32_t TwsClient::next_order_id() { return next_order_id_.fetch_add(1); }

Outcome<void> TwsClient::place_order(const PlaceOrderRequest& order) {
  if (!is_printable_ascii(order.symbol) || !is_printable_ascii(order.account)) {
    return std::unexpected(std::string("symbol and account must be printable ASCII"));
  }
  // Success means only that the message was sent. What becomes of the order is told through
  // order_updates().
  return send_fields(tws::place_order(order));
}

// The stream gives the status messages and errors for this order id. A second cancel of the same
// order replaces the route and ends the earlier stream.
Outcome<MessageStream> TwsClient::cancel_order(std::int32_t order_id) {
  return open_stream(&Routes::cancels, order_id, tws::cancel_order(order_id));
}

Outcome<std::vector<PositionData>> TwsClient::positions() {
  // Held until the cancel below has gone out, so one caller's cancel cannot stop the positions
  // another has just asked for.
  std::lock_guard one_at_a_time(positions_mutex_);
  auto messages = slot_request(&Routes::positions, req_positions(),
                               [](const Incoming& m) { return holds<PositionEnd>(m); });
  // Positions keep streaming after the end marker until cancelled.
  (void)send_fields(cancel_positions());
  if (!messages) return std::unexpected(messages.error());
  std::vector<PositionData> rows;
  // Keeps the rows and leaves out the end marker; an account without positions gives an empty
  // list.
  for (auto& message : *messages) {
    if (auto* row = std::get_if<PositionData>(&message)) rows.push_back(std::move(*row));
  }
  return rows;
}

Outcome<std::vector<Incoming>> TwsClient::all_open_orders() {
  std::lock_guard one_at_a_time(open_orders_mutex_);
  auto messages = slot_request(&Routes::open_orders, req_all_open_orders(),
                               [](const Incoming& m) { return holds<OpenOrderEnd>(m); });
  if (!messages) return std::unexpected(messages.error());
  // Drops the end marker, which is last. What remains mixes OpenOrder and OrderStatus messages in
  // the order they came.
  messages->pop_back();
  return messages;
}

Outcome<SymbolSamples> TwsClient::matching_symbols(std::string_view pattern) {
  if (!is_printable_ascii(pattern)) return std::unexpected(std::string("the search text must be printable ASCII"));
  std::int32_t req_id = next_request_id_.fetch_add(1);
  auto messages = request(req_id, req_matching_symbols(req_id, pattern));
  if (!messages) return std::unexpected(messages.error());
  return std::get<SymbolSamples>(messages->back());
}

Outcome<std::vector<ContractDetails>> TwsClient::contract_details(std::string_view symbol) {
  if (!is_printable_ascii(symbol)) return std::unexpected(std::string("the symbol must be printable ASCII"));
  std::int32_t req_id = next_request_id_.fetch_add(1);
  auto messages = request(req_id, req_contract_data(req_id, symbol));
  if (!messages) return std::unexpected(messages.error());
  // The end marker is skipped; when it comes alone the result is an empty list, not an error.
  std::vector<ContractDetails> details;
  for (auto& message : *messages) {
    if (auto* detail = std::get_if<ContractDetails>(&message)) details.push_back(std::move(*detail));
  }
  return details;
}

Outcome<std::vector<AccountSummary>> TwsClient::account_summary(std::string_view group, std::string_view tags) {
  // Covers the request and its cancel, so this method never has more than one summary running.
  std::lock_guard one_at_a_time(summary_mutex_);
  std::int32_t req_id = next_request_id_.fetch_add(1);
  auto messages = request(req_id, req_account_summary(req_id, group, tags));
  // The summary keeps updating until cancelled, and only two may run at once.
  (void)send_fields(cancel_account_summary(req_id));
  if (!messages) return std::unexpected(messages.error());
  std::vector<AccountSummary> rows;
  for (auto& message : *messages) {
    if (auto* row = std::get_if<AccountSummary>(&message)) rows.push_back(std::move(*row));
  }
  return rows;
}

Outcome<PnlSubscription> TwsClient::pnl(std::string_view account) {
  if (!is_printable_ascii(account)) return std::unexpected(std::string("the account must be printable ASCII"));
  std::int32_t req_id = next_request_id_.fetch_add(1);
  auto stream = open_stream(&Routes::pnl, req_id, req_pnl(req_id, account));
  if (!stream) return std::unexpected(stream.error());
  // The id goes back with the stream because cancel_pnl() needs it.
  return PnlSubscription{req_id, std::move(*stream)};
}

void TwsClient::cancel_pnl(std::int32_t req_id) {
  {
    // The lock covers only the erase, and the paced send follows without it. After the session has
    // ended the table is empty, so nothing is sent.
    std::lock_guard lock(routes_mutex_);
    // Gone already when an update found nobody listening; that cancelled it.
    if (routes_->pnl.erase(req_id) == 0) return;
  }
  (void)send_fields(tws::cancel_pnl(req_id));
}

// Sends nothing to TWS; it only adds a listener. Several may exist side by side, each getting the
// order messages that arrive from now on.
Outcome<MessageStream> TwsClient::order_updates() {
  auto [sender, stream] = make_channel<Incoming>();
  std::lock_guard lock(routes_mutex_);
  if (closed_.load()) return std::unexpected(std::string(kClosedText));
  routes_->order_updates.push_back(std::move(sender));
  return std::move(stream);
}

Outcome<MessageStream> TwsClient::market_data() {
  auto [sender, stream] = make_channel<Incoming>();
  std::lock_guard lock(routes_mutex_);
  if (closed_.load()) return std::unexpected(std::string(kClosedText));
  // There is a single market stream: a second call replaces the sender and ends the earlier
  // stream. It should be in place before the first market request, as messages without a receiver
  // are dropped.
  routes_->market = std::move(sender);
  return std::move(stream);
}

Outcome<void> TwsClient::set_market_data_type(MarketDataKind kind) {
  return send_fields(req_market_data_type(kind));
}

Outcome<void> TwsClient::start_market_request(std::int32_t req_id, std::string_view symbol, const Fields& fields) {
  if (!is_printable_ascii(symbol)) return std::unexpected(std::string("the symbol must be printable ASCII"));
  {
    std::lock_guard lock(routes_mutex_);
    if (closed_.load()) return std::unexpected(std::string(kClosedText));
    // Added before sending, so the first tick or refusal is already recognised as market data by
    // dispatch().
    routes_->market_ids.insert(req_id);
  }
  auto sent = send_fields(fields);
  if (!sent) {
    std::lock_guard lock(routes_mutex_);
    // The request never went out, so its id must not go on claiming messages.
    routes_->market_ids.erase(req_id);
  }
  return sent;
}

Outcome<void> TwsClient::stop_market_request(std::int32_t req_id, const Fields& fields) {
  {
    std::lock_guard lock(routes_mutex_);
    // Removed before the cancel is sent, so ticks still on their way are dropped. The erase does
    // no harm when the id is unknown.
    routes_->market_ids.erase(req_id);
  }
  return send_fields(fields);
}

Outcome<void> TwsClient::request_quotes(std::int32_t req_id, std::string_view symbol) {
  return start_market_request(req_id, symbol, req_mkt_data(req_id, symbol));
}

Outcome<void> TwsClient::request_depth(std::int32_t req_id, std::string_view symbol, std::int32_t rows) {
  return start_market_request(req_id, symbol, req_mkt_depth(req_id, symbol, rows));
}

Outcome<void> TwsClient::request_prints(std::int32_t req_id, std::string_view symbol) {
  // The same path as quotes and depth; only the message differs. The trades come back as
  // TickByTick messages.
  return start_market_request(req_id, symbol, req_tick_by_tick_data(req_id, symbol, TickByTickType::AllLast));
}

// The three cancels differ in the message they send, so the one used must match the kind of
// request the id was started with.
Outcome<void> TwsClient::cancel_quotes(std::int32_t req_id) {
  return stop_market_request(req_id, cancel_mkt_data(req_id));
}

Outcome<void> TwsClient::cancel_depth(std::int32_t req_id) {
  return stop_market_request(req_id, cancel_mkt_depth(req_id));
}

Outcome<void> TwsClient::cancel_prints(std::int32_t req_id) {
  return stop_market_request(req_id, cancel_tick_by_tick_data(req_id));
}

}  // namespace vellomar::tws
