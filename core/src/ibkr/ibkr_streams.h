// The three threads that keep the trading state current after an IBKR
// connect: a position poller (every ten ticks, for the account current at
// that moment; a failed poll sends nothing), a P&L thread (figures for the
// account its subscription follows, one account-summary snapshot per P&L
// update; an account switch hands it a new subscription) and an order
// thread (one Orders event per converted open order or status). They end on
// shutdown, when the session closes, or when the application drops the
// event receiver.
#pragma once

#include <chrono>
#include <memory>

#include "broker_event.h"
#include "ibkr/ibkr_broker.h"

namespace vellomar::ibkr {

struct StreamInputs {
  std::shared_ptr<Session> session;
  PnlFeed pnl;
  tws::MessageStream order_updates;
  std::chrono::milliseconds poll_tick{1000};
};

// Starts the threads and returns the receiving side of their event channel.
// When a thread cannot be started the session is ended (so any thread
// already running stops) and the error says so.
Result<EventReceiver> start_streams(StreamInputs inputs);

}  // namespace vellomar::ibkr
