// Key to screen under a quote flood. The practice platform pushes quotes of
// every listing as fast as the connection takes them; the application runs its real loop on
// a pseudo terminal of 160 x 48, where the market column shows the watchlist
// and the active symbol's book and prints; the bench presses keys as a trader would,
// placing and cancelling orders meanwhile. A sample is the time from writing
// a key to the terminal until the text it brings up has arrived there: the
// account switch window (a), the order entry (b), the order on its way
// (Enter: "Sending BUY 1 MSFT"), the cancel on its way (x: "Cancelling ").
// One iteration is one round of those four keys. Counters: p50_ms, p99_ms
// and worst_ms over every sample, the number of samples, and the QUOTE
// elements the platform pushed per second meanwhile.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app.h"
#include "demo.h"
#include "dxtrade/dxtrade_connect.h"
#include "dxtrade/push_channel.h"
#include "loop.h"
#include "operation_worker.h"
#include "term/terminal.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the terminal shows, kept from the application's output: it writes
// only the cells that change (cursor moves, colours, characters), one frame
// between a synchronised-update begin and end.
class ScreenModel {
 public:
  ScreenModel() : cells_(kRows, std::vector<std::string>(kColumns, " ")) {}

  // Takes in output; true when a frame ended whose screen shows one of `texts`.
  bool feed(std::string_view bytes, const std::vector<std::string_view>& texts) {
    bool shown = false;
    for (char c : bytes) {
      pending_ += c;
      if (!complete()) continue;
      shown = apply(pending_, texts) || shown;
      pending_.clear();
    }
    return shown;
  }

  std::string text() const {
    std::string all;
    for (const auto& row : cells_) {
      for (const auto& cell : row) all += cell;
      all += '\n';
    }
    return all;
  }

 private:
  static constexpr int kRows = 48;
  static constexpr int kColumns = 160;

  // An escape sequence up to its final byte, or one whole UTF-8 character.
  bool complete() const {
    const auto first = static_cast<unsigned char>(pending_[0]);
    if (first == 0x1b) {
      if (pending_.size() < 2) return false;
      if (pending_[1] != '[') return true;
      const auto last = static_cast<unsigned char>(pending_.back());
      return pending_.size() > 2 && last >= 0x40 && last <= 0x7e;
    }
    const std::size_t length = first < 0x80 ? 1 : first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : 2;
    return pending_.size() >= length;
  }

  bool apply(const std::string& piece, const std::vector<std::string_view>& texts) {
    if (piece == "\x1b[?2026l") return std::ranges::any_of(texts, [&](std::string_view text) { return shows(text); });
    if (piece == "\x1b[2J") {
      for (auto& row : cells_) std::ranges::fill(row, " ");
    } else if (piece.size() > 2 && piece[0] == '\x1b' && piece.back() == 'H') {
      int row = 1;
      int column = 1;
      std::sscanf(piece.c_str() + 2, "%d;%dH", &row, &column);
      y_ = row - 1;
      x_ = column - 1;
    } else if (piece[0] != '\x1b' && y_ >= 0 && y_ < kRows && x_ >= 0 && x_ < kColumns) {
      cells_[static_cast<std::size_t>(y_)][static_cast<std::size_t>(x_)] = piece;
      ++x_;
    }
    return false;
  }

