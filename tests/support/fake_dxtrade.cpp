/*
 * Runs an HTTP and WebSocket server on the loopback address, on one thread of its own, for tests
 * to script and inspect. Each accepted connection gets a coroutine that parses a request, records
 * it and sends the answer chosen for it; an accepted upgrade turns the connection into a push
 * channel. Test threads and the server thread meet in State, whose mutex guards the recorded and
 * scripted values and whose condition variable wakes waiting tests. Push connections belong to the
 * server thread, so a test's push is posted there and its result comes back through a promise.
 */
#include "fake_dxtrade.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "fake_dxtrade_answers.h"

namespace vellomar::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Limits a single write to a client and also the WebSocket handshakes; kPushTimeout limits how
// long a test thread waits for its push.
constexpr auto kWriteTimeout = std::chrono::seconds(5);
constexpr auto kPushTimeout = std::chrono::seconds(5);

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// "/a?b=1" gives "/a"; without a question mark find returns npos and the whole target stays.
std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

// One frame waiting to go out. `done` is null when no test waits for the result, as for frames
// sent on connecting or after an answer.
struct Outgoing {
  enum class Kind { Text, Ping, Close, Cut } kind;
  std::string payload;
  std::size_t cut_at = 0;  // Cut: the bytes of the payload that go out
  std::shared_ptr<std::promise<bool>> done;
};

// One accepted push channel; used on the server thread only.
struct PushConnection {
  explicit PushConnection(beast::tcp_stream stream) : ws(std::move(stream)) {}
  websocket::stream<beast::tcp_stream> ws;
  // A WebSocket stream allows one write of a message at a time, so frames line up here and a
  // single write_queue coroutine, marked by `writing`, sends them.
  std::deque<Outgoing> queue;
  bool writing = false;
  // False after a failed read or write or a cut frame; enqueue() then refuses further frames.
  bool open = true;
};

// Reads one request as it came: Beast's own field container moves a field
// next to an earlier one of the same name, which would hide the order of
// two Cookie lines. Also builds the message the WebSocket accept needs.
class RecordingParser : public http::basic_parser<true> {
 public:
  RecordedRequest recorded;
  http::request<http::string_body> message;

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int version,
                       beast::error_code&) override {
    recorded.method = std::string(method);
    recorded.target = std::string(target);
    message.method_string(method);
    message.target(target);
    message.version(version);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& error) override {
    error = http::error::bad_method;
  }
  void on_field_impl(http::field field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    // The list keeps the order and the repeats as received, while the message serves Beast's own
    // functions.
    recorded.headers.emplace_back(std::string(name), std::string(value));
    message.insert(field, name, value);
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    recorded.body.append(body);
    return body.size();
  }
  // Chunk headers are skipped and the chunks joined, so a chunked body is recorded like a plain
  // one.
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    recorded.body.append(body);
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override { message.body() = recorded.body; }
};

}  // namespace

// Gives every value of a repeated header in the order received, ignoring the case of the name.
std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [field, value] : headers) {
    if (iequals(field, name)) values.push_back(value);
  }
  return values;
}

struct FakeDxtrade::State {
  explicit State(Options o) : options(std::move(o)), start_page(default_start_page(options.csrf_token)) {}

  // Has to stay declared before start_page, whose initializer reads the token from this member
  // after the constructor argument was moved into it.
  const Options options;
  mutable std::mutex mutex;  // the recorded and scripted values below
  mutable std::condition_variable changed;
  std::string start_page;
  // Keyed by method and full target, query included, whereas responders match the path without the
  // query.
  std::map<std::pair<std::string, std::string>, ScriptedAnswer> scripted;
  std::map<std::pair<std::string, std::string>, Responder> responders;  // by method and path
  std::vector<RecordedRequest> requests;
  std::vector<std::string> violations;
  std::vector<std::string> push_frames;
  std::vector<RecordedRequest> handshakes;
  std::vector<std::string> received;
  std::vector<std::string> pongs;
  std::size_t client_closes = 0;

  // Server thread only.
  std::weak_ptr<PushConnection> newest_push;

  // Set before the server thread starts and not changed later, so it is read without the mutex.
  int port = 0;
  // Optional so that the destructor can destroy the context while the rest of the state is still
  // there.
  std::optional<asio::io_context> io;
  std::thread thread;

  template <typename F>
  void change(F&& f) {
    {
      // f runs with the mutex held, so it must not call change(), violation() or another function
      // that locks it.
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
  void violation(std::string text) {
    change([&] { violations.push_back(std::move(text)); });
  }
  template <typename F>
  bool wait(std::chrono::milliseconds timeout, F&& ready) const {
    std::unique_lock lock(mutex);
    // Returns what `ready` says at the end, so a condition met right at the time limit still
    // counts as success.
    return changed.wait_for(lock, timeout, ready);
  }

  bool is_scripted(const RecordedRequest& request) const {
    std::lock_guard lock(mutex);
    return scripted.contains({request.method, request.target});
  }

  // Records the request, then takes the first match: the exact target, the responder of the path,
  // the built-in answer. With "/a?x=1" scripted and a responder on "/a", "/a?x=1" gets the
  // scripted answer and "/a?x=2" goes to the responder.
  ScriptedAnswer answer(const RecordedRequest& request) {
    std::unique_lock lock(mutex);
    requests.push_back(request);
    if (auto found = scripted.find({request.method, request.target}); found != scripted.end()) {
      ScriptedAnswer answer = found->second;
      lock.unlock();
      changed.notify_all();
      return answer;
    }
    if (auto found = responders.find({request.method, path_of(request.target)}); found != responders.end()) {
      // A copy: the responder may replace itself through on_path.
      Responder responder = found->second;
      // The responder runs unlocked because it may call the server's own functions, such as on()
      // or requests(), which lock the mutex.
      lock.unlock();
      changed.notify_all();
      return respond(responder, request);
    }
    // Stays under the lock, since the start page may be replaced from a test thread.
    BuiltinAnswer builtin = builtin_answer(options, start_page, request);
    // Appended directly, because violation() would lock the mutex a second time.
    if (builtin.violation) violations.push_back(std::move(*builtin.violation));
    lock.unlock();
    changed.notify_all();
    return builtin.answer;
  }

  // A throwing responder becomes a violation and a 500 answer, so the client gets a reply and the
  // test can see the cause.
  ScriptedAnswer respond(const Responder& responder, const RecordedRequest& request) {
    try {
      return responder(request);
    } catch (const std::exception& e) {
      violation(fmt::format("responder for {} {} failed: {}", request.method, request.target, e.what()));
      return {.status = 500, .body = "Responder failed"};
    }
  }
};

namespace {

using State = FakeDxtrade::State;

auto on_error(State& state) {
  return [&state](const std::exception_ptr& error) {
    // A coroutine that ended normally reports a null pointer.
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      state.violation(fmt::format("fake server failure: {}", e.what()));
    }
  };
}

// Keeps a connection open and silent: the timer lies at the end of time, so the coroutine stays
// suspended until the io_context is destroyed.
asio::awaitable<void> wait_until_stopped() {
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  beast::error_code ignored;
  co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Only this connection waits; the destructor ends the wait with the io_context.
asio::awaitable<void> hold_until(std::chrono::steady_clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  beast::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// An unmasked text frame header announcing `size` bytes, as RFC 6455 lays it out.
std::string text_frame_header(std::size_t size) {
  // 0x81 marks a final frame that carries text.
  std::string header(1, '\x81');
  int length_bytes = 0;
  // Up to 125 the length fits in the second byte; 126 and 127 there announce a length of two or
  // eight bytes. Size 5 gives 81 05, size 300 gives 81 7E 01 2C, and 70000 gives 81 7F 00 00 00 00
  // 00 01 11 70.
  if (size < 126) {
    header += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    header += static_cast<char>(126);
    length_bytes = 2;
  } else {
    header += static_cast<char>(127);
    length_bytes = 8;
  }
  // Highest byte first: for 300, shift 8 yields 01 and shift 0 yields 2C. Without length bytes the
  // shift starts at -8 and the loop does not run.
  for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) header += static_cast<char>((size >> shift) & 0xFF);
  return header;
}

// Writes past the WebSocket layer, so the client sees a frame that never ends.
asio::awaitable<beast::error_code> write_cut_frame(PushConnection& push, const Outgoing& out) {
  auto& stream = beast::get_lowest_layer(push.ws);
  // The header announces the full size: "abcdef" cut at 2 declares six bytes and sends "ab".
  const std::string bytes = text_frame_header(out.payload.size()) + out.payload.substr(0, out.cut_at);
  beast::error_code error;
  // serve_push switched this layer's timeout off, and a write past the WebSocket layer does not
  // get that layer's timeout either.
  stream.expires_after(kWriteTimeout);
  co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
  beast::error_code ignored;
  // Ends the connection, so the client reads end of stream in the middle of the frame.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
  push.open = false;
  co_return error;
}

// Sends frames one after another until the queue is empty. The shared pointer held by the
// coroutine keeps the connection alive through each write.
asio::awaitable<void> write_queue(std::shared_ptr<PushConnection> push) {
  while (!push->queue.empty()) {
    // The write buffers only point at the payload, so it lives in this coroutine until the write
    // has ended.
    Outgoing out = std::move(push->queue.front());
    push->queue.pop_front();
    beast::error_code error;
    switch (out.kind) {
      case Outgoing::Kind::Text:
        push->ws.text(true);
        co_await push->ws.async_write(asio::buffer(out.payload), asio::redirect_error(asio::use_awaitable, error));
        break;
      case Outgoing::Kind::Ping: {
        websocket::ping_data data;
        data.assign(out.payload.data(), out.payload.size());
        co_await push->ws.async_ping(data, asio::redirect_error(asio::use_awaitable, error));
        break;
      }
      case Outgoing::Kind::Close:
        // Completes only once the client answers, which a test may do after
        // push_close() returns; the frame itself goes out at once.
        if (out.done) std::exchange(out.done, nullptr)->set_value(true);
        co_await push->ws.async_close(websocket::close_reason(), asio::redirect_error(asio::use_awaitable, error));
        break;
      case Outgoing::Kind::Cut:
        error = co_await write_cut_frame(*push, out);
        break;
    }
    if (error) push->open = false;
    // For a Close the pointer is null by now; setting the same promise twice would throw.
    if (out.done) out.done->set_value(!error);
  }
  // Nothing suspends between finding the queue empty and this line, so no frame can slip in and be
  // left without a writer.
  push->writing = false;
}

// Call on the server thread. A closed connection answers false at once; otherwise the frame joins
// the queue, and a writer is started unless one is running.
void enqueue(const std::shared_ptr<PushConnection>& push, Outgoing out) {
  if (!push->open) {
    if (out.done) out.done->set_value(false);
    return;
  }
  push->queue.push_back(std::move(out));
  if (push->writing) return;
  push->writing = true;
  asio::co_spawn(push->ws.get_executor(), write_queue(push), asio::detached);
}

// Server thread only.
void push_after_answer(State& state, std::vector<std::string> frames) {
  // The weak pointer yields null once the connection is gone, and the frames are then dropped.
  auto push = state.newest_push.lock();
  if (!push) return;
  for (auto& frame : frames) enqueue(push, {.kind = Outgoing::Kind::Text, .payload = std::move(frame)});
}

asio::awaitable<void> read_push(State& state, std::shared_ptr<PushConnection> push) {
  // Control frames arrive through this callback while a read is in progress, so pongs and closes
  // are noticed as long as the loop below keeps reading.
  push->ws.control_callback([&state](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) state.change([&] { state.pongs.emplace_back(payload); });
    if (kind == websocket::frame_type::close) state.change([&] { ++state.client_closes; });
  });
  beast::flat_buffer buffer;
  while (true) {
    beast::error_code error;
    co_await push->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    // Messages sent as binary are not recorded.
    if (push->ws.got_text()) {
      state.change([&] { state.received.push_back(beast::buffers_to_string(buffer.data())); });
    }
    // Without this, the next message would be appended to the one already read.
    buffer.consume(buffer.size());
  }
  push->open = false;
}

asio::awaitable<void> serve_push(State& state, beast::tcp_stream stream, RecordedRequest recorded,
                                 http::request<http::string_body> request) {
  beast::error_code error;
  // An upgrade at another target is still recorded as a handshake, but also counts as a violation
  // and is refused with status 400.
  if (recorded.target != FakeDxtrade::kPushTarget) {
    state.change([&] { state.handshakes.push_back(recorded); });
    state.violation(fmt::format("push handshake to {}", recorded.target));
    http::response<http::string_body> refusal{http::status::bad_request, request.version()};
    refusal.body() = "Unknown push endpoint";
    refusal.keep_alive(false);
    refusal.prepare_payload();
    stream.expires_after(kWriteTimeout);
    co_await http::async_write(stream, refusal, asio::redirect_error(asio::use_awaitable, error));
    co_return;
  }
  // The WebSocket layer brings its own timeouts, and Beast requires the one of the stream below to
  // be off.
  stream.expires_never();
  auto push = std::make_shared<PushConnection>(std::move(stream));
  // Limits the opening and closing handshakes, but sets no idle limit and sends no pings of its
  // own, so a quiet channel stays open.
  push->ws.set_option(websocket::stream_base::timeout{kWriteTimeout, websocket::stream_base::none(), false});
  co_await push->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    state.change([&] { state.handshakes.push_back(recorded); });
    state.violation(fmt::format("push handshake failed: {}", error.message()));
    co_return;
  }
  // Recorded only now, so a test that has seen the handshake can push to it.
  state.newest_push = push;
  state.change([&] { state.handshakes.push_back(std::move(recorded)); });
  std::vector<std::string> frames;
  {
    // Copied under the lock, because a test may replace the frames meanwhile.
    std::lock_guard lock(state.mutex);
    frames = state.push_frames;
  }
  // Nothing suspends between recording the handshake and this loop, so a frame that a test pushes
  // on seeing the handshake lines up behind these.
  for (auto& frame : frames) enqueue(push, {.kind = Outgoing::Kind::Text, .payload = std::move(frame)});
  co_await read_push(state, push);
}

asio::awaitable<void> serve_http(State& state, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Outlives the single request, since one read may already take in bytes of the next.
  beast::flat_buffer buffer;
  while (true) {
    RecordingParser parser;
    beast::error_code error;
    // A kept-alive connection may wait for its next request without limit.
    stream.expires_never();
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
    // The client closing its connection also ends here, so this is not reported as a violation.
    if (error) co_return;
    http::request<http::string_body>& request = parser.message;
    // A scripted answer wins even over an upgrade: redirects and refusals of the push endpoint.
    if (websocket::is_upgrade(request) && !state.is_scripted(parser.recorded)) {
      co_await serve_push(state, std::move(stream), std::move(parser.recorded), std::move(request));
      co_return;
    }
    // The delay counts from here and includes the responder's own time: with a delay of 200 ms and
    // a responder that takes 50 ms, about 150 ms remain to wait.
    const auto read_at = std::chrono::steady_clock::now();
    ScriptedAnswer answer = state.answer(parser.recorded);
    if (answer.delay > std::chrono::milliseconds::zero()) co_await hold_until(read_at + answer.delay);
    // The request is already recorded; the client sees the connection end without an answer.
    if (answer.drop) {
      stream.socket().shutdown(tcp::socket::shutdown_both, error);
      co_return;
    }
    if (answer.stall) {
      co_await wait_until_stopped();
      co_return;
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
    // insert keeps earlier fields of the same name, so an answer can carry several Set-Cookie
    // lines.
    for (const auto& [name, value] : answer.headers) response.insert(name, value);
    response.body() = answer.body;
    response.keep_alive(request.keep_alive());
    if (answer.missing_body_bytes > 0) {
      // Announces more than is sent: a body of 10 bytes with 5 missing gets a Content-Length of
      // 15, and the client waits for the rest.
      response.content_length(answer.body.size() + answer.missing_body_bytes);
    } else {
      response.prepare_payload();
    }
    stream.expires_after(kWriteTimeout);
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    // Queued after the answer has been written, so these frames do not leave before it.
    push_after_answer(state, std::move(answer.then_push));
    if (answer.missing_body_bytes > 0) {
      // Closing here would show the client an ended connection instead of a body that stays
      // incomplete.
      co_await wait_until_stopped();
      co_return;
    }
    if (!response.keep_alive()) {
      // Closes the sending side, so the client sees the end of the stream after the complete
      // answer.
      stream.socket().shutdown(tcp::socket::shutdown_send, error);
      co_return;
    }
  }
}

asio::awaitable<void> accept_loop(State& state, tcp::acceptor acceptor) {
  while (true) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      state.violation(fmt::format("accept failed: {}", error.message()));
      co_return;
    }
    socket.set_option(tcp::no_delay(true), error);
    // Each connection runs in its own coroutine, so a delayed or stalled answer does not hold up
    // the others.
    asio::co_spawn(acceptor.get_executor(), serve_http(state, std::move(socket)), on_error(state));
  }
}

