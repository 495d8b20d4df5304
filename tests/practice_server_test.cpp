// The practice server driven by real clients on 127.0.0.1, with a service
// that records every call and answers the way each test sets it up.
#include "server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

namespace vellomar::practice {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Bounds each wait in `RecordingService::wait_until` and `ClientLoop::await`. A server delay that
// a test waits out through them has to stay well below it, as the 200 ms `idle_timeout` in the
// broken-request test does.
constexpr auto kWait = 3s;

// The service's log of calls, each list in call order. `RecordingService::mutex_` guards it,
// because the server's thread writes it while the test thread reads it.
struct Records {
  std::vector<HttpRequest> requests;
  // Refused clients are listed here too, and entries stay after a client closes. `open` is the
  // list that leaves both out.
  std::vector<std::pair<PushClient, HttpRequest>> opened;
  std::vector<std::pair<PushClient, std::string>> received;
  std::vector<PushClient> closed;
  std::vector<PushClient> open;  // accepted and not closed yet
  std::size_t ticks = 0;
};

// The on_* hooks are set before the server starts and run on its thread.
class RecordingService final : public Service {
 public:
  // The default answer is a plain `HttpResponse{}`, which tests without their own hook expect to
  // arrive as status 200.
  std::function<HttpResponse(const HttpRequest&, Outbox&)> on_answer = [](const HttpRequest&, Outbox&) {
    return HttpResponse{};
  };
  // An empty optional accepts the client; a response refuses the upgrade and is what the peer gets
  // instead.
  std::function<std::optional<HttpResponse>(PushClient, Outbox&)> on_open = [](PushClient, Outbox&) {
    return std::optional<HttpResponse>();
  };
  std::function<void(PushClient, std::string_view, Outbox&)> on_received = [](PushClient, std::string_view,
                                                                               Outbox&) {};
  std::function<void(const std::vector<PushClient>& open, Outbox&)> on_tick = [](const std::vector<PushClient>&,
                                                                                 Outbox&) {};

  // The request is recorded before the hook runs, so it is kept even when the hook throws. The
  // mutex is free again by then, which lets a hook call `seen()` on the same service without
  // deadlocking.
  HttpResponse answer(const HttpRequest& request, Outbox& outbox) override {
    change([&](Records& records) { records.requests.push_back(request); });
    return on_answer(request, outbox);
  }
  // Here the hook comes first, because its result decides whether the client joins `open`. If it
  // throws, nothing is recorded. Both lists change under one lock, so no reader sees a client in
  // `open` that is missing from `opened`.
  std::optional<HttpResponse> open_push(PushClient client, const HttpRequest& request, Outbox& outbox) override {
    std::optional<HttpResponse> refusal = on_open(client, outbox);
    change([&](Records& records) {
      records.opened.emplace_back(client, request);
      if (!refusal) records.open.push_back(client);
    });
    return refusal;
  }
  // Recording first means a frame whose hook throws still shows up in `received`.
  void push_received(PushClient client, std::string_view text, Outbox& outbox) override {
    change([&](Records& records) { records.received.emplace_back(client, text); });
    on_received(client, text, outbox);
  }
  // Each call appends, so a client reported twice appears twice in `closed`; the tests compare the
  // whole list to catch that. Erasing an id that is not in `open` does nothing.
  void push_closed(PushClient client) override {
    change([&](Records& records) {
      records.closed.push_back(client);
      std::erase(records.open, client);
    });
  }
  void tick(Outbox& outbox) override {
    // The hook works on a copy taken under the lock and runs after it is released. The count goes
    // up before the hook runs, so a test that sees tick n cannot assume that tick's frames are in
    // the outbox yet.
    std::vector<PushClient> open;
    change([&](Records& records) {
      ++records.ticks;
      open = records.open;
    });
    on_tick(open, outbox);
  }

  // The `auto` return type drops references, so callers get their own copy, made under the lock,
  // and can inspect it while the server goes on. `read` must not call back into the service: the
  // mutex is not recursive.
  template <typename Read>
  auto seen(Read read) const {
    std::lock_guard lock(mutex_);
    return read(records_);
  }
  // `ready` is checked at once and again after each change, with the mutex held, so it must look
  // only at the records it is given and not call `seen()`. Returns false if it still does not hold
  // after `kWait`.
  template <typename Ready>
  bool wait_until(Ready ready) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return ready(records_); });
  }
  std::size_t ticks() const {
    return seen([](const Records& records) { return records.ticks; });
  }

 private:
  // All writes to `records_` go through here, so no change can miss its notification. The lock is
  // dropped before notifying so that a woken waiter can take it right away.
  template <typename Change>
  void change(Change apply) {
    {
      std::lock_guard lock(mutex_);
      apply(records_);
    }
    changed_.notify_all();
  }

  // Mutable so that the const readers `seen` and `wait_until` can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Records records_;
};

