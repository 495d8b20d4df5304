/*
 * Wraps Beast's asynchronous WebSocket operations in blocking calls with time limits. Each call
 * starts an operation and runs the socket's private io_context through run_until until the handler
 * sets its flag or the time is up. PushSocket::open parses the URL, picks the plain or TLS form of
 * Socket, and repeats with a fresh socket for each redirect it follows, all under one deadline.
 * Within Socket::connect the order is name lookup, TCP, TLS if used, then the upgrade. Operations
 * can outlive the call that began them, so their results live in a shared Step or, for reads, in
 * the object itself.
 */
#include "dxtrade/push_socket.h"

#include <openssl/ssl.h>

#include <optional>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "dxtrade/redirect_rule.h"

namespace vellomar::dxtrade {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using beast::error_code;

// Three redirects are followed, which makes at most four connections; a redirect in answer to the
// fourth is an error.
constexpr int kMaxRedirects = 3;
// How long past a deadline a step may take to report that it was cut off.
constexpr auto kGrace = std::chrono::seconds(1);

struct WsUrl {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path and query, at least "/"
};

// ws://host[:port][/target] or wss://...; IPv6 literals in brackets.
std::optional<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl parsed;
  if (url.starts_with("wss://")) {
    parsed.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  parsed.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (parsed.target.front() == '?') parsed.target.insert(0, "/");
  std::size_t colon = authority.rfind(':');
  if (authority.starts_with('[') && authority.find(']') > colon) colon = std::string_view::npos;
  parsed.port = colon == std::string_view::npos ? (parsed.tls ? "443" : "80") : std::string(authority.substr(colon + 1));
  authority = authority.substr(0, colon);
  if (authority.starts_with('[') && authority.ends_with(']')) authority = authority.substr(1, authority.size() - 2);
  parsed.host = std::string(authority);
  if (parsed.host.empty() || parsed.port.empty()) return std::nullopt;
  return parsed;
}

Origin origin_of(const WsUrl& url) { return {url.tls ? "https" : "http", url.host, url.port}; }

// Where a redirect points, as a WebSocket URL; relative targets keep the host.
std::optional<std::string> redirect_url(const WsUrl& from, std::string_view location) {
  if (location.starts_with("https://")) return "wss://" + std::string(location.substr(8));
  if (location.starts_with("http://")) return "ws://" + std::string(location.substr(7));
  if (location.starts_with("wss://") || location.starts_with("ws://")) return std::string(location);
  if (!location.starts_with('/')) return std::nullopt;
  const bool default_port = from.port == (from.tls ? "443" : "80");
  const std::string host = from.host.find(':') != std::string::npos ? "[" + from.host + "]" : from.host;
  return fmt::format("{}://{}{}{}", from.tls ? "wss" : "ws", host, default_port ? "" : ":" + from.port, location);
}

bool header_value_ok(std::string_view value) {
  // Read as unsigned so that bytes from 0x80 up do not turn negative and fail the first test.
  // Refusing CR and LF keeps a value from ending its header line early; a tab is allowed.
  for (unsigned char c : value) {
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

Error build_error(std::string_view reason) {
  return Error::websocket(fmt::format("Failed to build WS request: {}", reason));
}

// What an asynchronous step leaves behind. Shared with its handler, which
// may still run (cancelled) after the caller has stopped waiting for it.
struct Step {
  bool done = false;
  error_code error;
  websocket::response_type response;  // of the handshake
  tcp::resolver::results_type endpoints;  // of the name lookup
};

// The handler holds its own reference to the step, which keeps the response buffer valid even when
// the waiting caller has returned. The trailing pack swallows the extra argument of some
// operations, such as a byte count or an endpoint, so one handler fits them all.
auto finish(const std::shared_ptr<Step>& step) {
  return [step](error_code ec, auto&&...) {
    step->error = ec;
    step->done = true;
  };
}

// Runs the context's handlers until `done` holds or the deadline passes.
bool run_until(net::io_context& io, const bool& done, Clock::time_point deadline) {
  // `done` is tested before the clock, so a step that has already finished counts as a success
  // even past the deadline. On false the operation is still pending, and the caller decides
  // whether to cancel it.
  while (!done) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // An io_context that ran out of work counts as stopped, and without a restart run_one_for
    // would return at once.
    io.restart();
    io.run_one_for(deadline - now);
  }
  return true;
}

template <typename Next>
class Socket final : public PushSocket {
 public:
  static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

  Socket() : tls_context_(ssl::context::tls_client), ws_(make_stream()) {}

  // Connects, secures and upgrades; on a redirect answer, the new URL.
  Result<std::optional<std::string>> connect(const WsUrl& url, const PushRequest& request, Clock::time_point deadline) {
    if (auto resolved = connect_tcp(url, deadline); !resolved) return fail(resolved.error());
    if constexpr (kTls) {
      if (auto secured = secure(url.host, deadline); !secured) return fail(secured.error());
    }
    // The request is captured by value because the stream stores the decorator beyond this call. A
    // missing cookie sends no Cookie header, while an empty one still sends the header.
    ws_.set_option(websocket::stream_base::decorator([request](websocket::request_type& req) {
      req.erase(http::field::user_agent);
      // Beast writes "upgrade"; the browser client, and so the platform, says "Upgrade".
      req.set(http::field::connection, "Upgrade");
      if (request.cookie) req.set(http::field::cookie, *request.cookie);
      req.set(http::field::origin, request.origin);
    }));
    auto step = std::make_shared<Step>();
    ws_.async_handshake(step->response, request.host, url.target, finish(step));
    // The socket's own expiry at the deadline ends the handshake first.
    if (!run_until(io_, step->done, deadline + kGrace)) return fail(Error::websocket("WebSocket handshake timed out"));
    const websocket::response_type& response = step->response;
    const int status = response.result_int();
    // Only a declined upgrade with a 3xx status and a Location header is a redirect; another
    // refusal, such as a 403, falls through to the error below.
    if (step->error == websocket::error::upgrade_declined && status >= 300 && status < 400 &&
        response.count(http::field::location) > 0) {
      auto next = redirect_url(url, response[http::field::location]);
      if (!next) return fail(Error::websocket("WebSocket redirect to an unusable location"));
      return std::optional<std::string>(*next);
    }
    if (step->error) return fail(Error::websocket(step->error.message()));
    // The expiry set in connect_tcp would otherwise cut off an established connection at the
    // opening deadline. From here on each call limits itself through run_until.
    beast::get_lowest_layer(ws_).expires_never();
    return std::optional<std::string>();
  }

  Message read(std::chrono::milliseconds timeout) override {
    // Beast permits one outstanding read per stream, so a read left over from a timeout is waited
    // for again instead of started anew. It may also complete while send_text or close runs the
    // context; read_done_ then holds the result for the next call.
    if (!reading_) {
      reading_ = true;
      read_done_ = false;
      ws_.async_read(buffer_, [this](error_code ec, std::size_t) {
        read_result_ = ec;
        read_done_ = true;
      });
    }
    if (!run_until(io_, read_done_, Clock::now() + timeout)) return {Kind::TimedOut, {}};
    reading_ = false;
    if (read_result_ == websocket::error::closed) return {Kind::Close, {}};
    if (read_result_) return {Kind::Failed, read_result_.message()};
    std::string data = beast::buffers_to_string(buffer_.data());
    // async_read appends to the buffer, so without this the next message would begin with the old
    // one.
    buffer_.consume(buffer_.size());
    return {ws_.got_text() ? Kind::Text : Kind::Binary, std::move(data)};
  }

  Result<void> send_text(std::string_view text, std::chrono::milliseconds timeout) override {
    auto step = std::make_shared<Step>();
    // Beast writes from the caller's buffer until the step is done; a write
    // that gives up closes the socket and waits for the cancellation.
    ws_.text(true);
    ws_.async_write(net::buffer(text.data(), text.size()), finish(step));
    if (!run_until(io_, step->done, Clock::now() + timeout)) {
      // Dropping the TCP connection forces the write to end, so its handler can run before the
      // caller's text goes away. The connection is lost for good, and a read still pending fails
      // with it.
      beast::get_lowest_layer(ws_).close();
      run_until(io_, step->done, Clock::now() + kGrace);
      return fail(Error::websocket("WebSocket write timed out"));
    }
    if (step->error) return fail(Error::websocket(step->error.message()));
    return {};
  }

  void close(std::chrono::milliseconds timeout) override {
    // After the server's close frame has been read the stream is no longer open, so closing again
    // does nothing.
    if (!ws_.is_open()) return;
    auto step = std::make_shared<Step>();
    ws_.async_close(websocket::close_reason(), finish(step));
    if (!run_until(io_, step->done, Clock::now() + timeout)) beast::get_lowest_layer(ws_).close();
    // Let the cancelled operations finish before they and their buffers go.
    io_.restart();
    io_.poll();
  }

  ~Socket() override {
    // Closing cancels a read that is still pending, and the poll then runs its handler while the
    // members it writes to exist. No close frame is sent here; that takes close().
    beast::get_lowest_layer(ws_).close();
    io_.restart();
    io_.poll();
  }

 private:
  websocket::stream<Next> make_stream() {
    if constexpr (kTls) {
      // Runs during construction and needs io_ and tls_context_, so both must stay declared before
      // ws_. The verification settings go in first because a TLS stream takes them over from the
      // context when it is created.
      tls_context_.set_default_verify_paths();
      tls_context_.set_verify_mode(ssl::verify_peer);
      return websocket::stream<Next>(io_, tls_context_);
    } else {
      return websocket::stream<Next>(io_);
    }
  }

  Result<void> connect_tcp(const WsUrl& url, Clock::time_point deadline) {
    tcp::resolver resolver(io_);
    auto lookup = std::make_shared<Step>();
    resolver.async_resolve(url.host, url.port, [lookup](error_code ec, tcp::resolver::results_type found) {
      lookup->error = ec;
      lookup->endpoints = std::move(found);
      lookup->done = true;
    });
    // The socket's expiry does not cover the name lookup, so the deadline is enforced here without
    // the grace; the resolver is cancelled and its handler given a moment to run.
    if (!run_until(io_, lookup->done, deadline)) {
      resolver.cancel();
      run_until(io_, lookup->done, Clock::now() + kGrace);
      return fail(Error::websocket(fmt::format("resolving {} timed out", url.host)));
    }
    if (lookup->error) return fail(Error::websocket(lookup->error.message()));
    auto& socket = beast::get_lowest_layer(ws_);
    // The expiry covers the connect, TLS and the WebSocket handshake.
    socket.expires_at(deadline);
    auto step = std::make_shared<Step>();
    socket.async_connect(lookup->endpoints, finish(step));
    if (!run_until(io_, step->done, deadline + kGrace)) return fail(Error::websocket("connect timed out"));
    if (step->error) return fail(Error::websocket(step->error.message()));
    error_code ignored;
    // No-delay only affects latency, so a failure to set it does not fail the connection.
    socket.socket().set_option(tcp::no_delay(true), ignored);
    return {};
  }

  Result<void> secure(const std::string& host, Clock::time_point deadline) {
    auto& tls = ws_.next_layer();
    // The server name travels in the first TLS message and must be set before the handshake
    // starts.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), host.c_str())) {
      return fail(Error::websocket("TLS: cannot set the server name"));
    }
    // The chain check alone would accept a valid certificate issued for another host; this ties it
    // to the host being connected to.
    tls.set_verify_callback(ssl::host_name_verification(host));
    auto step = std::make_shared<Step>();
    tls.async_handshake(ssl::stream_base::client, finish(step));
    if (!run_until(io_, step->done, deadline + kGrace)) return fail(Error::websocket("TLS handshake timed out"));
    if (step->error) return fail(Error::websocket(step->error.message()));
    return {};
  }

  net::io_context io_;
  ssl::context tls_context_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool read_done_ = false;
  error_code read_result_;
};

// A redirect also counts as a success: the result then holds a socket that was never upgraded, so
// `redirect` has to be checked before the socket is used.
template <typename Next>
Result<std::unique_ptr<PushSocket>> try_open(const WsUrl& url, const PushRequest& request, Clock::time_point deadline,
                                             std::optional<std::string>& redirect) {
  auto socket = std::make_unique<Socket<Next>>();
  auto connected = socket->connect(url, request, deadline);
  if (!connected) return fail(connected.error());
  redirect = *connected;
  return std::unique_ptr<PushSocket>(std::move(socket));
}

}  // namespace