  bool shows(std::string_view text) const {
    for (const auto& row : cells_) {
      std::string line;
      for (const auto& cell : row) line += cell;
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::vector<std::string>> cells_;
  std::string pending_;
  int x_ = 0;
  int y_ = 0;
};

// The master side of the pseudo terminal the application draws on.
class Console {
 public:
  explicit Console(int master) : master_(master) {}

  // Writes `keys`, then reads until a frame shows one of `texts`, at most
  // 5 s. Returns the time from the write until that frame, or nothing.
  std::optional<Clock::duration> press(std::string_view keys, const std::vector<std::string_view>& texts) {
    read_until({}, Clock::now());
    const auto start = Clock::now();
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return std::nullopt;
    if (!read_until(texts, start + 5s)) return std::nullopt;
    return Clock::now() - start;
  }

  // Keys whose effect is not timed; gives the application a moment, and a
  // lone Esc the time the terminal waits for the rest of a sequence.
  void type(std::string_view keys) {
    (void)!write(master_, keys.data(), keys.size());
    read_until({}, Clock::now() + (keys == "\x1b" ? 150ms : 30ms));
  }

  bool wait_for(std::string_view text) { return read_until({text}, Clock::now() + 20s); }
  std::string screen() const { return screen_.text(); }

 private:
  // Reads until a frame shows one of `texts` (never, for none) or the deadline.
  bool read_until(const std::vector<std::string_view>& texts, Clock::time_point deadline) {
    char buffer[65536];
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd ready{.fd = master_, .events = POLLIN, .revents = 0};
      if (poll(&ready, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) {
        if (left <= 0) return false;
        continue;
      }
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      if (screen_.feed({buffer, static_cast<std::size_t>(n)}, texts)) return true;
    }
  }

  int master_;
  ScreenModel screen_;
};

double percentile_ms(std::vector<double> samples, double share) {
  if (samples.empty()) return 0;
  std::ranges::sort(samples);
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

void BM_KeyToScreenUnderQuoteFlood(benchmark::State& state) {
  auto platform = std::make_unique<practice::PracticePlatform>(practice::PracticeOptions{.flood = true, .seed = 7});
  const std::filesystem::path log_dir = std::filesystem::temp_directory_path() / "vellomar-key-latency-bench";
  // Every listing streams, not only the symbol on screen.
  Connectors connectors = demo_connectors(*platform);
  connectors.dxtrade = [connect = connectors.dxtrade](Config config) {
    auto connection = connect(std::move(config));
    if (connection) (void)connection->broker->subscribe_quotes({"AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "SPY"});
    return connection;
  };
  auto app = std::make_unique<App>(make_app(demo_config(*platform), std::move(connectors)));
  app->order_db_path = log_dir / "demo-orders.db";

  int master = -1;
  int slave = -1;
  winsize size{.ws_row = 48, .ws_col = 160, .ws_xpixel = 0, .ws_ypixel = 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    state.SkipWithError("no pseudo terminal");
    return;
  }
  Console console(master);
  connect(*app);
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    term::Terminal terminal(slave, slave);
    (void)run(*app, terminal);
    ended = true;
  });

  const std::uint64_t pushed_before = platform->quotes_pushed();
  const auto start = Clock::now();
  std::vector<double> samples;
  std::string missing;
  const auto sample = [&](std::string_view keys, std::vector<std::string_view> texts) {
    const auto taken = console.press(keys, texts);
    if (!taken) {
      missing = texts.front();
      return false;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(*taken).count());
    return true;
  };
  bool ok = console.wait_for(" CONNECTED ") && console.wait_for("AAPL");
  if (!ok) missing = "the connected main screen";
  console.type("j");  // the second position, MSFT: b buys it
  for (auto _ : state) {
    if (!ok) break;
    ok = sample("a", {"Switch Account"});
    console.type("q");
    // A buy at a tenth of the market stays working, so x has an order to
    // cancel: four Backspaces turn the prefilled 405.50 into 40.
    ok = ok && sample("b", {"Order Entry"});
    console.type("1\t\x7f\x7f\x7f\x7f");
    ok = ok && sample("\r", {"Sending BUY 1 MSFT"});
    if (ok && !console.wait_for("Sent: ")) {
      missing = "the order's answer";
      ok = false;
    }
    console.type("\x1b");
    console.type("\t");
    // Orders placed within one second may sort either way: x may find the
    // one it cancelled a round ago, which it reports instead.
    ok = ok && sample("x", {"Cancelling ", "Order already "});
    console.type("\t\t");  // past the watchlist, back to the positions
  }
  if (!ok) {
    state.SkipWithError(("did not reach the screen in time: " + missing).c_str());
    std::fputs(console.screen().c_str(), stderr);
  }

  state.counters["p50_ms"] = percentile_ms(samples, 0.50);
  state.counters["p99_ms"] = percentile_ms(samples, 0.99);
  state.counters["worst_ms"] = percentile_ms(samples, 1.0);
  state.counters["samples"] = static_cast<double>(samples.size());
  const std::chrono::duration<double> wall = Clock::now() - start;
  state.counters["quotes_pushed/s"] = static_cast<double>(platform->quotes_pushed() - pushed_before) / wall.count();

  // A key that went astray may have left a popup open, where q is typed
  // instead of quitting: a bench that cannot end says so and stops.
  (void)!write(master, "q", 1);
  for (const auto deadline = Clock::now() + 10s; !ended && Clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  if (!ended) {
    std::fputs("key_latency_bench: the application did not quit\n", stderr);
    std::_Exit(1);
  }
  loop.join();
  close(slave);
  close(master);
  app.reset();
  platform.reset();
  (void)dxtrade::wait_for_push_readers(5s);
  (void)wait_for_operation_workers(5s);
  std::filesystem::remove_all(log_dir);
}

// 50 rounds of four timed keys each.
BENCHMARK(BM_KeyToScreenUnderQuoteFlood)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellomar
