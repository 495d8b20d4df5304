// App is the terminal application's one record, owned by the user-interface
// thread: the configuration, the trading state, the connection (pending,
// established or none), the order loggers, the forms and the screen's view
// state. The loop (loop.h) drives it; the flows below change the connection
// and write their status and debug lines. Broker operations run on the
// connection's operation worker, one at a time in the order asked; their
// outcomes come back through the loop (apply_completions). Connecting runs
// on a thread of its own.
// A logger that is stopped or replaced keeps writing its queue; App holds it
// until it ends, and quitting waits a bounded time for it (finish_order_logs).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "broker.h"
#include "config.h"
#include "connection.h"
#include "credentials.h"
#include "journal.h"
#include "market_data.h"
#include "market_feed.h"
#include "operation_worker.h"
#include "order_log.h"
#include "records.h"
#include "term/widgets.h"
#include "trading_state.h"

namespace vellomar {

enum class Focus { Positions, Orders, Watchlist };
enum class Mode { Normal, OrderEntry, AccountSwitch, ConfigScreen, Chart, SymbolSearch, ShortLocates, Journal };

enum class Side { Buy, Sell };
enum class OrderType { Limit, Market };
enum class TimeInForce { Day, Gtc };

struct OrderEntryForm {
  std::string symbol;
  std::string quantity;
  std::string price;
  std::string message;
  Side side = Side::Buy;
  OrderType order_type = OrderType::Limit;
  TimeInForce tif = TimeInForce::Day;
  int field = 0;  // 0 Symbol, 1 Qty, 2 Price, 3 Side, 4 Type, 5 TIF
};

// The configuration screen's form. It holds the credentials only while the
// screen is open: opening fills it from config at once and from the
// credential store when that answers, closing empties it.
struct ConfigForm {
  BrokerType broker = BrokerType::DxTrade;
  std::string url;
  std::string username;
  std::string password;
  std::string gateway;
  std::string client_id;
  std::string account;
  bool allow_live = false;
  std::string debug_log;
  MarketColumn market = MarketColumn::Auto;
  std::string message;
  int field = 0;  // 0 Broker, 1 URL, 2 Username, 3 Password, 4 Gateway,
                  // 5 Client ID, 6 Account, 7 Allow live, 8 Debug log, 9 Market
  std::uint64_t opening = 0;  // which opening of the screen this form is
  bool loading = false;       // the credential store has not answered yet
  bool saving = false;        // the credentials are being written
};

// Where a symbol search's result goes: the active symbol, or the order entry's symbol field.
enum class SearchPurpose { ActiveSymbol, OrderEntry };

// The symbol search popup's form (symbol_search.h).
struct SearchForm {
  SearchPurpose purpose = SearchPurpose::ActiveSymbol;
  std::string query;
  std::chrono::steady_clock::time_point typed_at;
  bool query_due = false;       // typed since the last search went out
  std::uint64_t sent = 0;       // the number of the last search sent
  std::uint64_t shown = 0;      // the number of the search whose answer shows
  std::vector<SymbolMatch> results;
  std::optional<std::size_t> selected;
  std::string message;
};

// The short locates popup's form (short_locates.h): the selected request,
// and the new request's fields while one is being typed.
struct LocateForm {
  std::optional<std::size_t> selected;
  bool requesting = false;
  std::string symbol;
  std::string quantity;
  int field = 0;  // 0 Symbol, 1 Quantity
  std::string message;
  std::uint64_t opening = 0;
};

// The journal popup (journal_view.h): the days read from the order log for
// the account, the day shown and its table.
struct JournalView {
  std::vector<JournalDay> days;
  std::size_t day = 0;
  term::TableState table;
  std::string account;
  std::string message;
  std::uint64_t opening = 0;
};

// The orders table's rows (visible_orders) and their realized P&L, built for
// one value of App::seen_orders_generation.
struct OrdersView {
  std::uint64_t generation = 0;
  std::vector<const Order*> orders;
  std::map<std::string, double> pnl;
};

// The process-wide credential store, as a handle that owns nothing.
std::shared_ptr<CredentialStore> process_credential_store();

struct App {
  term::TableState positions_table;
  term::TableState orders_table;
  term::TableState watchlist_table;
  TradingState state;
  std::optional<EventReceiver> events;
  // Events taken from `events` that a turn's time ran out before; the next
  // turn applies them first, in order.
  std::deque<BrokerEvent> unapplied;
  std::optional<Receiver<ConnectResult>> pending_connect;
  std::optional<OrderLogger> order_log;
  // Stopped or replaced loggers that may still be writing their queue.
  std::vector<OrderLogger> retiring_order_logs;
  Config config;
  std::string broker_name;
  OrderEntryForm entry;
  SearchForm search;
  LocateForm locates;
  JournalView journal;
  std::string status;
  ConfigForm config_form;
  std::optional<std::string> active_symbol;
  // The selected row's symbol the active symbol last followed; the watchlist
  // may make another symbol active while the row stays selected. Forgotten
  // when the watchlist takes the focus, so the row leads again after it.
  std::optional<std::string> followed_row_symbol;
  // Books, prints, change bases and chart points of the symbols on screen.
  MarketData market;
  // The market column as m left it for this run; unset follows the setting.
  std::optional<bool> market_toggled;
  // Whether the last frame drew the market column: subscriptions follow it.
  bool market_shown = false;
  // What the screen last wanted streamed, and the connection's feed that sends it.
  MarketWants market_wants;
  std::shared_ptr<MarketFeed> market_feed;
  // The broker's limit on symbols streaming quotes at once, if it has one.
  std::optional<std::size_t> quote_lines;
  // Every order seen since the last disconnect or account switch, by order key.
  // Whoever changes it advances seen_orders_generation, which retires
  // orders_view (its pointers may dangle otherwise).
  std::map<std::string, Order> seen_orders;
  std::uint64_t seen_orders_generation = 0;
  std::optional<OrdersView> orders_view;
  std::uint64_t refresh_ms = 100;
  std::shared_ptr<Broker> broker;
  // Runs the broker operations; present exactly while `broker` is.
  std::optional<OperationWorker> operations;
  // Runs the configuration screen's credential-store calls; started at its first opening.
  std::optional<OperationWorker> store_calls;
  // Reads the order log for the journal popup; started at its first opening.
  std::optional<OperationWorker> journal_reads;
  std::uint64_t config_openings = 0;
  // Openings of the order entry, and the one whose order is being sent.
  std::uint64_t entry_openings = 0;
  std::optional<std::uint64_t> entry_sending;
  std::size_t account_index = 0;
  bool connecting = false;
  Focus focus = Focus::Positions;
  Mode mode = Mode::Normal;
  // Connected to the built-in practice platform: the configuration file is
  // never written.
  bool demo = false;

