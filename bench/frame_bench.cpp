// One main-screen frame as the loop makes it: draw App into the loop's frame
// buffer (draw blanks it first), the bytes that turn the previous frame into
// it, and the copy the terminal keeps as its previous frame (made here every
// frame, though the terminal skips it when nothing changed). The App holds
// 1,000 seen orders (half of them fills that feed the realized P&L) and 200
// positions. Counter "bytes" is what one frame writes to the terminal:
// nothing for an unchanged screen, a few cells when one quote moved.
#include <benchmark/benchmark.h>

#include <deque>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app.h"
#include "draw.h"
#include "market_data.h"
#include "term/terminal.h"

namespace vellomar {
namespace {

constexpr int kOrders = 1'000;
constexpr int kPositions = 200;
constexpr int kSymbols = 50;

Order bench_order(int i) {
  const bool filled = i % 2 == 0;
  const bool opening = i % 4 == 0;
  return {.orderId = fmt::format("ORD{:05}", i),
          .type = "LIMIT",
          .instrument = fmt::format("SYM{:03}", i % kSymbols),
          .status = filled ? "FILLED" : "WORKING",
          .side = opening ? "BUY" : "SELL",
          .legs = std::vector<OrderLeg>{{.positionEffect = opening ? "OPENING" : "CLOSING"}},
          .transactionTime = fmt::format("2024-05-01T{:02}:{:02}:{:02}.000Z", 9 + i / 3600, i / 60 % 60, i % 60),
          .quantity = 10.0 + i % 7,
          .limitPrice = 100.0 + i % 13,
          .averagePrice = filled ? std::optional(100.0 + i % 11) : std::nullopt,
          .filledQuantity = filled ? std::optional(10.0 + i % 7) : std::nullopt};
}

App bench_app() {
  App app;
  app.broker_name = "dxtrade";
  app.state.accounts = {{.id = "ACC-1", .accountCode = "D1234", .paperMoney = true}};
  app.state.current_account = app.state.accounts[0];
  app.state.metrics = AccountMetrics{.openPl = -12.5, .equity = 100'000, .initialMargin = 2'500,
                                     .stockBuyingPower = 400'000, .dayClosedPl = 310.25};
  for (int i = 0; i < kPositions; ++i) {
    app.state.positions.push_back({.symbol = fmt::format("SYM{:03}", i), .quantity = (i % 2 ? -1 : 1) * (i + 1.0),
                                   .cost = 1'000.0 + i, .costBasis = 10.0 + i});
  }
  for (int i = 0; i < kOrders; ++i) {
    Order order = bench_order(i);
    app.seen_orders.insert_or_assign(*order.orderId, std::move(order));
  }
  app.active_symbol = "SYM000";
  app.state.quotes["SYM000"] = {.bid = 100.0, .ask = 100.05, .last = 100.02};
  app.positions_table.selected = 3;
  app.orders_table.selected = 0;
  app.status = "Connected to dxtrade";
  return app;
}

// Draws frames of `app` as the loop does, `move` changing it before each;
// counts the bytes each frame writes to the terminal.
template <typename Move>
void draw_frames(benchmark::State& bench, App& app, Move move) {
  const int width = static_cast<int>(bench.range(0));
  const int height = static_cast<int>(bench.range(1));
  term::Buffer previous(width, height);
  draw(app, previous);
  term::Buffer frame(width, height);
  std::size_t bytes = 0;
  std::int64_t frames = 0;
  for (auto _ : bench) {
    move(frames);
    draw(app, frame);
    const std::string out = term::render_diff(previous, frame);
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
    ++frames;
    previous = frame;
  }
  bench.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(frames));
}

// Args: width, height, and whether the active symbol's bid moves between frames.
void BM_Frame(benchmark::State& bench) {
  const bool quote_moves = bench.range(2) != 0;
  App app = bench_app();
  draw_frames(bench, app, [&](std::int64_t frame) {
    if (quote_moves) app.state.quotes["SYM000"].bid = frame % 2 ? 100.0 : 100.01;
  });
}
BENCHMARK(BM_Frame)
    ->ArgNames({"w", "h", "quote_moves"})
    ->Args({120, 40, 0})
    ->Args({200, 60, 0})
    ->Args({120, 40, 1})
    ->Args({200, 60, 1})
    ->Unit(benchmark::kMicrosecond);

constexpr int kWatchlist = 20;
constexpr int kBookLevels = 10;

// bench_app with the market column drawn and full: 20 quoting watchlist
// symbols, ten levels a side and 500 prints for the active symbol, and the
// orders also in the trading state, which the book scans for working limits.
App market_bench_app() {
  App app = bench_app();
  app.config.layout.market = MarketColumn::On;
  for (int i = 0; i < kWatchlist; ++i) {
    const std::string symbol = fmt::format("SYM{:03}", i);
    app.config.watchlist.symbols.push_back(symbol);
    app.state.quotes[symbol] = {.bid = 100.0 + i, .ask = 100.05 + i, .last = 100.02 + i, .volume = 1'234'567 * i};
    app.market.change_bases[symbol] = 100.5;
  }
  Depth depth{.symbol = "SYM000"};
  for (int i = 0; i < kBookLevels; ++i) {
    depth.bids.push_back({.price = 100.0 - i * 0.01, .size = 100 * (i + 1)});
    depth.asks.push_back({.price = 100.05 + i * 0.01, .size = 100 * (i + 1)});
  }
  app.market.symbols["SYM000"].book = aggregate_book(depth);
  std::deque<TapePrint>& prints = app.market.symbols["SYM000"].prints;
  for (int i = 0; i < static_cast<int>(kPrintsKept); ++i) {
    prints.push_back({.time_ms = 1'714'570'000'000 + i * 250LL, .price = 100.0 + i % 6 * 0.01, .size = 100,
                      .tone = static_cast<PrintTone>(i % 3)});
  }
  for (const auto& [key, order] : app.seen_orders) app.state.orders.push_back(order);
  app.state.orders.push_back({.orderId = "MARK1", .instrument = "SYM000", .status = "WORKING", .limitPrice = 99.98});
  app.state.orders.push_back({.orderId = "MARK2", .instrument = "SYM000", .status = "WORKING", .limitPrice = 100.07});
  app.watchlist_table.selected = 4;
  return app;
}

// Args: width, height, and whether the market moves between frames: the
// active symbol's bid changes and a print arrives, so the tape scrolls.
void BM_FrameWithMarket(benchmark::State& bench) {
  const bool market_moves = bench.range(2) != 0;
  App app = market_bench_app();
  std::deque<TapePrint>& prints = app.market.symbols["SYM000"].prints;
  draw_frames(bench, app, [&](std::int64_t frame) {
    if (!market_moves) return;
    app.state.quotes["SYM000"].bid = frame % 2 ? 100.0 : 100.01;
    TapePrint print = prints.back();
    print.time_ms += 250;
    prints.pop_front();
    prints.push_back(print);
  });
}
BENCHMARK(BM_FrameWithMarket)
    ->ArgNames({"w", "h", "market_moves"})
    ->Args({120, 40, 0})
    ->Args({200, 60, 0})
    ->Args({120, 40, 1})
    ->Args({200, 60, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellomar
