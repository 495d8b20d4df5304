// A fake TWS on 127.0.0.1 for tests. It performs the handshake at a chosen
// server version, reads every client frame strictly (a bad hello, an unknown
// message id, a wrong field count or a wrong fixed value becomes a recorded
// violation and gets no answer), records every frame, and answers requests
// from state the test sets, before or while a client is connected. Market-data
// subscriptions stream from that state until their cancel or the end of their
// connection. Clients are accepted one after another, each session on its own
// thread; all writes share one mutex. The destructor stops the listener and
// every session and joins their threads, even with a client still connected.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_tws_messages.h"
#include "ibkr/tws_wire.h"

namespace vellomar::testing {

class FakeTws {
 public:
  enum class Handshake {
    Normal,
    CloseBeforeAnswer,        // closes after the hello, before the version answer
    Silent,                   // reads the hello and never answers
    CloseAfterStartApi,       // closes once START_API has arrived
    RejectDuplicateClientId,  // ERR_MSG -1/326 after START_API, then closes
    CutVersionAnswer,         // sends only the start of the version answer, then closes
    CutAfterStartApi,         // sends only the start of MANAGED_ACCTS after START_API, then closes
  };
  struct Options {
    int answer_version = tws::kServerVersion;
    Handshake handshake = Handshake::Normal;
    std::vector<std::string> accounts = {"DU123456"};
    std::int32_t next_valid_id = 1;
    int port = 0;  // 0: any free port
  };
  // Replaces the default answer to one client message id. `request` is the
  // whole frame, message id first; it runs on the session's thread and
  // answers with tws.send().
  using Handler = std::function<void(const tws::Fields& request, FakeTws& tws)>;
  // One open market-data request of a connection.
  struct MarketSubscription {
    enum class Kind { Quotes, Depth, TickByTick };
    Kind kind = Kind::Quotes;
    std::int32_t req_id = 0;
    std::string symbol;
    bool delayed = false;      // quotes: streamed with the delayed tick types
    bool smart_depth = false;  // depth: SMART rows (MARKET_DEPTH_L2), else MARKET_DEPTH
    int tick_type = 0;         // tick-by-tick: 1 Last, 2 AllLast, 3 BidAsk, 4 MidPoint
  };

  // Both throw std::runtime_error when they cannot listen.
  FakeTws();
  explicit FakeTws(Options options);
  ~FakeTws();
  FakeTws(const FakeTws&) = delete;
  FakeTws& operator=(const FakeTws&) = delete;

  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:<port>"

  // The state the default answers come from.
  void set_accounts(std::vector<std::string> accounts);
  void set_positions(std::vector<tws_server::Position> positions);
  // Working orders, reported by REQ_ALL_OPEN_ORDERS; PLACE_ORDER adds to them
  // (or replaces the order with the same id), a cancel removes from them.
  void set_open_orders(std::vector<tws_server::Order> orders);
  std::vector<tws_server::Order> open_orders() const;
  // Every row answers each REQ_ACCOUNT_SUMMARY, whatever tags it names.
  void set_account_summary(std::vector<tws_server::AccountValue> rows);
  void set_pnl(tws_server::PnlValues values);
  // REQ_MATCHING_SYMBOLS answers the samples whose symbol starts with the
  // pattern, ignoring case.
  void set_symbol_samples(std::vector<tws_server::SymbolSample> samples);
  // REQ_CONTRACT_DATA for a symbol never set is answered with ERR_MSG 200.
  void set_contract_details(const std::string& symbol, std::vector<tws_server::ContractDetails> details);

  // Market data. A connection's quote requests are live until its
  // REQ_MARKET_DATA_TYPE asks for delayed (3 or 4). REQ_MKT_DATA for a symbol
  // with a quote answers TICK_REQ_PARAMS, MARKET_DATA_TYPE 1 and the quote's
  // ticks, live whatever the type, as TWS prefers live data where the account
  // has it. A symbol marked not subscribed gets ERR_MSG 354 (request over) while
  // the type is live, and notice 10167, MARKET_DATA_TYPE 3 and the delayed ticks
  // while it is delayed. REQ_MKT_DEPTH answers the book as insert rows (at most
  // numRows a side); REQ_TICK_BY_TICK_DATA answers nothing until a trade is
  // pushed. A symbol with neither quote, book nor mark gets ERR_MSG 200.
  // Reusing an open request id, an unknown tick-by-tick type and a depth
  // cancel whose isSmartDepth differs from its request are violations; a
  // cancel of an unknown id is not.
  // The three calls below that send return how many subscriptions they reached.
  //
  // Sets a quote and sends the figures that changed to every open quote
  // subscription of the symbol: a new price with its size as TICK_PRICE, a
  // size alone as TICK_SIZE.
  std::size_t set_quote(const std::string& symbol, tws_server::Quote quote);
  void set_not_subscribed(std::set<std::string> symbols);
  void set_book(const std::string& symbol, tws_server::Book book);
  // Applies an insert, update or delete row to the symbol's book and sends it
  // to every open depth subscription of the symbol.
  std::size_t push_depth(const std::string& symbol, const tws_server::DepthRow& row);
  // A print to every open Last or AllLast subscription of the symbol.
  std::size_t push_trade(const std::string& symbol, const tws_server::Trade& trade);
  // Of every open connection.
  std::vector<MarketSubscription> market_subscriptions() const;

