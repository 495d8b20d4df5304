// The three threads that keep the trading state current after an IBKR
// connect: a position poller (every ten ticks, for the account current at
// that moment), a P&L thread (figures for the account current at start, one
// account-summary snapshot per P&L update) and an order thread (one Orders
// event per converted open order or status). They end on shutdown, when the
// session closes, or when the application drops the event receiver.
#pragma once

#include <chrono>
#include <memory>

#include "broker_event.h"
#include "ibkr/ibkr_broker.h"

namespace vellomar::ibkr {

struct StreamInputs {
  std::shared_ptr<Session> session;
  tws::MessageStream pnl;
  tws::MessageStream order_updates;
  std::chrono::milliseconds poll_tick{1000};
};

// Starts the threads and returns the receiving side of their event channel.
EventReceiver start_streams(StreamInputs inputs);

}  // namespace vellomar::ibkr
