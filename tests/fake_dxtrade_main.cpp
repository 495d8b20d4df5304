// A stand-alone fake DXtrade platform on 127.0.0.1 for end-to-end tests of
// the real program: user "demo" with password "demo-password" and the paper
// account DEMO-1. Each push client gets a tracking id and the account list
// right after its handshake. It writes its port to --port-file once
// listening and exits 0 on SIGTERM or SIGINT.
// Usage: fake-dxtrade --port-file PATH [--port N]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/fake_dxtrade.h"
#include "support/fake_main.h"

namespace {

using vellomar::testing::FakeDxtrade;

constexpr std::string_view kTrackingId = "5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69";

// An Atmosphere frame: the message's length, "|", the message.
std::string framed(std::string_view message) { return fmt::format("{}|{}", message.size(), message); }

std::vector<std::string> demo_push_frames() {
  const std::string account =
      R"({"id":"DEMO-1","accountCode":"DEMO-1","paperMoney":true,"cashType":"MARGIN","currency":"USD"})";
  return {framed(kTrackingId) + "|",
          framed(fmt::format(R"({{"type":"ACCOUNTS","body":{{"currentAccount":{},"availableAccounts":[{}]}}}})",
                             account, account))};
}

int usage() {
  std::fputs("usage: fake-dxtrade --port-file PATH [--port N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  FakeDxtrade::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--port-file") {
      port_file = argv[i + 1];
    } else if (name == "--port") {
      options.port = std::atoi(argv[i + 1]);
    } else {
      return usage();
    }
  }
  if (port_file.empty() || argc % 2 == 0) return usage();

  return vellomar::testing::serve_until_signalled("fake-dxtrade", port_file, [&] {
    auto platform = std::make_unique<FakeDxtrade>(options);
    platform->set_push_frames(demo_push_frames());
    return platform;
  });
}
