// A stand-alone fake TWS on 127.0.0.1 for end-to-end tests of the real
// program: account DU123456 with one AAPL position, one working MSFT limit
// order, account summary rows and a P&L. It writes its port to --port-file
// once listening and exits 0 on SIGTERM or SIGINT. With --handshake silent
// it reads each client's hello and never answers.
// Usage: fake-tws --port-file PATH [--port N] [--handshake silent]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "support/fake_main.h"
#include "support/fake_tws.h"

namespace {

using namespace vellomar::testing;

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
}

int usage() {
  std::fputs("usage: fake-tws --port-file PATH [--port N] [--handshake silent]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  FakeTws::Options options{.next_valid_id = 8};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--port-file") {
      port_file = argv[i + 1];
    } else if (name == "--port") {
      options.port = std::atoi(argv[i + 1]);
    } else if (name == "--handshake" && std::string_view(argv[i + 1]) == "silent") {
      options.handshake = FakeTws::Handshake::Silent;
    } else {
      return usage();
    }
  }
  if (port_file.empty() || argc % 2 == 0) return usage();

  return vellomar::testing::serve_until_signalled("fake-tws", port_file, [&] {
    auto tws = std::make_unique<FakeTws>(options);
    serve_account(*tws);
    return tws;
  });
}
