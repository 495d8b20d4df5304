#include "order_log.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "sqlite.h"

namespace vellomar {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};

constexpr const char* kJournalMode = "PRAGMA journal_mode=WAL;";
// With WAL a commit survives a crash of the program without waiting for the
// disk; only a power loss can take the latest commits.
constexpr const char* kSynchronous = "PRAGMA synchronous=NORMAL;";

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS orders ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "logged_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "account_id TEXT, "
    "order_id TEXT, "
    "order_chain_id TEXT, "
    "version INTEGER, "
    "instrument TEXT, "
    "side TEXT, "
    "order_type TEXT, "
    "status TEXT, "
    "final_status INTEGER, "
    "quantity REAL, "
    "limit_price REAL, "
    "average_price REAL, "
    "filled_quantity REAL, "
    "tif TEXT, "
    "issue_time TEXT, "
    "transaction_time TEXT, "
    "raw_json TEXT, "
    "UNIQUE(order_id, version))";

constexpr const char* kInsert =
    "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, instrument, side, "
    "order_type, status, final_status, quantity, limit_price, average_price, filled_quantity, tif, "
    "issue_time, transaction_time, raw_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

std::optional<std::int64_t> final_status_flag(const OptBool& final_status) {
  if (!final_status) return std::nullopt;
  return *final_status ? 1 : 0;
}

// Binds ?2 to ?17; every one of them is bound for every row, so nothing is
// left over from the previous row. The texts are borrowed from `o` and `json`.
Result<void> bind_order(Statement& insert, const Order& o, const std::string& json) {
  const Result<void> results[] = {
      insert.bind_borrowed(2, o.orderId),
      insert.bind_borrowed(3, o.orderChainId),
      insert.bind(4, o.version),
      insert.bind_borrowed(5, o.instrument),
      insert.bind_borrowed(6, o.side),
      insert.bind_borrowed(7, o.type),
      insert.bind_borrowed(8, o.status),
      insert.bind(9, final_status_flag(o.finalStatus)),
      insert.bind(10, o.quantity),
      insert.bind(11, o.limitPrice),
      insert.bind(12, o.averagePrice),
      insert.bind(13, o.filledQuantity),
      insert.bind_borrowed(14, o.tif),
      insert.bind_borrowed(15, o.issueTime),
      insert.bind_borrowed(16, o.transactionTime),
      insert.bind_borrowed(17, json),
  };
  for (const auto& r : results) {
    if (!r) return r;
  }
  return {};
}

// A failed insert only loses that one order, so its error is not kept.
void write_order(Statement& insert, const Order& order) {
  const std::string json = order_to_json(order);
  if (bind_order(insert, order, json)) (void)insert.step();
  insert.reset();
}

// ?1 is the same for every row of the message, so it is bound once. The
// bindings borrow the entry's texts and are cleared before it goes away.
void write_entry(Statement& insert, const OrderLogEntry& entry, std::atomic<std::size_t>& queued) {
  const bool account_bound = insert.bind_borrowed(1, entry.account_id).has_value();
  for (const auto& order : entry.orders) {
    if (account_bound) write_order(insert, order);
    queued.fetch_sub(1, std::memory_order_relaxed);
  }
  insert.clear_bindings();
}

struct Log {
  Database db;
  Statement insert;
};

Result<Log> open_log(const std::filesystem::path& db_path) {
  std::error_code ec;
  if (db_path.has_parent_path()) std::filesystem::create_directories(db_path.parent_path(), ec);
  if (ec) return fail(Error::io(ec));
  auto db = Database::open(db_path);
  if (!db) return fail(db.error());
  // A logger of the previous connection may still be writing to this file.
  if (auto r = db->busy_timeout(kBusyTimeout); !r) return fail(r.error());
  if (auto r = db->exec(kJournalMode); !r) return fail(r.error());
  if (auto r = db->exec(kSynchronous); !r) return fail(r.error());
  if (auto r = db->exec(kCreateTable); !r) return fail(r.error());
  auto insert = db->prepare(kInsert);
  if (!insert) return fail(insert.error());
  return Log{std::move(*db), std::move(*insert)};
}

