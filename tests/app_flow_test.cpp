/*
 * Drives the app's loop by hand through connecting, draining backend events, refreshing, switching
 * accounts, trading and quitting, and checks the state, the status line, the debug log and the
 * order rows on disk. An app gets its broker in one of two ways: through connect() with a scripted
 * Backend, which brings a connect thread and an event channel, or by attaching a FakeBroker
 * directly, without streams or an order logger. Results from other threads show up in the app only
 * when a test runs a loop turn, so the tests choose when each event lands. Gates and held broker
 * calls freeze an operation halfway, which makes the overlaps repeatable. Order rows are read back
 * only after the logger has been stopped and waited for.
 */
#include "app.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "debug_log.h"
#include "keys.h"
#include "order_entry.h"
#include "support/app_turns.h"
#include "support/fake_broker.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::FakeBroker;
using testing::TempDir;
using testing::update_until;

// An upper bound, not a delay: waits end as soon as their condition holds, so a generous value
// costs time only in a failing test.
constexpr auto kLimit = 5s;

// What a scripted connector hands out, shared between the test and the
// connect thread. Everything but the counters is set before connect().
struct Backend {
  // Shared ownership lets a test read use_count() to learn whether the app and the connect thread
  // have let go of the broker; a count of 1 means only this Backend holds it.
  std::shared_ptr<FakeBroker> broker;
  TradingState initial;
  std::optional<Error> connect_error;
  bool throws = false;
  // Fails the start of the streams after the connect itself has succeeded, unlike connect_error.
  std::optional<Error> stream_error;
  std::vector<BrokerEvent> pushed_at_start;
  std::shared_future<void> gate;  // when valid, connect waits for it

  // Atomic because other threads may change the counters while the test thread polls them.
  std::atomic<int> connects{0};
  std::atomic<bool> returned{false};
  std::atomic<int> stream_starts{0};
  // Guards `events`, which is set when the streams start and used by whichever thread calls
  // send().
  std::mutex mutex;
  std::optional<EventSender> events;  // the backend side of the event channel

  explicit Backend(std::string name = "dxtrade") : broker(std::make_shared<FakeBroker>(std::move(name))) {}

  // False before the streams have started, and also when the channel refuses the event, which the
  // disconnect test takes as proof that the receiver is gone.
  bool send(BrokerEvent event) {
    std::lock_guard lock(mutex);
    return events && events->send(std::move(event));
  }
};

// Plays the script in a fixed order: count the call, wait at the gate, throw, return an error, or
// hand out a connection. The call is counted before the gate, so a test can see that connecting
// has begun while it is still held there.
ConnectResult scripted_connect(const std::shared_ptr<Backend>& b) {
  ++b->connects;
  // The wait is bounded, so a test that fails before opening its gate delays the thread by at most
  // kLimit instead of leaving it stuck.
  if (b->gate.valid()) b->gate.wait_for(kLimit);
  if (b->throws) throw std::runtime_error("fault inside connect");
  if (b->connect_error) return fail(*b->connect_error);
  // The state is copied, not moved, so the same Backend can serve a second connect.
  Connection c{.initial_state = b->initial, .broker = b->broker};
  // The lambda holds the Backend by shared pointer, so it stays alive for as long as the
  // connection can still start its streams.
  c.start_streams = [b]() -> Result<EventReceiver> {
    ++b->stream_starts;
    if (b->stream_error) return fail(*b->stream_error);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    // These events are in the channel before the app gets the receiver, so none of them can be
    // handled early or lost.
    for (const auto& event : b->pushed_at_start) sender.send(event);
    std::lock_guard lock(b->mutex);
    b->events = std::move(sender);
    // The explicit move is needed because a name from a structured binding is not moved from
    // implicitly on return.
    return std::move(receiver);
  };
  // Set while `c` still holds the broker, so a test waiting for the connection to be gone must
  // check the use count as well.
  b->returned = true;
  return c;
}

// Both broker types run the same script and the config is ignored, so what differs between the
// types comes from the app itself.
Connectors scripted(const std::shared_ptr<Backend>& backend) {
  ConnectFunction f = [backend](Config) { return scripted_connect(backend); };
  return {.dxtrade = f, .ibkr = f};
}

// The account goes in through an Accounts event, so the state makes it current by its own rules
// instead of having fields set from outside.
TradingState state_with_current(const std::string& id) {
  TradingState state;
  state.status = "Connected";
  state.apply(events::Accounts{.accounts = {Account{.id = id}}, .current = Account{.id = id}});
  return state;
}

// An absent text ({}) and an empty one ("") are different inputs, and the key tests depend on
// that. The instrument is the last parameter although it comes second among the fields set here.
Order order(OptText id, OptText chain = {}, OptText transaction_time = {}, OptText issue_time = {},
            OptText instrument = {}) {
  return Order{.orderId = std::move(id),
               .instrument = std::move(instrument),
               .issueTime = std::move(issue_time),
               .transactionTime = std::move(transaction_time),
               .orderChainId = std::move(chain)};
}

// An order without an id shows as "-", so it still takes its place in a compared list.
std::vector<std::string> ids_of(const std::vector<const Order*>& orders) {
  std::vector<std::string> ids;
  for (const Order* o : orders) ids.push_back(o->orderId.value_or("-"));
  return ids;
}

std::vector<std::string> ids_of(const std::vector<Order>& orders) {
  std::vector<std::string> ids;
  for (const Order& o : orders) ids.push_back(o.orderId.value_or("-"));
  return ids;
}

