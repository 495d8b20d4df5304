// Order log throughput: one Orders message of 500 orders, and a busy
// account's 40 such messages, written to a real database file, measured from
// the send until the logger thread has finished (stop, then wait for the
// thread to end); and the JSON text of one order.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "order_log.h"
#include "records.h"

namespace vellomar {
namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 500;

Order sample_order(int id) {
  Order o;
  o.account = "ACC-1";
  o.orderId = std::to_string(100000 + id);
  o.orderCode = "OC" + std::to_string(id);
  o.version = 1;
  o.legCount = 1;
  o.type = "LIMIT";
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.finalStatus = false;
  o.side = "BUY";
  o.tif = "DAY";
  o.legs = std::vector<OrderLeg>{{.instrument = "AAPL",
                                  .positionEffect = "OPENING",
                                  .price = 187.25,
                                  .legRatio = 1.0,
                                  .quantity = 100.0,
                                  .filledQuantity = 0.0,
                                  .remainingQuantity = 100.0,
                                  .averagePrice = std::nullopt}};
  o.issueTime = "2024-03-05T14:07:09.042Z";
  o.transactionTime = "2024-03-05T14:07:09.042Z";
  o.orderChainId = "CH" + std::to_string(id);
  o.quantity = 100.0;
  o.limitPrice = 187.25;
  o.filledQuantity = 0.0;
  o.remainingQuantity = 100.0;
  o.timeInForce = "DAY";
  return o;
}

std::vector<Order> batch() {
  std::vector<Order> orders;
  for (int i = 0; i < kBatch; ++i) orders.push_back(sample_order(i));
  return orders;
}

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "order_log_bench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// Returns once every row is written (the thread has ended).
void write_batch(benchmark::State& state, const fs::path& db, std::vector<Order> orders) {
  auto logger = OrderLogger::start(db);
  if (!logger) return state.SkipWithError("order logger did not start");
  logger->log("ACC-1", std::move(orders));
  logger->stop();
  if (!logger->wait_for(std::chrono::minutes(5))) state.SkipWithError("order logger did not finish");
}

// A new database file each time: folder, file, table and 500 inserts.
void BM_LogBatchNewFile(benchmark::State& state) {
  const fs::path dir = make_temp_dir();
  const std::vector<Order> orders = batch();
  int n = 0;
  for (auto _ : state) {
    write_batch(state, dir / ("orders" + std::to_string(n++) + ".db"), orders);
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LogBatchNewFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 500 orders again into an existing file, as when every Orders
// message repeats the full list: each insert replaces its earlier row.
void BM_LogBatchReplace(benchmark::State& state) {
  const fs::path dir = make_temp_dir();
  const fs::path db = dir / "orders.db";
  const std::vector<Order> orders = batch();
  write_batch(state, db, orders);
  for (auto _ : state) write_batch(state, db, orders);
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LogBatchReplace)->UseRealTime()->Unit(benchmark::kMillisecond);

// A busy account: one logger takes 40 Orders messages that each repeat the
// full list of 500 orders, as a platform that resends the list with every
// update does; measured until all 20,000 rows are written.
void BM_LogBusyAccount(benchmark::State& state) {
  constexpr int kMessages = 40;
  const fs::path dir = make_temp_dir();
  const fs::path db = dir / "orders.db";
  const std::vector<Order> orders = batch();
  write_batch(state, db, orders);
  for (auto _ : state) {
    auto logger = OrderLogger::start(db);
    if (!logger) return state.SkipWithError("order logger did not start");
    for (int i = 0; i < kMessages; ++i) logger->log("ACC-1", orders);
    logger->stop();
    if (!logger->wait_for(std::chrono::minutes(5))) state.SkipWithError("order logger did not finish");
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * kMessages * kBatch);
}
BENCHMARK(BM_LogBusyAccount)->UseRealTime()->Unit(benchmark::kMillisecond);

// The fixed cost inside the figures above: thread, open, pragma, table, prepare.
void BM_LoggerStartStop(benchmark::State& state) {
  const fs::path dir = make_temp_dir();
  const fs::path db = dir / "orders.db";
  for (auto _ : state) write_batch(state, db, {});
  fs::remove_all(dir);
}
BENCHMARK(BM_LoggerStartStop)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OrderToJson(benchmark::State& state) {
  const Order order = sample_order(1);
  for (auto _ : state) benchmark::DoNotOptimize(order_to_json(order));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrderToJson);

}  // namespace
}  // namespace vellomar