// One commit per message: a commit per row costs a dozen system calls, and
// a busy account sends its whole order list with every update. Should the
// transaction not open, the rows are still written, each its own commit.
void write_message(Log& log, const OrderLogEntry& entry, std::atomic<std::size_t>& queued) {
  const bool in_transaction = log.db.exec("BEGIN IMMEDIATE;").has_value();
  write_entry(log.insert, entry, queued);
  if (in_transaction && !log.db.exec("COMMIT;")) (void)log.db.exec("ROLLBACK;");
}

void write_until_stopped(const std::filesystem::path& db_path, Receiver<OrderLogMessage> receiver,
                         std::atomic<std::size_t>& queued) {
  auto log = open_log(db_path);
  if (!log) return;
  for (;;) {
    auto received = receiver.recv_for(std::chrono::hours(1));
    if (received.status == RecvStatus::Closed) return;
    if (received.status == RecvStatus::Empty) continue;
    auto* entry = std::get_if<OrderLogEntry>(&*received.value);
    if (!entry) return;
    write_message(*log, *entry, queued);
  }
}

// `ended` is set only after the database and the channel are released.
void run_logger(const std::filesystem::path& db_path, Receiver<OrderLogMessage> receiver, std::promise<void> ended,
                const std::shared_ptr<std::atomic<std::size_t>>& queued) {
  pthread_setname_np(pthread_self(), "order-logger");
  write_until_stopped(db_path, std::move(receiver), *queued);
  ended.set_value();
}

}  // namespace

std::filesystem::path order_log_path() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local" / "share" / "vellomar" / "orders.db";
}

Result<OrderLogger> OrderLogger::start(std::filesystem::path db_path) {
  auto [sender, receiver] = make_channel<OrderLogMessage>();
  std::promise<void> ended;
  std::future<void> ended_future = ended.get_future();
  auto queued = std::make_shared<std::atomic<std::size_t>>(0);
  try {
    std::thread thread(run_logger, std::move(db_path), std::move(receiver), std::move(ended), queued);
    return OrderLogger(std::move(sender), std::move(thread), std::move(ended_future), std::move(queued));
  } catch (const std::system_error& e) {
    return fail(Error::config(fmt::format("Failed to spawn order-logger thread: {}", e.what())));
  }
}

OrderLogger::OrderLogger(Sender<OrderLogMessage> sender, std::thread thread, std::future<void> ended,
                         std::shared_ptr<std::atomic<std::size_t>> queued)
    : sender_(std::move(sender)), thread_(std::move(thread)), ended_(std::move(ended)), queued_(std::move(queued)) {}

OrderLogger& OrderLogger::operator=(OrderLogger&& other) noexcept {
  if (this != &other) {
    release();
    sender_ = std::move(other.sender_);
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
    queued_ = std::move(other.queued_);
  }
  return *this;
}

OrderLogger::~OrderLogger() { release(); }

// Counted before sending, so the thread never takes off more than was added.
void OrderLogger::log(std::string account_id, std::vector<Order> orders) {
  if (!sender_) return;
  const std::size_t count = orders.size();
  queued_->fetch_add(count, std::memory_order_relaxed);
  if (!sender_->send(OrderLogEntry{std::move(account_id), std::move(orders)})) {
    queued_->fetch_sub(count, std::memory_order_relaxed);
  }
}

void OrderLogger::stop() {
  if (!sender_) return;
  sender_->send(OrderLogStop{});
  sender_.reset();
}

bool OrderLogger::wait_for(std::chrono::milliseconds limit) {
  if (!ended_.valid()) return true;
  if (ended_.wait_for(limit) != std::future_status::ready) return false;
  if (thread_.joinable()) thread_.join();
  return true;
}

std::size_t OrderLogger::queued() const { return queued_ ? queued_->load(std::memory_order_relaxed) : 0; }

// Closing the channel lets the thread end once its queue is written.
void OrderLogger::release() {
  sender_.reset();
  if (!thread_.joinable()) return;
  if (wait_for(std::chrono::milliseconds(0))) return;
  thread_.detach();
}

}  // namespace vellomar
