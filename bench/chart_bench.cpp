// The chart popup drawn over a 200x60 screen from a full ten minutes of
// points (600, one a second) that wander up and down, as each frame draws it
// while the chart is open.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <deque>

#include "app.h"
#include "draw_chart.h"
#include "term/buffer.h"

namespace vellomar {
namespace {

constexpr std::int64_t kNewest = 1'700'000'000;

App chart_app() {
  App app;
  app.mode = Mode::Chart;
  app.active_symbol = "SYM000";
  std::deque<ChartPoint>& chart = app.market.symbols["SYM000"].chart;
  for (std::int64_t i = 0; i < kChartSeconds; ++i) {
    const double t = static_cast<double>(i);
    chart.push_back({kNewest - kChartSeconds + 1 + i, 100.0 + 2.0 * std::sin(t / 40.0) + 0.3 * std::sin(t * 1.7)});
  }
  return app;
}

void BM_ChartPopup(benchmark::State& bench) {
  const App app = chart_app();
  term::Buffer buffer(200, 60);
  for (auto _ : bench) {
    draw_chart_popup(app, buffer);
    benchmark::DoNotOptimize(buffer.cells().data());
  }
}
BENCHMARK(BM_ChartPopup)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellomar
