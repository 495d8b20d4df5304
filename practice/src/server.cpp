#include "server.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

namespace vellomar::practice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The most a closing connection is given: a WebSocket close handshake, all
// push clients at stop, the drain of a socket after an error answer.
constexpr auto kCloseWait = std::chrono::seconds(1);
// Flood mode's pause after a tick that gave no client anything to write.
constexpr auto kIdleTickPause = std::chrono::milliseconds(1);

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Reads one request as it came: Beast's own field container moves a field
// next to an earlier one of the same name, which would hide the order of two
// Cookie lines. Also builds the message a WebSocket accept needs.
class RequestReader : public http::basic_parser<true> {
 public:
  HttpRequest request;
  http::request<http::empty_body> message;

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int version,
                       beast::error_code&) override {
    request.method = std::string(method);
    request.target = std::string(target);
    message.method_string(method);
    message.target(target);
    message.version(version);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& error) override {
    error = http::error::bad_method;
  }
  void on_field_impl(http::field field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    request.headers.emplace_back(std::string(name), std::string(value));
    message.insert(field, name, value);
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    request.body.append(body);
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    request.body.append(body);
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

enum class ReadResult { Read, Gone, TooLarge, Malformed };

ReadResult classify(const beast::error_code& error) {
  if (!error) return ReadResult::Read;
  if (error == http::error::header_limit || error == http::error::body_limit ||
      error == http::error::buffer_overflow) {
    return ReadResult::TooLarge;
  }
  const bool parse_error = &error.category() == &http::make_error_code(http::error::bad_method).category();
  if (parse_error && error != http::error::end_of_stream && error != http::error::partial_message) {
    return ReadResult::Malformed;
  }
  return ReadResult::Gone;
}

HttpResponse plain_answer(int status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(body)};
}

// Written by hand rather than through Beast's fields, which would regroup
// the service's headers by name.
std::string response_head(const HttpResponse& response, bool keep_alive) {
  const beast::string_view reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(response.status)));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, std::string_view(reason.data(), reason.size()));
  for (const auto& [name, value] : response.headers) {
    head.append(name).append(": ").append(value).append("\r\n");
  }
  head += fmt::format("Content-Length: {}\r\n", response.body.size());
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Reads whatever the client still sends before the socket closes: closing
// with unread bytes resets the connection, and the answer just written could
// be lost with it.
asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kCloseWait);
  std::array<char, 4096> sink;
  while (true) {
    auto [error, size] = co_await stream.async_read_some(asio::buffer(sink), kAwait);
    if (error) co_return;
  }
}

struct PushConnection {
  PushConnection(PushClient id, beast::tcp_stream stream) : id(id), ws(std::move(stream)) {}

  const PushClient id;
  websocket::stream<beast::tcp_stream> ws;
  std::deque<std::string> queue;  // frames not yet handed to the socket
  std::size_t queued_bytes = 0;
  bool ready = false;    // handshake done: frames may be written
  bool writing = false;  // its one writer runs
  bool closing = false;  // the server stops: close once the frame being written is out
};

using Connection = std::shared_ptr<PushConnection>;

}  // namespace

// Everything but the constructor and destructor runs on the server thread.
struct Server::State {
  State(Service& service, ServerOptions options) : service(service), options(options) {}

  Service& service;
  const ServerOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer tick_timer{io};
  asio::steady_timer stop_timer{io};
  // The push clients the service holds open: a client leaves as push_closed is called.
  std::unordered_map<PushClient, Connection> push;
  Outbox outbox;  // kept, so a flood of ticks reuses its storage
  PushClient last_client = 0;
  std::size_t busy_writers = 0;
  std::size_t push_sessions = 0;  // accepted push connections whose coroutine still runs
  bool stopping = false;
  int port = 0;
  std::thread thread;

  bool flood() const { return options.tick_interval <= std::chrono::milliseconds::zero(); }

  // The service should not throw; when it does, only the one request or
  // push client it was called for fails.
  template <typename Call>
  static bool guarded(Call&& call) {
    try {
      call();
      return true;
    } catch (...) {
      return false;
    }
  }

  template <typename Call>
  bool call_service(Call&& call) {
    const bool done = guarded(std::forward<Call>(call));
    deliver_outbox();
    return done;
  }

  void deliver_outbox() {
    for (PushFrame& frame : outbox) {
      if (auto found = push.find(frame.client); found != push.end()) enqueue(found->second, std::move(frame.text));
    }
    outbox.clear();
  }

  void enqueue(Connection connection, std::string text) {
    if (connection->queued_bytes + text.size() > options.max_queued_push_bytes) {
      drop(std::move(connection));
      return;
    }
    connection->queued_bytes += text.size();
    connection->queue.push_back(std::move(text));
    start_writer(std::move(connection));
  }

  void start_writer(Connection connection) {
    if (!connection->ready || connection->writing) return;
    if (connection->queue.empty() && !connection->closing) return;
    connection->writing = true;
    ++busy_writers;
    asio::co_spawn(io, write_frames(std::move(connection)), asio::detached);
  }

  asio::awaitable<void> write_frames(Connection connection) {
    while (!connection->queue.empty()) {
      const std::string frame = std::move(connection->queue.front());
      connection->queue.pop_front();
      connection->queued_bytes -= frame.size();
      auto [error, written] = co_await connection->ws.async_write(asio::buffer(frame), kAwait);
      if (error) drop(connection);
    }
    if (connection->closing) co_await connection->ws.async_close(websocket::close_code::going_away, kAwait);
    connection->writing = false;
    --busy_writers;
    if (busy_writers == 0 && flood()) tick_timer.cancel();
  }

  // Ends a push connection at once; the service hears of it only the first time.
  void drop(Connection connection) {
    connection->queue.clear();
    connection->queued_bytes = 0;
    beast::get_lowest_layer(connection->ws).close();
    if (push.erase(connection->id) > 0) guarded([&] { service.push_closed(connection->id); });
  }

  void begin_stop() {
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    tick_timer.cancel();
    for (auto& [id, connection] : std::exchange(push, {})) {
      guarded([&] { service.push_closed(id); });
      connection->closing = true;
      connection->queue.clear();
      connection->queued_bytes = 0;
      start_writer(connection);
    }
    if (push_sessions == 0) {
      io.stop();
      return;
    }
    stop_timer.expires_after(kCloseWait);
    stop_timer.async_wait([this](const beast::error_code&) { io.stop(); });
  }

