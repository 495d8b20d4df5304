// Making a connection. The connect thread runs one backend's connect on a
// private copy of the configuration and sends exactly one result, a
// Connection or an Error; a connect that throws leaves the result channel
// closed without a message, which the caller reports as a dead thread.
// Backends plug in through Connectors, picked by the configured broker type.
#pragma once

#include <functional>
#include <memory>

#include "broker.h"
#include "broker_event.h"
#include "channel.h"
#include "config.h"
#include "error.h"
#include "trading_state.h"

namespace vellomar {

struct Connection {
  TradingState initial_state;
  std::shared_ptr<Broker> broker;
  // Called once, after the caller has taken over the initial state: creates
  // the event channel, starts the backend's threads with its sending side
  // and returns the receiving side.
  std::move_only_function<Result<EventReceiver>()> start_streams;
};

using ConnectResult = Result<Connection>;
using ConnectFunction = std::function<ConnectResult(Config)>;

struct Connectors {
  ConnectFunction dxtrade;
  ConnectFunction ibkr;
};

// The body of the connect thread: picks the connector, sends its result.
void run_connect(Config config, const Connectors& connectors, Sender<ConnectResult> result);

// Starts the (detached) connect thread and returns the result's receiver;
// when no thread can be started, the result is that Config error.
Receiver<ConnectResult> start_connect_thread(Config config, Connectors connectors);

}  // namespace vellomar
