// Quote ticks from TWS into the trading state: a stream of TICK_PRICE,
// TICK_SIZE and TICK_STRING frames for as many symbols as the backend keeps
// quote lines, as TWS sends them while those lines stream, fed in 64 KiB
// pieces, cut into frames, decoded, handed to the backend's market lines,
// which send price updates over the event channel, and applied to the
// trading state as the application drains that channel. Diagnostics off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "broker_event.h"
#include "channel.h"
#include "diagnostics.h"
#include "ibkr/market_lines.h"
#include "ibkr/tws_messages.h"
#include "ibkr/tws_wire.h"
#include "trading_state.h"

namespace vellomar::tws {
namespace {

constexpr int kSymbols = static_cast<int>(ibkr::MarketLines::kQuoteLines);
constexpr std::int32_t kFirstReqId = 9101;
constexpr int kRounds = 10000;  // of 8 ticks a symbol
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

// Quote lines for every symbol, under request ids from kFirstReqId on.
void subscribe_all(ibkr::MarketLines& lines, const std::vector<std::string>& symbols) {
  lines.want_quotes(symbols);
  std::int32_t next_id = kFirstReqId;
  auto new_id = [&next_id] { return next_id++; };
  while (lines.wait_next_step(new_id, std::chrono::milliseconds(0))) {
  }
}

void apply_events(EventReceiver& events, TradingState& state) {
  while (true) {
    auto received = events.try_recv();
    if (received.status != RecvStatus::Value) return;
    state.apply(std::move(*received.value));
  }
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
  ibkr::MarketLines lines;
  auto [sender, events] = make_channel<BrokerEvent>();
  lines.attach(sender);
  subscribe_all(lines, symbols);
  for (auto _ : bench) {
    FrameReader reader;
    std::string payload;
    FieldViews fields;
    std::int64_t decoded = 0;
    for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
      reader.feed(std::string_view(stream).substr(at, kReadSize));
      while (reader.next(payload) == FrameReader::Status::Frame) {
        split_fields(payload, fields);
        auto message = decode_incoming(fields);
        if (!message) continue;
        ++decoded;
        lines.on_message(*message);
      }
      apply_events(events, state);
    }
    if (decoded != ticks) bench.SkipWithError("a tick frame did not decode");
    if (state.quotes.size() != symbols.size()) bench.SkipWithError("a symbol got no quote");
    benchmark::DoNotOptimize(state.quotes.size());
  }
  bench.SetItemsProcessed(bench.iterations() * ticks);
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_QuoteTicksIntoTradingState)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellomar::tws
