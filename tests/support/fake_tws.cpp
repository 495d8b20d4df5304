/*
 * Listens on loopback and gives each accepted client a thread that checks the hello, cuts the
 * stream into frames, records them, compares them with a table of layouts and passes them to a
 * test's handler or the default answers. One eventfd wakes all waiting threads when the server
 * stops. mutex_ covers the recorded and configured state, send_mutex_ the writes and the current
 * client. accept_loop takes send_mutex_ while it holds mutex_, so code that holds send_mutex_ must
 * not ask for mutex_.
 */
#include "fake_tws.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "ibkr/tws_messages.h"

namespace vellomar::testing {

// Owned through a unique_ptr in sessions_, so its address survives the vector's growth. The
// session's thread, current_ and the keys of market_sessions_ rely on that address, and the object
// stays until the server is destroyed.
struct FakeTws::Session {
  // Counts from 1 in order of acceptance; it only names the session in violation texts.
  int number = 0;
  int fd = -1;           // closed only by the destructor, so shutdown() is always safe
  bool open = true;      // guarded by send_mutex_
  bool started = false;  // START_API has arrived
  std::thread thread;
};

namespace {

constexpr std::string_view kConnectionTime = "20250102 09:30:01 EST";
// Longer version texts are garbage, not a hello.
constexpr std::uint32_t kMaxHelloLength = 256;

// Field count and fixed values of each client message at v176.
struct Layout {
  // The message id counts as a field, so 2 means the id and one more.
  std::size_t fields;
  // Pairs of field index and required text; index 0 is the message id.
  std::vector<std::pair<std::size_t, std::string_view>> fixed;
};

const std::map<int, Layout>& layouts() {
  namespace out = tws::out;
  // Built once, even when two session threads ask for it together, and read-only afterwards. An
  // entry such as {3, {{1, "1"}}} wants three fields with "1" right after the id; an empty list
  // checks the count alone.
  static const std::map<int, Layout> table = {
      {out::kPlaceOrder, {115, {{4, "STK"}, {9, "SMART"}, {11, "USD"}, {27, "1"}, {46, "-1"}}}},
      {out::kCancelOrder, {4, {{1, "1"}}}},
      {out::kReqIds, {3, {{1, "1"}}}},
      {out::kReqContractData, {19, {{1, "8"}, {5, "STK"}, {10, "SMART"}, {12, "USD"}}}},
      {out::kReqAllOpenOrders, {2, {{1, "1"}}}},
      {out::kReqManagedAccts, {2, {{1, "1"}}}},
      {out::kReqPositions, {2, {{1, "1"}}}},
      {out::kReqAccountSummary, {5, {{1, "1"}}}},
      {out::kCancelAccountSummary, {3, {{1, "1"}}}},
      {out::kCancelPositions, {2, {{1, "1"}}}},
      {out::kStartApi, {4, {{1, "2"}}}},
      {out::kReqMatchingSymbols, {3, {}}},
      {out::kReqPnl, {4, {}}},
      {out::kCancelPnl, {2, {}}},
      {out::kReqMarketDataType, {3, {{1, "1"}}}},
      {out::kReqMktData,
       {20, {{1, "11"}, {5, "STK"}, {10, "SMART"}, {12, "USD"}, {15, "0"}, {17, "0"}, {18, "0"}}}},
      {out::kCancelMktData, {3, {{1, "1"}}}},
      {out::kReqMktDepth, {18, {{1, "5"}, {5, "STK"}, {10, "SMART"}, {12, "USD"}}}},
      {out::kCancelMktDepth, {4, {{1, "1"}}}},
      {out::kReqTickByTickData, {17, {{4, "STK"}, {9, "SMART"}, {11, "USD"}}}},
      {out::kCancelTickByTickData, {2, {}}},
  };
  return table;
}

// What is wrong with a client frame, or nothing.
std::optional<std::string> check_layout(const tws::Fields& fields) {
  if (fields.empty()) return "empty frame";
  const auto found = layouts().find(std::atoi(fields[0].c_str()));
  // atoi stops at the first character that is no digit, so "9x" would pass as 9. Comparing the
  // text with the id written back rejects that and forms such as "09".
  if (found == layouts().end() || fields[0] != std::to_string(found->first)) {
    return fmt::format("unknown message id \"{}\"", fields[0]);
  }
  const Layout& layout = found->second;
  // Must come before the fixed values are compared, since only the right count guarantees that
  // their indexes exist.
  if (fields.size() != layout.fields) {
    return fmt::format("message {} has {} fields, expected {}", fields[0], fields.size(), layout.fields);
  }
  for (const auto& [index, value] : layout.fixed) {
    if (fields[index] != value) {
      return fmt::format("message {} field {} is \"{}\", expected \"{}\"", fields[0], index, fields[index], value);
    }
  }
  return std::nullopt;
}

bool valid_version_text(const std::string& text) {
  // The whole text has to match: "v176", "v100..176" and "v100..176 options" pass, "176" and
  // "v100.." do not.
  static const std::regex pattern(R"(v\d+(\.\.\d+)?( .*)?)");
  return std::regex_match(text, pattern);
}

// Appends what arrives to `buffer`; false at the end of the stream, on an
// error, or once `wake_fd` says the server stops.
bool read_more(int fd, int wake_fd, std::string& buffer) {
  pollfd polls[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (true) {
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Looked at before the socket, so a stopping server wins over a client that keeps sending.
    if (polls[1].revents != 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 is the peer's orderly end of stream, a negative value an error; both end the session.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Moves the first `count` bytes of the stream into `out`.
bool read_exact(int fd, int wake_fd, std::string& buffer, std::size_t count, std::string& out) {
  // The buffer may already hold enough from an earlier read. Bytes beyond `count` stay in it for
  // the next caller.
  while (buffer.size() < count) {
    if (!read_more(fd, wake_fd, buffer)) return false;
  }
  out = buffer.substr(0, count);
  buffer.erase(0, count);
  return true;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send() may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

[[noreturn]] void fail(std::string_view what) {
  throw std::runtime_error(fmt::format("fake TWS: {}: {}", what, std::strerror(errno)));
}

}  // namespace

FakeTws::FakeTws() : FakeTws(Options{}) {}

// options_ is declared before accounts_ and next_valid_id_ and so is initialised first. Both copy
// from it, not from the parameter, which has been moved from by then. They are copies because
// options_ is const while the test and incoming orders change them.
FakeTws::FakeTws(Options options)
    : options_(std::move(options)), accounts_(options_.accounts), next_valid_id_(options_.next_valid_id) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
  socklen_t length = sizeof address;
  // With port 0 the system picks a free port at bind, and getsockname writes it back into
  // `address`. The chain stops at the first failure, so errno belongs to that call.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      ::listen(listen_fd_, 8) < 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    // close() may overwrite errno, which fail() puts into its message.
    const int error = errno;
    ::close(listen_fd_);
    errno = error;
    fail(fmt::format("listening on 127.0.0.1:{}", options_.port));
  }
  port_ = ntohs(address.sin_port);
  // Written once by the destructor and not read back, so it stays readable and wakes the listener
  // and all sessions, not just the first to look.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    ::close(listen_fd_);
    fail("eventfd");
  }
  // Started last, once the sockets and wake_fd_ exist. A constructor that throws earlier has no
  // thread to join, but must close its descriptors itself, because the destructor does not run
  // then.
  listener_ = std::thread([this] { accept_loop(); });
}

FakeTws::~FakeTws() {
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  // Joined before sessions_ is walked without a lock, as the listener is the thread that appends
  // to it.
  listener_.join();
  // The listener is gone, so sessions_ no longer changes.
  for (auto& session : sessions_) ::shutdown(session->fd, SHUT_RDWR);
  for (auto& session : sessions_) {
    // The descriptor is closed only after its thread has ended; closed earlier, its number could
    // be reused while that thread still reads or writes it.
    session->thread.join();
    ::close(session->fd);
  }
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string FakeTws::address() const { return fmt::format("127.0.0.1:{}", port_); }

void FakeTws::accept_loop() {
  pollfd polls[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stopping_) {
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polls[1].revents != 0) return;
    if (polls[0].revents == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A client can vanish between poll and accept; the listener just waits for the next one.
    if (fd < 0) continue;
    // A client that stops reading must not block a sender for long.
    const timeval send_timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    // Answers go out at once, not after a delayed acknowledgement.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Held until the thread has been stored in the session, so a new session that needs mutex_
    // waits until its registration is complete.
    std::lock_guard lock(mutex_);
    auto session = std::make_unique<Session>();
    session->number = static_cast<int>(sessions_.size()) + 1;
    session->fd = fd;
    // `session` is emptied by the move on the next line; the reference still points to the same
    // object.
    Session& started = *session;
    sessions_.push_back(std::move(session));
    {
      std::lock_guard send_lock(send_mutex_);
      // Set before the thread starts. A session that ended at once would otherwise try to clear
      // current_ first, and the later assignment would leave it on a finished session.
      current_ = &started;
    }
    started.thread = std::thread([this, &started] { run_session(started); });
  }
}

void FakeTws::run_session(Session& session) {
  std::string buffer;
  if (read_hello(session, buffer)) {
    tws::FrameReader frames;
    // The client may send START_API together with its hello; what read_hello left in the buffer
    // would be lost without this.
    frames.feed(buffer);
    bool going = true;
    while (going) {
      std::string payload;
      // Frames already complete are handled before the socket is read again, since one read can
      // bring several.
      const auto status = frames.next(payload);
      if (status == tws::FrameReader::Status::Frame) {
        going = handle_frame(session, tws::split_payload(payload));
      } else if (status == tws::FrameReader::Status::Corrupt) {
        record_violation(fmt::format("session {}: frame length above the maximum", session.number));
        going = false;
      } else {
        buffer.clear();
        going = read_more(session.fd, wake_fd_, buffer);
        frames.feed(buffer);
      }
    }
  }
  {
    // Shutdown, `open` and current_ change under the lock of the writers, so no frame goes out
    // between them.
    std::lock_guard lock(send_mutex_);
    ::shutdown(session.fd, SHUT_RDWR);
    session.open = false;
    // A newer client may have become current meanwhile and has to stay so.
    if (current_ == &session) current_ = nullptr;
  }
  // Called after send_mutex_ is released, because market_mutex_ comes first in the lock order. A
  // push that still finds the subscriptions in between is stopped by `open` in send_to.
  end_market_session(session);
}

bool FakeTws::read_hello(Session& session, std::string& buffer) {
  std::string prefix, length_bytes, version;
  // A client that connects and closes at once is no violation.
  if (!read_exact(session.fd, wake_fd_, buffer, 4, prefix)) return false;
  // The explicit length keeps the closing NUL, at which a plain literal would be cut.
  if (prefix != std::string_view("API\0", 4)) {
    record_violation(fmt::format("session {}: the hello does not start with API\\0", session.number));
    return false;
  }
  if (!read_exact(session.fd, wake_fd_, buffer, 4, length_bytes)) return false;
  std::uint32_t length = 0;
  // Big-endian: the bytes 0, 0, 1, 4 give 1 * 256 + 4 = 260, which is above kMaxHelloLength and a
  // violation. The cast keeps bytes from 128 up from being extended as negative numbers.
  for (char byte : length_bytes) length = (length << 8) | static_cast<unsigned char>(byte);
  if (length > kMaxHelloLength) {
    record_violation(fmt::format("session {}: version text of {} bytes", session.number, length));
    return false;
  }
  if (!read_exact(session.fd, wake_fd_, buffer, length, version)) return false;
  {
    std::lock_guard lock(mutex_);
    // Stored before the check, so a test can also see a version text that is refused.
    hello_version_ = version;
  }
  if (!valid_version_text(version)) {
    record_violation(fmt::format("session {}: bad version text \"{}\"", session.number, version));
    return false;
  }
  if (options_.handshake == Handshake::CloseBeforeAnswer) return false;
  if (options_.handshake == Handshake::CutVersionAnswer) {
    send_first_half(session, tws_server::version_answer(options_.answer_version, kConnectionTime));
    return false;
  }
  // Whatever the client sends is dropped until it leaves or the server stops, so the connection
  // stays open without an answer.
  if (options_.handshake == Handshake::Silent) {
    while (read_more(session.fd, wake_fd_, buffer)) buffer.clear();
    return false;
  }
  return reply(session, tws_server::version_answer(options_.answer_version, kConnectionTime));
}

bool FakeTws::handle_frame(Session& session, const tws::Fields& fields) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before any check, so received() also shows frames that become violations.
    received_.push_back(fields);
    received_at_.push_back(std::chrono::steady_clock::now());
  }
  // Runs without mutex_, because the answers and a test's handler call methods that lock it, and
  // it is not recursive.
  const bool keep_session = answer_frame(session, fields);
  {
    std::lock_guard lock(mutex_);
    // Counted only after the answer, which is what wait_for promises. Violating frames count too;
    // an empty one has no id to count under.
    if (!fields.empty()) ++answered_[fields[0]];
  }
  received_changed_.notify_all();
  return keep_session;
}

bool FakeTws::answer_frame(Session& session, const tws::Fields& fields) {
  if (auto problem = check_layout(fields)) {
    record_violation(fmt::format("session {}: {}", session.number, *problem));
    return true;
  }
  const bool is_start = fields[0] == std::to_string(tws::out::kStartApi);
  // True in two cases: another message before START_API, and a second START_API after the first.
  // Both are recorded and leave the connection open.
  if (is_start != !session.started) {
    record_violation(fmt::format("session {}: message {} {} START_API", session.number, fields[0],
                                 session.started ? "after" : "before"));
    return true;
  }
  try {
    // START_API is dealt with before handlers_ is searched, so a handler set for its id is not
    // called.
    if (is_start) return start_session(session, fields);
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Copied, so the handler runs without the lock and may itself call on(), send() or the
      // setters.
      if (auto found = handlers_.find(std::atoi(fields[0].c_str())); found != handlers_.end()) handler = found->second;
    }
    if (handler) {
      handler(fields, *this);
    } else {
      answer(session, fields);
    }
  } catch (const tws::DecodeError& error) {
    // The default answers throw DecodeError for values they cannot accept, such as a reused
    // request id; the client sees no error and stays connected.
    record_violation(fmt::format("session {}: message {}: {}", session.number, fields[0], error.what()));
  }
  return true;
}

bool FakeTws::start_session(Session& session, const tws::Fields& start_api) {
  session.started = true;
  tws::FieldReader reader(start_api);
  // Steps over the message id and the version; the client id is the third field.
  reader.skip(2);
  const std::int32_t client_id = reader.int32();
  std::vector<std::string> accounts;
  std::int32_t next_id = 0;
  {
    std::lock_guard lock(mutex_);
    client_id_ = client_id;
    accounts = accounts_;
    next_id = next_valid_id_;
  }
  // The modes that end during the hello do not get this far, so `default` is the normal handshake.
  switch (options_.handshake) {
    case Handshake::CloseAfterStartApi:
      return false;
    case Handshake::CutAfterStartApi:
      send_first_half(session, tws_server::managed_accts(accounts));
      return false;
    case Handshake::RejectDuplicateClientId:
      reply(session, tws_server::err_msg(-1, 326,
                                         "Unable to connect as the client id is already in use. "
                                         "Retry with a unique client id."));
      return false;
    default:
      // The chain stops at the first failed write, and false then ends the session.
      return reply(session, tws_server::managed_accts(accounts)) &&
             reply(session, tws_server::next_valid_id(next_id)) &&
             reply(session, tws_server::err_msg(-1, 2104, "Market data farm connection is OK:usfarm"));
  }
}

void FakeTws::record_violation(std::string text) {
  std::lock_guard lock(mutex_);
  violations_.push_back(std::move(text));
}

bool FakeTws::send_to(Session& session, std::string_view bytes) {
  std::lock_guard lock(send_mutex_);
  // `open` is read under the lock that run_session holds to clear it. Holding the lock over the
  // whole write keeps frames of different threads from mixing.
  return session.open && send_all(session.fd, bytes);
}

void FakeTws::send_first_half(Session& session, const tws::Fields& fields) {
  const std::string frame = tws::encode_frame(fields);
  // Integer division: of a 21-byte frame 10 bytes go out, and the client waits for the rest until
  // the connection closes.
  send_to(session, std::string_view(frame).substr(0, frame.size() / 2));
}

bool FakeTws::reply(Session& session, const tws::Fields& fields) {
  return send_to(session, tws::encode_frame(fields));
}

bool FakeTws::send(const tws::Fields& fields) { return send_raw(tws::encode_frame(fields)); }

// The bytes go out unchanged, so a test can send a broken frame or several at once.
bool FakeTws::send_raw(std::string_view bytes) {
  std::lock_guard lock(send_mutex_);
  return current_ != nullptr && send_all(current_->fd, bytes);
}

void FakeTws::close_session() {
  std::lock_guard lock(send_mutex_);
  // Only shuts the socket down. The session's thread then reads the end of the stream and does its
  // own cleanup.
  if (current_ != nullptr) ::shutdown(current_->fd, SHUT_RDWR);
}

void FakeTws::on(int message_id, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_.insert_or_assign(message_id, std::move(handler));
}

std::vector<tws::Fields> FakeTws::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<FakeTws::TimedFrame> FakeTws::received_with_times() const {
  std::lock_guard lock(mutex_);
  std::vector<TimedFrame> frames;
  frames.reserve(received_.size());
  // Both vectors grow under one lock in handle_frame, so index i means the same frame in each.
  for (std::size_t i = 0; i < received_.size(); ++i) frames.push_back({received_at_[i], received_[i]});
  return frames;
}

std::vector<std::string> FakeTws::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::optional<std::int32_t> FakeTws::client_id() const {
  std::lock_guard lock(mutex_);
  return client_id_;
}

std::string FakeTws::hello_version() const {
  std::lock_guard lock(mutex_);
  return hello_version_;
}

// Totals run over all sessions since the start, so after an earlier REQ_IDS the next one is waited
// for with count 2. Returns at once when the total is already reached, and false after the
// timeout.
bool FakeTws::wait_for(int message_id, std::size_t count, std::chrono::milliseconds timeout) const {
  const std::string id = std::to_string(message_id);
  std::unique_lock lock(mutex_);
  return received_changed_.wait_for(lock, timeout, [&] {
    const auto found = answered_.find(id);
    return found != answered_.end() && found->second >= count;
  });
}

}  // namespace vellomar::testing
