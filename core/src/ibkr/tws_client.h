// A TWS API session over one TCP connection: the handshake, a reader thread
// that decodes every frame and hands it to whoever waits for it, and the
// requests the IBKR backend makes. Every method may be called from any thread
// at once. Requests wait at most the request timeout; once the session is
// closed (by close() or by TWS) every request fails and every stream ends.
// Outgoing messages are paced under TWS's limit of 50 a second: a sender may
// wait for its turn.
// Error texts are the client's own and are shown to the user inside the
// backend's messages.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "channel.h"
#include "ibkr/pacer.h"
#include "ibkr/tws_messages.h"
#include "ibkr/tws_wire.h"

namespace vellomar::tws {

struct ClientOptions {
  // Covers the TCP connect, the version answer and the first NEXT_VALID_ID.
  std::chrono::milliseconds handshake_timeout{10000};
  std::chrono::milliseconds request_timeout{10000};
};

template <typename T>
using Outcome = std::expected<T, std::string>;

// A message stream; it ends (Closed) when the session closes.
using MessageStream = Receiver<Incoming>;

// A P&L subscription; its request id names it to cancel_pnl().
struct PnlSubscription {
  std::int32_t req_id;
  MessageStream messages;
};

class TwsClient {
 public:
  // `address` is "host:port" ("[v6]:port" for IPv6 literals); a host name is
  // tried address by address until one accepts.
  static Outcome<std::shared_ptr<TwsClient>> connect(std::string_view address, std::int32_t client_id,
                                                     ClientOptions options = {});
  ~TwsClient();
  TwsClient(const TwsClient&) = delete;
  TwsClient& operator=(const TwsClient&) = delete;

  int server_version() const { return server_version_; }

  Outcome<std::vector<std::string>> managed_accounts();
  // Takes the next order id from the session's counter.
  std::int32_t next_order_id();
  // Succeeds once the order is written; TWS answers later.
  Outcome<void> place_order(const PlaceOrderRequest& order);
  // ORDER_STATUS and ERR_MSG messages of that order from now on.
  Outcome<MessageStream> cancel_order(std::int32_t order_id);
  // One snapshot of every managed account's positions.
  Outcome<std::vector<PositionData>> positions();
  // OPEN_ORDER and ORDER_STATUS messages in arrival order, up to the end marker.
  Outcome<std::vector<Incoming>> all_open_orders();
  Outcome<SymbolSamples> matching_symbols(std::string_view pattern);
  Outcome<std::vector<ContractDetails>> contract_details(std::string_view symbol);
  // One snapshot of the rows; the subscription is cancelled afterwards.
  Outcome<std::vector<AccountSummary>> account_summary(std::string_view group, std::string_view tags);
  // PNL messages until the stream is dropped (then cancelled) or the session closes.
  Outcome<PnlSubscription> pnl(std::string_view account);
  // Ends that subscription's stream at once and tells TWS to stop it.
  void cancel_pnl(std::int32_t req_id);
  // OPEN_ORDER and ORDER_STATUS messages pushed for this client's orders.
  Outcome<MessageStream> order_updates();

  // Market data. One stream carries every message of the market-data
  // requests below (ticks, depth rows, prints, errors for their ids) and the
  // notice that TWS lost its market data (1101), in arrival order; a new call
  // replaces the stream. Requests take their id from request_id() so the
  // caller knows it before answers can arrive; a stopped request's late
  // messages are dropped.
  Outcome<MessageStream> market_data();
  std::int32_t request_id() { return next_request_id_.fetch_add(1); }
  // Applies to the quote requests sent after it.
  Outcome<void> set_market_data_type(MarketDataKind kind);
  Outcome<void> request_quotes(std::int32_t req_id, std::string_view symbol);
  Outcome<void> request_depth(std::int32_t req_id, std::string_view symbol, std::int32_t rows);
  // Every trade (AllLast), as it happens.
  Outcome<void> request_prints(std::int32_t req_id, std::string_view symbol);
  Outcome<void> cancel_quotes(std::int32_t req_id);
  Outcome<void> cancel_depth(std::int32_t req_id);
  Outcome<void> cancel_prints(std::int32_t req_id);

  // Ends the session; blocked readers of every stream return.
  void close();
  bool closed() const { return closed_.load(); }

 private:
  struct Routes;

  TwsClient(int socket_fd, int server_version, ClientOptions options);
  void start_reader(FrameReader reader);
  void read_loop(FrameReader reader);
  void dispatch(Incoming message);
  void end_session();
  Outcome<void> send_fields(const Fields& fields);

  // A request answered by messages carrying its request id.
  Outcome<std::vector<Incoming>> request(std::int32_t req_id, const Fields& fields);
  // A request without an id, answered through one of the single routes.
  Outcome<std::vector<Incoming>> slot_request(std::optional<Sender<Incoming>> Routes::*slot, const Fields& fields,
                                              bool (*is_end)(const Incoming&));
  Outcome<MessageStream> open_stream(std::map<std::int32_t, Sender<Incoming>> Routes::*routes, std::int32_t key,
                                     const Fields& fields);
  Outcome<std::vector<Incoming>> collect(MessageStream& stream, bool (*is_end)(const Incoming&));
  Outcome<void> start_market_request(std::int32_t req_id, std::string_view symbol, const Fields& fields);
  Outcome<void> stop_market_request(std::int32_t req_id, const Fields& fields);

  int fd_;
  int server_version_;
  ClientOptions options_;
  std::atomic<bool> closed_{false};
  std::atomic<std::int32_t> next_order_id_{0};
  std::atomic<std::int32_t> next_request_id_{1'000'000'000};

  std::mutex write_mutex_;
  Pacer pacer_;  // under write_mutex_
  // Who waits for which messages; taken whole when the session ends.
  std::mutex routes_mutex_;
  std::unique_ptr<Routes> routes_;
  // The last connection-level error, shown when TWS ends the session.
  std::optional<ErrorMessage> last_connection_error_;

  // Requests without a request id: one of each kind at a time.
  std::mutex managed_mutex_;
  std::mutex positions_mutex_;
  std::mutex open_orders_mutex_;
  // TWS allows two account-summary subscriptions; we never hold more than one.
  std::mutex summary_mutex_;

  std::mutex ready_mutex_;
  std::condition_variable ready_;
  bool have_order_id_ = false;
  bool session_ended_ = false;  // the reader has stopped; close_reason_ is final
  std::string close_reason_;

  std::thread reader_;
};

}  // namespace vellomar::tws
