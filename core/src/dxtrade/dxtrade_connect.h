// Connecting the DXtrade backend, on the connect thread: log in, open the
// push channel (whose first messages build the initial trading state), move
// the session to the target account (the configured one, else the one the
// platform reports), refuse a live account unless allowed, make sure a
// default stock route is set, and hand over the broker and start_streams,
// which starts the push-channel reader. Progress goes to standard error as
// "[connect]" lines; cookie values, the token and the password never do.
#pragma once

#include <chrono>

#include "config.h"
#include "connection.h"
#include "credentials.h"
#include "dxtrade/http_session.h"
#include "dxtrade/push_channel.h"

namespace vellomar::dxtrade {

struct ConnectOptions {
  AgentTimeouts agent;
  PushTimeouts push;
  std::chrono::milliseconds switch_wait{2000};        // after the connect-time account switch
  std::chrono::milliseconds switch_drain{2000};       // then draining what the switch pushed
  std::chrono::milliseconds switch_drain_read{500};   // each read of that drain
  std::chrono::milliseconds route_wait{500};          // after pushing the default-route setting
  CredentialStore* credentials = nullptr;             // none: the platform's store
};

Result<Connection> connect(const Config& config, const ConnectOptions& options = {});

// The waits cut short for a platform that runs in this very process (the
// demo's practice platform): it answers at once, so the time a remote
// platform needs to settle would only hold the trader up. Every wait is a
// bound, not a condition: what a drain misses still arrives on the reader.
ConnectOptions in_process_platform_options();

}  // namespace vellomar::dxtrade
