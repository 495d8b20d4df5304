// The DXtrade push channel: opening it (the Atmosphere WebSocket endpoint
// below the base URL, with the session's cookies), the drains that build the
// first trading state from what the server pushes, and the reader thread
// that turns every later message into broker events.
//
// Opening, draining and the reader each own the socket in turn: the connect
// thread while it opens and drains, then the reader thread, which ends on a
// close from the server, a read error, or once the application has dropped
// the event receiver (at the latest at the next heartbeat).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "broker_event.h"
#include "dxtrade/push_socket.h"
#include "error.h"
#include "trading_state.h"

namespace vellomar::dxtrade {

struct PushTimeouts {
  std::chrono::milliseconds open{30000};            // resolve, connect, TLS and handshake together
  std::chrono::milliseconds handshake_read{15000};  // each read while draining after the handshake
  std::chrono::milliseconds reader_read{5000};      // each read of the reader thread
  std::chrono::milliseconds first_drain{12000};
  std::chrono::milliseconds second_drain{3000};     // after the frame with the first accounts
  std::chrono::milliseconds write{5000};
};

// The channel URL: the base URL with https:// turned into wss:// and
// http:// into ws://, then the endpoint and its query, tracking id "0".
std::string push_channel_url(std::string_view base_url);
// The Host header: what follows the base URL's first "://" up to the next
// "/" or "://"; without a scheme, everything up to the first "/".
std::string push_host_value(std::string_view base_url);

struct PushHandshake {
  std::unique_ptr<PushSocket> channel;
  std::string tracking_id;  // empty when the server sent none
  TradingState state;       // status "Connected"
};

// Opens the channel for `base_url` (no trailing "/") with the Cookie header
// `cookie_header`, then drains: everything that arrives within the first
// window is applied to a new state, and once a frame has carried accounts,
// whatever follows within the second window. A read error or a close ends a
// drain early without an error.
Result<PushHandshake> open_push_channel(std::string_view base_url, std::string_view cookie_header,
                                        const PushTimeouts& timeouts = {});

// Reads for `window` with reads of `read_timeout`, applying every event to
// `state`; tracking ids are ignored. Ends early on a close or a read error.
void drain_push_channel(PushSocket& channel, TradingState& state, std::chrono::milliseconds window,
                        std::chrono::milliseconds read_timeout);

void close_push_channel(PushSocket& channel, const PushTimeouts& timeouts = {});
Result<void> send_text(PushSocket& channel, std::string_view text, const PushTimeouts& timeouts = {});

// Called on the reader thread with every event just before it is sent.
using EventObserver = std::function<void(const BrokerEvent&)>;

// Starts the reader thread on the channel; Io error when it cannot start.
Result<EventReceiver> start_push_reader(std::unique_ptr<PushSocket> channel, const PushTimeouts& timeouts = {},
                                        EventObserver observe = {});

// Waits up to `limit` for every reader thread of the process to end; true
// when none is left. A reader ends soon after its server closes the channel,
// otherwise at its first send after the receiver is gone.
bool wait_for_push_readers(std::chrono::milliseconds limit);

}  // namespace vellomar::dxtrade
