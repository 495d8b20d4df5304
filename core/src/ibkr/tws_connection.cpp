/*
 * Brings a TWS connection up to the point where a session can take it over. open_socket splits the
 * address, resolves it and tries the results until one connects; handshake then sends the
 * greeting, checks the version answer and starts the API on that socket. Both take an absolute
 * deadline, so a caller that passes the same one to both lets the second step use only the time
 * the first has left. Failures come back as text in std::unexpected.
 */
#include "ibkr/tws_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "ibkr/tws_messages.h"

namespace vellomar::tws {

namespace {

using Clock = std::chrono::steady_clock;

// The host has lost its IPv6 brackets; the port stays text because getaddrinfo takes it that way.
struct Endpoint {
  std::string host;
  std::string port;
};

// Splits at the last colon, since an IPv6 literal has colons of its own: "[::1]:7496" gives host
// "::1" and port "7496". A missing colon or an empty port is refused.
std::expected<Endpoint, std::string> split_address(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) {
    return std::unexpected(fmt::format("invalid address \"{}\": expected host:port", address));
  }
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return Endpoint{std::string(host), std::string(address.substr(colon + 1))};
}

// Clamped at zero because poll takes a negative timeout as "wait forever"; with 0 it only checks
// and returns.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// 0 when connected, otherwise an errno value.
int connect_before(int fd, const addrinfo& target, Clock::time_point deadline) {
  if (::connect(fd, target.ai_addr, target.ai_addrlen) == 0) return 0;
  // The socket is non-blocking, so EINPROGRESS means the attempt goes on and poll has to wait for
  // its end.
  if (errno != EINPROGRESS) return errno;
  // A signal (a terminal resize, say) only interrupts the wait.
  pollfd waiting{fd, POLLOUT, 0};
  int ready = -1;
  // The timeout is worked out anew each round, so repeated signals cannot stretch the wait past
  // the deadline.
  do {
    ready = ::poll(&waiting, 1, remaining_ms(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  // A writable socket only says that the attempt is over. SO_ERROR tells how it ended, with 0 for
  // success.
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

// The caller owns the returned descriptor; those of failed attempts are closed here. The socket is
// non-blocking only for the timed connect and is switched back before returning, because
// send_bytes treats EAGAIN as a failure.
std::expected<int, std::string> connect_endpoint(const Endpoint& endpoint, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int status = ::getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found); status != 0) {
    return std::unexpected(fmt::format("cannot resolve {}: {}", endpoint.host, ::gai_strerror(status)));
  }
  int last_error = ECONNREFUSED;
  int connected = -1;
  for (addrinfo* target = found; target != nullptr && connected < 0; target = target->ai_next) {
    int fd = ::socket(target->ai_family, target->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, target->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    last_error = connect_before(fd, *target, deadline);
    if (last_error == 0) {
      connected = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  // Only the error of the last address tried is reported.
  if (connected < 0) return std::unexpected(std::string(std::strerror(last_error)));
  ::fcntl(connected, F_SETFL, ::fcntl(connected, F_GETFL) & ~O_NONBLOCK);
  int on = 1;
  ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return connected;
}

// The server's first frame, read before the reader thread exists.
std::expected<Fields, std::string> read_first_frame(int fd, FrameReader& reader, Clock::time_point deadline) {
  std::string payload;
  char buffer[4096];
  while (true) {
    // Asks the reader before waiting on the socket: a frame may arrive in several pieces, and poll
    // is needed only while no whole frame is buffered.
    auto status = reader.next(payload);
    if (status == FrameReader::Status::Frame) return split_payload(payload);
    if (status == FrameReader::Status::Corrupt) return std::unexpected(std::string("corrupt frame length from TWS"));
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, remaining_ms(deadline));
    if (ready == 0) return std::unexpected(std::string("timed out waiting for the TWS handshake answer"));
    if (ready < 0 && errno == EINTR) continue;  // the socket blocks: read only once it is readable
    if (ready < 0) return std::unexpected(std::string(std::strerror(errno)));
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) {
      return std::unexpected(std::string("failed to fill whole buffer: TWS closed the connection during the handshake"));
    }
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == ECONNRESET) return std::unexpected(std::string("connection reset by peer during the handshake"));
      return std::unexpected(std::string(std::strerror(errno)));
    }
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

}  // namespace

std::expected<int, std::string> parse_server_version(const Fields& fields) {
  int version = 0;
  // The conditional makes a temporary string whose life the reference extends, so the pointers
  // into it stay valid for the check on `end`.
  const std::string& text = fields.empty() ? std::string() : fields[0];
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  // The number must fill its whole field: "12x" parses as 12 but leaves `end` before the x, and is
  // refused.
  if (fields.size() != 2 || error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(std::string("unexpected handshake answer from TWS"));
  }
  if (version < kServerVersion) {
    return std::unexpected(fmt::format("TWS/IB Gateway too old: server version {}, need {}", version, kServerVersion));
  }
  if (version > kServerVersion) return std::unexpected(fmt::format("unsupported server version {}", version));
  return version;
}

std::expected<int, std::string> open_socket(std::string_view address, Clock::time_point deadline) {
  auto endpoint = split_address(address);
  if (!endpoint) return std::unexpected(endpoint.error());
  return connect_endpoint(*endpoint, deadline);
}

// One send may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
// other 6. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. After a
// failure part of a frame may already be out, and calls on one socket must not overlap, or their
// frames would mix.
std::expected<void, std::string> send_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// START_API goes out only once the version is accepted. On failure the descriptor stays open and
// remains the caller's to close. Later reads must go on with the same `reader`, which may already
// hold bytes that followed the first frame.
std::expected<int, std::string> handshake(int fd, std::int32_t client_id, FrameReader& reader,
                                          Clock::time_point deadline) {
  if (auto sent = send_bytes(fd, encode_hello()); !sent) return std::unexpected(sent.error());
  auto first = read_first_frame(fd, reader, deadline);
  if (!first) return std::unexpected(first.error());
  auto version = parse_server_version(*first);
  if (!version) return version;
  if (auto sent = send_bytes(fd, encode_frame(start_api(client_id))); !sent) return std::unexpected(sent.error());
  return version;
}

}  // namespace vellomar::tws
