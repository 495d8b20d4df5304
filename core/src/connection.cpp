#include "connection.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace vellomar {

void run_connect(Config config, const Connectors& connectors, Sender<ConnectResult> result) {
  const BrokerType type = config.broker.broker_type;
  const ConnectFunction& connect = type == BrokerType::Ibkr ? connectors.ibkr : connectors.dxtrade;
  if (!connect) {
    result.send(fail(Error::config(
        fmt::format("the {} backend is not part of this build", broker_type_text(type)))));
    return;
  }
  try {
    result.send(connect(std::move(config)));
  } catch (...) {
    // Dropping the sender unsent is how a dead connect is reported.
  }
}

// The thread owns copies of everything it uses, so it may outlive the
// application: quitting never waits for a connect in progress.
Receiver<ConnectResult> start_connect_thread(Config config, Connectors connectors) {
  auto [sender, receiver] = make_channel<ConnectResult>();
  Sender<ConnectResult> failure = sender;
  try {
    std::thread([config = std::move(config), connectors = std::move(connectors),
                 sender = std::move(sender)]() mutable {
      run_connect(std::move(config), connectors, std::move(sender));
    }).detach();
  } catch (const std::system_error& e) {
    failure.send(fail(Error::config(fmt::format("cannot start the connect thread: {}", e.what()))));
  }
  return std::move(receiver);
}

}  // namespace vellomar
