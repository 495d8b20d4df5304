// A stand-alone fake DXtrade platform on 127.0.0.1 for end-to-end tests of
// the real program: user "demo" with password "demo-password" and the demo
// platform of support/fake_dxtrade_platform.h (paper accounts DEMO-1 and
// DEMO-2, orders, cancels, account switches and quotes). It writes its port
// to --port-file once listening and exits 0 on SIGTERM or SIGINT.
//
// With --storm SECONDS, once the --storm-trigger file exists, it pushes
// frames to the newest push connection, each as soon as the previous one is
// written, for SECONDS: in turn a QUOTE frame for 20 symbols, a LADDER frame
// of AAPL's book (ten levels a side) and a TIME_AND_SALE frame of five AAPL
// prints. Then it prints "storm: F frames, Q quotes in S s" on standard output.
//
// With --hold-orders MS, every POST /api/orders/single is answered, and its
// ORDERS frame pushed, MS milliseconds after it was read; everything else
// is served meanwhile.
// Usage: fake-dxtrade --port-file PATH [--port N] [--hold-orders MS]
//                     [--storm SECONDS --storm-trigger PATH]
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/fake_dxtrade.h"
#include "support/fake_dxtrade_platform.h"
#include "support/fake_main.h"

namespace {

using namespace std::chrono_literals;
using vellomar::testing::FakeDxtrade;

constexpr std::array<std::string_view, 20> kStormSymbols = {
    "AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "SPY", "GOOG", "META", "NFLX", "AMD",
    "INTC", "ORCL", "IBM",  "QQQ",  "DIS",  "KO",  "PEP",  "JPM",  "BAC",  "XOM"};

struct StormOptions {
  std::chrono::seconds length{0};
  std::string trigger;
};

// Frame `step` of a cycle of 100: every symbol's bid moves one cent a frame,
// so the quote on screen changes with every frame the program shows.
std::string quote_frame(int step) {
  nlohmann::json quotes = nlohmann::json::array();
  for (std::size_t i = 0; i < kStormSymbols.size(); ++i) {
    const std::int64_t bid = 10'000 + 1'000 * static_cast<std::int64_t>(i) + step;  // cents
    quotes.push_back({{"symbol", kStormSymbols[i]},
                      {"bid", static_cast<double>(bid) / 100},
                      {"ask", static_cast<double>(bid + 2) / 100},
                      {"markPrice", static_cast<double>(bid + 1) / 100}});
  }
  const std::string message = nlohmann::json{{"type", "QUOTE"}, {"body", std::move(quotes)}}.dump();
  return fmt::format("{}|{}", message.size(), message);
}

// AAPL's book at `step`: ten levels a side a cent apart around the quote's bid.
std::string ladder_frame(int step) {
  const auto side = [step](int sign) {
    nlohmann::json levels = nlohmann::json::array();
    for (int level = 0; level < 10; ++level) {
      const std::int64_t price = 10'000 + step + sign * level + (sign > 0 ? 2 : 0);  // cents
      levels.push_back({{"price", static_cast<double>(price) / 100}, {"size", 100 * (level + 1) + step}});
    }
    return levels;
  };
  const nlohmann::json book = {{"orderBookSymbol", {{"symbol", "AAPL"}, {"modelFilter", "ORDER"}}},
                               {"bids", side(-1)},
                               {"asks", side(1)}};
  const std::string message = nlohmann::json{{"type", "LADDER"}, {"body", {book}}}.dump();
  return fmt::format("{}|{}", message.size(), message);
}

// Five AAPL prints at `step`, at the bid, between and at the ask.
std::string prints_frame(int step) {
  nlohmann::json prints = nlohmann::json::array();
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (int i = 0; i < 5; ++i) {
    const std::int64_t price = 10'000 + step + i % 3;  // cents
    prints.push_back({{"time", now_ms + step * 10 + i}, {"price", static_cast<double>(price) / 100}, {"size", 100 + i}});
  }
  const nlohmann::json symbol = {{"symbol", "AAPL"}, {"list", std::move(prints)}};
  const std::string message = nlohmann::json{{"type", "TIME_AND_SALE"}, {"body", {symbol}}}.dump();
  return fmt::format("{}|{}", message.size(), message);
}

// Built once, so the storm's pace is the connection's, not the fake's JSON writer.
std::vector<std::string> storm_frames() {
  std::vector<std::string> frames;
  for (int step = 0; step < 100; ++step) {
    frames.push_back(quote_frame(step));
    frames.push_back(ladder_frame(step));
    frames.push_back(prints_frame(step));
  }
  return frames;
}

bool wait_for_trigger(const std::string& trigger, const std::stop_token& stop) {
  while (!std::filesystem::exists(trigger)) {
    if (stop.stop_requested()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void run_storm(FakeDxtrade& fake, const StormOptions& storm, const std::stop_token& stop) {
  if (!wait_for_trigger(storm.trigger, stop)) return;
  const std::vector<std::string> frames = storm_frames();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t pushed = 0;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() - start < storm.length) {
    if (fake.push_text(frames[pushed % frames.size()])) {
      ++pushed;
    } else {
      std::this_thread::sleep_for(10ms);  // no push connection yet
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("storm: %llu frames, %llu quotes in %.1f s\n", static_cast<unsigned long long>(pushed),
              static_cast<unsigned long long>((pushed + 2) / 3 * kStormSymbols.size()), elapsed.count());
  std::fflush(stdout);
}

// The storm thread is declared last: it stops before the fake goes.
struct StormingFake {
  std::unique_ptr<FakeDxtrade> fake;
  std::jthread storm;
  int port() const { return fake->port(); }
};

int usage() {
  std::fputs(
      "usage: fake-dxtrade --port-file PATH [--port N] [--hold-orders MS] [--storm SECONDS --storm-trigger PATH]\n",
      stderr);
  return 2;
}

// A whole number of milliseconds, 0 or more; nothing for anything else.
std::optional<std::chrono::milliseconds> parse_millis(std::string_view text) {
  std::int64_t millis = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), millis);
  if (error != std::errc() || end != text.data() + text.size() || millis < 0) return std::nullopt;
  return std::chrono::milliseconds(millis);
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  FakeDxtrade::Options options;
  vellomar::testing::DemoPlatformOptions platform;
  StormOptions storm;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--port-file") {
      port_file = argv[i + 1];
    } else if (name == "--port") {
      options.port = std::atoi(argv[i + 1]);
    } else if (name == "--hold-orders") {
      const auto hold = parse_millis(argv[i + 1]);
      if (!hold) return usage();
      platform.order_hold = *hold;
    } else if (name == "--storm") {
      storm.length = std::chrono::seconds(std::atoi(argv[i + 1]));
    } else if (name == "--storm-trigger") {
      storm.trigger = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (port_file.empty() || argc % 2 == 0) return usage();
  if ((storm.length > 0s) != !storm.trigger.empty()) return usage();

  return vellomar::testing::serve_until_signalled("fake-dxtrade", port_file, [&] {
    auto server = std::make_unique<StormingFake>();
    server->fake = std::make_unique<FakeDxtrade>(options);
    vellomar::testing::install_demo_platform(*server->fake, platform);
    if (storm.length > 0s) {
      server->storm = std::jthread(
          [&fake = *server->fake, storm](std::stop_token stop) { run_storm(fake, storm, stop); });
    }
    return server;
  });
}
