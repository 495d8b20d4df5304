// The threads that keep the trading state current after an IBKR connect: a
// position poller (every ten ticks, for the account current at that moment;
// a failed poll sends nothing), a P&L thread (figures for the account its
// subscription follows, one account-summary snapshot per P&L update; an
// account switch hands it a new subscription), an order thread (one Orders
// event per converted open order or status, filed under the order's own
// account, or the current one where TWS names none), and for market data a
// reader (every message into the session's market lines, which send the
// events) and a requester (one paced step at a time towards the lines wanted;
// a subscribe forgotten while on its way is cancelled once sent). They end on
// shutdown or when the session closes; all but the market reader also when
// the application drops the event receiver.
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
  tws::MessageStream market;
  std::chrono::milliseconds poll_tick{1000};
};

// Starts the threads and returns the receiving side of their event channel.
// When a thread cannot be started the session is ended (so any thread
// already running stops) and the error says so.
Result<EventReceiver> start_streams(StreamInputs inputs);

}  // namespace vellomar::ibkr
