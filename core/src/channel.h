// An unbounded multi-producer, single-consumer channel. Senders are copyable
// and sending fails once the receiver is gone; the receiver sees "closed" once
// every sender is gone and the queue is drained. Nothing ever blocks a sender.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vellomar {

namespace channel_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

enum class RecvStatus { Value, Empty, Closed };

template <typename T>
struct Received {
  RecvStatus status;
  std::optional<T> value;  // set exactly when status is Value
};

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(value));
    }
    shared_->ready.notify_one();
    return true;
  }

 private:
  void release() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->senders;
    }
    shared_->ready.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  Received<T> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return take_locked();
  }

  // Everything queued at this moment, oldest first, taken under one lock;
  // what arrives meanwhile waits for the next call.
  std::deque<T> take_queued() {
    std::deque<T> taken;
    std::lock_guard lock(shared_->mutex);
    taken.swap(shared_->queue);
    return taken;
  }

  // Waits up to `timeout` for a value; Empty when none arrived in time.
  template <typename Rep, typename Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return take_locked();
  }

 private:
  Received<T> take_locked() {
    if (!shared_->queue.empty()) {
      Received<T> out{RecvStatus::Value, std::move(shared_->queue.front())};
      shared_->queue.pop_front();
      return out;
    }
    return {shared_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
  }

  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace vellomar