  void on(int message_id, Handler handler);

  // To the current client; false when none is connected or the write failed.
  bool send(const tws::Fields& fields);
  bool send_raw(std::string_view bytes);
  // A PNL for the last REQ_PNL's reqId; false when no P&L subscription is
  // open (none was requested, or it was cancelled) or the write failed.
  bool push_pnl(const tws_server::PnlValues& values);
  // Drops the current client.
  void close_session();

  // Every client frame since the start, over all sessions, START_API included.
  std::vector<tws::Fields> received() const;
  // The same frames with the moment each was read, for checking a client's pacing.
  struct TimedFrame {
    std::chrono::steady_clock::time_point at;
    tws::Fields fields;
  };
  std::vector<TimedFrame> received_with_times() const;
  std::vector<std::string> violations() const;
  std::optional<std::int32_t> client_id() const;  // of the last START_API
  std::string hello_version() const;              // of the last hello, e.g. "v176"
  // Waits until `count` frames with this message id have arrived and been
  // answered in total, so a test may push onto what the last one opened.
  bool wait_for(int message_id, std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Session;

  void accept_loop();
  void run_session(Session& session);
  bool read_hello(Session& session, std::string& buffer);
  // False once the session has to end.
  bool handle_frame(Session& session, const tws::Fields& fields);
  bool answer_frame(Session& session, const tws::Fields& fields);
  bool start_session(Session& session, const tws::Fields& start_api);
  void record_violation(std::string text);
  bool send_to(Session& session, std::string_view bytes);
  bool reply(Session& session, const tws::Fields& fields);
  // The first half of the frame's bytes, length prefix included.
  void send_first_half(Session& session, const tws::Fields& fields);

  void answer(Session& session, const tws::Fields& request);
  void answer_positions(Session& session);
  void answer_place_order(Session& session, const tws::Fields& request);
  void answer_cancel_order(Session& session, const tws::Fields& request);
  void answer_all_open_orders(Session& session);
  void answer_matching_symbols(Session& session, const tws::Fields& request);
  void answer_contract_data(Session& session, const tws::Fields& request);
  void answer_account_summary(Session& session, const tws::Fields& request);
  void answer_pnl(Session& session, const tws::Fields& request);

  struct MarketSession {
    int data_type = 1;
    std::map<std::int32_t, MarketSubscription> subscriptions;
  };
  using FramesFor = std::function<std::vector<tws::Fields>(const MarketSubscription&)>;
  void answer_market(Session& session, const tws::Fields& request);
  void end_market_session(Session& session);
  // These run with market_mutex_ held.
  void answer_market_data_type(Session& session, const tws::Fields& request);
  void answer_mkt_data(Session& session, const tws::Fields& request);
  void answer_mkt_depth(Session& session, const tws::Fields& request);
  void answer_tick_by_tick(Session& session, const tws::Fields& request);
  void cancel_market(Session& session, MarketSubscription::Kind kind, const tws::Fields& request);
  MarketSession& open_request(Session& session, std::int32_t req_id);
  bool known_symbol(const std::string& symbol) const;
  // Sends each open subscription of that kind and symbol its frames.
  std::size_t fan_out(MarketSubscription::Kind kind, const std::string& symbol, const FramesFor& frames);

  const Options options_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // readable once the server stops
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread listener_;

  mutable std::mutex mutex_;  // everything below except the send state
  mutable std::condition_variable received_changed_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::vector<tws::Fields> received_;
  std::vector<std::chrono::steady_clock::time_point> received_at_;  // one per received_ frame
  std::map<std::string, std::size_t> answered_;  // by message id
  std::vector<std::string> violations_;
  std::optional<std::int32_t> client_id_;
  std::string hello_version_;
  std::map<int, Handler> handlers_;
  std::vector<std::string> accounts_;
  std::int32_t next_valid_id_;
  std::int64_t next_perm_id_ = 1'000'000'001;
  std::vector<tws_server::Position> positions_;
  std::vector<tws_server::Order> orders_;
  std::vector<tws_server::AccountValue> account_summary_;
  tws_server::PnlValues pnl_;
  std::optional<std::int32_t> pnl_req_id_;
  std::vector<tws_server::SymbolSample> symbol_samples_;
  std::map<std::string, std::vector<tws_server::ContractDetails>> contract_details_;

  // The market state below. Held while market answers and pushes go out, so
  // a push never overtakes the snapshot it changes; taken before send_mutex_.
  mutable std::mutex market_mutex_;
  std::map<std::string, tws_server::Quote> quotes_;
  std::set<std::string> not_subscribed_;
  std::map<std::string, tws_server::Book> books_;
  std::map<Session*, MarketSession> market_sessions_;

  std::mutex send_mutex_;       // every write, and current_
  Session* current_ = nullptr;  // the newest session still open
};

}  // namespace vellomar::testing