  asio::awaitable<void> accept_clients() {
    while (true) {
      auto [error, socket] = co_await acceptor.async_accept(kAwait);
      if (stopping) co_return;
      if (error) {
        // Out of descriptors, most likely: let other connections end first.
        asio::steady_timer pause(io, std::chrono::milliseconds(10));
        co_await pause.async_wait(kAwait);
        continue;
      }
      socket.set_option(tcp::no_delay(true), error);
      asio::co_spawn(io, serve_http(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> tick_on_interval() {
    auto deadline = std::chrono::steady_clock::now();
    while (true) {
      // From the last deadline, so ticks do not drift; never in the past, so
      // a late tick brings no burst of catch-up ticks.
      deadline = std::max(deadline + options.tick_interval, std::chrono::steady_clock::now());
      tick_timer.expires_at(deadline);
      auto [error] = co_await tick_timer.async_wait(kAwait);
      if (error || stopping) co_return;
      call_service([&] { service.tick(outbox); });
    }
  }

  asio::awaitable<void> tick_when_written() {
    while (!stopping) {
      call_service([&] { service.tick(outbox); });
      // The last writer to finish cancels the wait.
      if (busy_writers > 0) {
        tick_timer.expires_at(asio::steady_timer::time_point::max());
      } else {
        tick_timer.expires_after(kIdleTickPause);
      }
      co_await tick_timer.async_wait(kAwait);
    }
  }

  asio::awaitable<void> serve_http(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    while (true) {
      RequestReader reader;
      const ReadResult read = co_await read_request(stream, buffer, reader);
      if (read == ReadResult::Gone) co_return;
      if (read != ReadResult::Read) {
        const HttpResponse refusal = read == ReadResult::TooLarge ? plain_answer(413, "Request too large\n")
                                                                  : plain_answer(400, "Bad request\n");
        co_await answer_and_close(stream, refusal);
        co_return;
      }
      if (stopping) co_return;
      if (websocket::is_upgrade(reader.message)) {
        co_await serve_push(std::move(stream), reader);
        co_return;
      }
      const bool keep_alive = reader.keep_alive();
      const HttpResponse response = answer(reader.request);
      if (!keep_alive) {
        co_await answer_and_close(stream, response);
        co_return;
      }
      const bool written = co_await write_answer(stream, response, true);
      if (!written) co_return;
    }
  }

  asio::awaitable<ReadResult> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           RequestReader& reader) {
    const std::size_t limit = options.max_request_bytes;
    reader.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limit, std::numeric_limits<std::uint32_t>::max())));
    reader.body_limit(std::uint64_t{limit});
    stream.expires_after(options.idle_timeout);
    auto [head_error, head_bytes] = co_await http::async_read_header(stream, buffer, reader, kAwait);
    if (head_error) co_return classify(head_error);
    // The parser weighs a Content-Length against the body limit only while
    // it reads the head, before the head's own size is known.
    const std::uint64_t body_room = limit - head_bytes;
    if (reader.content_length().value_or(0) > body_room) co_return ReadResult::TooLarge;
    reader.body_limit(body_room);
    auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, reader, kAwait);
    co_return classify(body_error);
  }

  HttpResponse answer(const HttpRequest& request) {
    HttpResponse response;
    if (!call_service([&] { response = service.answer(request, outbox); })) {
      response = plain_answer(500, "Internal server error\n");
    }
    return response;
  }

  asio::awaitable<bool> write_answer(beast::tcp_stream& stream, const HttpResponse& response, bool keep_alive) {
    const std::string head = response_head(response, keep_alive);
    const std::array buffers{asio::buffer(head), asio::buffer(response.body)};
    stream.expires_after(options.idle_timeout);
    auto [error, written] = co_await asio::async_write(stream, buffers, kAwait);
    co_return !error;
  }

  asio::awaitable<void> answer_and_close(beast::tcp_stream& stream, const HttpResponse& response) {
    const bool written = co_await write_answer(stream, response, false);
    if (written) co_await linger_close(stream);
  }

  asio::awaitable<void> serve_push(beast::tcp_stream stream, const RequestReader& reader) {
    auto connection = std::make_shared<PushConnection>(++last_client, std::move(stream));
    // Listed before the service hears of it, so the frames open_push queues
    // for it wait for the handshake.
    push.emplace(connection->id, connection);
    std::optional<HttpResponse> refusal;
    const bool opened = call_service([&] { refusal = service.open_push(connection->id, reader.request, outbox); });
    if (!opened || refusal) {
      push.erase(connection->id);
      if (refusal) co_await answer_and_close(connection->ws.next_layer(), *refusal);
      co_return;
    }
    ++push_sessions;
    co_await run_push(connection, reader.message);
    --push_sessions;
    if (stopping && push_sessions == 0) io.stop();
  }

  asio::awaitable<void> run_push(Connection connection, const http::request<http::empty_body>& upgrade) {
    auto& ws = connection->ws;
    // The WebSocket stream keeps its own time-outs.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout{kCloseWait, websocket::stream_base::none(), false});
    ws.read_message_max(options.max_frame_bytes);
    ws.auto_fragment(false);
    auto [error] = co_await ws.async_accept(upgrade, kAwait);
    if (error || !push.contains(connection->id)) {
      drop(connection);
      co_return;
    }
    connection->ready = true;
    start_writer(connection);
    co_await read_frames(connection);
    drop(connection);
  }

  asio::awaitable<void> read_frames(Connection connection) {
    beast::flat_buffer buffer;
    while (true) {
      auto [error, size] = co_await connection->ws.async_read(buffer, kAwait);
      if (error) co_return;
      if (connection->ws.got_text() && push.contains(connection->id)) {
        const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (!call_service([&] { service.push_received(connection->id, text, outbox); })) co_return;
      }
      buffer.consume(buffer.size());
    }
  }
};

Server::Server(Service& service, ServerOptions options) : state_(std::make_unique<State>(service, options)) {
  State& state = *state_;
  try {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    state.acceptor.open(endpoint.protocol());
    state.acceptor.bind(endpoint);
    state.acceptor.listen();
  } catch (const boost::system::system_error& error) {
    throw std::runtime_error(fmt::format("practice server: cannot listen on 127.0.0.1: {}", error.what()));
  }
  state.port = state.acceptor.local_endpoint().port();
  asio::co_spawn(state.io, state.accept_clients(), asio::detached);
  asio::co_spawn(state.io, state.flood() ? state.tick_when_written() : state.tick_on_interval(), asio::detached);
  state.thread = std::thread([&state] { state.io.run(); });
}

Server::~Server() {
  State& state = *state_;
  asio::post(state.io, [&state] { state.begin_stop(); });
  state.thread.join();
}

int Server::port() const { return state_->port; }

}  // namespace vellomar::practice