Result<std::unique_ptr<PushSocket>> PushSocket::open(const PushRequest& request, std::chrono::milliseconds timeout) {
  if (!header_value_ok(request.cookie.value_or("")) || !header_value_ok(request.origin) ||
      !header_value_ok(request.host)) {
    return fail(build_error("a header value holds a control character"));
  }
  const auto deadline = Clock::now() + timeout;
  PushRequest current = request;
  auto url = parse_ws_url(current.url);
  if (!url) return fail(build_error(fmt::format("not a WebSocket URL: {}", current.url)));
  for (int redirects = 0;; ++redirects) {
    std::optional<std::string> redirect;
    auto socket = url->tls ? try_open<beast::ssl_stream<beast::tcp_stream>>(*url, current, deadline, redirect)
                           : try_open<beast::tcp_stream>(*url, current, deadline, redirect);
    if (!socket) return socket;
    if (!redirect) return socket;
    if (redirects == kMaxRedirects) return fail(Error::websocket("too many WebSocket redirects"));
    auto next = parse_ws_url(*redirect);
    if (!next) return fail(build_error(fmt::format("not a WebSocket URL: {}", *redirect)));
    switch (classify_redirect(origin_of(*url), origin_of(*next))) {
      case RedirectKind::Downgrade:
        return fail(Error::websocket(downgrade_refusal(current.url, *redirect)));
      case RedirectKind::OtherOrigin:
        // The cookie is dropped from the working copy, so it stays off for the later hops too,
        // even if one leads back to the first origin.
        current.cookie.reset();
        break;
      case RedirectKind::SameOrigin:
        break;
    }
    current.url = std::move(*redirect);
    // The Host header names the port only when it is not the scheme's default: host "a" on 8443
    // with TLS gives "a:8443", on 443 just "a".
    current.host = next->port == (next->tls ? "443" : "80") ? next->host : next->host + ":" + next->port;
    url = std::move(next);
  }
}

}  // namespace vellomar::dxtrade
