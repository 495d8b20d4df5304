// The operation worker: operations run one at a time in the order handed
// over, a queued operation gives way to a newer one of its kind, and stop()
// returns at once, drops what is queued and discards what is running, with
// one debug line each.
#include "operation_worker.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app.h"
#include "debug_log.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::TempDir;

// What the jobs did, in the order they did it, and a gate a job can wait at.
class Journal {
 public:
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  bool wait_for_entries(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return entries_.size() >= count; });
  }
  void wait_at_gate() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return open_; });
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
  bool open_ = false;
};

// A job that notes its name and whether it was told to stop; its completion
// writes its name into App's status.
Operation noting(Journal& journal, std::string name, std::string replaces = "", bool gated = false) {
  return {.what = name, .replaces = std::move(replaces), .job = [&journal, name, gated](std::stop_token stop) {
            journal.note(name + " started");
            if (gated) journal.wait_at_gate();
            journal.note(name + (stop.stop_requested() ? " told to stop" : " done"));
            return Completion([name](App& app) { app.status += name + ";"; });
          }};
}

// Applies the completions of `count` finished operations, as they come.
std::string applied(OperationWorker& worker, std::size_t count) {
  App app;
  std::size_t taken = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       taken < count && std::chrono::steady_clock::now() < deadline;) {
    for (Completion& completion : worker.take_completions()) {
      completion(app);
      ++taken;
    }
    std::this_thread::sleep_for(1ms);
  }
  return app.status;
}

TEST(OperationWorkerTest, RunsOperationsOneAtATimeInTheOrderHandedOver) {
  Journal journal;
  OperationWorker worker;
  worker.submit(noting(journal, "first", "", true));
  worker.submit(noting(journal, "second"));
  worker.submit(noting(journal, "third"));
  ASSERT_TRUE(journal.wait_for_entries(1));
  EXPECT_EQ(worker.pending(), 3u);
  journal.open_gate();
  ASSERT_TRUE(journal.wait_for_entries(6));
  EXPECT_THAT(journal.entries(), ElementsAre("first started", "first done", "second started", "second done",
                                             "third started", "third done"));
  EXPECT_EQ(applied(worker, 3), "first;second;third;");
  EXPECT_EQ(worker.pending(), 0u);
}

TEST(OperationWorkerTest, AQueuedOperationGivesWayToANewerOneOfItsKind) {
  Journal journal;
  OperationWorker worker;
  worker.submit(noting(journal, "running", "quotes", true));
  ASSERT_TRUE(journal.wait_for_entries(1));
  worker.submit(noting(journal, "quotes AAPL", "quotes"));
  worker.submit(noting(journal, "order"));
  worker.submit(noting(journal, "quotes MSFT", "quotes"));
  worker.submit(noting(journal, "other kind", "refresh"));
  journal.open_gate();
  ASSERT_TRUE(journal.wait_for_entries(8));
  // The running one is never replaced; MSFT takes AAPL's place in the queue.
  EXPECT_THAT(journal.entries(), ElementsAre("running started", "running done", "quotes MSFT started",
                                             "quotes MSFT done", "order started", "order done",
                                             "other kind started", "other kind done"));
}

TEST(OperationWorkerTest, StopReturnsAtOnceDropsTheQueueAndDiscardsTheRunningOutcome) {
  TempDir dir;
  const auto log = dir.path() / "debug.log";
  ASSERT_TRUE(open_debug_log(log.string()).has_value());
  Journal journal;
  {
    OperationWorker worker;
    worker.submit(noting(journal, "place_order BUY 1 AAPL", "", true));
    ASSERT_TRUE(journal.wait_for_entries(1));
    worker.submit(noting(journal, "cancel_order C1"));
    worker.submit(noting(journal, "refresh"));

    worker.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("place_order BUY 1 AAPL started"));  // still at its gate
    worker.submit(noting(journal, "after stop"));
    EXPECT_EQ(worker.take_completions().size(), 0u);
  }
  journal.open_gate();
  ASSERT_TRUE(wait_for_operation_workers(5s));
  EXPECT_THAT(journal.entries(), ElementsAre("place_order BUY 1 AAPL started", "place_order BUY 1 AAPL told to stop"));
  std::istringstream lines(TempDir::read(log));
  std::vector<std::string> logged;
  for (std::string line; std::getline(lines, line);) logged.push_back(line);
  EXPECT_THAT(logged, ElementsAre("operation abandoned while running: place_order BUY 1 AAPL",
                                  "operation abandoned: cancel_order C1", "operation abandoned: refresh"));
}

TEST(OperationWorkerTest, AnIdleWorkerEndsItsThreadWhenStopped) {
  Journal journal;
  OperationWorker worker;
  worker.submit(noting(journal, "only"));
  EXPECT_EQ(applied(worker, 1), "only;");
  EXPECT_EQ(worker.pending(), 0u);
  worker.stop();
  EXPECT_TRUE(wait_for_operation_workers(5s));
}

}  // namespace
}  // namespace vellomar
