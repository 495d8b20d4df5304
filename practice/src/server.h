// The practice platform's network side: one HTTP/1.1 server on 127.0.0.1
// at a free port, on its own thread, that hands every request to a Service
// and turns accepted upgrade requests into WebSocket push channels. Every
// call into the service happens on that thread. Frames the service queues
// are written to their client in order; a client that went away is skipped.
// Ticks come every tick interval, or, with an interval of zero, as soon as
// every push client has written all it was given (flood mode).
//
// Bounds against a misbehaving client: a request head or body over the
// limits below is answered 413 and the connection closed; a client frame
// over the limit closes its channel, as does a push client whose unwritten
// frames pass their limit; an idle HTTP connection is dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "service.h"

namespace vellomar::practice {

struct ServerOptions {
  std::chrono::milliseconds tick_interval{100};  // zero: flood mode
  std::size_t max_request_bytes = 1 << 20;       // head and body of one request
  std::size_t max_frame_bytes = 1 << 20;         // one frame from a push client
  std::chrono::milliseconds idle_timeout{60000};
  std::size_t max_queued_push_bytes = 64 << 20;  // frames waiting for one push client
};

class Server {
 public:
  // Listens and starts the thread; throws std::runtime_error when it cannot.
  Server(Service& service, ServerOptions options = {});
  // Stops accepting, closes every connection (push_closed for each open
  // push client), ends the thread and joins it. Push clients get about a
  // second to answer the WebSocket close; a stuck one does not hold it up.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vellomar::practice
