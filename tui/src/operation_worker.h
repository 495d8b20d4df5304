// A thread that runs slow calls (broker operations, the credential store)
// one at a time, in the order they were handed over, so the interface
// thread never waits for a platform. Each job returns a Completion (or
// none), which the interface thread collects with take_completions and
// applies to App, as it applies the backends' events.
//
// An operation with a `replaces` text takes the place of a queued one with
// the same text that has not started: a newer quote subscription makes an
// older one pointless, and a trade must not wait behind it.
//
// stop() never waits: queued operations are dropped, the running one is
// told to stop (its stop_token) and its outcome discarded; each of them gets
// one debug line. The thread ends once the running job returns, possibly
// after the worker object is gone; wait_for_operation_workers bounds how
// long a leaving process waits for that.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace vellomar {

struct App;

using Completion = std::move_only_function<void(App&)>;

struct Operation {
  std::string what;      // names it in the debug line of an abandoned operation
  std::string replaces;  // empty: never replaces another
  std::move_only_function<Completion(std::stop_token)> job;
};

class OperationWorker {
 public:
  // Starts the thread; throws std::system_error when it cannot be started.
  OperationWorker();
  ~OperationWorker();
  OperationWorker(OperationWorker&&) noexcept = default;
  OperationWorker& operator=(OperationWorker&&) noexcept;
  OperationWorker(const OperationWorker&) = delete;
  OperationWorker& operator=(const OperationWorker&) = delete;

  // Ignored once stopped.
  void submit(Operation operation);
  // The completions of the jobs that have returned, oldest first.
  std::deque<Completion> take_completions();
  // Operations queued or running, and completions not yet taken.
  std::size_t pending() const;
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Waits up to `limit` for every worker thread of the process to end; false
// when one is still inside a job.
bool wait_for_operation_workers(std::chrono::milliseconds limit);

}  // namespace vellomar
