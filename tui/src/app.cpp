#include "app.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "debug_log.h"
#include "market_view.h"
#include "symbol_search.h"
#include "order_history_window.h"

namespace vellomar {

namespace {

// An order's sort text: its transactionTime, else its issueTime, else "".
std::string_view time_text(const Order& order) {
  if (order.transactionTime) return *order.transactionTime;
  if (order.issueTime) return *order.issueTime;
  return {};
}

void clamp_table(term::TableState& table, std::size_t rows) {
  if (!table.selected || *table.selected < rows) return;
  if (rows == 0) {
    table.selected.reset();
    table.offset = 0;
  } else {
    table.selected = rows - 1;
  }
}


void drop_finished_order_logs(App& app) {
  std::erase_if(app.retiring_order_logs,
                [](OrderLogger& logger) { return logger.wait_for(std::chrono::milliseconds(0)); });
}

// The logger ends once its queue is written; until then App keeps it, so
// that quitting can wait for it.
void retire_order_log(App& app) {
  if (!app.order_log) return;
  app.order_log->stop();
  app.retiring_order_logs.push_back(std::move(*app.order_log));
  app.order_log.reset();
  drop_finished_order_logs(app);
}

// The logger of an earlier connection is stopped and writes out its queue.
void start_order_logger(App& app) {
  auto logger = OrderLogger::start(app.order_db_path);
  if (!logger) {
    debug_line(fmt::format("order logger failed: {}", logger.error().text()));
    return;
  }
  retire_order_log(app);
  app.order_log = std::move(*logger);
}

// The worker starts first: a connection whose operations cannot run is not
// streamed. The broker handle of a connection whose streams fail is released
// without a disconnect call: the backend object tears itself down with its
// last handle.
Result<EventReceiver> start_operations_then_streams(App& app, Connection& connection) {
  if (auto attached = attach_broker(app, connection.broker); !attached) return fail(attached.error());
  auto receiver = connection.start_streams();
  if (!receiver) {
    app.operations.reset();
    app.market_feed.reset();
    app.broker.reset();
  }
  return receiver;
}

void adopt_connection(App& app, Connection connection) {
  app.broker_name = std::string(connection.broker->name());
  app.state = std::move(connection.initial_state);
  if (auto receiver = start_operations_then_streams(app, connection)) {
    app.events = std::move(*receiver);
    app.status = fmt::format("Connected to {}", app.broker_name);
    debug_line(fmt::format("connected to {}", app.broker_name));
  } else {
    app.status = fmt::format("Stream failed: {}", receiver.error().display());
    debug_line(fmt::format("stream failed: {}", receiver.error().display()));
  }
  app.connecting = false;
  app.pending_connect.reset();
  start_order_logger(app);
}

std::optional<std::string> current_account_id(const TradingState& state) {
  if (!state.current_account) return std::nullopt;
  return state.current_account->id;
}

void forget_seen_orders(App& app) {
  app.seen_orders.clear();
  ++app.seen_orders_generation;
}

void log_orders(App& app, const std::string& account_id, const std::vector<Order>& orders) {
  if (app.order_log) app.order_log->log(account_id, orders);
}

// The day's order history; its failure, if any.
std::optional<Error> request_history(Broker& broker) {
  const auto [from_ms, to_ms] = order_history_window();
  auto requested = broker.request_order_history(from_ms, to_ms);
  if (requested) return std::nullopt;
  return requested.error();
}

void take_completions(App& app, std::optional<OperationWorker>& worker) {
  if (!worker) return;
  for (Completion& completion : worker->take_completions()) completion(app);
}

// A refresh's outcome: positions, then orders, then the history request,
// applied in that order; the first failure ends it.
Completion fetch_refresh(Broker& broker, const std::stop_token& stop) {
  auto positions = broker.fetch_positions();
  if (!positions) {
    return [error = positions.error()](App& app) { app.status = fmt::format("Refresh error: {}", error.display()); };
  }
  if (stop.stop_requested()) return {};
  auto orders = broker.fetch_orders();
  std::optional<Error> history;
  if (orders && !stop.stop_requested()) history = request_history(broker);
  return [positions = std::move(*positions), orders = std::move(orders), history](App& app) mutable {
    // Each list goes under the account the backend says it belongs to: after
    // a switch the backend may be ahead of the screen, whose state then keeps
    // or drops the list by its own rules.
    app.state.apply(std::move(positions));
    if (!orders) {
      app.status = fmt::format("Refresh error: {}", orders.error().display());
      return;
    }
    log_orders(app, orders->account_id, orders->orders);
    app.state.apply(std::move(*orders));
    merge_seen_orders(app);
    if (history) debug_line(fmt::format("request_order_history failed: {}", history->display()));
    app.status = "Refreshed";
  };
}

Completion switch_to(Broker& broker, const std::string& account_id, const std::stop_token& stop) {
  if (auto switched = broker.switch_account(account_id); !switched) {
    return [error = switched.error()](App& app) { app.status = fmt::format("Switch error: {}", error.display()); };
  }
  if (stop.stop_requested()) return {};
  return [account_id, history = request_history(broker)](App& app) {
    // Already done if the switch reached the screen first.
    if (current_account_id(app.state) != account_id) forget_seen_orders(app);
    app.status = fmt::format("Switching to {}", account_id);
    if (history) debug_line(fmt::format("request_order_history after switch failed: {}", history->display()));
  };
}

}  // namespace

std::shared_ptr<CredentialStore> process_credential_store() {
  return std::shared_ptr<CredentialStore>(std::shared_ptr<void>(), &default_credential_store());
}

App make_app(Config config, Connectors connectors) {
  App app;
  app.refresh_ms = config.tui.refresh_ms;
  app.config = std::move(config);
  app.connectors = std::move(connectors);
  return app;
}

std::optional<std::string> order_key(const Order& order) {
  // An empty chain id is no key; the order id still identifies the order.
  if (order.orderChainId && !order.orderChainId->empty()) return *order.orderChainId;
  if (order.orderId && !order.orderId->empty()) return *order.orderId;
  return std::nullopt;
}

std::vector<const Order*> visible_orders(const App& app) {
  std::vector<const Order*> orders;
  orders.reserve(app.seen_orders.size());
  for (const auto& [key, order] : app.seen_orders) orders.push_back(&order);
  std::stable_sort(orders.begin(), orders.end(),
                   [](const Order* a, const Order* b) { return time_text(*a) > time_text(*b); });
  return orders;
}

std::optional<std::string> selected_row_symbol(const App& app) {
  if (app.focus == Focus::Watchlist) {
    const auto& selected = app.watchlist_table.selected;
    const std::vector<std::string>& symbols = app.config.watchlist.symbols;
    if (!selected || *selected >= symbols.size()) return std::nullopt;
    return symbols[*selected];
  }
  if (app.focus == Focus::Orders) {
    const auto& selected = app.orders_table.selected;
    if (!selected) return std::nullopt;
    const std::vector<const Order*> orders = visible_orders(app);
    if (*selected >= orders.size()) return std::nullopt;
    return orders[*selected]->instrument;
  }
  const auto& selected = app.positions_table.selected;
  if (!selected || *selected >= app.state.positions.size()) return std::nullopt;
  return app.state.positions[*selected].symbol;
}

bool is_final_status(const std::optional<std::string>& status) {
  static constexpr std::array<std::string_view, 6> kFinal = {"FILLED",   "COMPLETED", "CANCELLED",
                                                             "CANCELED", "REJECTED",  "EXPIRED"};
  return status && std::ranges::find(kFinal, *status) != kFinal.end();
}

Result<void> attach_broker(App& app, std::shared_ptr<Broker> broker) {
  try {
    app.operations.emplace();
  } catch (const std::system_error& e) {
    return fail(Error::io(e.code()));
  }
  app.quote_lines = broker->quote_line_limit();
  app.market_feed = std::make_shared<MarketFeed>();
  app.broker = std::move(broker);
  return {};
}

void run_broker_operation(App& app, BrokerOperation operation) {
  if (!app.broker || !app.operations) return;
  app.operations->submit({.what = std::move(operation.what),
                          .replaces = std::move(operation.replaces),
                          .job = [broker = app.broker, job = std::move(operation.job)](std::stop_token stop) mutable {
                            return job(*broker, stop);
                          }});
}

void subscribe_quote(App& app, const std::string& symbol) {
  run_broker_operation(app, {.what = fmt::format("subscribe_quotes {}", symbol),
                             .replaces = "subscribe_quotes",
                             .job = [symbol](Broker& broker, std::stop_token) {
                               (void)broker.subscribe_quotes({symbol});
                               return Completion{};
                             }});
}

void apply_completions(App& app) {
  take_completions(app, app.operations);
  take_completions(app, app.store_calls);
  take_completions(app, app.journal_reads);
}

bool operations_pending(const App& app) {
  const auto busy = [](const std::optional<OperationWorker>& worker) { return worker && worker->pending() > 0; };
  return busy(app.operations) || busy(app.store_calls) || busy(app.journal_reads);
}

void connect(App& app) {
  if (app.broker || app.connecting) {
    app.status = "Already connected — press d to disconnect";
    return;
  }
  app.connecting = true;
  const bool dxtrade = app.config.broker.broker_type == BrokerType::DxTrade;
  app.status = fmt::format("Connecting to {}…", dxtrade ? "dxTrade" : "IBKR");
  app.pending_connect = start_connect_thread(app.config, app.connectors);
}

void poll_connect_result(App& app) {
  if (!app.pending_connect) return;
  auto received = app.pending_connect->try_recv();
  switch (received.status) {
    case RecvStatus::Empty:
      return;
    case RecvStatus::Closed:
      app.status = "Connection thread died";
      app.connecting = false;
      app.pending_connect.reset();
      return;
    case RecvStatus::Value:
      break;
  }
  ConnectResult& result = *received.value;
  if (!result) {
    app.status = fmt::format("Connection failed: {}", result.error().display());
    debug_line(fmt::format("connection failed: {}", result.error().display()));
    app.connecting = false;
    app.pending_connect.reset();
    return;
  }
  adopt_connection(app, std::move(*result));
}

// Only what is queued when the turn starts: a backend that never lets the
// queue run dry (a quote storm) must not hold the screen or grow a backlog here.
// The orders table starts afresh when the current account changes, whether
// or not the switch's own answer has come back yet.
void drain_events(App& app, const StopApplying& stop) {
  if (app.events) {
    std::deque<BrokerEvent> queued = app.events->take_queued();
    if (app.unapplied.empty()) {
      app.unapplied.swap(queued);
    } else {
      std::ranges::move(queued, std::back_inserter(app.unapplied));
    }
  }
  // Asked every so many events: asking costs more than most events do.
  constexpr std::size_t kEventsBetweenQuestions = 1024;
  for (std::size_t applied = 1; !app.unapplied.empty(); ++applied) {
    BrokerEvent event = std::move(app.unapplied.front());
    app.unapplied.pop_front();
    if (const auto* orders = std::get_if<events::Orders>(&event)) {
      log_orders(app, orders->account_id, orders->orders);
    }
    note_market_event(app, event);
    const auto account_before = current_account_id(app.state);
    app.state.apply(std::move(event));
    if (current_account_id(app.state) != account_before) forget_seen_orders(app);
    if (stop && applied % kEventsBetweenQuestions == 0 && stop()) return;
  }
}

// Runs every loop turn; only a real change may retire the orders table's view.
void merge_seen_orders(App& app) {
  for (const Order& order : app.state.orders) {
    auto key = order_key(order);
    if (!key) continue;
    const auto seen = app.seen_orders.find(*key);
    if (seen != app.seen_orders.end() && seen->second == order) continue;
    app.seen_orders.insert_or_assign(std::move(*key), order);
    ++app.seen_orders_generation;
  }
}

void clamp_selections(App& app) {
  clamp_table(app.positions_table, app.state.positions.size());
  clamp_table(app.orders_table, app.seen_orders.size());
  clamp_table(app.watchlist_table, app.config.watchlist.symbols.size());
  // A hidden watchlist hands the focus back without taking the active symbol along.
  if (app.focus == Focus::Watchlist && !app.market_shown) {
    app.focus = Focus::Positions;
    app.followed_row_symbol = selected_row_symbol(app);
  }
  const std::size_t accounts = app.state.accounts.size();
  if (accounts > 0 && app.account_index >= accounts) app.account_index = accounts - 1;
}

// The watchlist makes a symbol active only on Enter, so a row that stays
// selected meanwhile does not take it back.
void track_active_symbol(App& app) {
  auto candidate = app.focus == Focus::Watchlist ? std::nullopt : selected_row_symbol(app);
  if (!candidate) {
    app.followed_row_symbol.reset();
    return;
  }
  if (app.active_symbol && candidate == app.followed_row_symbol) return;
  app.followed_row_symbol = candidate;
  if (app.active_symbol == candidate) return;
  debug_line(fmt::format("active symbol → {}", *candidate));
  app.active_symbol = std::move(candidate);
}

// Nothing is sent once this starts: the worker drops what it has not begun.
// What has already come back still counts, so its orders reach the order log.
void disconnect(App& app) {
  debug_line("disconnecting");
  apply_completions(app);
  drain_events(app);
  app.operations.reset();
  if (auto broker = std::exchange(app.broker, nullptr)) broker->disconnect();
  retire_order_log(app);
  app.events.reset();
  app.unapplied.clear();
  app.pending_connect.reset();
  app.connecting = false;
  app.broker_name.clear();
  app.state = TradingState{};
  forget_seen_orders(app);
  app.positions_table = {};
  app.orders_table = {};
  app.entry = {};
  app.entry_sending.reset();
  app.active_symbol.reset();
  app.followed_row_symbol.reset();
  app.market = MarketData{};
  app.market_wants = {};
  app.market_feed.reset();
  app.quote_lines.reset();
  app.mode = Mode::Normal;
  app.status = "Disconnected";
}

void refresh(App& app) {
  if (!app.broker) {
    app.status = "Not connected";
    return;
  }
  app.status = "Refreshing…";
  run_broker_operation(app, {.what = "refresh", .replaces = "refresh", .job = fetch_refresh});
}

void confirm_account_switch(App& app) {
  if (!app.broker || app.account_index >= app.state.accounts.size()) return;
  const Account& account = app.state.accounts[app.account_index];
  if (!app.config.account.allow_live && account.paperMoney != true) {
    app.status = fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", account.id);
    return;
  }
  app.status = fmt::format("Switching to {}…", account.id);
  run_broker_operation(app, {.what = fmt::format("switch_account {}", account.id),
                             .job = [id = account.id](Broker& broker, std::stop_token stop) {
                               return switch_to(broker, id, stop);
                             }});
  app.mode = Mode::Normal;
}

void update(App& app, const StopApplying& stop) {
  poll_connect_result(app);
  apply_completions(app);
  drain_events(app, stop);
  merge_seen_orders(app);
  clamp_selections(app);
  track_active_symbol(app);
  follow_market(app);
  send_due_search(app);
  drop_finished_order_logs(app);
}

void finish_order_logs(App& app, std::chrono::milliseconds limit) {
  retire_order_log(app);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (OrderLogger& logger : app.retiring_order_logs) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    logger.wait_for(std::max(left, std::chrono::milliseconds(0)));
  }
  drop_finished_order_logs(app);
  if (app.retiring_order_logs.empty()) return;
  std::size_t queued = 0;
  for (const OrderLogger& logger : app.retiring_order_logs) queued += logger.queued();
  debug_line(fmt::format("order log still writing after {:g} s; {} queued orders may be lost",
                         std::chrono::duration<double>(limit).count(), queued));
}

}  // namespace vellomar
