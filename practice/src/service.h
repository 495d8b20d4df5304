// What the practice platform's network server asks of the platform behind
// it. The server owns sockets, HTTP and WebSocket; the service owns every
// meaning: it answers each HTTP request, accepts or refuses each push-channel
// upgrade, reads what push clients send, and moves its market on every tick.
// Text frames a call wants pushed go into the outbox, each addressed to one
// push client, and are written in outbox order.
//
// The server calls a service from one thread only, so a service needs no
// locks; a call must not block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellomar::practice {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;  // in the order and letter case sent
  std::string body;

  // Values of every header of this name (any letter case), in order.
  std::vector<std::string_view> header_values(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // Content-Type, Set-Cookie, ... ; the server adds Content-Length
  std::string body;
};

// A push client's number, unique for the life of the server.
using PushClient = std::uint64_t;

struct PushFrame {
  PushClient client;
  std::string text;
};

using Outbox = std::vector<PushFrame>;

class Service {
 public:
  virtual ~Service() = default;

  virtual HttpResponse answer(const HttpRequest& request, Outbox& outbox) = 0;

  // A WebSocket upgrade request. Accepting it returns nothing and may queue
  // the client's first frames, sent once the handshake is done; a refusal is
  // the HTTP answer the server sends instead, and the client is never used.
  virtual std::optional<HttpResponse> open_push(PushClient client, const HttpRequest& request, Outbox& outbox) = 0;
  virtual void push_received(PushClient client, std::string_view text, Outbox& outbox) = 0;
  // The client's connection ended (its close, an error, or the server stopping).
  virtual void push_closed(PushClient client) = 0;

  // Called every tick interval, or in flood mode whenever every push client
  // has written all it was given.
  virtual void tick(Outbox& outbox) = 0;
};

}  // namespace vellomar::practice