// Polls every 2 ms without running a loop turn, so it suits conditions that other threads bring
// about. For changes the app makes in its own turn, use update_until.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// "account_id|order_id" per row, read through the plain C API.
std::vector<std::string> logged_rows(const fs::path& db_path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_path;
    // SQLite can hand back a handle even when opening fails, and that handle has to be closed too.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  // Sorting by id gives the rows in the order they were inserted, which is what the exact row
  // lists in the tests compare against.
  if (sqlite3_prepare_v2(db, "SELECT account_id, order_id FROM orders ORDER BY id", -1, &stmt, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The column texts belong to the statement and last only until the next step, so they are
      // copied into a string at once.
      rows.push_back(fmt::format("{}|{}", reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                 reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))));
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  // The statement has to go before the connection, because sqlite3_close refuses while one is
  // open. After a failed prepare it is null, which finalize accepts.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Holds the database's write lock from a second connection, so that a
// logger's inserts wait on their busy timeout until release().
class WriteLock {
 public:
  // BEGIN IMMEDIATE takes the write lock right away, where a plain BEGIN would wait for the first
  // write. The open does not create a file, so create_order_log() must have run before.
  explicit WriteLock(const fs::path& db_path) {
    if (sqlite3_open_v2(db_path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot lock " << db_path << ": " << sqlite3_errmsg(db_);
    }
  }
  // A copy would commit and close the same connection a second time.
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  // Also frees the lock when an ASSERT leaves the test early, so a logger is not left waiting on
  // it.
  ~WriteLock() { release(); }

  // May be called repeatedly: the handle is cleared after the first call, so the destructor finds
  // nothing left to do.
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Orders "{prefix}-0" to "{prefix}-{count - 1}".
std::vector<Order> numbered_orders(const std::string& prefix, int count) {
  std::vector<Order> orders;
  for (int i = 0; i < count; ++i) orders.push_back(order(fmt::format("{}-{}", prefix, i)));
  return orders;
}

// The separator is part of the prefix, so that counting "A1" does not also count rows of "A10".
std::size_t rows_of_account(const std::vector<std::string>& rows, const std::string& account) {
  return std::ranges::count_if(rows, [&](const std::string& row) { return row.starts_with(account + "|"); });
}

// Parses "request_order_history FROM TO".
std::pair<std::int64_t, std::int64_t> history_window_of(const std::string& call) {
  std::int64_t from = 0;
  std::int64_t to = 0;
  // SCNd64 gives the right scan format for a 64-bit integer on each platform. On a mismatch the
  // test is marked failed and zeros may be returned.
  EXPECT_EQ(std::sscanf(call.c_str(), "request_order_history %" SCNd64 " %" SCNd64, &from, &to), 2) << call;
  return {from, to};
}

// Uses the wall clock because the history window is given in milliseconds since the epoch; a
// steady clock has no such meaning.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One loop turn, then the operations it started are waited for.
void turn(App& app) {
  // With the started operations finished, the next check sees their broker calls. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  update(app);
  ASSERT_TRUE(testing::settle(app));
}

term::KeyEvent key(char32_t c, term::Modifiers modifiers = term::Modifiers::None) {
  return {term::KeyCode::character(c), modifiers};
}

// Gives each test a fresh temporary folder for its debug log and order database, and offers
// ready-made apps in several stages of connection. GoogleTest builds a new fixture for each test,
// so files carry over only between the cases inside one test.
class AppFlowTest : public ::testing::Test {
 protected:
  // Opened before an app exists, so that debug_lines() can also find what the app writes first.
  void SetUp() override { ASSERT_TRUE(open_debug_log((dir_ / "debug.log").string()).has_value()); }

  App app_with(Connectors connectors, BrokerType type = BrokerType::DxTrade) {
    Config config;
    config.broker.broker_type = type;
    App app = make_app(std::move(config), std::move(connectors));
    // Has to be set before connect(), because that path starts the order logger, which must write
    // into the test's own folder.
    app.order_db_path = db_path();
    return app;
  }

  // An app that is connected to `broker` with account A1 current, without a
  // connect thread or streams.
  App connected_to(std::shared_ptr<FakeBroker> broker) {
    // The connectors are empty, so connect() is not for this app. It has no order logger either; a
    // test that checks rows starts one itself.
    App app = app_with({});
    // EXPECT instead of ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(attach_broker(app, std::move(broker)).has_value());
    app.broker_name = "dxtrade";
    app.state = state_with_current("A1");
    return app;
  }

  std::vector<std::string> debug_lines() const {
    std::istringstream in(TempDir::read(dir_ / "debug.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Nothing here creates the "db" folder, so starting the logger has to do it.
  fs::path db_path() const { return dir_ / "db" / "orders.db"; }

  // Ends the app's order logger and waits for it, so its rows are on disk.
  void finish_order_log(App& app) {
    ASSERT_TRUE(app.order_log.has_value());
    app.order_log->stop();
    ASSERT_TRUE(app.order_log->wait_for(kLimit));
  }

  // The database with its table, as an earlier run leaves it; a held write
  // lock then stalls only the inserts of a new logger.
  void create_order_log() {
    auto logger = OrderLogger::start(db_path());
    ASSERT_TRUE(logger.has_value());
    logger->stop();
    ASSERT_TRUE(logger->wait_for(kLimit));
  }

  // An app connected through a scripted backend with account A1 current.
  App connected_app(const std::shared_ptr<Backend>& backend) {
    // Replaces any initial state the test had set, and does so before connect(), since the connect
    // thread reads it.
    backend->initial = state_with_current("A1");
    App app = app_with(scripted(backend));
    connect(app);
    EXPECT_TRUE(update_until(app, [&] { return app.broker != nullptr; }));
    return app;
  }

  // Picks out the lines that report a logger abandoned while still writing; an empty result means
  // that no wait for a logger ran out.
  std::vector<std::string> give_up_lines() const {
    std::vector<std::string> lines;
    for (const auto& line : debug_lines()) {
      if (line.starts_with("order log still writing")) lines.push_back(line);
    }
    return lines;
  }

  TempDir dir_;
};

// Covers the whole successful path for both broker types. The cases share one folder, so rows and
// debug lines of the first are still there in the second; that is why these checks look for an
// entry and do not compare the full list.
TEST_F(AppFlowTest, ConnectAdoptsTheConnectionAndStartsStreamsAndLogger) {
  struct Case {
    BrokerType type;
    std::string name;
    std::string connecting;
  };
  for (const Case& c : {Case{BrokerType::DxTrade, "dxtrade", "Connecting to dxTrade…"},
                        Case{BrokerType::Ibkr, "ibkr", "Connecting to IBKR…"}}) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<Backend>(c.name);
    backend->initial = state_with_current("A1");
    // Pushed before the first drain: it must wait in the channel.
    backend->pushed_at_start = {events::Orders{"A1", {order("O1")}}};
    App app = app_with(scripted(backend), c.type);

    connect(app);
    // Checked before any loop turn: connect() itself sets the status and returns without waiting
    // for the thread.
    EXPECT_EQ(app.status, c.connecting);
    EXPECT_TRUE(app.connecting);
    ASSERT_TRUE(update_until(app, [&] { return app.broker != nullptr; }));

    EXPECT_EQ(app.status, "Connected to " + c.name);
    EXPECT_EQ(app.broker_name, c.name);
    EXPECT_FALSE(app.connecting);
    EXPECT_FALSE(app.pending_connect.has_value());
    EXPECT_TRUE(app.events.has_value());
    EXPECT_EQ(app.state.status, "Connected");
    ASSERT_TRUE(app.state.current_account.has_value());
    EXPECT_EQ(app.state.current_account->id, "A1");
    EXPECT_EQ(backend->stream_starts, 1);
    // No turn is run between the adoption and this check, so adopting the connection has to drain
    // the waiting event too.
    EXPECT_EQ(ids_of(visible_orders(app)), std::vector<std::string>{"O1"});
    EXPECT_THAT(debug_lines(), Contains("connected to " + c.name));
    finish_order_log(app);
    EXPECT_THAT(logged_rows(db_path()), Contains("A1|O1"));
  }
}

// The gate keeps the first attempt pending while the second is made, so the two are certain to
// overlap.
TEST_F(AppFlowTest, SecondConnectWhileConnectingStartsNoThread) {
  auto backend = std::make_shared<Backend>();
  std::promise<void> open_gate;
  backend->gate = open_gate.get_future().share();
  App app = app_with(scripted(backend));

  connect(app);
  connect(app);
  EXPECT_EQ(app.status, "Already connected — press d to disconnect");
  open_gate.set_value();
  ASSERT_TRUE(update_until(app, [&] { return app.broker != nullptr; }));
  EXPECT_EQ(backend->connects, 1);

  // With a broker in place connect() is refused as well, and the empty pending_connect shows that
  // no new attempt began.
  connect(app);
  EXPECT_EQ(app.status, "Already connected — press d to disconnect");
  EXPECT_FALSE(app.pending_connect.has_value());
  finish_order_logs(app);  // the logger ends before its folder is removed
}

// The error stays set in the script, so the second attempt fails too. What counts is that it
// starts at all, which takes the call count to 2.
TEST_F(AppFlowTest, FailedConnectReportsTheErrorAndAllowsConnectingAgain) {
  auto backend = std::make_shared<Backend>();
  backend->connect_error = Error::login("bad password");
  App app = app_with(scripted(backend));

  connect(app);
  ASSERT_TRUE(update_until(app, [&] { return !app.connecting; }));
  EXPECT_EQ(app.status, "Connection failed: login failed: bad password");
  EXPECT_THAT(debug_lines(), Contains("connection failed: login failed: bad password"));
  EXPECT_FALSE(app.pending_connect.has_value());
  EXPECT_EQ(app.broker, nullptr);
  EXPECT_FALSE(app.order_log.has_value());

  connect(app);
  EXPECT_EQ(app.status, "Connecting to dxTrade…");
  EXPECT_TRUE(update_until(app, [&] { return !app.connecting; }));
  EXPECT_EQ(backend->connects, 2);
}

// An exception that leaves a thread function would end the whole program, so the app has to stop
// it there. The loop then learns only that no result will come, and reports that.
TEST_F(AppFlowTest, ConnectThreadEndingWithoutResultIsReported) {
  auto backend = std::make_shared<Backend>();
  backend->throws = true;
  App app = app_with(scripted(backend));

  connect(app);
  ASSERT_TRUE(update_until(app, [&] { return !app.connecting; }));
  EXPECT_EQ(app.status, "Connection thread died");
  EXPECT_FALSE(app.pending_connect.has_value());
  EXPECT_EQ(app.broker, nullptr);
}

// The connect works but its streams do not. The state, the broker name and the order logger stay
// in place, while the broker and the event channel do not.
TEST_F(AppFlowTest, FailedStreamsDropTheBrokerWithoutDisconnectButStartTheLogger) {
  auto backend = std::make_shared<Backend>();
  backend->initial = state_with_current("A1");
  backend->stream_error = Error::websocket("handshake refused");
  App app = app_with(scripted(backend));

  connect(app);
  ASSERT_TRUE(update_until(app, [&] { return !app.connecting; }));
  EXPECT_EQ(app.status, "Stream failed: WebSocket error: handshake refused");
  EXPECT_THAT(debug_lines(), Contains("stream failed: WebSocket error: handshake refused"));
  EXPECT_EQ(app.broker, nullptr);
  EXPECT_FALSE(app.events.has_value());
  EXPECT_FALSE(app.pending_connect.has_value());
  EXPECT_EQ(app.broker_name, "dxtrade");
  EXPECT_EQ(app.state.status, "Connected");
  // Only the test still holds the broker, and nobody called it.
  EXPECT_TRUE(wait_until([&] { return backend->broker.use_count() == 1; }));
  // An empty call list shows that not even a disconnect was sent to the dropped broker.
  EXPECT_TRUE(backend->broker->calls().empty());
  finish_order_log(app);
  // The database exists although no order ever arrived, so the logger creates it on starting.
  EXPECT_TRUE(fs::exists(db_path()));
}

TEST_F(AppFlowTest, DisconnectWhileConnectingDiscardsTheLateResult) {
  auto backend = std::make_shared<Backend>();
  std::promise<void> open_gate;
  backend->gate = open_gate.get_future().share();
  App app = app_with(scripted(backend));

  connect(app);
  // Waits until the script is running, so that the disconnect falls in the middle of the connect
  // and not before it.
  ASSERT_TRUE(wait_until([&] { return backend->connects == 1; }));
  disconnect(app);
  EXPECT_EQ(app.status, "Disconnected");
  EXPECT_FALSE(app.connecting);
  open_gate.set_value();
  // The connection is built, sent into the closed channel and dropped there.
  ASSERT_TRUE(wait_until([&] { return backend->returned && backend->broker.use_count() == 1; }));
  // A few turns give the late result a chance to surface if the app were still listening for it.
  for (int turn = 0; turn < 5; ++turn) update(app);

  EXPECT_EQ(app.status, "Disconnected");
  EXPECT_EQ(app.broker, nullptr);
  // Starting the streams is left to whoever adopts the connection, so a discarded one never opens
  // any.
  EXPECT_EQ(backend->stream_starts, 0);
}

// Fills each kind of state that belongs to a connection with something visible first, so that a
// reset which was left out would fail a check.
TEST_F(AppFlowTest, DisconnectTearsDownAndResets) {
  auto backend = std::make_shared<Backend>();
  backend->initial = state_with_current("A1");
  backend->initial.apply(events::Positions{"A1", {Position{.symbol = "AAPL"}}});
  App app = app_with(scripted(backend));
  connect(app);
  ASSERT_TRUE(update_until(app, [&] { return app.broker != nullptr; }));
  app.positions_table = {.selected = 0, .offset = 3};
  app.orders_table = {.selected = 0, .offset = 2};
  app.seen_orders["O1"] = order("O1");
  app.entry.symbol = "AAPL";
  app.mode = Mode::OrderEntry;
  // This turn derives the active symbol from the selected position, so the disconnect has one to
  // clear.
  update(app);
  ASSERT_EQ(app.active_symbol, "AAPL");

  disconnect(app);

  // The turn before may have subscribed to quotes, so only the last call is compared.
  EXPECT_EQ(backend->broker->calls().back(), "disconnect");
  EXPECT_EQ(app.broker, nullptr);
  EXPECT_FALSE(app.order_log.has_value());
  EXPECT_FALSE(app.events.has_value());
  EXPECT_FALSE(backend->send(events::Heartbeat{})) << "the event receiver is still alive";
  EXPECT_EQ(app.broker_name, "");
  EXPECT_EQ(app.state.status, "Disconnected");
  EXPECT_TRUE(app.state.accounts.empty());
  EXPECT_TRUE(app.state.positions.empty());
  EXPECT_TRUE(app.seen_orders.empty());
  EXPECT_FALSE(app.positions_table.selected.has_value());
  EXPECT_EQ(app.positions_table.offset, 0u);
  EXPECT_FALSE(app.orders_table.selected.has_value());
  EXPECT_EQ(app.orders_table.offset, 0u);
  EXPECT_EQ(app.entry.symbol, "");
  EXPECT_FALSE(app.active_symbol.has_value());
  EXPECT_EQ(app.mode, Mode::Normal);
  EXPECT_EQ(app.status, "Disconnected");
  EXPECT_THAT(debug_lines(), Contains("disconnecting"));
  finish_order_logs(app);  // the logger ends before its folder is removed
}

TEST_F(AppFlowTest, QuitWritesEveryOrderSentJustBefore) {
  auto backend = std::make_shared<Backend>();
  App app = connected_app(backend);
  // Enough orders that the logger is still writing when quitting begins.
  for (int message = 0; message < 50; ++message) {
    ASSERT_TRUE(backend->send(events::Orders{"A1", numbered_orders(fmt::format("m{}", message), 100)}));
  }
  // A single turn hands all 50 messages to the logger; whatever it has not yet written is still in
  // its queue when the disconnect follows.
  update(app);

  disconnect(app);
  finish_order_logs(app);

  // 50 messages of 100 orders make 5000 rows, so one lost batch, or even one lost order, would
  // show.
  EXPECT_EQ(logged_rows(db_path()).size(), 5000u);
  EXPECT_TRUE(app.retiring_order_logs.empty());
  EXPECT_THAT(give_up_lines(), ::testing::IsEmpty());
}

// The first logger (its connection's streams failed, so the test hands it
// orders itself) is replaced by a new connection's, which the d key then
// stops; the held lock keeps both writing until just before quitting.
TEST_F(AppFlowTest, QuitWaitsForReplacedAndDisconnectedLoggersStillWriting) {
  // The table must exist before the lock is taken, otherwise the logger would already stall on
  // creating it and not on its inserts.
  create_order_log();
  WriteLock lock(db_path());
  auto backend = std::make_shared<Backend>();
  backend->initial = state_with_current("A1");
  backend->stream_error = Error::websocket("handshake refused");
  App app = app_with(scripted(backend));
  connect(app);
  ASSERT_TRUE(update_until(app, [&] { return !app.connecting; }));
  ASSERT_TRUE(app.order_log.has_value());
  app.order_log->log("R1", numbered_orders("r", 1000));

  // The first attempt is over, so no connect is using this field while it changes.
  backend->stream_error.reset();
  // The app still holds the first logger here. The new connection brings its own, and the old one
  // must be kept to finish instead of being dropped.
  connect(app);
  ASSERT_TRUE(update_until(app, [&] { return app.broker != nullptr; }));
  ASSERT_TRUE(backend->send(events::Orders{"A1", numbered_orders("a", 1000)}));
  update(app);
  handle_normal_key(app, key(U'd'));

  EXPECT_EQ(app.status, "Disconnected");
  ASSERT_EQ(app.retiring_order_logs.size(), 2u);
  // A wait of 0 ms only asks whether the logger is done. Both must still be busy, or the test
  // would not show that quitting waits.
  for (OrderLogger& logger : app.retiring_order_logs) EXPECT_FALSE(logger.wait_for(0ms));
  lock.release();
  finish_order_logs(app);

  // The two loggers write at the same time once the lock is gone, so their rows may mix. They are
  // counted per account instead of compared in order.
  const auto rows = logged_rows(db_path());
  EXPECT_EQ(rows_of_account(rows, "R1"), 1000u);
  EXPECT_EQ(rows_of_account(rows, "A1"), 1000u);
  EXPECT_TRUE(app.retiring_order_logs.empty());
  EXPECT_THAT(give_up_lines(), ::testing::IsEmpty());
}

// Quitting must not hang on a database that stays locked. The wait ends at its limit, leaves one
// debug line and keeps the logger.
TEST_F(AppFlowTest, QuitGivesUpOnALoggerThatCannotFinishInTime) {
  create_order_log();
  WriteLock lock(db_path());
  auto backend = std::make_shared<Backend>();
  App app = connected_app(backend);
  ASSERT_TRUE(backend->send(events::Orders{"A1", numbered_orders("o", 3)}));
  update(app);
  disconnect(app);

  // The limit of 300 ms is what the debug line below reports as 0.3 s, together with the 3 orders
  // still queued.
  finish_order_logs(app, 300ms);

  EXPECT_THAT(give_up_lines(),
              ElementsAre("order log still writing after 0.3 s; 3 queued orders may be lost"));
  // The logger is kept, still writing, and gets its rows in once the lock goes.
  ASSERT_EQ(app.retiring_order_logs.size(), 1u);
  EXPECT_FALSE(app.retiring_order_logs[0].wait_for(0ms));
  lock.release();
  finish_order_logs(app);
  EXPECT_EQ(logged_rows(db_path()), (std::vector<std::string>{"A1|o-0", "A1|o-1", "A1|o-2"}));
  EXPECT_TRUE(app.retiring_order_logs.empty());
  // The second wait succeeds, so the count stays at the one line from the first.
  EXPECT_EQ(give_up_lines().size(), 1u);
}

// The log and the screen follow different rules: the log takes the orders of each event whatever
// its account, while the state shows the current account only.
TEST_F(AppFlowTest, DrainedOrdersEventsGoToTheOrderLogEvenForOtherAccounts) {
  auto backend = std::make_shared<Backend>();
  backend->initial = state_with_current("A1");
  App app = app_with(scripted(backend));
  connect(app);
  ASSERT_TRUE(update_until(app, [&] { return app.broker != nullptr; }));

  ASSERT_TRUE(backend->send(events::Orders{"A1", {order("O1")}}));
  ASSERT_TRUE(backend->send(events::Orders{"B9", {order("O2")}}));
  ASSERT_TRUE(backend->send(events::Orders{"A1", {order("O1"), order("O3")}}));
  update(app);

  // One turn drains everything; the state keeps only the current account's.
  EXPECT_EQ(ids_of(app.state.orders), (std::vector<std::string>{"O1", "O3"}));
  // O1 arrived twice under the same key and O2 belongs to another account, so O1 and O3 remain.
  EXPECT_EQ(app.seen_orders.size(), 2u);
  finish_order_log(app);
  // Each event is logged in full, so O1 has a second row from the third event, where the state
  // holds it once.
  EXPECT_THAT(logged_rows(db_path()), ElementsAre("A1|O1", "B9|O2", "A1|O1", "A1|O3"));
}

// Refreshing fetches positions first, then orders, and last asks for the history. The calls are
// compared one by one to fix that order.
TEST_F(AppFlowTest, RefreshFetchesLogsMergesAndRequestsTheDaysHistory) {
  auto broker = std::make_shared<FakeBroker>();
  broker->set_positions({"A1", {Position{.symbol = "AAPL"}}});
  broker->set_orders({"A1", {order("O1"), order("O2")}});
  App app = connected_to(broker);
  // An attached broker brings no logger with it, so the test supplies one for the rows checked at
  // the end.
  auto logger = OrderLogger::start(db_path());
  ASSERT_TRUE(logger.has_value());
  app.order_log = std::move(*logger);

  // The clock is read on both sides of the refresh, so the end of the window must lie between the
  // two readings, whatever the machine's speed.
  const std::int64_t before = now_ms();
  refresh(app);
  ASSERT_TRUE(testing::settle(app));
  const std::int64_t after = now_ms();

  EXPECT_EQ(app.status, "Refreshed");
  const auto calls = broker->calls();
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "fetch_positions");
  EXPECT_EQ(calls[1], "fetch_orders");
  const auto [from, to] = history_window_of(calls[2]);
  EXPECT_GE(to, before);
  EXPECT_LE(to, after);
  EXPECT_LE(from, to);
  // A day on which the clocks go back lasts 25 hours, or 90,000,000 ms, so a shorter bound could
  // fail on such a day.
  EXPECT_LE(to - from, 25 * 3600 * 1000);
  ASSERT_EQ(app.state.positions.size(), 1u);
  EXPECT_EQ(ids_of(app.state.orders), (std::vector<std::string>{"O1", "O2"}));
  EXPECT_EQ(app.seen_orders.size(), 2u);
  finish_order_log(app);
  EXPECT_THAT(logged_rows(db_path()), ElementsAre("A1|O1", "A1|O2"));
}

// A switch the screen has not drained yet: the backend's lists are B2's.
TEST_F(AppFlowTest, RefreshFilesTheListsUnderTheAccountTheyBelongTo) {
  auto broker = std::make_shared<FakeBroker>();
  broker->set_positions({"B2", {Position{.symbol = "MSFT"}}});
  broker->set_orders({"B2", {order("O9")}});
  App app = connected_to(broker);
  app.state.apply(events::Positions{"A1", {Position{.symbol = "AAPL"}}});
  app.state.apply(events::Orders{"A1", {order("O1")}});
  // Puts O1 into the merged table as well, so the check on visible orders can show that O9 did not
  // get in.
  merge_seen_orders(app);
  auto logger = OrderLogger::start(db_path());
  ASSERT_TRUE(logger.has_value());
  app.order_log = std::move(*logger);

  refresh(app);
  ASSERT_TRUE(testing::settle(app));

  // Lists for another account are not an error: the status is the usual one and A1's rows stay on
  // the screen.
  EXPECT_EQ(app.status, "Refreshed");
  ASSERT_EQ(app.state.positions.size(), 1u);
  EXPECT_EQ(app.state.positions[0].symbol, "AAPL");
  EXPECT_EQ(ids_of(app.state.orders), (std::vector<std::string>{"O1"}));
  EXPECT_EQ(ids_of(visible_orders(app)), (std::vector<std::string>{"O1"}));
  finish_order_log(app);
  // The row is logged under B2, the account that came with the list, and not under A1, which the
  // screen shows.
  EXPECT_THAT(logged_rows(db_path()), ElementsAre("B2|O9"));

  // Before any account is current the lists wait for theirs.
  app.state = TradingState{};
  refresh(app);
  ASSERT_TRUE(testing::settle(app));
  EXPECT_TRUE(app.state.positions.empty());
  EXPECT_TRUE(app.state.orders.empty());
  // Making B2 current brings up the lists that were kept aside, with no further fetch.
  app.state.apply(events::Accounts{.accounts = {Account{.id = "B2"}}, .current = Account{.id = "B2"}});
  ASSERT_EQ(app.state.positions.size(), 1u);
  EXPECT_EQ(app.state.positions[0].symbol, "MSFT");
  EXPECT_EQ(ids_of(app.state.orders), (std::vector<std::string>{"O9"}));
}

// The call counts show where the chain stops. A failed positions fetch ends it after 1 call, and a
// failed orders fetch after 2 with the positions already taken over. A failed history request
// comes third and leaves only a debug line, so the refresh still counts as done.
TEST_F(AppFlowTest, RefreshFailures) {
  struct Case {
    std::string failing;
    std::string status;
    std::size_t calls;
    std::size_t positions;
    std::string debug;
  };
  const Error error = Error::http("502 Bad Gateway");
  for (const Case& c : {
           Case{"fetch_positions", "Refresh error: HTTP error: 502 Bad Gateway", 1, 0, ""},
           Case{"fetch_orders", "Refresh error: HTTP error: 502 Bad Gateway", 2, 1, ""},
           Case{"request_order_history", "Refreshed", 3, 1,
                "request_order_history failed: HTTP error: 502 Bad Gateway"},
       }) {
    SCOPED_TRACE(c.failing);
    auto broker = std::make_shared<FakeBroker>();
    broker->set_positions({"A1", {Position{.symbol = "AAPL"}}});
    broker->set_orders({"A1", {order("O1")}});
    broker->fail_next(c.failing, error);
    App app = connected_to(broker);

    refresh(app);
    // Read before the operations are waited for, so this is the status set when the refresh is
    // asked for, not its outcome.
    EXPECT_EQ(app.status, "Refreshing…");
    ASSERT_TRUE(testing::settle(app));

    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(broker->calls().size(), c.calls);
    EXPECT_EQ(app.state.positions.size(), c.positions);
    if (!c.debug.empty()) {
      EXPECT_THAT(debug_lines(), Contains(c.debug));
    }
  }

  App app = app_with({});
  refresh(app);
  EXPECT_EQ(app.status, "Not connected");
}

TEST_F(AppFlowTest, SeenOrdersKeepLeftOrdersAndMergeByKey) {
  App app = app_with({});
  app.state = state_with_current("A1");

  // Four orders go in but only two have a key: the third has neither id nor chain, and the fourth
  // has no id and an empty chain. Orders without a key are skipped, which leaves C1 and 2.
  app.state.apply(events::Orders{"A1", {order("1", "C1"), order("2"), order({}), order({}, "")}});
  merge_seen_orders(app);
  EXPECT_THAT(app.seen_orders, ::testing::SizeIs(2));

  // "2" leaves the list; a version of chain C1 and an order keyed by its id arrive.
  Order later = order("9", "C1");
  later.status = "FILLED";
  app.state.apply(events::Orders{"A1", {later, order("5"), order("5", {}, "t2")}});
  merge_seen_orders(app);

  // C1, 2 and 5 remain. Order 9 took the place of order 1 because both belong to chain C1,
  // although their ids differ.
  ASSERT_EQ(app.seen_orders.size(), 3u);
  EXPECT_EQ(app.seen_orders.at("C1"), later);
  EXPECT_TRUE(app.seen_orders.contains("2"));
  // Two orders without a chain id and with the same id share a row; the later wins.
  EXPECT_EQ(app.seen_orders.at("5").transactionTime, "t2");
}

TEST_F(AppFlowTest, OrderKeyPrefersTheChainIdAndRejectsEmptyKeys) {
  EXPECT_EQ(order_key(order("1", "C1")), "C1");
  EXPECT_EQ(order_key(order("1")), "1");
  EXPECT_EQ(order_key(order({})), std::nullopt);
  EXPECT_EQ(order_key(order("")), std::nullopt);
  // An empty chain id counts as absent, so the key falls back to the order id. If that is empty
  // too there is no key, since all such orders would otherwise share one row.
  EXPECT_EQ(order_key(order("1", "")), "1");
  EXPECT_EQ(order_key(order("", "")), std::nullopt);
}

TEST_F(AppFlowTest, VisibleOrdersAreNewestFirstByTransactionOrIssueTime) {
  App app = app_with({});
  // The times are texts in a form whose alphabetical order is also the order in time. "b" has only
  // an issue time, 11:00, and leads; "d" goes by its transaction time of 09:00 in spite of an
  // issue time of 12:00; "c" has no time and comes last.
  app.seen_orders = {
      {"a", order("a", {}, "2024-05-01T10:00:00")},
      {"b", order("b", {}, {}, "2024-05-01T11:00:00")},
      {"c", order("c")},
      {"d", order("d", {}, "2024-05-01T09:00:00", "2024-05-01T12:00:00")},
      {"e", order("e", {}, "2024-05-01T10:00:00")},
  };
  // Equal times keep their earlier order; "d" sorts by its transaction time.
  EXPECT_EQ(ids_of(visible_orders(app)), (std::vector<std::string>{"b", "a", "e", "d", "c"}));
}

TEST_F(AppFlowTest, FinalStatuses) {
  for (const char* s : {"FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"}) {
    EXPECT_TRUE(is_final_status(std::string(s))) << s;
  }
  // The comparison is exact, so lower-case "filled" is not final, and neither is an absent or
  // empty status.
  for (const OptText& s : {OptText{}, OptText{"WORKING"}, OptText{"filled"}, OptText{""}}) {
    EXPECT_FALSE(is_final_status(s)) << s.value_or("(absent)");
  }
}

// With 3 rows the last index is 2, so selections of 7 and 3 both move to 2, while 1 and no
// selection stay. An empty table loses its selection and its offset goes back to 0; otherwise the
// offset is left alone, even at 5.
TEST_F(AppFlowTest, ClampKeepsSelectionsInsideTheirTables) {
  struct Case {
    std::string name;
    std::size_t rows;
    std::optional<std::size_t> selected;
    std::optional<std::size_t> expected;
    std::size_t expected_offset;
  };
  for (const Case& c : {
           Case{"past the end", 3, 7, 2, 5},
           Case{"at the end", 3, 3, 2, 5},
           Case{"inside", 3, 1, 1, 5},
           Case{"nothing selected", 3, std::nullopt, std::nullopt, 5},
           Case{"empty table", 0, 0, std::nullopt, 0},
       }) {
    SCOPED_TRACE(c.name);
    App app = app_with({});
    // Both tables get the same number of rows, so one set of expected values serves for both.
    for (std::size_t i = 0; i < c.rows; ++i) {
      app.state.positions.push_back(Position{});
      app.seen_orders[std::to_string(i)] = order(std::to_string(i));
    }
    app.positions_table = {.selected = c.selected, .offset = 5};
    app.orders_table = {.selected = c.selected, .offset = 5};

    clamp_selections(app);

    EXPECT_EQ(app.positions_table.selected, c.expected);
    EXPECT_EQ(app.positions_table.offset, c.expected_offset);
    EXPECT_EQ(app.orders_table.selected, c.expected);
    EXPECT_EQ(app.orders_table.offset, c.expected_offset);
  }
}

// With no accounts there is no valid index to move to, so 4 is kept. Once there are two accounts
// it is pulled back to the last one, index 1.
TEST_F(AppFlowTest, ClampMovesTheAccountIndexOnlyWhenThereAreAccounts) {
  App app = app_with({});
  app.account_index = 4;
  clamp_selections(app);
  EXPECT_EQ(app.account_index, 4u);

  app.state.accounts = {Account{.id = "A1"}, Account{.id = "A2"}};
  clamp_selections(app);
  EXPECT_EQ(app.account_index, 1u);
}

TEST_F(AppFlowTest, ActiveSymbolFollowsTheSelectedRowAndSubscribesOncePerChange) {
  auto broker = std::make_shared<FakeBroker>();
  App app = connected_to(broker);
  // The third position has no symbol, and order "2" below has no instrument. Selecting either must
  // leave the active symbol as it was.
  app.state.positions = {Position{.symbol = "AAPL"}, Position{.symbol = "MSFT"}, Position{}};
  app.seen_orders = {{"1", order("1", {}, "t1", {}, "TSLA")}, {"2", order("2", {}, "t2")}};

  turn(app);  // nothing selected: no candidate
  EXPECT_FALSE(app.active_symbol.has_value());

  app.positions_table.selected = 0;
  turn(app);
  // A second turn on the same row must not subscribe again; the full call list at the end would
  // show a repeat.
  turn(app);
  app.positions_table.selected = 2;  // a position without symbol changes nothing
  turn(app);
  EXPECT_EQ(app.active_symbol, "AAPL");
  app.positions_table.selected = 1;
  turn(app);
  app.focus = Focus::Orders;
  app.orders_table.selected = 1;  // newest first: the second row is order "1"
  turn(app);
  app.orders_table.selected = 0;  // order "2" has no instrument
  turn(app);

  EXPECT_EQ(app.active_symbol, "TSLA");
  // Several rows are visited over more turns, but only three changes of symbol happen, so there
  // are exactly three subscriptions, in the order of the visits.
  EXPECT_EQ(broker->calls(),
            (std::vector<std::string>{"subscribe_quotes AAPL", "subscribe_quotes MSFT", "subscribe_quotes TSLA"}));
  EXPECT_THAT(debug_lines(), Contains("active symbol → MSFT"));

  // Without a broker the symbol is still followed.
  App offline = app_with({});
  offline.state.positions = {Position{.symbol = "IBM"}};
  offline.positions_table.selected = 0;
  update(offline);
  EXPECT_EQ(offline.active_symbol, "IBM");
}

// A blocked switch sends nothing and stays in the account list, so another account can be picked.
// A permitted one returns to normal mode. The merged orders are dropped once the broker accepts
// the switch, and this holds even if the history request after it fails.
TEST_F(AppFlowTest, AccountSwitch) {
  struct Case {
    std::string name;
    std::size_t index;
    bool allow_live;
    std::string failing;
    std::string status;
    Mode mode;
    std::vector<std::string> calls;  // without the history window
    bool seen_kept;
    std::string debug;
  };
  // N1 carries no paper flag at all. It is treated like the live account L1, so an unknown kind
  // needs allow_live too.
  const std::vector<Account> accounts = {Account{.id = "P1", .paperMoney = true},
                                         Account{.id = "L1", .paperMoney = false}, Account{.id = "N1"}};
  const std::string blocked = " is a live account (enable allow_live to trade live)";
  for (const Case& c : {
           Case{"live", 1, false, "", "Blocked: L1" + blocked, Mode::AccountSwitch, {}, true, ""},
           Case{"paper flag absent", 2, false, "", "Blocked: N1" + blocked, Mode::AccountSwitch, {}, true, ""},
           Case{"live allowed", 1, true, "", "Switching to L1", Mode::Normal,
                {"switch_account L1", "request_order_history"}, false, ""},
           Case{"switch refused", 0, false, "switch_account", "Switch error: HTTP error: 403 Forbidden",
                Mode::Normal, {"switch_account P1"}, true, ""},
           Case{"history refused", 0, false, "request_order_history", "Switching to P1", Mode::Normal,
                {"switch_account P1", "request_order_history"}, false,
                "request_order_history after switch failed: HTTP error: 403 Forbidden"},
       }) {
    SCOPED_TRACE(c.name);
    auto broker = std::make_shared<FakeBroker>();
    if (!c.failing.empty()) broker->fail_next(c.failing, Error::http("403 Forbidden"));
    App app = connected_to(broker);
    app.config.account.allow_live = c.allow_live;
    app.state.accounts = accounts;
    app.seen_orders["O1"] = order("O1");
    app.account_index = c.index;
    app.mode = Mode::AccountSwitch;

    confirm_account_switch(app);
    ASSERT_TRUE(testing::settle(app));

    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.mode, c.mode);
    std::vector<std::string> calls = broker->calls();
    for (auto& call : calls) {
      // The window depends on the time of the run, so the call is cut down to its name before the
      // lists are compared.
      if (call.starts_with("request_order_history")) call = "request_order_history";
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(app.seen_orders.contains("O1"), c.seen_kept);
    if (!c.debug.empty()) {
      EXPECT_THAT(debug_lines(), Contains(c.debug));
    }
  }
}

TEST_F(AppFlowTest, AccountSwitchNeedsABrokerAndAnAccount) {
  auto broker = std::make_shared<FakeBroker>();
  App app = connected_to(broker);
  app.state.accounts = {Account{.id = "P1", .paperMoney = true}};
  // There is one account, so index 1 is just past the end. The confirmation then does nothing and
  // the list stays open.
  app.account_index = 1;
  app.mode = Mode::AccountSwitch;
  confirm_account_switch(app);
  EXPECT_TRUE(broker->calls().empty());
  EXPECT_EQ(app.mode, Mode::AccountSwitch);

  app.broker = nullptr;
  app.account_index = 0;
  confirm_account_switch(app);
  EXPECT_TRUE(broker->calls().empty());
  // Without a broker the confirmation does not even set a status.
  EXPECT_EQ(app.status, "");
}

TEST_F(AppFlowTest, NormalKeysCompareTheCharacterOnly) {
  using term::Modifiers;
  auto backend = std::make_shared<Backend>();
  backend->connect_error = Error::login("no");
  // Modifiers are ignored, so c with Control or Alt connects as plain c does. Each key gets a
  // fresh app, because a second connect on the same one would be refused.
  for (const auto& k : {key(U'c'), key(U'c', Modifiers::Control), key(U'c', Modifiers::Alt)}) {
    SCOPED_TRACE(term::describe(k));
    App app = app_with(scripted(backend));
    EXPECT_FALSE(handle_normal_key(app, k));
    EXPECT_EQ(app.status, "Connecting to dxTrade…");
    EXPECT_TRUE(app.connecting);
  }

  App app = app_with(scripted(backend));
  // Shift arrives as a different character, U'C', and so matches no command here.
  EXPECT_FALSE(handle_normal_key(app, key(U'C', Modifiers::Shift)));
  EXPECT_FALSE(handle_normal_key(app, {term::KeyCode::named(term::Key::Enter)}));
  EXPECT_FALSE(app.connecting);
  EXPECT_EQ(app.status, "");

  // A true result asks the caller to quit; the other keys tried in this test return false.
  EXPECT_TRUE(handle_normal_key(app, key(U'q')));
  EXPECT_TRUE(handle_normal_key(app, key(U'q', Modifiers::Control)));
  EXPECT_FALSE(handle_normal_key(app, key(U'Q', Modifiers::Shift)));
}

TEST_F(AppFlowTest, DisconnectAndRefreshKeys) {
  auto backend = std::make_shared<Backend>();
  std::promise<void> open_gate;
  backend->gate = open_gate.get_future().share();
  App app = app_with(scripted(backend));

  // With neither a connection nor an attempt under way there is nothing to end, so the key only
  // reports that and writes no debug line.
  handle_normal_key(app, key(U'd'));
  EXPECT_EQ(app.status, "Not connected");
  EXPECT_THAT(debug_lines(), Not(Contains("disconnecting")));
  handle_normal_key(app, key(U'r'));
  EXPECT_EQ(app.status, "Not connected");

  handle_normal_key(app, key(U'c'));
  // An attempt still waiting at the gate counts as something to disconnect, although there is no
  // broker yet.
  handle_normal_key(app, key(U'd'));
  EXPECT_EQ(app.status, "Disconnected");
  EXPECT_FALSE(app.connecting);
  // Opened so that the connect thread need not sit out the script's time limit.
  open_gate.set_value();

  auto broker = std::make_shared<FakeBroker>();
  App connected = connected_to(broker);
  handle_normal_key(connected, key(U'r', term::Modifiers::Alt));
  ASSERT_TRUE(testing::settle(connected));
  EXPECT_EQ(connected.status, "Refreshed");
  handle_normal_key(connected, key(U'd'));
  EXPECT_EQ(connected.status, "Disconnected");
  EXPECT_EQ(broker->calls().back(), "disconnect");
}

// A backend that never lets the channel run dry must not hold the loop turn.
TEST_F(AppFlowTest, DrainReturnsWhileABackendKeepsSending) {
  auto backend = std::make_shared<Backend>();
  backend->initial = state_with_current("A1");
  App app = app_with(scripted(backend));
  connect(app);
  ASSERT_TRUE(update_until(app, [&] { return app.broker != nullptr; }));

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  // Stays true for as long as the sender is in its loop, so a true value after the drain proves
  // that the drain returned first.
  std::atomic<bool> flooding{true};
  std::jthread storm([&] {
    // The sender gives up by itself after 10 s. A drain that waited for silence would then return
    // and fail the check below instead of hanging the test.
    const auto until = std::chrono::steady_clock::now() + 2 * kLimit;
    for (int i = 0; !stop && std::chrono::steady_clock::now() < until; ++i) {
      backend->send(events::PriceUpdate{.quote = Quote{.symbol = "AAPL", .figures = {.bid = 100.0 + i % 100}}});
      ++sent;
    }
    flooding = false;
  });
  while (sent < 1000 && flooding) std::this_thread::yield();

  drain_events(app);
  // An EXPECT, so that the stop flag is still set after a failure. The jthread is joined at the
  // end of the test, and without the flag it would go on until its own deadline.
  EXPECT_TRUE(flooding) << "the drain waited for the backend to stop sending";
  stop = true;
  EXPECT_TRUE(app.state.quotes.contains("AAPL"));
}

// A key waiting stops the turn's applying; the next turn goes on where it
// stopped, in order, and nothing reaches the order log out of turn.
TEST_F(AppFlowTest, ATurnStopsApplyingWhenAKeyIsWaitingAndTheNextAppliesTheRest) {
  auto backend = std::make_shared<Backend>();
  App app = connected_app(backend);
  // The bid is the number of the event, so the bid on the screen tells how many price updates have
  // been applied.
  for (int i = 1; i <= 3000; ++i) {
    ASSERT_TRUE(backend->send(events::PriceUpdate{.quote = Quote{.symbol = "AAPL", .figures = {.bid = double(i)}}}));
  }
  ASSERT_TRUE(backend->send(events::Orders{"A1", {order("O1")}}));

  int asked = 0;
  // The callback says on its first call that a key is waiting, which ends the turn's applying
  // there.
  update(app, [&] { return ++asked == 1; });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(app.state.quotes.at("AAPL").bid, 1024.0);
  // The turn applied 1024 of the 3001 events, so 1977 remain. They have already left the channel
  // and are held in the app, with the Orders event last among them.
  EXPECT_EQ(app.unapplied.size(), 3001u - 1024u);
  EXPECT_TRUE(app.seen_orders.empty());

  // This newer price must queue behind the leftovers. Applied ahead of them it would be
  // overwritten, and the bid would end at 3000 instead of 9999.
  ASSERT_TRUE(backend->send(events::PriceUpdate{.quote = Quote{.symbol = "AAPL", .figures = {.bid = 9999.0}}}));
  update(app);
  EXPECT_TRUE(app.unapplied.empty());
  EXPECT_EQ(app.state.quotes.at("AAPL").bid, 9999.0);
  EXPECT_EQ(ids_of(visible_orders(app)), std::vector<std::string>{"O1"});
  finish_order_log(app);
  EXPECT_THAT(logged_rows(db_path()), ElementsAre("A1|O1"));
}

// The platform holds the order: the entry stays usable, a second Enter
// sends nothing, Esc closes it at once and the answer lands on the status
// line; while the popup is open the answer goes to it too.
TEST_F(AppFlowTest, AnOrderOnItsWayLeavesTheOrderEntryUsable) {
  for (const bool close_first : {true, false}) {
    SCOPED_TRACE(close_first ? "closed before the answer" : "open at the answer");
    auto broker = std::make_shared<FakeBroker>();
    broker->set_reply("{\"orderId\":7}");
    // The broker keeps this call waiting until release(), which holds the order on its way for as
    // long as the test needs.
    broker->hold("place_order");
    App app = connected_to(broker);
    app.state.positions = {Position{.symbol = "AAPL"}, Position{.symbol = "MSFT"}};
    app.positions_table.selected = 0;
    handle_normal_key(app, key(U'b'));
    // The two digits make the quantity 10, Tab moves on to the price, and 5 is typed there.
    handle_entry_key(app, key(U'1'));
    handle_entry_key(app, key(U'0'));
    handle_entry_key(app, {term::KeyCode::named(term::Key::Tab)});
    handle_entry_key(app, key(U'5'));

    handle_entry_key(app, {term::KeyCode::named(term::Key::Enter)});
    EXPECT_EQ(app.status, "Sending BUY 10 AAPL…");
    EXPECT_EQ(app.entry.message, "Sending BUY 10 AAPL…");
    // The order must have reached the broker before the second Enter, so that this press meets an
    // order under way and not one still to be sent.
    ASSERT_TRUE(broker->wait_for_held_call());
    handle_entry_key(app, {term::KeyCode::named(term::Key::Enter)});
    if (close_first) {
      handle_entry_key(app, {term::KeyCode::named(term::Key::Esc)});
      EXPECT_EQ(app.mode, Mode::Normal);
      // Moving the selection shows that the tables take keys again while the order is still held.
      handle_normal_key(app, key(U'j'));
      EXPECT_EQ(app.positions_table.selected, 1u);
    }
    update(app);
    EXPECT_EQ(app.status, "Sending BUY 10 AAPL…");

    broker->release();
    ASSERT_TRUE(testing::settle(app));
    EXPECT_EQ(app.status, "Sent: {\"orderId\":7}");
    // A closed popup keeps its old message, and the answer appears on the status line only.
    EXPECT_EQ(app.entry.message, close_first ? "Sending BUY 10 AAPL…" : "Sent: {\"orderId\":7}");
    EXPECT_EQ(std::ranges::count_if(broker->calls(), [](const std::string& call) {
                return call.starts_with("place_order");
              }),
              1);
    // The same entry may send again once the answer is in.
    if (!close_first) {
      // The hold is over by now, so this Enter goes straight through and sends the same values
      // once more.
      handle_entry_key(app, {term::KeyCode::named(term::Key::Enter)});
      ASSERT_TRUE(testing::settle(app));
      EXPECT_EQ(broker->calls().back(), "place_order AAPL BUY LIMIT 10 5 - DAY - -");
    }
  }
}

// Trades go out one at a time in the order they were asked: a cancel pressed
// while an order is held waits behind it, as does a second hotkey.
TEST_F(AppFlowTest, TradesReachTheBrokerInTheOrderAsked) {
  auto broker = std::make_shared<FakeBroker>();
  broker->hold("place_order");
  App app = connected_to(broker);
  // The buy goes out at the ask of 10.5 for 1 share and the sell at the bid of 10 for 2 shares,
  // which the recorded calls below confirm.
  app.config.hotkeys = {{"e", "limit_buy", 1.0, std::nullopt}, {"f", "limit_sell", 2.0, std::nullopt}};
  app.state.quotes["AAPL"] = QuoteFigures{.bid = 10.0, .ask = 10.5};
  app.active_symbol = "AAPL";
  app.seen_orders["C1"] = order("O1", "C1");
  app.focus = Focus::Orders;

  handle_normal_key(app, key(U'e'));
  ASSERT_TRUE(broker->wait_for_held_call());
  handle_normal_key(app, key(U'x'));
  EXPECT_EQ(app.status, "Cancelling C1…");
  handle_normal_key(app, key(U'f'));
  EXPECT_EQ(app.status, "Sending SELL 2 AAPL…");
  // The held order is the only call so far. The cancel and the sell have set their status texts
  // but have not reached the broker.
  EXPECT_THAT(broker->calls(), ElementsAre("place_order AAPL BUY LIMIT 1 10.5 - DAY - -"));

  broker->release();
  ASSERT_TRUE(testing::settle(app));
  EXPECT_THAT(broker->calls(), ElementsAre("place_order AAPL BUY LIMIT 1 10.5 - DAY - -", "cancel_order A1 C1",
                                           "place_order AAPL SELL LIMIT 2 10 - DAY - -"));
  // The status shows the answer to the trade sent last, since the answers come in the same order
  // as the trades.
  EXPECT_EQ(app.status, "Sell AAPL ×2 @ 10.00 → ok");
}

// d while an order is held: the screen is back at once, what was queued
// behind it is never sent, each abandoned operation leaves one debug line,
// and the orders the backend had pushed still reach the order log.
TEST_F(AppFlowTest, DisconnectWithOperationsInFlightSendsNothingMoreAndLosesNoOrderLogRow) {
  auto backend = std::make_shared<Backend>();
  App app = connected_app(backend);
  // Set after connecting, so that only the order placed below is held.
  backend->broker->hold("place_order");
  app.config.hotkeys = {{"e", "limit_buy", 1.0, std::nullopt}};
  app.state.quotes["AAPL"] = QuoteFigures{.bid = 10.0, .ask = 10.5};
  app.active_symbol = "AAPL";
  app.seen_orders["C1"] = order("O1", "C1");
  app.focus = Focus::Orders;
  handle_normal_key(app, key(U'e'));
  ASSERT_TRUE(backend->broker->wait_for_held_call());
  handle_normal_key(app, key(U'x'));
  ASSERT_TRUE(backend->send(events::Orders{"A1", {order("O7")}}));  // not drained yet

  // Goes through the key handler, and must return although the broker is still holding the order.
  handle_normal_key(app, key(U'd'));

  EXPECT_EQ(app.status, "Disconnected");
  // Still finding the held call proves that the disconnect did not wait for it.
  EXPECT_TRUE(backend->broker->wait_for_held_call()) << "the held order should still be waiting";
  backend->broker->release();
  // The workers can outlast the disconnect, so they are waited for before the calls and debug
  // lines are compared.
  ASSERT_TRUE(wait_for_operation_workers(kLimit));
  // The cancel is missing because it was still queued at the disconnect. The order had already
  // been sent and cannot be recalled, and the broker's own disconnect comes after it.
  EXPECT_THAT(backend->broker->calls(), ElementsAre("place_order AAPL BUY LIMIT 1 10.5 - DAY - -", "disconnect"));
  EXPECT_THAT(debug_lines(), Contains("operation abandoned while running: place_order BUY 1 AAPL"));
  EXPECT_THAT(debug_lines(), Contains("operation abandoned: cancel_order C1"));
  finish_order_logs(app);
  // O7 was still in the channel when d was pressed, so disconnecting has to pass waiting orders to
  // the logger before it closes the channel.
  EXPECT_THAT(logged_rows(db_path()), ElementsAre("A1|O7"));
}

// The switch's answer is what empties the orders table; until then the
// screen goes on with the account it shows.
TEST_F(AppFlowTest, ASwitchOnItsWayKeepsTheScreenGoing) {
  auto broker = std::make_shared<FakeBroker>();
  broker->hold("switch_account");
  App app = connected_to(broker);
  app.state.accounts = {Account{.id = "A1", .paperMoney = true}, Account{.id = "P2", .paperMoney = true}};
  app.seen_orders["O1"] = order("O1");
  app.account_index = 1;
  app.mode = Mode::AccountSwitch;

  confirm_account_switch(app);
  // The trailing dots mark a switch that has been asked for; the same text without them, checked
  // at the end, means that the broker has accepted it.
  EXPECT_EQ(app.status, "Switching to P2…");
  EXPECT_EQ(app.mode, Mode::Normal);
  ASSERT_TRUE(broker->wait_for_held_call());
  update(app);
  // The account list can be opened again during the switch, so the pending answer does not block
  // the keys.
  handle_normal_key(app, key(U'a'));
  EXPECT_EQ(app.mode, Mode::AccountSwitch);
  EXPECT_TRUE(app.seen_orders.contains("O1"));

  broker->release();
  ASSERT_TRUE(testing::settle(app));
  EXPECT_EQ(app.status, "Switching to P2");
  EXPECT_TRUE(app.seen_orders.empty());
}

}  // namespace
}  // namespace vellomar
