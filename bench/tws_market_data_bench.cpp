// Quote ticks from TWS into the trading state: a stream of TICK_PRICE,
// TICK_SIZE and TICK_STRING frames for 50 symbols, as TWS sends them while a
// quote line streams, fed in 64 KiB pieces, cut into frames, decoded, turned
// into quote figures and applied as price updates. Diagnostics off.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "diagnostics.h"
#include "ibkr/market_ticks.h"
#include "ibkr/tws_messages.h"
#include "ibkr/tws_wire.h"
#include "trading_state.h"

namespace vellomar::tws {
namespace {

constexpr int kSymbols = 50;
constexpr std::int32_t kFirstReqId = 9101;
constexpr int kRounds = 2000;  // of 8 ticks a symbol
constexpr std::size_t kReadSize = 65536;

// One round for one request: bid, ask and last with their sizes, the volume
// and the last-trade time, a few of them as TWS's unset values.
std::string tick_round(std::int32_t req_id, int round) {
  const std::string id = std::to_string(req_id);
  const double bid = 100 + (round % 89) * 0.01 + req_id % 7;
  const std::string bid_text = round % 50 == 0 ? "-1" : fmt::format("{:.2f}", bid);
  return encode_frame(Fields{"1", "6", id, "1", bid_text, round % 50 == 0 ? "0" : "300", "1"}) +
         encode_frame(Fields{"1", "6", id, "2", fmt::format("{:.2f}", bid + 0.02), "412.5", "1"}) +
         encode_frame(Fields{"2", "6", id, "0", "200"}) +
         encode_frame(Fields{"1", "6", id, "4", fmt::format("{:.4f}", bid + 0.0075), "100", "0"}) +
         encode_frame(Fields{"2", "6", id, "5", "100"}) +
         encode_frame(Fields{"2", "6", id, "8", std::to_string(287345 + round)}) +
         encode_frame(Fields{"46", "6", id, "45", std::to_string(1735828512 + round)}) +
         encode_frame(Fields{"2", "6", id, "3", "2147483647"});
}

std::int32_t tick_req_id(const Incoming& message) {
  if (auto* t = std::get_if<TickPrice>(&message)) return t->req_id;
  if (auto* t = std::get_if<TickSize>(&message)) return t->req_id;
  if (auto* t = std::get_if<TickString>(&message)) return t->req_id;
  return -1;
}

void BM_QuoteTicksIntoTradingState(benchmark::State& bench) {
  if (diagnostics_enabled()) {
    bench.SkipWithError("unset VELLOMAR_DEBUG: diagnostics must be off");
    return;
  }
  std::vector<std::string> symbols;
  for (int i = 0; i < kSymbols; ++i) symbols.push_back(fmt::format("SYM{:02}", i));
  std::string stream;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kSymbols; ++i) stream += tick_round(kFirstReqId + i, round);
  }
  const std::int64_t ticks = std::int64_t{kRounds} * kSymbols * 8;

  TradingState state;
  for (auto _ : bench) {
    FrameReader reader;
    std::string payload;
    std::int64_t decoded = 0;
    for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
      reader.feed(std::string_view(stream).substr(at, kReadSize));
      while (reader.next(payload) == FrameReader::Status::Frame) {
        auto message = decode_incoming(split_payload(payload));
        if (!message) continue;
        ++decoded;
        const std::string& symbol = symbols[static_cast<std::size_t>(tick_req_id(*message) - kFirstReqId)];
        if (auto quote = ibkr::quote_from_tick(*message, symbol)) state.apply(events::PriceUpdate{std::move(*quote)});
      }
    }
    if (decoded != ticks) bench.SkipWithError("a tick frame did not decode");
    benchmark::DoNotOptimize(state.quotes.size());
  }
  bench.SetItemsProcessed(bench.iterations() * ticks);
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_QuoteTicksIntoTradingState)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellomar::tws