// The clients' I/O runs on the test thread, one operation at a time, so a
// client needs no locks and every wait has a bound.
class ClientLoop {
 public:
  // A `use_future` result becomes ready only when its handler runs, so this runs `io` itself, one
  // handler at a time, until the future is ready. A failed operation comes out of `get()` as
  // `boost::system::system_error`, while a timeout is a plain `std::runtime_error`;
  // `closed_by_server` relies on that difference.
  template <typename T>
  T await(std::future<T> result) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (result.wait_for(0s) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("client timed out");
      // An `io_context` that ran out of work stays stopped, and `run_one_until` would then return
      // at once without running the new operation's handler.
      io.restart();
      io.run_one_until(deadline);
    }
    return result.get();
  }

  // The clients' sockets are bound to this context, so a `ClientLoop` must be declared before its
  // clients and outlive them.
  asio::io_context io;
};

tcp::endpoint server_at(int port) { return {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}; }

struct RawResponse {
  int status = 0;
  HeaderList headers;
  std::string body;
};

// Sends bytes exactly as given and reads answers as they come on the wire.
class RawClient {
 public:
  RawClient(ClientLoop& loop, int port) : loop_(loop), socket_(loop.io) {
    loop_.await(socket_.async_connect(server_at(port), asio::use_future));
  }

  // Returns once the socket has taken the bytes, which says nothing about the server having read
  // them. An empty string sends nothing and leaves the connection merely open.
  void send(std::string_view bytes) { loop_.await(asio::async_write(socket_, asio::buffer(bytes), asio::use_future)); }

  // Reads one response and leaves any bytes beyond it in `buffer_` for the next call, which is how
  // several pipelined answers arriving together are told apart. The body's length comes from
  // Content-Length alone; without that header the body is taken as empty.
  RawResponse read_response() {
    // The result counts bytes up to and including the blank line. `buffer_` may already hold more
    // than that, such as the start of the body, so only `head_size` bytes are cut off.
    const std::size_t head_size =
        loop_.await(asio::async_read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n\r\n", asio::use_future));
    std::istringstream head(buffer_.substr(0, head_size));
    buffer_.erase(0, head_size);
    RawResponse response;
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 404 Not Found" the first space is at index 8, so the three characters from
    // index 9 give 404.
    response.status = std::stoi(line.substr(line.find(' ') + 1, 3));
    std::size_t length = 0;
    // `getline` removes the "\n" but keeps the "\r", so the blank line that ends the head reads as
    // "\r", and every header line has one trailing character to drop.
    while (std::getline(head, line) && line != "\r") {
      line.pop_back();
      const std::size_t colon = line.find(": ");
      response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      if (beast::iequals(response.headers.back().first, "Content-Length")) length = std::stoul(line.substr(colon + 2));
    }
    // Only the missing part is read: with a length of 5 and 2 bytes already buffered, exactly 3
    // more are awaited. Asking for more could wait for bytes the server never sends.
    if (buffer_.size() < length) {
      loop_.await(asio::async_read(socket_, asio::dynamic_buffer(buffer_), asio::transfer_exactly(length - buffer_.size()),
                                   asio::use_future));
    }
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return response;
  }

  // True when the server ended the connection with nothing more to read.
  bool closed_by_server() {
    // Leftover bytes mean the server sent more than the responses read so far, so tests also use
    // this to show that nothing followed the last answer.
    if (!buffer_.empty()) return false;
    char byte = 0;
    try {
      // If the server keeps the connection open and silent, `await` throws its timeout error,
      // which the handler below does not catch, so the test fails instead of getting an answer.
      loop_.await(socket_.async_read_some(asio::buffer(&byte, 1), asio::use_future));
      return false;
    } catch (const boost::system::system_error& error) {
      // A reset counts as an ending too, since closing a socket that still has unread input can
      // reach the peer as a reset instead of an orderly end. The over-limit requests can end that
      // way.
      return error.code() == asio::error::eof || error.code() == asio::error::connection_reset;
    }
  }

 private:
  ClientLoop& loop_;
  tcp::socket socket_;
  std::string buffer_;
};

// A push client whose constructor returns only after the WebSocket handshake succeeded and throws
// if it was refused. The control callback holds `this`, so the object must stay where it was
// built.
class WsClient {
 public:
  WsClient(ClientLoop& loop, int port, std::string_view target = "/push") : loop_(loop), ws_(loop.io) {
    loop_.await(ws_.next_layer().async_connect(server_at(port), asio::use_future));
    // The decorator edits the upgrade request, so it has to be set before the handshake. The
    // cookie lets a test check that the service sees the upgrade's headers.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(beast::http::field::cookie, "session=s1"); }));
    // Beast calls this only while a read is in progress, so a pong is not in `pongs` until a later
    // `read()` has passed over it. The payload is copied because the view does not outlive the
    // call.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
    });
    loop_.await(ws_.async_handshake("127.0.0.1", target, asio::use_future));
  }

  // Returns one whole message. If the connection ends or stays silent past `kWait`, it throws.
  std::string read() {
    beast::flat_buffer buffer;
    loop_.await(ws_.async_read(buffer, asio::use_future));
    return beast::buffers_to_string(buffer.data());
  }
  void write(std::string_view text) { loop_.await(ws_.async_write(asio::buffer(text), asio::use_future)); }
  // `ping_data` holds at most 125 bytes, the limit for a control frame; a longer payload makes
  // `assign` throw.
  void ping(std::string_view payload) {
    websocket::ping_data data;
    data.assign(payload.data(), payload.size());
    loop_.await(ws_.async_ping(data, asio::use_future));
  }
  // Completes only after the server's own close frame has arrived, and drops any messages still on
  // the way before it.
  void close() { loop_.await(ws_.async_close(websocket::close_code::normal, asio::use_future)); }
  // Drops the connection without a close frame, leaving unread data behind.
  void vanish() { ws_.next_layer().close(); }

  std::vector<std::string> pongs;

 private:
  ClientLoop& loop_;
  websocket::stream<tcp::socket> ws_;
};

