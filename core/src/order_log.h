// The order log: every order state the application receives becomes a row of
// the `orders` table of a local SQLite file, one row per order id and
// version, written by a thread named "order-logger" that alone owns the
// database. The caller only sends messages and never waits for the disk.
// If the folder, the file or the table cannot be set up, the thread ends at
// once without a word and later messages are dropped; a single insert that
// fails is skipped.
//
// Lifetime: the orders of one message are one commit (each order still its
// own statement). With write-ahead journaling and synchronous=NORMAL a commit
// does not wait for the disk and survives a crash of the program (a power
// loss can take the latest ones), yet a queue of many thousand orders still
// takes a while to write; the caller never waits for it unless it asks to.
// stop() sends the stop message and lets go of the channel. Destroying an
// OrderLogger also lets go of the channel (which ends the thread once the
// queue is written) and does not wait: a finished thread is joined, a running
// one is detached and closes its database when done. wait_for() waits a
// bounded time for the thread to end; call it before the
// process exits when the queued orders should reach the file. queued() tells
// how many orders are still to be written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "channel.h"
#include "error.h"
#include "records.h"

namespace vellomar {

struct OrderLogEntry {
  std::string account_id;
  std::vector<Order> orders;
};

struct OrderLogStop {};

using OrderLogMessage = std::variant<OrderLogEntry, OrderLogStop>;

// $HOME/.local/share/vellomar/orders.db, with "." when HOME is not set.
std::filesystem::path order_log_path();

class OrderLogger {
 public:
  // Config Error "Failed to spawn order-logger thread: {}" when no thread
  // can be started; a database that cannot be opened is not an error here.
  static Result<OrderLogger> start(std::filesystem::path db_path);

  OrderLogger(OrderLogger&&) noexcept = default;
  OrderLogger& operator=(OrderLogger&& other) noexcept;
  ~OrderLogger();

  // Queues the orders under the message's account id; ignored after stop().
  void log(std::string account_id, std::vector<Order> orders);
  void stop();
  // True once the thread has ended, waiting at most `limit` for it.
  bool wait_for(std::chrono::milliseconds limit);
  // Orders queued that the thread has not yet written or skipped. Those of a
  // thread that ended early (no database) stay counted.
  std::size_t queued() const;

 private:
  OrderLogger(Sender<OrderLogMessage> sender, std::thread thread, std::future<void> ended,
              std::shared_ptr<std::atomic<std::size_t>> queued);
  void release();

  std::optional<Sender<OrderLogMessage>> sender_;
  std::thread thread_;
  std::future<void> ended_;
  // Shared with the thread, which may outlive this object.
  std::shared_ptr<std::atomic<std::size_t>> queued_;
};

}  // namespace vellomar