// Call from a test thread, not from a responder: the server thread would wait here for work that
// it has to do itself, until the time limit.
bool push(State& state, Outgoing::Kind kind, std::string payload, std::size_t cut_at = 0) {
  auto done = std::make_shared<std::promise<bool>>();
  auto written = done->get_future();
  asio::post(*state.io, [&state, kind, payload = std::move(payload), cut_at, done]() mutable {
    auto connection = state.newest_push.lock();
    if (!connection) {
      done->set_value(false);
      return;
    }
    enqueue(connection, {.kind = kind, .payload = std::move(payload), .cut_at = cut_at, .done = done});
  });
  // After the limit the frame may still go out; the shared promise stays valid for that late
  // result.
  if (written.wait_for(kPushTimeout) != std::future_status::ready) return false;
  try {
    // Throws when the promise was destroyed unset, which happens when the io_context goes with the
    // frame still pending.
    return written.get();
  } catch (const std::future_error&) {  // the server stopped first
    return false;
  }
}

}  // namespace

FakeDxtrade::FakeDxtrade() : FakeDxtrade(Options{}) {}

FakeDxtrade::FakeDxtrade(Options options) : state_(std::make_unique<State>(std::move(options))) {
  State& state = *state_;
  state.io.emplace(1);
  tcp::acceptor acceptor(*state.io);
  try {
    // Port 0 lets the system pick a free one, which is read back below.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(state.options.port));
    acceptor.open(endpoint.protocol());
    // Allows binding a fixed port again while connections of an earlier server on it still linger.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    // Listening starts before the constructor returns, so a client can connect right away. A
    // failure up to here throws before there is a thread to join.
    acceptor.listen();
  } catch (const boost::system::system_error& error) {
    throw std::runtime_error(fmt::format("fake DXtrade: listening on 127.0.0.1:{}: {}", state.options.port,
                                         error.what()));
  }
  // Has to be read before the acceptor is moved into its coroutine.
  state.port = acceptor.local_endpoint().port();
  asio::co_spawn(*state.io, accept_loop(state, std::move(acceptor)), on_error(state));
  state.thread = std::thread([&state] { state.io->run(); });
}

