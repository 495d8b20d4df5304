// Reading TWS frames: a burst of 1,000 recorded OPEN_ORDER frames (the
// longest message the backend reads) fed in 64 KiB pieces, cut into frames,
// split into views of the fields and decoded, as the session's reader thread
// does.
#include <benchmark/benchmark.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "ibkr/tws_messages.h"
#include "ibkr/tws_wire.h"

namespace vellomar::tws {
namespace {

constexpr int kFrames = 1000;
constexpr std::size_t kReadSize = 65536;

std::string recorded_frame(const char* name) {
  std::ifstream in(std::string(VELLOMAR_TWS_VECTORS) + "/incoming/" + name);
  const auto vector = nlohmann::json::parse(in);
  const std::string hex = vector["frames"][0]["framedHex"];
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void BM_DecodeOpenOrders(benchmark::State& bench) {
  const std::string frame = recorded_frame("open_order_lmt_buy.json");
  std::string stream;
  for (int i = 0; i < kFrames; ++i) stream += frame;
  for (auto _ : bench) {
    FrameReader reader;
    std::string payload;
    FieldViews fields;
    int decoded = 0;
    for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
      reader.feed(std::string_view(stream).substr(at, kReadSize));
      while (reader.next(payload) == FrameReader::Status::Frame) {
        split_fields(payload, fields);
        auto message = decode_incoming(fields);
        decoded += message && std::holds_alternative<OpenOrder>(*message);
      }
    }
    if (decoded != kFrames) bench.SkipWithError("a recorded frame did not decode");
    benchmark::DoNotOptimize(decoded);
  }
  bench.SetItemsProcessed(bench.iterations() * kFrames);
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_DecodeOpenOrders)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellomar::tws