// Destroys the server on another thread so that a destructor that hangs becomes a reported
// failure. The caller waits here in the meantime, so both threads can share the `unique_ptr`
// without a lock.
void stop_within_bound(std::unique_ptr<Server>& server) {
  auto stopped = std::async(std::launch::async, [&server] { server.reset(); });
  if (stopped.wait_for(5s) == std::future_status::ready) return;
  ADD_FAILURE() << "the server did not stop within 5 s";
  // `abort` does not flush stdio, so the failure message could be lost without this.
  std::fflush(stdout);
  std::abort();  // the hung destructor would block this test forever
}

std::vector<PushClient> closed_clients(const RecordingService& service) {
  return service.seen([](const Records& records) { return records.closed; });
}

// Headers must arrive with their order, letter case and duplicates intact: `Cookie` and `cookie`
// stay two entries with their different spacing. The chunked body reaches the service decoded,
// "abc" and "de" joined to "abcde".
TEST(PracticeServer, HandsEachRequestToTheServiceAsSent) {
  RecordingService service;
  ClientLoop loop;
  Server server(service);
  RawClient client(loop, server.port());

  client.send(
      "POST /api/orders?a=1&b=%20x HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: a=b; c=d\r\nX-CSRF-Token: t1\r\n"
      "cookie: a=b;c=d\r\nContent-Length: 7\r\n\r\n{\"q\":1}");
  // `answer` records a request before it returns, so once its response has been read the request
  // is sure to be in the records.
  client.read_response();
  client.send("PUT /chunked HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  client.read_response();

  const auto requests = service.seen([](const Records& records) { return records.requests; });
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/orders?a=1&b=%20x");
  const HeaderList expected = {{"Host", "127.0.0.1"}, {"Cookie", "a=b; c=d"}, {"X-CSRF-Token", "t1"},
                               {"cookie", "a=b;c=d"}, {"Content-Length", "7"}};
  EXPECT_EQ(requests[0].headers, expected);
  EXPECT_EQ(requests[0].body, "{\"q\":1}");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "abcde");
}

TEST(PracticeServer, WritesEachAnswerAsTheServiceGaveItOnOneConnection) {
  // The two Set-Cookie headers stand on either side of Content-Type so that merging or reordering
  // headers would show. The 100000-byte body checks an answer too long for one small read.
  const std::vector<std::pair<std::string, HttpResponse>> answers = {
      {"/created",
       {.status = 201,
        .headers = {{"Set-Cookie", "a=1; Path=/"}, {"Content-Type", "text/plain"}, {"Set-Cookie", "b=2; HttpOnly"}},
        .body = "hello"}},
      {"/missing", {.status = 404, .headers = {}, .body = ""}},
      {"/json", {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = std::string(100000, 'j')}},
  };
  RecordingService service;
  service.on_answer = [&](const HttpRequest& request, Outbox&) {
    if (request.target == "/throws") throw std::runtime_error("fault");
    const auto found = std::ranges::find(answers, request.target, &std::pair<std::string, HttpResponse>::first);
    // Every target sent below is either "/throws" or in `answers`, so `found` is a valid entry.
    return found->second;
  };
  ClientLoop loop;
  Server server(service);
  RawClient client(loop, server.port());

  for (const auto& [target, answer] : answers) {
    SCOPED_TRACE(target);
    client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const RawResponse response = client.read_response();
    HeaderList expected = answer.headers;
    // The header lists are compared whole, so Content-Length must come last and be the only header
    // the server adds.
    expected.emplace_back("Content-Length", std::to_string(answer.body.size()));
    EXPECT_EQ(response.status, answer.status);
    EXPECT_EQ(response.headers, expected);
    EXPECT_EQ(response.body, answer.body);
  }
  client.send("GET /throws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(client.read_response().status, 500);
  // Uses the same connection again to show that a throwing service costs one 500 answer and not
  // the connection.
  client.send("GET /created HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(client.read_response().body, "hello");
}

TEST(PracticeServer, AnswersPipelinedRequestsInOrderUntilConnectionClose) {
  RecordingService service;
  service.on_answer = [](const HttpRequest& request, Outbox&) { return HttpResponse{.body = request.target}; };
  ClientLoop loop;
  Server server(service);
  RawClient client(loop, server.port());

  // All three requests go out in one write, so the server has to keep the rest of its input while
  // it answers the first.
  client.send(
      "GET /one HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /two HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /three HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");

  EXPECT_EQ(client.read_response().body, "/one");
  EXPECT_EQ(client.read_response().body, "/two");
  const RawResponse last = client.read_response();
  EXPECT_EQ(last.body, "/three");
  EXPECT_NE(std::ranges::find(last.headers, std::pair<std::string, std::string>("Connection", "close")),
            last.headers.end());
  EXPECT_TRUE(client.closed_by_server());
}

TEST(PracticeServer, PushChannelCarriesFramesBothWays) {
  RecordingService service;
  // These frames are queued while the upgrade is still being decided, and must arrive in order
  // once it completes. The one for `client + 1000`, an id nobody holds, must vanish without
  // disturbing its neighbours.
  service.on_open = [](PushClient client, Outbox& outbox) {
    outbox.push_back({client, "first"});
    outbox.push_back({client + 1000, "for nobody"});
    outbox.push_back({client, "second"});
    return std::optional<HttpResponse>();
  };
  service.on_received = [](PushClient client, std::string_view text, Outbox& outbox) {
    outbox.push_back({client, "echo:" + std::string(text)});
  };
  ClientLoop loop;
  Server server(service);
  WsClient client(loop, server.port(), "/push?x=1");

  EXPECT_EQ(client.read(), "first");
  EXPECT_EQ(client.read(), "second");
  // The ping goes out before the text, so its pong comes before the echo and the `read()` that
  // returns the echo also fills `pongs`.
  client.ping("p1");
  client.write("hello");
  EXPECT_EQ(client.read(), "echo:hello");
  EXPECT_EQ(client.pongs, std::vector<std::string>{"p1"});

  const auto opened = service.seen([](const Records& records) { return records.opened; });
  ASSERT_EQ(opened.size(), 1u);
  const auto& [id, upgrade] = opened[0];
  EXPECT_EQ(upgrade.target, "/push?x=1");
  EXPECT_NE(std::ranges::find(upgrade.headers, std::pair<std::string, std::string>("Cookie", "session=s1")),
            upgrade.headers.end());
  const auto received = service.seen([](const Records& records) { return records.received; });
  EXPECT_EQ(received, (std::vector<std::pair<PushClient, std::string>>{{id, "hello"}}));
}

TEST(PracticeServer, EachWayAPushChannelEndsTellsTheServiceOnce) {
  struct Case {
    std::string name;
    std::function<void(WsClient&)> end;
  };
  // The frame of 2000 bytes exceeds the 1024 set below.
  const std::vector<Case> cases = {
      {"the client closes", [](WsClient& client) { client.close(); }},
      {"the client vanishes", [](WsClient& client) { client.vanish(); }},
      {"a frame over the limit", [](WsClient& client) { client.write(std::string(2000, 'x')); }},
      {"the service throws on a frame", [](WsClient& client) { client.write("throw"); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RecordingService service;
    service.on_received = [](PushClient, std::string_view text, Outbox&) {
      if (text == "throw") throw std::runtime_error("fault");
    };
    ClientLoop loop;
    auto server = std::make_unique<Server>(service, ServerOptions{.max_frame_bytes = 1024});
    WsClient client(loop, server->port());

    test.end(client);
    ASSERT_TRUE(service.wait_until([](const Records& records) { return !records.closed.empty(); }));
    // Stopping the server is part of the check: a channel that already ended must not be reported
    // again during shutdown, which would put a second entry in `closed`.
    stop_within_bound(server);
    const auto opened = service.seen([](const Records& records) { return records.opened; });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(closed_clients(service), std::vector<PushClient>{opened[0].first});
  }
}

TEST(PracticeServer, RefusedUpgradeGetsTheRefusalAndTheConnectionCloses) {
  RecordingService service;
  service.on_open = [](PushClient client, Outbox& outbox) {
    // This frame is for a client that is about to be refused. Had it been sent, `closed_by_server`
    // would find bytes after the response and return false.
    outbox.push_back({client, "never sent"});
    return std::optional<HttpResponse>(
        HttpResponse{.status = 401, .headers = {{"Content-Type", "text/plain"}}, .body = "no session"});
  };
  ClientLoop loop;
  auto server = std::make_unique<Server>(service);
  RawClient client(loop, server->port());

  client.send(
      "GET /push HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const RawResponse response = client.read_response();
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, "no session");
  EXPECT_TRUE(client.closed_by_server());
  stop_within_bound(server);
  // A refused client was never open, so the service must not hear of its closing, not even when
  // the server stops.
  EXPECT_TRUE(closed_clients(service).empty());
}

TEST(PracticeServer, FramesReachOnlyTheirClientAndSkipClosedOnes) {
  RecordingService service;
  service.on_answer = [&service](const HttpRequest&, Outbox& outbox) {
    // `opened` keeps closed clients, so the second broadcast still addresses the first client, and
    // the server has to skip that frame.
    for (const auto& [client, upgrade] : service.seen([](const Records& records) { return records.opened; })) {
      outbox.push_back({client, "for " + std::to_string(client)});
    }
    return HttpResponse{};
  };
  ClientLoop loop;
  Server server(service);
  WsClient first(loop, server.port());
  WsClient second(loop, server.port());
  RawClient http(loop, server.port());
  // Each constructor waits for its handshake, so the clients are recorded in the order they were
  // built and `opened[0]` belongs to `first`.
  const auto opened = service.seen([](const Records& records) { return records.opened; });
  ASSERT_EQ(opened.size(), 2u);
  const std::string for_first = "for " + std::to_string(opened[0].first);
  const std::string for_second = "for " + std::to_string(opened[1].first);

  http.send("GET /broadcast HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  http.read_response();
  EXPECT_EQ(first.read(), for_first);
  EXPECT_EQ(second.read(), for_second);

  first.close();
  // Without this wait the second broadcast could run before the server had noticed the close, and
  // the skipping would go untested.
  ASSERT_TRUE(service.wait_until([](const Records& records) { return records.closed.size() == 1; }));
  http.send("GET /broadcast HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  http.read_response();
  EXPECT_EQ(second.read(), for_second);
}

TEST(PracticeServer, TicksEveryIntervalPushToClients) {
  RecordingService service;
  service.on_tick = [](const std::vector<PushClient>& open, Outbox& outbox) {
    for (PushClient client : open) outbox.push_back({client, "tick"});
  };
  ClientLoop loop;
  Server server(service, {.tick_interval = 10ms});
  WsClient client(loop, server.port());

  EXPECT_TRUE(service.wait_until([](const Records& records) { return records.ticks >= 5; }));
  EXPECT_EQ(client.read(), "tick");
}

TEST(PracticeServer, FloodTicksAsFastAsTheClientReadsInOrder) {
  // Only the hook on the server's thread touches this, so it needs no lock, but it must be
  // declared before the server to outlive it.
  std::uint64_t sequence = 0;
  RecordingService service;
  service.on_tick = [&sequence](const std::vector<PushClient>& open, Outbox& outbox) {
    for (PushClient client : open) outbox.push_back({client, std::to_string(sequence++)});
  };
  ClientLoop loop;
  Server server(service, {.tick_interval = 0ms});
  WsClient client(loop, server.port());

  // The first number read is the baseline. With a single client the numbers are consecutive, so
  // any lost, repeated or swapped frame breaks the `previous + 1` check.
  std::uint64_t previous = std::stoull(client.read());
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t next = std::stoull(client.read());
    ASSERT_EQ(next, previous + 1);
    previous = next;
  }
}

TEST(PracticeServer, FloodTicksAreSpacedWhenNothingIsBeingWritten) {
  for (const bool with_client : {false, true}) {
    SCOPED_TRACE(with_client ? "an idle push client" : "no push client");
    RecordingService service;
    ClientLoop loop;
    // Taken before the server exists, while the elapsed time is read after the tick count. Both
    // make the elapsed time longer, so a slow machine cannot fail the test: 30 ticks over 29.6 ms
    // give 30 <= 29 + 1.
    const auto start = std::chrono::steady_clock::now();
    Server server(service, {.tick_interval = 0ms});
    std::optional<WsClient> client;
    if (with_client) client.emplace(loop, server.port());

    ASSERT_TRUE(service.wait_until([](const Records& records) { return records.ticks >= 30; }));
    const std::size_t ticks = service.ticks();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Each tick after the first waits at least a millisecond.
    EXPECT_LE(ticks, static_cast<std::size_t>(elapsed.count()) + 1);
  }
}

// Waits until the tick count holds still; false if it never does.
bool ticks_settle(const RecordingService& service) {
  // Two equal counts 100 ms apart are taken as settled, so this suits servers that tick far more
  // often than that.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::size_t last = service.ticks();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = service.ticks();
    if (now == last) return true;
    last = now;
  }
  return false;
}

// Replaces `on_tick`, so it must be called before the server starts. The closure owns the frame,
// which therefore outlives this function.
void push_to_every_client(RecordingService& service, std::size_t frame_bytes) {
  service.on_tick = [frame = std::string(frame_bytes, 'f')](const std::vector<PushClient>& open, Outbox& outbox) {
    for (PushClient client : open) outbox.push_back({client, frame});
  };
}

TEST(PracticeServer, FloodWaitsForAStuckClientAndStopsWhileItsWriteHangs) {
  RecordingService service;
  push_to_every_client(service, 64 * 1024);
  ClientLoop loop;
  auto server = std::make_unique<Server>(service, ServerOptions{.tick_interval = 0ms});
  WsClient client(loop, server->port());

  // With an interval of 0 the next tick waits for the writes, so ticks stop once the connection
  // can take no more. The client must merely be waited for, not closed.
  ASSERT_TRUE(ticks_settle(service)) << "ticks went on while the client read nothing";
  EXPECT_TRUE(closed_clients(service).empty());
  const std::size_t settled = service.ticks();
  // Takes 50 × 64 KiB, about 3 MiB, off the connection, so the blocked write can finish and the
  // ticks go on.
  for (int i = 0; i < 50; ++i) client.read();
  EXPECT_TRUE(service.wait_until([settled](const Records& records) { return records.ticks > settled; }));

  stop_within_bound(server);
  EXPECT_EQ(closed_clients(service).size(), 1u);
}

TEST(PracticeServer, ClientPastTheQueueLimitIsClosed) {
  RecordingService service;
  push_to_every_client(service, 256 * 1024);
  ClientLoop loop;
  // The limit of 1 << 20 bytes equals four 256 KiB frames. At a 1 ms interval a client that reads
  // nothing soon has more than that queued.
  Server server(service, {.tick_interval = 1ms, .max_queued_push_bytes = 1 << 20});
  WsClient client(loop, server.port());

  EXPECT_TRUE(service.wait_until([](const Records& records) { return records.closed.size() == 1; }));
  // A new connection shows that dropping the slow client left the server working for others.
  RawClient http(loop, server.port());
  http.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(http.read_response().status, 200);
}

TEST(PracticeServer, ClientVanishingMidWriteIsClosed) {
  RecordingService service;
  push_to_every_client(service, 64 * 1024);
  ClientLoop loop;
  Server server(service, {.tick_interval = 0ms});
  WsClient client(loop, server.port());
  ASSERT_TRUE(service.wait_until([](const Records& records) { return records.ticks > 10; }));

  // Closing with frames unread makes the server's writes fail, and that failure has to end in
  // `push_closed`.
  client.vanish();
  EXPECT_TRUE(service.wait_until([](const Records& records) { return records.closed.size() == 1; }));
  RawClient http(loop, server.port());
  http.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(http.read_response().status, 200);
}

// A POST whose head and body together take exactly `total` bytes.
std::string post_of_size(std::size_t total) {
  const std::string head_start = "POST /sized HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ";
  // The body length must have three digits for the sum to hold. `head_start` is 55 bytes and the
  // blank line's "\r\n\r\n" is 4, so a total of 1024 leaves 1024 - 55 - 3 - 4 = 962 body bytes.
  const std::size_t digits = 3;
  const std::size_t body = total - head_start.size() - digits - 4;
  return head_start + std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
}

TEST(PracticeServer, RequestsOverTheLimitAreRefusedWith413) {
  constexpr std::size_t kLimit = 1024;
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // The first two cases differ by one byte and pin the limit as inclusive. The chunked case gives
  // no length up front (7d0 is hex for 2000), so the server must count the body as it arrives.
  const std::vector<Case> cases = {
      {"head and body at the limit", post_of_size(kLimit), 200},
      {"head and body one byte over", post_of_size(kLimit + 1), 413},
      {"a long head", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(2000, 'a') + "\r\n\r\n", 413},
      {"a long chunked body",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'c') +
           "\r\n0\r\n\r\n",
       413},
  };
  RecordingService service;
  ClientLoop loop;
  Server server(service, {.max_request_bytes = kLimit});
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case needs its own connection, because a 413 ends the one it came on.
    RawClient client(loop, server.port());
    client.send(test.request);
    EXPECT_EQ(client.read_response().status, test.status);
    if (test.status == 413) {
      EXPECT_TRUE(client.closed_by_server());
    }
  }
  const auto requests = service.seen([](const Records& records) { return records.requests; });
  // Only the request at the limit may reach the service; the refused ones must be stopped before
  // `answer`.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/sized");
}

TEST(PracticeServer, BrokenRequestsAreDroppedWithoutWedgingTheServer) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<int> status;  // the answer, if any, before the server closes
  };
  const std::vector<Case> cases = {
      {"garbage", "\x16\x03\x01 not a request\r\n\r\n", 400},
      {"half a request, then silence", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", std::nullopt},
      {"nothing at all", "", std::nullopt},
  };
  RecordingService service;
  ClientLoop loop;
  // The half request and the empty one are ended by this timeout alone, and it has to pass before
  // `kWait` runs out in `closed_by_server`.
  Server server(service, {.idle_timeout = 200ms});
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RawClient client(loop, server.port());
    client.send(test.bytes);
    if (test.status) {
      EXPECT_EQ(client.read_response().status, *test.status);
    }
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    // The block's end destroys the client with its body unfinished, so the connection is gone
    // before the next one opens.
    RawClient gone(loop, server.port());
    gone.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nonly part");
  }
  RawClient client(loop, server.port());
  client.send("GET /fine HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(client.read_response().status, 200);
  const auto requests = service.seen([](const Records& records) { return records.requests; });
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/fine");
}

TEST(PracticeServer, StopsPromptlyWithClientsConnected) {
  RecordingService service;
  ClientLoop loop;
  // The server is stopped with three connections in different states: an open push channel, a
  // request cut off in its body, and one idle after a finished exchange.
  auto server = std::make_unique<Server>(service);
  WsClient push_client(loop, server->port());
  RawClient unfinished(loop, server->port());
  unfinished.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nonly part");
  RawClient kept_alive(loop, server->port());
  kept_alive.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Emptying the buffer here matters later, because `closed_by_server` returns false while
  // response bytes are left over.
  kept_alive.read_response();

  stop_within_bound(server);
  const auto opened = service.seen([](const Records& records) { return records.opened; });
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(closed_clients(service), std::vector<PushClient>{opened[0].first});
  EXPECT_TRUE(unfinished.closed_by_server());
  EXPECT_TRUE(kept_alive.closed_by_server());
}

}  // namespace
}  // namespace vellomar::practice
