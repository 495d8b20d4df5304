// The demo under load: the practice platform pushes quotes as fast as the
// connection takes them to the terminal application in this process (the
// real DXtrade connect, push channel and reader thread), whose loop turns
// apply them to the trading state, draw the main screen and render the
// bytes for the console, as the program does every refresh (100 ms).
//
// One iteration is one loop turn; its time is the frame time (the turn's
// work, without the wait for the next refresh). Counters, per second of wall
// time: "quotes_pushed/s" the QUOTE elements the platform sent (each comes
// with a TRADE element for the same symbol), "price_updates/s" the price
// updates applied to the trading state (one per QUOTE and one per TRADE
// element); "max_frame_ms" is the slowest turn and "backlog" the events
// still queued for the application at the end (it grows when the loop falls
// behind the platform).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app.h"
#include "demo.h"
#include "draw.h"
#include "dxtrade/dxtrade_connect.h"
#include "dxtrade/push_channel.h"
#include "term/terminal.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRefresh = 100ms;

// The application's own drain, counting the price updates it applies.
std::size_t apply_events_counting_prices(App& app) {
  std::size_t prices = 0;
  for (;;) {
    auto received = app.events->try_recv();
    if (received.status != RecvStatus::Value) break;
    if (std::holds_alternative<events::PriceUpdate>(*received.value)) ++prices;
    app.state.apply(std::move(*received.value));
  }
  return prices;
}

std::size_t backlog(App& app) {
  std::size_t events = 0;
  while (app.events->try_recv().status == RecvStatus::Value) ++events;
  return events;
}

void BM_DemoQuoteFlood(benchmark::State& state) {
  auto platform = std::make_unique<practice::PracticePlatform>(practice::PracticeOptions{.flood = true, .seed = 7});
  const dxtrade::ConnectOptions options = dxtrade::in_process_platform_options();
  Config config;
  config.broker.base_url = platform->base_url();
  config.broker.username = platform->username();
  config.broker.password = platform->password();
  auto app = std::make_unique<App>(
      make_app(config, {.dxtrade = [options](Config settings) { return dxtrade::connect(settings, options); }}));
  const std::filesystem::path log_dir = std::filesystem::temp_directory_path() / "vellomar-practice-flood-bench";
  app->order_db_path = log_dir / "demo-orders.db";
  connect(*app);
  const auto connect_deadline = Clock::now() + 30s;
  while (!app->broker && Clock::now() < connect_deadline) {
    update(*app);
    std::this_thread::sleep_for(10ms);
  }
  if (!app->broker) {
    state.SkipWithError(("cannot connect: " + app->status).c_str());
    return;
  }
  std::vector<std::string> symbols;
  for (const Instrument& instrument : app->state.instruments) {
    if (instrument.symbol) symbols.push_back(*instrument.symbol);
  }
  (void)app->broker->subscribe_quotes(symbols);

  term::Buffer previous(120, 40);
  term::Buffer frame(120, 40);
  std::size_t prices = 0;
  double slowest = 0;
  const std::uint64_t pushed_before = platform->quotes_pushed();
  const auto start = Clock::now();
  auto next_turn = start;
  for (auto _ : state) {
    std::this_thread::sleep_until(next_turn);
    next_turn += kRefresh;
    const auto turn_start = Clock::now();
    prices += apply_events_counting_prices(*app);
    update(*app);
    frame.reset();
    draw(*app, frame);
    benchmark::DoNotOptimize(term::render_diff(previous, frame));
    std::swap(previous, frame);
    const std::chrono::duration<double> turn = Clock::now() - turn_start;
    state.SetIterationTime(turn.count());
    slowest = std::max(slowest, turn.count());
  }
  const std::chrono::duration<double> wall = Clock::now() - start;
  state.counters["price_updates/s"] = static_cast<double>(prices) / wall.count();
  state.counters["quotes_pushed/s"] = static_cast<double>(platform->quotes_pushed() - pushed_before) / wall.count();
  state.counters["max_frame_ms"] = slowest * 1000;
  state.counters["backlog"] = static_cast<double>(backlog(*app));

  disconnect(*app);
  finish_order_logs(*app);
  app.reset();
  platform.reset();
  (void)dxtrade::wait_for_push_readers(5s);
  std::filesystem::remove_all(log_dir);
}

// 50 turns: five seconds of flood.
BENCHMARK(BM_DemoQuoteFlood)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellomar
