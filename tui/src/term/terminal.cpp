#include "term/terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "fd_write.h"

namespace vellomar::term {

namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kResetStyle = "\x1b[0m";
constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kEnterSequence = "\x1b[?1049h\x1b[?25l";
// Also ends a frame cut short, so the restored screen shows at once in default colours.
constexpr std::string_view kLeaveSequence = "\x1b[?2026l\x1b[0m\x1b[?1049l\x1b[?25h";
// How long the rest of a sequence may trail a lone ESC.
constexpr int kEscGraceMs = 30;
constexpr int kFallbackWidth = 80;
constexpr int kFallbackHeight = 24;

using Clock = std::chrono::steady_clock;

// Rounded up, so a wait never ends before `until`.
int milliseconds_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

Error errno_error(int err = errno) { return Error::io(std::error_code(err, std::generic_category())); }

// ---- frame rendering -------------------------------------------------------

struct Pen {
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  bool bold = false;

  bool operator==(const Pen&) const = default;
};

void append_number(std::string& out, int value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_colour(std::string& out, Color colour, int base, int bright_base, int reset_code) {
  const int index = ansi_index(colour);
  if (index < 0) return append_number(out, reset_code);
  append_number(out, index < 8 ? base + index : bright_base + index - 8);
}

// One SGR sequence with only the attributes that differ from the pen's.
void change_pen(std::string& out, Pen& pen, const Pen& wanted) {
  if (pen == wanted) return;
  out += "\x1b[";
  bool first = true;
  auto separate = [&] {
    if (!first) out += ';';
    first = false;
  };
  if (pen.bold != wanted.bold) {
    separate();
    append_number(out, wanted.bold ? 1 : 22);
  }
  if (pen.fg != wanted.fg) {
    separate();
    append_colour(out, wanted.fg, 30, 90, 39);
  }
  if (pen.bg != wanted.bg) {
    separate();
    append_colour(out, wanted.bg, 40, 100, 49);
  }
  out += 'm';
  pen = wanted;
}

void move_to(std::string& out, int x, int y) {
  out += "\x1b[";
  append_number(out, y + 1);
  out += ';';
  append_number(out, x + 1);
  out += 'H';
}

}  // namespace

std::string render_diff(const Buffer& previous, const Buffer& next) {
  const bool resized = previous.width() != next.width() || previous.height() != next.height();
  const std::vector<CellChange> changes = diff(previous, next);
  std::string out;
  if (changes.empty() && !resized) return out;
  out.reserve(kSyncBegin.size() + kSyncEnd.size() + changes.size() * 16);
  out += kSyncBegin;
  // Each frame ends in the default pen, so the next one can start from it.
  Pen pen;
  if (resized) {
    out += kResetStyle;
    out += kClear;
  }
  int cursor_x = -1;
  int cursor_y = -1;
  for (const CellChange& change : changes) {
    if (change.x != cursor_x || change.y != cursor_y) move_to(out, change.x, change.y);
    change_pen(out, pen, {change.cell.fg, change.cell.bg, change.cell.bold});
    out += change.cell.symbol();
    cursor_x = change.x + 1;
    cursor_y = change.y;
  }
  if (pen != Pen{}) out += kResetStyle;
  out += kSyncEnd;
  return out;
}

// ---- console restore -------------------------------------------------------

namespace {

// What restore_console() needs, kept where a fatal-error handler can reach it
// without allocating. Written before `active` is set, read after it is taken.
struct ConsoleRecord {
  std::atomic<bool> active{false};
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
};

ConsoleRecord g_console;

Result<void> write_frame(int fd, std::string_view bytes) {
  if (const int err = write_all(fd, bytes); err != 0) return std::unexpected(errno_error(err));
  return {};
}

}  // namespace

void restore_console() noexcept {
  if (!g_console.active.exchange(false)) return;
  ::tcsetattr(g_console.in_fd, TCSANOW, &g_console.saved);
  (void)write_all(g_console.out_fd, kLeaveSequence);
}

// ---- resize wake-up --------------------------------------------------------

namespace {

// SIGWINCH writes a byte into this pipe and the key wait polls its read end.
// Made once and never closed: a handler still running on another thread
// after leave() can never write into a descriptor number that was reused.
struct ResizePipe {
  int read_fd = -1;
  std::atomic<int> write_fd{-1};
};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

ResizePipe g_resize;

// Async-signal-safe. The pipe does not block: when it is full, a wake-up is
// already waiting, so a failed write loses nothing.
void on_resize(int) {
  const int saved_errno = errno;
  const int fd = g_resize.write_fd.load();
  const char byte = 'w';
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

// The read end, made on first use. Only the thread that enters calls this.
Result<int> resize_pipe() {
  if (g_resize.read_fd >= 0) return g_resize.read_fd;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return std::unexpected(errno_error());
  g_resize.read_fd = fds[0];
  g_resize.write_fd.store(fds[1]);
  return fds[0];
}

// One redraw answers every resize so far.
void drain(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

// ---- Terminal --------------------------------------------------------------

Terminal::~Terminal() {
  if (entered_) (void)leave();
}

Result<void> Terminal::enter() {
  if (entered_) return {};
  const auto resize_fd = resize_pipe();
  if (!resize_fd) return std::unexpected(resize_fd.error());
  // A resize seen by an earlier session is no news: the first frame is drawn whole.
  drain(*resize_fd);
  if (::tcgetattr(in_fd_, &saved_) != 0) return std::unexpected(errno_error());
  termios raw = saved_;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) return std::unexpected(errno_error());
  g_console.in_fd = in_fd_;
  g_console.out_fd = out_fd_;
  g_console.saved = saved_;
  g_console.active.store(true);
  entered_ = true;
  previous_ = Buffer();
  // The handler may run on any thread; SA_RESTART lets that thread's blocking
  // reads and writes carry on.
  struct sigaction action{};
  action.sa_handler = on_resize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction previous{};
  if (::sigaction(SIGWINCH, &action, &previous) != 0) return std::unexpected(errno_error());
  previous_winch_ = previous;
  resize_fd_ = *resize_fd;
  return write_frame(out_fd_, kEnterSequence);
}

Result<void> Terminal::leave() {
  if (!entered_) return {};
  entered_ = false;
  g_console.active.store(false);
  if (previous_winch_) ::sigaction(SIGWINCH, &*previous_winch_, nullptr);
  previous_winch_.reset();
  resize_fd_ = -1;
  previous_ = Buffer();
  if (::tcsetattr(in_fd_, TCSANOW, &saved_) != 0) return std::unexpected(errno_error());
  return write_frame(out_fd_, kLeaveSequence);
}

Result<Size> Terminal::size() const {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0) return std::unexpected(errno_error());
  if (ws.ws_col == 0 || ws.ws_row == 0) return Size{kFallbackWidth, kFallbackHeight};
  return Size{ws.ws_col, ws.ws_row};
}

Result<bool> Terminal::resized() const {
  auto current = size();
  if (!current) return std::unexpected(current.error());
  return *current != Size{previous_.width(), previous_.height()};
}

Result<void> Terminal::draw(const Buffer& frame) {
  const std::string bytes = render_diff(previous_, frame);
  if (bytes.empty()) return {};
  auto written = write_frame(out_fd_, bytes);
  // After a failed write the screen is unknown; the next frame starts afresh.
  previous_ = written ? frame : Buffer();
  return written;
}

Result<std::optional<KeyEvent>> Terminal::wait_for_key(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
  const std::optional<KeyEvent> no_key;
  bool bytes_came = false;
  while (true) {
    if (auto key = decoder_.next(true)) return key;
    const bool holding = decoder_.pending();
    // Bytes that held no key still end the wait, so the caller stays responsive.
    if (bytes_came && !holding) return no_key;
    auto input = read_input(holding ? Clock::now() + std::chrono::milliseconds(kEscGraceMs) : deadline);
    if (!input) return std::unexpected(input.error());
    if (*input == Input::Resized) return no_key;
    if (*input == Input::Bytes) {
      bytes_came = true;
      continue;
    }
    if (holding) {
      if (auto key = decoder_.next(false)) return key;
      if (bytes_came) return no_key;
    }
    if (Clock::now() >= deadline) return no_key;
  }
}

bool Terminal::input_waiting() const {
  if (decoder_.pending()) return true;
  pollfd fd{in_fd_, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

Result<Terminal::Input> Terminal::read_input(Clock::time_point until) {
  pollfd fds[2] = {{in_fd_, POLLIN, 0}, {resize_fd_, POLLIN, 0}};
  while (true) {
    // A negative descriptor (not entered) is skipped by poll.
    const int ready = ::poll(fds, 2, milliseconds_until(until));
    if (ready == 0) return Input::Quiet;
    if (ready > 0) break;
    if (errno != EINTR) return std::unexpected(errno_error());
  }
  // A resize goes first; keys typed meanwhile stay in the input for the next wait.
  if (fds[1].revents != 0) {
    drain(resize_fd_);
    return Input::Resized;
  }
  char chunk[1024];
  ssize_t n;
  do {
    n = ::read(in_fd_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno_error());
  if (n == 0) return std::unexpected(Error::io("terminal input closed"));
  decoder_.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  return Input::Bytes;
}

}  // namespace vellomar::term
