// Test helper: DXtrade connect options with every wait cut short, so a
// connect against a local fake takes a fraction of a second, and the login
// read from `store`.
#pragma once

#include <chrono>

#include "credentials.h"
#include "dxtrade/dxtrade_connect.h"

namespace vellomar::testing {

inline dxtrade::ConnectOptions quick_connect_options(MemoryCredentialStore& store) {
  using namespace std::chrono_literals;
  dxtrade::ConnectOptions options;
  options.agent = {.overall = 5s, .connect = 5s};
  options.push.open = 5s;
  options.push.handshake_read = 100ms;
  options.push.reader_read = 100ms;
  options.push.first_drain = 2s;
  options.push.second_drain = 200ms;
  options.push.write = 2s;
  options.switch_wait = 50ms;
  options.switch_drain = 300ms;
  options.switch_drain_read = 100ms;
  options.route_wait = 50ms;
  options.credentials = &store;
  return options;
}

}  // namespace vellomar::testing
