// A stand-alone fake TWS on 127.0.0.1 for end-to-end tests of the real
// program: account DU123456 with one AAPL position, one working MSFT limit
// order, account summary rows and a P&L. Quotes, books and prints of AAPL,
// MSFT, NVDA, TSLA and SPY move four times a second, a random walk in whole
// cents seeded by --seed (default 1), so the same seed gives the same prices.
// While the --hold-file exists the market stands still, so that a test can
// read a price and act on it. --received-log appends every frame received,
// one line each, fields joined by "|", within 20 ms of its arrival.
// It writes its port to --port-file once listening and exits 0 on SIGTERM or
// SIGINT. With --handshake silent it reads each client's hello and never
// answers.
// Usage: fake-tws --port-file PATH [--port N] [--seed N] [--handshake silent]
//                 [--received-log PATH] [--hold-file PATH]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/fake_main.h"
#include "support/fake_tws.h"

namespace {

using namespace vellomar::testing;

constexpr auto kStepInterval = std::chrono::milliseconds(250);
constexpr auto kLogInterval = std::chrono::milliseconds(20);
constexpr int kBookLevels = 5;
constexpr std::string_view kExchanges[kBookLevels] = {"NASDAQ", "ARCA", "IEX", "BATS", "NYSE"};

void serve_account(FakeTws& tws) {
  tws.set_positions({{.account = "DU123456", .con_id = 265598, .symbol = "AAPL", .quantity = 100, .avg_cost = 150.25}});
  tws.set_open_orders({{.order_id = 7, .con_id = 272093, .symbol = "MSFT", .action = "BUY", .quantity = 10,
                        .order_type = "LMT", .limit_price = 400.5, .tif = "DAY", .account = "DU123456",
                        .status = "Submitted", .perm_id = 1'000'000'007, .client_id = 0}});
  std::vector<tws_server::AccountValue> summary;
  for (auto [tag, value] : {std::pair{"NetLiquidation", "100523.17"}, {"AvailableFunds", "80211.40"},
                            {"EquityWithLoanValue", "100410.02"}, {"TotalCashValue", "85198.67"},
                            {"BuyingPower", "320845.60"}}) {
    summary.push_back({.account = "DU123456", .tag = tag, .value = value, .currency = "USD"});
  }
  tws.set_account_summary(std::move(summary));
  tws.set_pnl({.daily = 125.5, .unrealized = -40.25, .realized = 0.0});
  tws.set_symbol_samples(
      {{.con_id = 265598, .symbol = "AAPL", .primary_exchange = "NASDAQ", .description = "APPLE INC"},
       {.con_id = 272093, .symbol = "MSFT", .primary_exchange = "NASDAQ", .description = "MICROSOFT CORP"}});
  tws.set_contract_details("AAPL", {{.con_id = 265598, .symbol = "AAPL", .long_name = "APPLE INC"}});
  tws.set_contract_details("MSFT", {{.con_id = 272093, .symbol = "MSFT", .long_name = "MICROSOFT CORP"}});
  tws.set_contract_details("NVDA", {{.con_id = 4815747, .symbol = "NVDA", .long_name = "NVIDIA CORP"}});
  tws.set_contract_details("TSLA", {{.con_id = 76792991, .symbol = "TSLA", .long_name = "TESLA INC"}});
  tws.set_contract_details("SPY", {{.con_id = 756733, .symbol = "SPY", .long_name = "SPDR S&P 500 ETF TRUST",
                                    .primary_exchange = "ARCA"}});
}

std::string cents_text(std::int64_t cents) { return fmt::format("{}.{:02}", cents / 100, cents % 100); }

// Every step moves each stock's bid by up to three cents, keeps the ask one to
// three cents above it, trades at the bid or the ask half of the time, and
// rebuilds the book around the new top of book.
class MarketWalk {
 public:
  MarketWalk(FakeTws& tws, unsigned seed) : tws_(tws), random_(seed) {
    for (auto [symbol, bid] : {std::pair{"AAPL", 15025}, {"MSFT", 40045}, {"NVDA", 13120}, {"TSLA", 24840},
                               {"SPY", 59010}}) {
      Stock stock{.symbol = symbol, .bid = bid, .ask = bid + 2, .last = bid, .last_size = 100};
      tws_.set_quote(symbol, quote_of(stock));
      tws_.set_book(symbol, book_of(stock));
      stocks_.push_back(std::move(stock));
    }
  }

  void step() {
    for (auto& stock : stocks_) {
      stock.bid = std::max<std::int64_t>(100, stock.bid + between(-3, 3));
      stock.ask = stock.bid + between(1, 3);
      const bool traded = between(0, 1) == 1;
      if (traded) {
        stock.last = between(0, 1) == 1 ? stock.ask : stock.bid;
        stock.last_size = 100 * between(1, 5);
        stock.volume_lots += stock.last_size / 100;
      }
      tws_.set_quote(stock.symbol, quote_of(stock));
      if (traded) {
        tws_.push_trade(stock.symbol, {.time = unix_seconds(), .price = cents_text(stock.last),
                                       .size = std::to_string(stock.last_size), .exchange = "NASDAQ"});
      }
      update_book(stock);
    }
  }

 private:
  struct Stock {
    std::string symbol;
    std::int64_t bid = 0;  // all prices in cents
    std::int64_t ask = 0;
    std::int64_t last = 0;
    std::int64_t last_size = 0;
    std::int64_t volume_lots = 0;
  };

  static std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::int64_t between(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
  }

  std::string lots(std::int64_t most) { return std::to_string(100 * between(1, most)); }

  tws_server::Quote quote_of(const Stock& stock) {
    return {.bid = cents_text(stock.bid), .bid_size = lots(20), .ask = cents_text(stock.ask), .ask_size = lots(20),
            .last = cents_text(stock.last), .last_size = std::to_string(stock.last_size),
            .volume = std::to_string(stock.volume_lots), .last_time = std::to_string(unix_seconds())};
  }

  tws_server::Book book_of(const Stock& stock) {
    tws_server::Book book;
    for (int i = 0; i < kBookLevels; ++i) {
      const std::string exchange(kExchanges[i]);
      book.bids.push_back({exchange, cents_text(stock.bid - i), lots(30)});
      book.asks.push_back({exchange, cents_text(stock.ask + i), lots(30)});
    }
    return book;
  }

  void update_book(const Stock& stock) {
    const tws_server::Book book = book_of(stock);
    for (auto [side, levels] : {std::pair{1, &book.bids}, std::pair{0, &book.asks}}) {
      for (std::size_t i = 0; i < levels->size(); ++i) {
        const auto& level = (*levels)[i];
        tws_.push_depth(stock.symbol, {.position = static_cast<int>(i), .market_maker = level.exchange,
                                       .operation = 1, .side = side, .price = level.price, .size = level.size});
      }
    }
  }

  FakeTws& tws_;
  std::mt19937 random_;
  std::vector<Stock> stocks_;
};

struct Settings {
  FakeTws::Options tws{.next_valid_id = 8};
  unsigned seed = 1;
  std::string received_log;  // empty: none
  std::string hold_file;     // empty: the market never stands still
};

// Sleeps for `interval`; false once a stop has been requested.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds interval) {
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  stopped.wait_for(lock, stop, interval, [] { return false; });
  return !stop.stop_requested();
}

std::jthread walk_market(FakeTws& tws, unsigned seed, std::filesystem::path hold_file) {
  return std::jthread([walk = std::make_shared<MarketWalk>(tws, seed), hold_file](std::stop_token stop) {
    while (sleep_unless_stopped(stop, kStepInterval)) {
      if (!hold_file.empty() && std::filesystem::exists(hold_file)) continue;
      walk->step();
    }
  });
}

// Polls rather than waits: the fake offers no wait for any frame. The last
// pass runs after the stop, so frames that came just before it are kept.
std::jthread log_received(const FakeTws& tws, const std::string& path) {
  std::ofstream log(path, std::ios::app);
  if (!log) throw std::runtime_error(fmt::format("cannot open the received log {}", path));
  return std::jthread([&tws, log = std::move(log)](std::stop_token stop) mutable {
    std::size_t written = 0;
    bool running = true;
    while (running) {
      running = sleep_unless_stopped(stop, kLogInterval);
      const auto frames = tws.received();
      for (; written < frames.size(); ++written) {
        log << fmt::format("{}\n", fmt::join(frames[written], "|")) << std::flush;
      }
    }
  });
}

// The fake TWS and the threads that use it; they stop first.
struct MovingMarket {
  std::unique_ptr<FakeTws> tws;
  std::jthread walker;
  std::jthread received_log;

  int port() const { return tws->port(); }
};

std::unique_ptr<MovingMarket> start(const Settings& settings) {
  auto served = std::make_unique<MovingMarket>();
  served->tws = std::make_unique<FakeTws>(settings.tws);
  serve_account(*served->tws);
  served->walker = walk_market(*served->tws, settings.seed, settings.hold_file);
  if (!settings.received_log.empty()) served->received_log = log_received(*served->tws, settings.received_log);
  return served;
}

int usage() {
  std::fputs(
      "usage: fake-tws --port-file PATH [--port N] [--seed N] [--handshake silent] [--received-log PATH]"
      " [--hold-file PATH]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--port-file") {
      port_file = argv[i + 1];
    } else if (name == "--port") {
      settings.tws.port = std::atoi(argv[i + 1]);
    } else if (name == "--seed") {
      settings.seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (name == "--handshake" && std::string_view(argv[i + 1]) == "silent") {
      settings.tws.handshake = FakeTws::Handshake::Silent;
    } else if (name == "--received-log") {
      settings.received_log = argv[i + 1];
    } else if (name == "--hold-file") {
      settings.hold_file = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (port_file.empty() || argc % 2 == 0) return usage();

  return serve_until_signalled("fake-tws", port_file, [&] { return start(settings); });
}
