#include "order_log.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "sqlite.h"

namespace vellomar {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};

constexpr const char* kPragma = "PRAGMA journal_mode=WAL;";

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

Result<void> bind_order(Statement& insert, const std::string& account_id, const Order& o) {
  const Result<void> results[] = {
      insert.bind(1, std::string_view(account_id)),
      insert.bind(2, o.orderId),
      insert.bind(3, o.orderChainId),
      insert.bind(4, o.version),
      insert.bind(5, o.instrument),
      insert.bind(6, o.side),
      insert.bind(7, o.type),
      insert.bind(8, o.status),
      insert.bind(9, final_status_flag(o.finalStatus)),
      insert.bind(10, o.quantity),
      insert.bind(11, o.limitPrice),
      insert.bind(12, o.averagePrice),
      insert.bind(13, o.filledQuantity),
      insert.bind(14, o.tif),
      insert.bind(15, o.issueTime),
      insert.bind(16, o.transactionTime),
      insert.bind(17, std::string_view(order_to_json(o))),
  };
  for (const auto& r : results) {
    if (!r) return r;
  }
  return {};
}

// A failed insert only loses that one order, so its error is not kept.
void write_entry(Statement& insert, const OrderLogEntry& entry) {
  for (const auto& order : entry.orders) {
    insert.reset();
    insert.clear_bindings();
    if (bind_order(insert, entry.account_id, order)) (void)insert.step();
  }
  insert.reset();
}

Result<Statement> open_log(const std::filesystem::path& db_path) {
  std::error_code ec;
  if (db_path.has_parent_path()) std::filesystem::create_directories(db_path.parent_path(), ec);
  if (ec) return fail(Error::io(ec));
  auto db = Database::open(db_path);
  if (!db) return fail(db.error());
  // A logger of the previous connection may still be writing to this file.
  if (auto r = db->busy_timeout(kBusyTimeout); !r) return fail(r.error());
  if (auto r = db->exec(kPragma); !r) return fail(r.error());
  if (auto r = db->exec(kCreateTable); !r) return fail(r.error());
  // The statement keeps the connection alive after `db` goes out of scope.
  return db->prepare(kInsert);
}

void write_until_stopped(const std::filesystem::path& db_path, Receiver<OrderLogMessage> receiver) {
  auto insert = open_log(db_path);
  if (!insert) return;
  for (;;) {
    auto received = receiver.recv_for(std::chrono::hours(1));
    if (received.status == RecvStatus::Closed) return;
    if (received.status == RecvStatus::Empty) continue;
    auto* entry = std::get_if<OrderLogEntry>(&*received.value);
    if (!entry) return;
    write_entry(*insert, *entry);
  }
}

// `ended` is set only after the database and the channel are released.
void run_logger(const std::filesystem::path& db_path, Receiver<OrderLogMessage> receiver, std::promise<void> ended) {
  pthread_setname_np(pthread_self(), "order-logger");
  write_until_stopped(db_path, std::move(receiver));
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
  try {
    std::thread thread(run_logger, std::move(db_path), std::move(receiver), std::move(ended));
    return OrderLogger(std::move(sender), std::move(thread), std::move(ended_future));
  } catch (const std::system_error& e) {
    return fail(Error::config(fmt::format("Failed to spawn order-logger thread: {}", e.what())));
  }
}

OrderLogger::OrderLogger(Sender<OrderLogMessage> sender, std::thread thread, std::future<void> ended)
    : sender_(std::move(sender)), thread_(std::move(thread)), ended_(std::move(ended)) {}

OrderLogger& OrderLogger::operator=(OrderLogger&& other) noexcept {
  if (this != &other) {
    release();
    sender_ = std::move(other.sender_);
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

OrderLogger::~OrderLogger() { release(); }

void OrderLogger::log(std::string account_id, std::vector<Order> orders) {
  if (sender_) sender_->send(OrderLogEntry{std::move(account_id), std::move(orders)});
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

// Closing the channel lets the thread end once its queue is written.
void OrderLogger::release() {
  sender_.reset();
  if (!thread_.joinable()) return;
  if (wait_for(std::chrono::milliseconds(0))) return;
  thread_.detach();
}

}  // namespace vellomar