FakeDxtrade::~FakeDxtrade() {
  // Makes run() return even with connections open; after the join no other thread touches the
  // io_context.
  state_->io->stop();
  state_->thread.join();
  // Destroys every connection's coroutine, and with it its socket, while the
  // state they record into still exists.
  state_->io.reset();
}

const FakeDxtrade::Options& FakeDxtrade::options() const { return state_->options; }

int FakeDxtrade::port() const { return state_->port; }

std::string FakeDxtrade::base_url() const { return fmt::format("http://127.0.0.1:{}", state_->port); }

void FakeDxtrade::set_start_page(std::string html) {
  state_->change([&] { state_->start_page = std::move(html); });
}

// An answer stays in force for every later matching request until another replaces it.
void FakeDxtrade::on(std::string method, std::string target, ScriptedAnswer answer) {
  state_->change([&] { state_->scripted[{std::move(method), std::move(target)}] = std::move(answer); });
}

void FakeDxtrade::on_path(std::string method, std::string path, Responder responder) {
  state_->change([&] { state_->responders[{std::move(method), std::move(path)}] = std::move(responder); });
}

std::vector<RecordedRequest> FakeDxtrade::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<std::string> FakeDxtrade::violations() const {
  std::lock_guard lock(state_->mutex);
  return state_->violations;
}