  // How connect reaches the backends, where the order log is kept and where
  // the configuration screen reads and writes the credentials.
  Connectors connectors;
  std::filesystem::path order_db_path = order_log_path();
  // Shared with the worker that calls it, which may outlive App.
  std::shared_ptr<CredentialStore> credentials = process_credential_store();
};

// A broker operation: `job` runs on the operation worker with the broker handle.
struct BrokerOperation {
  std::string what;
  std::string replaces;  // see Operation
  std::move_only_function<Completion(Broker&, std::stop_token)> job;
};

// A fresh App for the loaded configuration.
App make_app(Config config, Connectors connectors);

// An order's key: its orderChainId, else its orderId; absent when empty.
std::optional<std::string> order_key(const Order& order);

// The seen orders, newest first by transactionTime (else issueTime) as text.
// The pointers stay valid until seen_orders next changes.
std::vector<const Order*> visible_orders(const App& app);

bool is_final_status(const std::optional<std::string>& status);

// The symbol of the focused table's selected row: the order's instrument or
// the position's symbol; nothing without a selection.
std::optional<std::string> selected_row_symbol(const App& app);

// Makes `broker` the connection's and starts its operation worker; when the
// worker cannot start, App stays without a broker.
Result<void> attach_broker(App& app, std::shared_ptr<Broker> broker);
// Hands the operation to the worker; nothing happens without a broker.
void run_broker_operation(App& app, BrokerOperation operation);
// Subscribes the symbol's quotes, replacing a subscription not yet sent.
void subscribe_quote(App& app, const std::string& symbol);
// Applies the outcomes of the operations that have returned, oldest first.
void apply_completions(App& app);
// Operations queued or running whose outcome App has yet to apply.
bool operations_pending(const App& app);

// Connection flows. Each writes the status line and debug lines it owns.
void connect(App& app);
void poll_connect_result(App& app);
// Asked now and then while events are applied: true stops the applying,
// and the rest wait in `unapplied` for the next turn.
using StopApplying = std::function<bool()>;

// Applies the queued events, all of them unless `stop` says otherwise.
void drain_events(App& app, const StopApplying& stop = {});
void merge_seen_orders(App& app);
void clamp_selections(App& app);
void track_active_symbol(App& app);
void disconnect(App& app);
void refresh(App& app);
void confirm_account_switch(App& app);

// One loop turn's work before drawing: connect result, operation outcomes,
// events, seen orders, selections, the active symbol, and dropping order
// loggers that have ended. Outcomes go before events: an event that arrived
// meanwhile is the newer news. The loop stops the applying when a key is
// waiting, so that a flood of events never keeps a key waiting long.
void update(App& app, const StopApplying& stop = {});

inline constexpr std::chrono::milliseconds kOrderLogQuitWait{5000};

// The last step of quitting, after disconnect: stops the order logger if one
// is still current, then waits up to `limit` in total for every logger to
// write its queue. Loggers still writing then stay in App and a debug line
// tells how many orders they still hold.
void finish_order_logs(App& app, std::chrono::milliseconds limit = kOrderLogQuitWait);

}  // namespace vellomar
