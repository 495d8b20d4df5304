// The push channel's hot path: one text frame cut into envelopes, decoded,
// turned into events and applied to the trading state, as the reader thread
// and the application do it between them. Quote bursts come either as one
// envelope with 50 quotes or as 50 size-prefixed envelopes in one frame; an
// order list carries 200 orders.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "dxtrade/frames.h"
#include "trading_state.h"

namespace vellomar::dxtrade {
namespace {

constexpr int kQuotes = 50;
constexpr int kOrders = 200;

std::string quote_json(int i) {
  return fmt::format(R"({{"symbol":"SYM{:02}","bid":{:.2f},"ask":{:.2f},"markPrice":{:.2f},"date":{}}})", i,
                     100 + i + 0.51, 100 + i + 0.53, 100 + i + 0.52, 1700000000123 + i);
}

std::string prefixed(const std::string& message) { return std::to_string(message.size()) + "|" + message; }

std::string one_envelope_frame() {
  std::string body;
  for (int i = 0; i < kQuotes; ++i) body += (i ? "," : "") + quote_json(i);
  return prefixed(R"({"type":"QUOTE","body":[)" + body + "]}");
}

std::string many_envelopes_frame() {
  std::string frame;
  for (int i = 0; i < kQuotes; ++i) frame += prefixed(R"({"type":"QUOTE","body":[)" + quote_json(i) + "]}");
  return frame;
}

std::string orders_frame() {
  std::string body;
  for (int i = 0; i < kOrders; ++i) {
    body += (i ? "," : "") +
            fmt::format(R"({{"account":"ACC-1","orderId":{},"orderCode":"OC-{}","version":2,"clientOrderId":"web-{}",)"
                        R"("actionCode":"NEW","legCount":1,"type":"LIMIT","status":"WORKING","finalStatus":false,)"
                        R"("legs":[{{"instrument":"SYM{:02}","positionEffect":"OPENING","price":101.5,"legRatio":1,)"
                        R"("quantity":100,"filledQuantity":0,"remainingQuantity":100,"averagePrice":null}}],)"
                        R"("orderChainId":{},"quantity":100,"limitPrice":101.5,"averagePrice":null,"filledQuantity":0,)"
                        R"("remainingQuantity":100,"rejectReason":null,"timeInForce":"DAY",)"
                        R"("instruments":{{"SYM{:02}":{{"id":5501}}}},"createdTime":1700000000000,)"
                        R"("modifiedTime":1700000001000}})",
                        900000 + i, i, i, i % 50, 800000 + i, i % 50);
  }
  return prefixed(R"({"type":"ORDERS","accountId":"ACC-1","body":[)" + body + "]}");
}

TradingState state_with_account() {
  TradingState state;
  state.apply(events::Accounts{{Account{.id = "ACC-1"}}, Account{.id = "ACC-1"}});
  return state;
}

// Whole path for one frame; returns the number of events applied.
std::size_t receive(const std::string& frame, TradingState& state) {
  std::size_t applied = 0;
  for (auto& message : split_frame(frame).messages) {
    for (auto& event : message_events(std::move(message))) {
      state.apply(std::move(event));
      ++applied;
    }
  }
  return applied;
}

// `items_per_frame` counts quotes or orders, the unit of the second rate.
void run(benchmark::State& bench, const std::string& frame, std::size_t events_per_frame, int items_per_frame,
         const char* unit) {
  TradingState state = state_with_account();
  for (auto _ : bench) {
    const std::size_t applied = receive(frame, state);
    if (applied != events_per_frame) bench.SkipWithError("a frame lost events");
    benchmark::DoNotOptimize(state);
  }
  const auto frames = static_cast<double>(bench.iterations());
  bench.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  bench.counters[unit] = benchmark::Counter(frames * items_per_frame, benchmark::Counter::kIsRate);
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(frame.size()));
}

void BM_QuoteBurstOneEnvelope(benchmark::State& bench) {
  run(bench, one_envelope_frame(), kQuotes, kQuotes, "quotes/s");
}
BENCHMARK(BM_QuoteBurstOneEnvelope)->Unit(benchmark::kMicrosecond);

void BM_QuoteBurstManyEnvelopes(benchmark::State& bench) {
  run(bench, many_envelopes_frame(), kQuotes, kQuotes, "quotes/s");
}
BENCHMARK(BM_QuoteBurstManyEnvelopes)->Unit(benchmark::kMicrosecond);

// One Orders event per frame carrying every order.
void BM_OrderList(benchmark::State& bench) { run(bench, orders_frame(), 1, kOrders, "orders/s"); }
BENCHMARK(BM_OrderList)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellomar::dxtrade
