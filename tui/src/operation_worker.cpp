/*
 * Jobs run one at a time on a detached thread that shares ownership of its state with the worker
 * object, so either may go first. Under one mutex an operation leaves the queue for the running
 * slot, and its completion enters the done list; the job itself runs unlocked. Stopping empties
 * both lists and ends the loop once the current job returns.
 */
#include "operation_worker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app.h"  // Completion takes App, which must be complete here
#include "debug_log.h"
#include "running_threads.h"

namespace vellomar {

namespace {

// Never freed, so a detached thread still finishing during static destruction can count itself out
// of a live object.
RunningThreads& running_workers() {
  static auto* workers = new RunningThreads;
  return *workers;
}

}  // namespace

struct OperationWorker::Shared {
  mutable std::mutex mutex;
  std::condition_variable work;
  std::deque<Operation> queue;
  std::optional<std::string> running;  // what the running job is
  std::deque<Completion> done;
  std::stop_source stop;

  // The next operation, or nothing once stopped.
  std::optional<Operation> next() {
    std::unique_lock lock(mutex);
    // Stop is tested first after waking too, so a stopped worker starts nothing more even with
    // operations queued.
    work.wait(lock, [&] { return stop.stop_requested() || !queue.empty(); });
    if (stop.stop_requested()) return std::nullopt;
    Operation operation = std::move(queue.front());
    queue.pop_front();
    running = operation.what;
    return operation;
  }

  // A stopped worker's completion is dropped outside the lock, like
  // everything a job leaves behind.
  void finish(Completion completion) {
    {
      std::lock_guard lock(mutex);
      running.reset();
      if (completion && !stop.stop_requested()) {
        done.push_back(std::move(completion));
        return;
      }
    }
    completion = nullptr;
  }

  void run() {
    while (auto operation = next()) {
      Completion completion = operation->job(stop.get_token());
      // The job's captures (a broker handle among them) go before the next one starts.
      operation.reset();
      finish(std::move(completion));
    }
  }
};

OperationWorker::OperationWorker() : shared_(std::make_shared<Shared>()) {
  // Counted before the thread exists, so a wait cannot miss it; the catch takes the count back
  // when no thread started.
  running_workers().started();
  try {
    std::thread([shared = shared_] {
      shared->run();
      running_workers().ended();
    }).detach();
  } catch (...) {
    running_workers().ended();
    throw;
  }
}

OperationWorker::~OperationWorker() { stop(); }

OperationWorker& OperationWorker::operator=(OperationWorker&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

void OperationWorker::submit(Operation operation) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stop.stop_requested()) return;
    auto& queue = shared_->queue;
    // The newer operation takes the older one's place in line: with a quote and then a trade
    // queued, a new quote still runs before the trade.
    const auto same = std::ranges::find_if(queue, [&](const Operation& queued) {
      return !operation.replaces.empty() && queued.replaces == operation.replaces;
    });
    if (same != queue.end()) {
      *same = std::move(operation);
    } else {
      queue.push_back(std::move(operation));
    }
  }
  shared_->work.notify_one();
}

std::deque<Completion> OperationWorker::take_completions() {
  std::deque<Completion> taken;
  std::lock_guard lock(shared_->mutex);
  taken.swap(shared_->done);
  return taken;
}

std::size_t OperationWorker::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.size() + (shared_->running ? 1 : 0) + shared_->done.size();
}

void OperationWorker::stop() {
  // A moved-from worker has no state left to stop.
  if (!shared_) return;
  // Declared outside the locked block, so captures of dropped jobs and completions are destroyed
  // after the mutex is released.
  std::deque<Operation> dropped;
  std::deque<Completion> discarded;
  std::optional<std::string> running;
  {
    std::lock_guard lock(shared_->mutex);
    // True only for the first request, so the destructor does nothing after an explicit stop.
    if (!shared_->stop.request_stop()) return;
    dropped.swap(shared_->queue);
    discarded.swap(shared_->done);
    running = shared_->running;
  }
  shared_->work.notify_all();
  if (running) debug_line(fmt::format("operation abandoned while running: {}", *running));
  for (const Operation& operation : dropped) debug_line(fmt::format("operation abandoned: {}", operation.what));
}

bool wait_for_operation_workers(std::chrono::milliseconds limit) { return running_workers().wait_for_none(limit); }

}  // namespace vellomar
