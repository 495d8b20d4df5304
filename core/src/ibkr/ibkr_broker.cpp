/*
 * Carries out broker operations through a shared TWS client and gives back records, events or
 * Error values. An operation that needs TWS takes a handle from Session::client_handle() and calls
 * the client with no Session lock held. The Session keeps what threads share, namely the client,
 * the current account, the event sender and the waiting P&L feed, under separate mutexes.
 * Session::end() takes the client out, after which client_handle() fails.
 */
#include "ibkr/ibkr_broker.h"

#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "diagnostics.h"
#include "ibkr/ibkr_convert.h"

namespace vellomar::ibkr {

namespace {

// An order key as a signed 32-bit decimal: optional sign, digits only.
std::optional<std::int32_t> parse_order_id(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Allows one sign at most: "+-5" leaves "-5" here and is refused. An empty key also ends here,
  // which makes key.front() below valid.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int32_t value = 0;
  // from_chars takes a minus sign but no plus, so "+42" is read as "42". A number past 32 bits,
  // such as 2147483648, fails with a range error and gives nullopt.
  std::string_view text = key.front() == '+' ? key.substr(1) : key;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_cancelled(const tws::Incoming& message) {
  auto* status = std::get_if<tws::OrderStatus>(&message);
  return status && (status->status == "Cancelled" || status->status == "ApiCancelled");
}

// TWS's answers to a cancel it cannot carry out.
std::optional<std::string> cancel_refusal(const tws::Incoming& message) {
  auto* error = std::get_if<tws::ErrorMessage>(&message);
  // Any other error gives nullopt, so cancel_order() goes on waiting after it.
  if (error && (error->code == 161 || error->code == 10147 || error->code == 10148)) return error->text;
  return std::nullopt;
}

// Gives nullopt for a failed request and an empty vector when there are no orders, so callers can
// tell the two apart.
std::optional<std::vector<Order>> read_open_orders(tws::TwsClient& client) {
  auto messages = client.all_open_orders();
  if (!messages) {
    log_plain(fmt::format("[ibkr] failed to fetch open orders: {}", messages.error()));
    return std::nullopt;
  }
  OrderStatuses statuses;
  std::vector<Order> orders;
  for (const auto& message : *messages) {
    if (auto* status = std::get_if<tws::OrderStatus>(&message)) {
      // A later status for the same order replaces the earlier one.
      statuses.insert_or_assign(status->order_id, *status);
    } else if (auto* order = std::get_if<tws::OpenOrder>(&message)) {
      orders.push_back(to_order(*order, statuses));
    }
  }
  return orders;
}

}  // namespace

Result<std::shared_ptr<tws::TwsClient>> Session::client_handle() {
  std::lock_guard lock(client_mutex);
  if (!client) return fail(Error::config("IBKR client disconnected"));
  // The caller gets its own shared_ptr, so the client object outlives a call in progress even if
  // end() takes it from the Session meanwhile.
  return client;
}

std::string Session::account() {
  std::lock_guard lock(account_mutex);
  return current_account;
}

// False once end() has reset the sender. Sending under the lock means end() cannot destroy the
// sender halfway through a send.
bool Session::send_event(BrokerEvent event) {
  std::lock_guard lock(streams_mutex);
  return events && events->send(std::move(event));
}

// Stores the new feed for take_next_pnl() and returns the request id it replaces, which the caller
// has to cancel. Both change under one lock, so two quick switches each get a different old id. A
// feed not yet taken is overwritten by the newer one.
std::int32_t Session::replace_pnl(PnlFeed feed) {
  std::lock_guard lock(streams_mutex);
  std::int32_t replaced = std::exchange(pnl_req_id, feed.subscription.req_id);
  next_pnl = std::move(feed);
  return replaced;
}

std::optional<PnlFeed> Session::take_next_pnl() {
  std::lock_guard lock(streams_mutex);
  // Leaves nullopt behind, so each feed is handed out once.
  return std::exchange(next_pnl, std::nullopt);
}

std::shared_ptr<tws::TwsClient> Session::end() {
  // Set first, so a thread woken by the steps below already finds the flag raised.
  shutdown.store(true);
  market.stop();
  {
    // The locks are taken one after the other, never nested, so this cannot deadlock with a method
    // that holds one of them.
    std::lock_guard lock(streams_mutex);
    events.reset();
    next_pnl.reset();
  }
  std::shared_ptr<tws::TwsClient> taken;
  {
    std::lock_guard lock(client_mutex);
    // The swap lets one caller alone get the client. A second end(), such as the destructor's
    // after disconnect(), gets null and closes nothing.
    taken.swap(client);
  }
  // Closed after client_mutex is released, so client_handle() is not held up while the client
  // shuts down.
  if (taken) taken->close();
  return taken;
}

std::optional<std::vector<Position>> fetch_positions_of(tws::TwsClient& client, const std::string& account) {
  auto rows = client.positions();
  if (!rows) {
    log_plain(fmt::format("[ibkr] failed to fetch positions: {}", rows.error()));
    return std::nullopt;
  }
  std::vector<Position> positions;
  for (const auto& row : *rows) {
    // Rows that to_position() turns into nothing for this account are skipped.
    if (auto position = to_position(row, account)) positions.push_back(std::move(*position));
  }
  return positions;
}

std::optional<std::vector<Order>> fetch_open_orders_of(tws::TwsClient& client, const std::string& account) {
  auto orders = read_open_orders(client);
  if (!orders) return std::nullopt;
  return orders_filed_under(std::move(*orders), account);
}

std::optional<AccountMetrics> fetch_account_metrics(tws::TwsClient& client, const std::string& account) {
  auto rows = client.account_summary("All", account_summary_tags());
  // Fails without a log line, unlike the positions and orders requests.
  if (!rows) return std::nullopt;
  return to_account_metrics(*rows, account);
}

// Dropped without disconnect(): still end the session and its threads.
IbkrBroker::~IbkrBroker() { session_->end(); }

// Checks type, limit price and finiteness before it asks for a client and an order id, so an order
// refused here uses up no id and sends nothing.
Result<std::string> IbkrBroker::place_order(std::string_view symbol, std::string_view side,
                                            std::string_view order_type, double quantity,
                                            std::optional<double> limit_price, std::optional<double>,
                                            std::string_view tif, std::optional<std::string_view>,
                                            std::optional<std::string_view>) {
  tws::PlaceOrderRequest order{.symbol = std::string(symbol), .action = side == "BUY" ? "BUY" : "SELL",
                               .quantity = quantity};
  // A limit price given with a MARKET order is not copied, so it is neither sent nor tested for
  // being finite.
  if (order_type == "MARKET") {
    order.order_type = "MKT";
  } else if (order_type != "LIMIT") {
    return fail(Error::config(fmt::format("Unsupported order type: {}", order_type)));
  } else if (!limit_price) {
    return fail(Error::config("Limit price required for LIMIT orders"));
  } else {
    order.order_type = "LMT";
    order.limit_price = limit_price;
  }
  // Non-finite numbers have no wire form.
  if (!std::isfinite(quantity) || (order.limit_price && !std::isfinite(*order.limit_price))) {
    return fail(Error::config("Failed to place order: the quantity and price must be finite numbers"));
  }
  // Any tif other than GTC and IOC, an empty one included, goes out as DAY.
  order.tif = tif == "GTC" ? "GTC" : tif == "IOC" ? "IOC" : "DAY";
  order.account = session_->account();
  auto client = session_->client_handle();
  if (!client) return fail(client.error());
  order.order_id = (*client)->next_order_id();
  if (auto placed = (*client)->place_order(order); !placed) {
    return fail(Error::config(fmt::format("Failed to place order: {}", placed.error())));
  }
  return fmt::format("Order {} submitted", order.order_id);
}

// Blocks the caller until TWS confirms or refuses the cancel, the session ends or cancel_timeout
// runs out.
Result<std::string> IbkrBroker::cancel_order(std::string_view, std::string_view order_key) {
  auto order_id = parse_order_id(order_key);
  if (!order_id) return fail(Error::config(fmt::format("Invalid order ID: {}", order_key)));
  auto client = session_->client_handle();
  if (!client) return fail(client.error());
  auto stream = (*client)->cancel_order(*order_id);
  if (!stream) return fail(Error::config(fmt::format("Failed to cancel order: {}", stream.error())));
  // One deadline covers the whole wait, so unrelated messages do not extend it: with a timeout of
  // 5 s, a message after 3 s leaves 2 s for the next.
  auto deadline = std::chrono::steady_clock::now() + session_->cancel_timeout;
  while (true) {
    auto received = stream->recv_for(deadline - std::chrono::steady_clock::now());
    // Time ran out. This says only that no confirmation came; TWS may still carry out the cancel
    // later.
    if (received.status == RecvStatus::Empty) {
      return fail(Error::config(fmt::format("Failed to cancel order: TWS has not confirmed the cancel of order {}",
                                            *order_id)));
    }
    if (received.status == RecvStatus::Closed) {
      return fail(Error::config(fmt::format(
          "Failed to cancel order: the TWS session ended before the cancel of order {} was confirmed", *order_id)));
    }
    // The value is read only after Empty and Closed are ruled out. A message that is neither a
    // cancelled status nor a refusal is passed over.
    if (is_cancelled(*received.value)) break;
    if (auto refusal = cancel_refusal(*received.value)) {
      return fail(Error::config(fmt::format("Failed to cancel order: {}", *refusal)));
    }
  }
  return fmt::format("Order {} cancelled", *order_id);
}

// Fails for every input without contacting TWS; the text names the call to use.
Result<std::string> IbkrBroker::close_position(std::string_view, std::string_view symbol) {
  return fail(Error::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

Result<std::vector<SymbolMatch>> IbkrBroker::search_symbols(std::string_view query) {
  auto client = session_->client_handle();
  if (!client) return fail(client.error());
  auto samples = (*client)->matching_symbols(query);
  if (!samples) return fail(Error::config(fmt::format("Symbol search failed: {}", samples.error())));
  std::vector<SymbolMatch> matches;
  // No match is a success with an empty list.
  for (const auto& sample : samples->samples) matches.push_back(to_symbol_match(sample));
  return matches;
}

Result<Instrument> IbkrBroker::get_instrument(std::string_view symbol) {
  auto client = session_->client_handle();
  if (!client) return fail(client.error());
  auto details = (*client)->contract_details(symbol);
  if (!details) return fail(Error::config(fmt::format("Contract details failed: {}", details.error())));
  if (details->empty()) return fail(Error::config(fmt::format("No contract found for {}", symbol)));
  // When a symbol has several contracts, the first one TWS lists is used.
  return to_instrument(details->front());
}

// The screen shows the account the trading state calls current, so the
// switch is announced on the event channel with the new account's figures,
// positions and orders, and the P&L stream moves along with it.
Result<void> IbkrBroker::switch_account(std::string_view account_id) {
  std::string account(account_id);
  {
    // The account changes before any request, in a scope of its own: fetches on other threads use
    // the new account at once, and the lock is not held during the slow calls below.
    std::lock_guard lock(session_->account_mutex);
    session_->current_account = account;
  }
  session_->send_event(events::AccountSwitched{account});
  auto client = session_->client_handle();
  // Without a client the switch still counts as done, as the account is stored and announced; only
  // the figures are missing.
  if (!client) return {};
  if (auto metrics = fetch_account_metrics(**client, account)) {
    session_->send_event(events::AccountMetrics{*metrics, account});
  }
  send_holdings(**client, account);
  move_pnl(**client, account);
  return {};
}

// Without them the tables stay empty until the next poll or refresh; a failed
// request is no news, as in the poller.
void IbkrBroker::send_holdings(tws::TwsClient& client, const std::string& account) {
  if (auto positions = fetch_positions_of(client, account)) {
    session_->send_event(events::Positions{account, std::move(*positions)});
  }
  if (auto orders = fetch_open_orders_of(client, account)) {
    session_->send_event(events::Orders{account, std::move(*orders)});
  }
}

void IbkrBroker::move_pnl(tws::TwsClient& client, const std::string& account) {
  // The new stream is opened before the old one is cancelled, so a failure here leaves the old
  // stream running.
  auto subscription = client.pnl(account);
  if (!subscription) {
    log_plain(fmt::format("[ibkr] failed to move the P&L stream to {}: {}", account, subscription.error()));
    return;
  }
  // replace_pnl() runs first and yields the old request's id, which is then cancelled with the
  // Session's lock already released.
  client.cancel_pnl(session_->replace_pnl(PnlFeed{account, std::move(*subscription)}));
}

// The market-data requests go out from the requester thread, paced.
Result<void> IbkrBroker::subscribe_quotes(const std::vector<std::string>& symbols) {
  session_->market.want_quotes(symbols);
  return {};
}

Result<void> IbkrBroker::subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  session_->market.want_depth(add, remove);
  return {};
}

Result<void> IbkrBroker::subscribe_time_and_sales(const std::vector<std::string>& add,
                                                  const std::vector<std::string>& remove) {
  session_->market.want_prints(add, remove);
  return {};
}

void IbkrBroker::set_active_symbol(std::string_view symbol) { session_->market.set_active(std::string(symbol)); }

Result<events::Positions> IbkrBroker::fetch_positions() {
  auto client = session_->client_handle();
  if (!client) return fail(client.error());
  // Read once, so the rows and the account they are labelled with agree even if switch_account()
  // runs during the request.
  std::string account = session_->account();
  // Only a missing client is an error to the caller. A failed request is logged in
  // fetch_positions_of() and gives an empty list.
  auto positions = fetch_positions_of(**client, account).value_or(std::vector<Position>{});
  return events::Positions{std::move(account), std::move(positions)};
}

Result<events::Orders> IbkrBroker::fetch_orders() {
  auto client = session_->client_handle();
  if (!client) return fail(client.error());
  std::string account = session_->account();
  // As with positions, a failed request gives an empty list and leaves its trace in the log.
  auto orders = fetch_open_orders_of(**client, account).value_or(std::vector<Order>{});
  return events::Orders{std::move(account), std::move(orders)};
}

Result<void> IbkrBroker::request_order_history(std::int64_t, std::int64_t) { return {}; }

Result<void> IbkrBroker::request_short_locate(std::string_view, std::int64_t) {
  // The Http kind makes display() read "HTTP error: Short locate not supported", though no request
  // is sent.
  return fail(Error::http("Short locate not supported"));
}

Result<void> IbkrBroker::accept_short_locate(std::string_view) {
  return fail(Error::http("Short locate not supported"));
}

Result<void> IbkrBroker::decline_short_locate(std::string_view) {
  return fail(Error::http("Short locate not supported"));
}

void IbkrBroker::disconnect() {
  log_plain("[ibkr] disconnect: setting shutdown flag");
  // end() returns the client only to the call that took it, which tells a first disconnect from a
  // repeated one.
  if (session_->end()) {
    log_plain("[ibkr] disconnect: client dropped, subscriptions will unblock");
  } else {
    log_plain("[ibkr] disconnect: client already gone");
  }
}

}  // namespace vellomar::ibkr
