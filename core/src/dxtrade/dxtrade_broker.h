// The DXtrade backend's Broker. Every operation is one or two REST requests
// on the session, sent on the caller's thread; results of orders, cancels
// and switches arrive later on the push channel. A refresh is answered from
// the lists the push channel delivered (the platform has no request for
// them), labelled with the account they belong to, so it never blanks a
// table while positions are open nor files a list under another account. There is no
// logout: disconnect() does nothing and the session simply stops being used.
#pragma once

#include <memory>

#include "broker.h"
#include "dxtrade/push_channel.h"
#include "dxtrade/pushed_lists.h"
#include "dxtrade/session.h"

namespace vellomar::dxtrade {

class DxTradeBroker final : public Broker {
 public:
  DxTradeBroker(std::shared_ptr<Session> session, const TradingState& connect_state);

  // Starts the push-channel reader; every event it delivers is recorded for
  // refreshes before it is sent on.
  Result<EventReceiver> start_streams(std::unique_ptr<PushSocket> channel, const PushTimeouts& timeouts);

  Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                  double quantity, std::optional<double> limit_price,
                                  std::optional<double> stop_price, std::string_view tif,
                                  std::optional<std::string_view> position_effect,
                                  std::optional<std::string_view> instrument_id) override;
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_key) override;
  Result<std::string> close_position(std::string_view position_id, std::string_view symbol) override;
  Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) override;
  Result<Instrument> get_instrument(std::string_view symbol) override;
  // An error status fails the switch and keeps the current account.
  Result<void> switch_account(std::string_view account_id) override;
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  Result<void> subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
  Result<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                        const std::vector<std::string>& remove) override;
  Result<events::Positions> fetch_positions() override;
  Result<events::Orders> fetch_orders() override;
  std::string_view name() const override { return "dxtrade"; }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity) override;
  Result<void> accept_short_locate(std::string_view short_locate_order_id) override;
  Result<void> decline_short_locate(std::string_view locate_id) override;
  void disconnect() override {}

  const Session& session() const { return *session_; }

 private:
  std::shared_ptr<Session> session_;
  std::shared_ptr<PushedLists> pushed_;
};

}  // namespace vellomar::dxtrade
