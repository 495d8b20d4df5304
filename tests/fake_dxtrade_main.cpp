// A stand-alone fake DXtrade platform on 127.0.0.1 for end-to-end tests of
// the real program: user "demo" with password "demo-password" and the demo
// platform of support/fake_dxtrade_platform.h (paper accounts DEMO-1 and
// DEMO-2, orders, cancels, account switches and quotes). It writes its port
// to --port-file once listening and exits 0 on SIGTERM or SIGINT.
// Usage: fake-dxtrade --port-file PATH [--port N]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "support/fake_dxtrade.h"
#include "support/fake_dxtrade_platform.h"
#include "support/fake_main.h"

namespace {

using vellomar::testing::FakeDxtrade;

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
    vellomar::testing::install_demo_platform(*platform);
    return platform;
  });
}
