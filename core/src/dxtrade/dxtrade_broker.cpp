/*
 * Offers the broker's operations on top of one shared session. Orders, symbol lookups,
 * subscriptions and short locates are passed to free functions with that session, while positions
 * and orders are read from lists kept in memory. Those lists are built from the state at connect
 * and take in the events that the reader begun by start_streams() hands to them. Switching the
 * account sends its request from here and then updates the session.
 */
#include "dxtrade/dxtrade_broker.h"

#include <utility>

#include "dxtrade/login.h"
#include "dxtrade/market_requests.h"
#include "dxtrade/order_requests.h"
#include "dxtrade/short_locate_requests.h"

namespace vellomar::dxtrade {

DxTradeBroker::DxTradeBroker(std::shared_ptr<Session> session, const TradingState& connect_state)
    : session_(std::move(session)), pushed_(std::make_shared<PushedLists>(connect_state)) {}

// The caller gives up the channel, and the callback's own shared_ptr keeps the lists alive as long
// as the reader holds it.
Result<EventReceiver> DxTradeBroker::start_streams(std::unique_ptr<PushSocket> channel,
                                                   const PushTimeouts& timeouts) {
  // The reader may outlive the broker; it shares the lists, not the broker.
  return start_push_reader(
      std::move(channel), timeouts, [pushed = pushed_](const BrokerEvent& event) { pushed->record(event); });
}

Result<std::string> DxTradeBroker::place_order(std::string_view symbol, std::string_view side,
                                               std::string_view order_type, double quantity,
                                               std::optional<double> limit_price, std::optional<double> stop_price,
                                               std::string_view tif, std::optional<std::string_view> position_effect,
                                               std::optional<std::string_view> instrument_id) {
  // The namespace is spelled out because the plain name would find this member. The named fields
  // must stay in the order the request struct declares them.
  return dxtrade::place_order(*session_, {.symbol = symbol,
                                          .side = side,
                                          .order_type = order_type,
                                          .quantity = quantity,
                                          .limit_price = limit_price,
                                          .stop_price = stop_price,
                                          .time_in_force = tif,
                                          .position_effect = position_effect,
                                          .instrument_id = instrument_id});
}

Result<std::string> DxTradeBroker::cancel_order(std::string_view account_id, std::string_view order_key) {
  return dxtrade::cancel_order(*session_, account_id, order_key);
}

Result<std::string> DxTradeBroker::close_position(std::string_view position_id, std::string_view symbol) {
  return dxtrade::close_position(*session_, position_id, symbol);
}

Result<std::vector<SymbolMatch>> DxTradeBroker::search_symbols(std::string_view query) {
  return dxtrade::search_symbols(*session_, query);
}

Result<Instrument> DxTradeBroker::get_instrument(std::string_view symbol) {
  return dxtrade::get_instrument(*session_, symbol);
}

Result<void> DxTradeBroker::switch_account(std::string_view account_id) {
  const Session& s = *session_;
  // The jar stays locked for the whole request, so other users of the cookies wait. The mutex is
  // not recursive: code run here must use the map it is given and not the jar's own members, which
  // would lock again.
  auto response = s.cookies().with_lock([&](CookieMap& cookies) {
    return send_account_switch(s.agent(), s.base_url(), s.csrf_token(), account_id, cookies);
  });
  if (!response) return fail(response.error());
  if (is_error_status(response->status)) return fail(http_error(*response));
  // Reached only after an answer without an error status; on either failure above the session
  // keeps its former account.
  session_->set_current_account(std::string(account_id));
  return {};
}

Result<void> DxTradeBroker::subscribe_quotes(const std::vector<std::string>& symbols) {
  // Success here means only that the call returned; it does not tell whether the platform took the
  // subscription.
  dxtrade::subscribe_quotes(*session_, symbols);
  return {};
}

Result<void> DxTradeBroker::subscribe_depth(const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove) {
  dxtrade::subscribe_depth(*session_, add, remove);
  return {};
}

Result<void> DxTradeBroker::subscribe_time_and_sales(const std::vector<std::string>& add,
                                                     const std::vector<std::string>& remove) {
  dxtrade::subscribe_time_and_sales(*session_, add, remove);
  return {};
}

// Sends no request, so the answer is as fresh as the last recorded event.
Result<events::Positions> DxTradeBroker::fetch_positions() { return pushed_->positions(); }

Result<events::Orders> DxTradeBroker::fetch_orders() { return pushed_->orders(); }

Result<void> DxTradeBroker::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  dxtrade::request_order_history(*session_, from_ms, to_ms);
  return {};
}

Result<void> DxTradeBroker::request_short_locate(std::string_view symbol, std::int64_t quantity) {
  // Unlike the subscriptions, the three short-locate calls hand on the request's own result, so a
  // failure reaches the caller.
  return dxtrade::request_short_locate(*session_, symbol, quantity);
}

Result<void> DxTradeBroker::accept_short_locate(std::string_view short_locate_order_id) {
  return dxtrade::accept_short_locate(*session_, short_locate_order_id);
}

Result<void> DxTradeBroker::decline_short_locate(std::string_view locate_id) {
  return dxtrade::decline_short_locate(*session_, locate_id);
}

}  // namespace vellomar::dxtrade
