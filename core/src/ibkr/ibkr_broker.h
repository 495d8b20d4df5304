// The IBKR backend's Broker: every operation takes a handle to the TWS
// session under a short lock and then works without it, so the interface
// thread and the stream threads share one session. After disconnect() every
// TWS-bound operation fails with "IBKR client disconnected".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "broker_event.h"
#include "ibkr/market_lines.h"
#include "ibkr/tws_client.h"

namespace vellomar::ibkr {

// A P&L subscription and the account it reports on.
struct PnlFeed {
  std::string account;
  tws::PnlSubscription subscription;
};

// What the broker and its stream threads share.
struct Session {
  std::atomic<bool> shutdown{false};
  std::mutex client_mutex;
  std::shared_ptr<tws::TwsClient> client;  // empty once disconnected
  std::mutex account_mutex;
  std::string current_account;
  std::chrono::milliseconds cancel_timeout{10000};

  // The stream threads' event channel, for what an account switch reports;
  // the newest P&L subscription, and one the P&L thread has yet to take over.
  std::mutex streams_mutex;
  std::optional<EventSender> events;
  std::int32_t pnl_req_id = 0;
  std::optional<PnlFeed> next_pnl;

  MarketLines market;

  Result<std::shared_ptr<tws::TwsClient>> client_handle();
  std::string account();
  // False when the streams have not started or their receiver is gone.
  bool send_event(BrokerEvent event);
  // Makes `feed` the P&L thread's next subscription; the request id of the
  // one it replaces.
  std::int32_t replace_pnl(PnlFeed feed);
  std::optional<PnlFeed> take_next_pnl();
  // Sets the shutdown flag, ends the market data, lets go of the event
  // channel, takes the client out and closes its session; the client that
  // was taken out, if any.
  std::shared_ptr<tws::TwsClient> end();
};

// Positions of `account` with a size other than 0, in arrival order; a failed
// request is reported on standard error and gives nothing.
std::optional<std::vector<Position>> fetch_positions_of(tws::TwsClient& client, const std::string& account);
// The open orders filed under `account` (filing_account); a failed request is
// reported on standard error and gives nothing.
std::optional<std::vector<Order>> fetch_open_orders_of(tws::TwsClient& client, const std::string& account);
// The account's figures from one account-summary snapshot; empty when none.
std::optional<AccountMetrics> fetch_account_metrics(tws::TwsClient& client, const std::string& account);

class IbkrBroker final : public Broker {
 public:
  explicit IbkrBroker(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~IbkrBroker() override;

  Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                  double quantity, std::optional<double> limit_price,
                                  std::optional<double> stop_price, std::string_view tif,
                                  std::optional<std::string_view> position_effect,
                                  std::optional<std::string_view> instrument_id) override;
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_key) override;
  Result<std::string> close_position(std::string_view position_id, std::string_view symbol) override;
  Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) override;
  Result<Instrument> get_instrument(std::string_view symbol) override;
  Result<void> switch_account(std::string_view account_id) override;
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  Result<void> subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
  Result<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                        const std::vector<std::string>& remove) override;
  Result<events::Positions> fetch_positions() override;
  Result<events::Orders> fetch_orders() override;
  std::string_view name() const override { return "ibkr"; }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity) override;
  Result<void> accept_short_locate(std::string_view short_locate_order_id) override;
  Result<void> decline_short_locate(std::string_view locate_id) override;
  void disconnect() override;
  void set_active_symbol(std::string_view symbol) override;
  std::optional<std::size_t> quote_line_limit() const override { return MarketLines::kQuoteLines; }

 private:
  void send_holdings(tws::TwsClient& client, const std::string& account);
  void move_pnl(tws::TwsClient& client, const std::string& account);

  std::shared_ptr<Session> session_;
};

}  // namespace vellomar::ibkr
