// Connecting the IBKR backend: opens the TWS session with the configured
// client id (plus one for every earlier attempt in this process), picks the
// current account among the managed ones, applies the live-account guard,
// loads that account's first positions, orders and figures, and starts the
// order and P&L subscriptions that start_streams hands to its threads.
#pragma once

#include <chrono>

#include "config.h"
#include "connection.h"
#include "ibkr/tws_client.h"

namespace vellomar::ibkr {

struct ConnectOptions {
  tws::ClientOptions client;
  std::chrono::milliseconds cancel_timeout{10000};
  // The position poller checks for shutdown once a tick and polls every ten ticks.
  std::chrono::milliseconds poll_tick{1000};
};

Result<Connection> connect(const Config& config, const ConnectOptions& options = {});

}  // namespace vellomar::ibkr