// Counts all requests since the server started, not those since the call.
bool FakeDxtrade::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait(timeout, [&] { return state_->requests.size() >= count; });
}

// Applies to channels accepted from now on; one that is already open gets nothing.
void FakeDxtrade::set_push_frames(std::vector<std::string> frames) {
  state_->change([&] { state_->push_frames = std::move(frames); });
}

// True means that the frame was written, not that the client has read it.
bool FakeDxtrade::push_text(std::string text) { return push(*state_, Outgoing::Kind::Text, std::move(text)); }

bool FakeDxtrade::push_ping(std::string payload) {
  // The WebSocket protocol limits the payload of control frames to this size.
  if (payload.size() > 125) throw std::invalid_argument("a ping payload holds at most 125 bytes");
  return push(*state_, Outgoing::Kind::Ping, std::move(payload));
}

// Returns without waiting for the client's reply; wait_for_push_client_closes() waits for that.
bool FakeDxtrade::push_close() { return push(*state_, Outgoing::Kind::Close, {}); }

bool FakeDxtrade::push_cut(std::string text, std::size_t sent) {
  // Zero is allowed and sends the bare frame header.
  if (sent >= text.size()) throw std::invalid_argument("a cut frame sends less than its whole text");
  return push(*state_, Outgoing::Kind::Cut, std::move(text), sent);
}

// Includes refused handshakes, so an entry here does not prove an open channel.
std::vector<RecordedRequest> FakeDxtrade::push_handshakes() const {
  std::lock_guard lock(state_->mutex);
  return state_->handshakes;
}

std::vector<std::string> FakeDxtrade::push_received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<std::string> FakeDxtrade::push_pongs() const {
  std::lock_guard lock(state_->mutex);
  return state_->pongs;
}

bool FakeDxtrade::wait_for_push_handshakes(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait(timeout, [&] { return state_->handshakes.size() >= count; });
}

bool FakeDxtrade::wait_for_push_received(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait(timeout, [&] { return state_->received.size() >= count; });
}

std::size_t FakeDxtrade::push_client_closes() const {
  std::lock_guard lock(state_->mutex);
  return state_->client_closes;
}

bool FakeDxtrade::wait_for_push_client_closes(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait(timeout, [&] { return state_->client_closes >= count; });
}

bool FakeDxtrade::wait_for_push_pongs(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait(timeout, [&] { return state_->pongs.size() >= count; });
}

}  // namespace vellomar::testing
