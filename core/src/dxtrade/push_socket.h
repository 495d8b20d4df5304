// One client WebSocket connection of the DXtrade push channel, over TCP (ws)
// or TLS (wss, certificate and host name verified against the system's
// roots). Opening sends a handshake carrying exactly Host, Cookie, Origin,
// Connection (its value "Upgrade"), Upgrade, Sec-WebSocket-Version and
// Sec-WebSocket-Key, with TCP no-delay on, and follows at most three
// redirects by redirect_rule.h: none from wss to ws, and none that takes the
// Cookie header to another origin.
//
// The socket belongs to one thread at a time and does nothing on its own:
// every call runs its I/O on the calling thread and returns within the time
// it is given. A read that times out stays pending, so the next read takes
// up exactly where it stopped and a frame is never cut in the middle. Pings
// are answered by the socket itself, one pong with the same payload each.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace vellomar::dxtrade {

struct PushRequest {
  std::string url;            // ws://host[:port]/path?query or wss://...
  std::string host;           // the Host header's value
  // The Cookie header's value, sent even when empty; none after a redirect
  // to another origin.
  std::optional<std::string> cookie;
  std::string origin;         // the Origin header's value
};

class PushSocket {
 public:
  enum class Kind { Text, Binary, Close, TimedOut, Failed };
  struct Message {
    Kind kind;
    std::string data;  // the message for Text and Binary, the error's text for Failed
  };

  // WebSocket errors: "Failed to build WS request: {}" for a URL or header
  // value that cannot form a request, else the connection's own error text.
  static Result<std::unique_ptr<PushSocket>> open(const PushRequest& request, std::chrono::milliseconds timeout);

  virtual ~PushSocket() = default;

  virtual Message read(std::chrono::milliseconds timeout) = 0;
  // One text frame with `text` unchanged.
  virtual Result<void> send_text(std::string_view text, std::chrono::milliseconds timeout) = 0;
  // A close frame without a status code; failures are not reported.
  virtual void close(std::chrono::milliseconds timeout) = 0;
};

}  // namespace vellomar::dxtrade
