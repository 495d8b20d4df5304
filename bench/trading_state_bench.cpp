// Applying a burst of quote updates over 500 known symbols, diagnostics off.
// Events are built outside the timed region because apply consumes them.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "diagnostics.h"
#include "trading_state.h"

namespace vellomar {
namespace {

constexpr int kSymbols = 500;
constexpr int kBurst = 50'000;

// Mostly partial updates, as the platform sends them: last, bid and ask in
// turn, with a full quote every tenth event.
std::vector<BrokerEvent> quote_burst() {
  std::vector<BrokerEvent> burst;
  burst.reserve(kBurst);
  for (int i = 0; i < kBurst; ++i) {
    const double price = 100.0 + (i % 97) * 0.01;
    Quote quote{fmt::format("SYM{:03}", i % kSymbols), {}};
    switch (i % 10) {
      case 0: quote.figures = {price, price + 0.01, price, 1'700'000'000'000 + i, 1000 + i}; break;
      case 1: case 4: case 7: quote.figures.last = price; break;
      case 2: case 5: case 8: quote.figures.bid = price; break;
      default: quote.figures.ask = price; break;
    }
    burst.emplace_back(events::PriceUpdate{std::move(quote)});
  }
  return burst;
}

void BM_ApplyPriceUpdates(benchmark::State& bench) {
  if (diagnostics_enabled()) {
    bench.SkipWithError("unset VELLOMAR_DEBUG: diagnostics must be off");
    return;
  }
  const std::vector<BrokerEvent> prototype = quote_burst();
  TradingState state;
  for (const auto& event : prototype) state.apply(event);  // every symbol known
  std::vector<BrokerEvent> burst;
  for (auto _ : bench) {
    bench.PauseTiming();
    burst = prototype;
    bench.ResumeTiming();
    for (auto& event : burst) state.apply(std::move(event));
    benchmark::DoNotOptimize(state.quotes.size());
  }
  bench.SetItemsProcessed(bench.iterations() * kBurst);
}
BENCHMARK(BM_ApplyPriceUpdates)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellomar
