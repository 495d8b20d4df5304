/*
 * Runs Terminal against real descriptors. One group uses a pseudo-terminal: the Terminal works on
 * the slave side while the test reads and writes the master side, which covers raw mode, the bytes
 * sent on enter and leave, restore_console, sizes and SIGWINCH. The other uses a pipe as input and
 * covers wait_for_key alone: the order of keys, timeouts, reports that are no key, and closed
 * input.
 */
#include "term/terminal.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/key_events.h"

namespace vellomar::term {

namespace {

// Enter switches to the alternate screen (1049) and hides the cursor (25). Leave first ends a
// synchronized update that may be open and resets the colours, then returns to the main screen and
// shows the cursor.
const std::string kEnterBytes = "\x1b[?1049h\x1b[?25l";
const std::string kLeaveBytes = "\x1b[?2026l\x1b[0m\x1b[?1049l\x1b[?25h";

// Reads from `fd` until `size` bytes came or a second passed.
std::string read_bytes(int fd, std::size_t size) {
  std::string out;
  char chunk[256];
  pollfd p{fd, POLLIN, 0};
  while (out.size() < size && ::poll(&p, 1, 1000) > 0) {
    // Asks for no more than is still wanted, so bytes beyond `size` stay for the next check.
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - out.size()));
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

// Poll returns 0 only on a timeout, so data, a hang-up or an error within the 50 ms all make this
// false.
bool nothing_to_read(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 50) == 0;
}

// TearDown runs even when SetUp fails; the descriptors start at -1, so closing them then only
// returns an error.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }
  termios current() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  void set_size(unsigned short cols, unsigned short rows) {
    // winsize puts the rows first, the reverse of this method's parameters.
    winsize ws{rows, cols, 0, 0};
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

// Raw here means no line editing, no echo, no signals from keys such as Ctrl+C, and no turning of
// CR into LF, which would make Enter arrive as Ctrl+j.
bool is_raw(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_iflag & ICRNL) == 0; }

TEST_F(PtyTest, EnterMakesTheConsoleRawAndLeaveGivesItBack) {
  // On a console that is already raw, the check after enter would pass without enter doing
  // anything.
  ASSERT_FALSE(is_raw(original_));
  Terminal terminal(slave_, slave_);
  ASSERT_TRUE(terminal.enter().has_value());
  EXPECT_TRUE(is_raw(current()));
  EXPECT_EQ(read_bytes(master_, kEnterBytes.size()), kEnterBytes);

  ASSERT_TRUE(terminal.leave().has_value());
  EXPECT_EQ(current().c_lflag, original_.c_lflag);
  EXPECT_EQ(current().c_iflag, original_.c_iflag);
  EXPECT_EQ(read_bytes(master_, kLeaveBytes.size()), kLeaveBytes);
}

TEST_F(PtyTest, DestructorGivesTheConsoleBack) {
  {
    // The inner scope ends without a call to leave, so only the destructor can restore the
    // console.
    Terminal terminal(slave_, slave_);
    ASSERT_TRUE(terminal.enter().has_value());
    EXPECT_EQ(read_bytes(master_, kEnterBytes.size()), kEnterBytes);
  }
  EXPECT_EQ(current().c_lflag, original_.c_lflag);
  EXPECT_EQ(read_bytes(master_, kLeaveBytes.size()), kLeaveBytes);
}

TEST_F(PtyTest, RestoreConsoleGivesBackTheEnteredTerminalOnce) {
  Terminal terminal(slave_, slave_);
  ASSERT_TRUE(terminal.enter().has_value());
  EXPECT_EQ(read_bytes(master_, kEnterBytes.size()), kEnterBytes);

  restore_console();
  EXPECT_EQ(current().c_lflag, original_.c_lflag);
  EXPECT_EQ(read_bytes(master_, kLeaveBytes.size()), kLeaveBytes);
  // The first call must have forgotten the terminal, or the leave bytes would come a second time.
  restore_console();
  EXPECT_TRUE(nothing_to_read(master_));
}

TEST_F(PtyTest, RestoreConsoleWithoutAnEnteredTerminalDoesNothing) {
  {
    Terminal terminal(slave_, slave_);
    ASSERT_TRUE(terminal.enter().has_value());
    ASSERT_TRUE(terminal.leave().has_value());
  }
  // Takes out the enter and leave bytes first; anything readable afterwards would come from
  // restore_console.
  read_bytes(master_, kEnterBytes.size() + kLeaveBytes.size());
  restore_console();
  EXPECT_TRUE(nothing_to_read(master_));
}

TEST_F(PtyTest, SizeAndResizeFollowTheConsole) {
  Terminal terminal(slave_, slave_);
  // openpty was given no window size, so the console reports 0 by 0 and size falls back to 80 by
  // 24.
  EXPECT_EQ(terminal.size(), Size(80, 24)) << "a console reporting zero size";

  set_size(12, 3);
  EXPECT_EQ(terminal.size(), Size(12, 3));
  EXPECT_EQ(terminal.resized(), true) << "no frame drawn yet";
  // The last drawn frame is what the console is compared with, so a 12 by 3 frame settles resized
  // until the console changes to 10 by 3.
  ASSERT_TRUE(terminal.draw(Buffer(12, 3)).has_value());
  EXPECT_EQ(terminal.resized(), false);
  set_size(10, 3);
  EXPECT_EQ(terminal.resized(), true);
}

using KeyResult = Result<std::optional<KeyEvent>>;

KeyResult key_result(Key k, Modifiers m = Modifiers::None) { return KeyEvent{KeyCode::named(k), m}; }
KeyResult char_result(char32_t c) { return KeyEvent{KeyCode::character(c), Modifiers::None}; }

// A wait long enough that ending well before it can only mean it was cut short.
constexpr int kLongWaitMs = 5000;
// Far above the 100 ms delay used below, which leaves room for a slow machine, and far below the 5
// s wait, so a wait that ran its full time cannot pass.
constexpr auto kEarly = std::chrono::seconds(2);

struct TimedWait {
  KeyResult result;
  std::chrono::steady_clock::duration took;
};

TimedWait long_wait(Terminal& terminal) {
  const auto start = std::chrono::steady_clock::now();
  KeyResult result = terminal.wait_for_key(kLongWaitMs);
  return {std::move(result), std::chrono::steady_clock::now() - start};
}

TEST_F(PtyTest, ResizeEndsTheKeyWaitWithoutAKey) {
  Terminal terminal(slave_, slave_);
  ASSERT_TRUE(terminal.enter().has_value());

  // Resized between two waits, as when it happens while a frame is drawn.
  ASSERT_EQ(::raise(SIGWINCH), 0);
  // raise returns only after the handler has run, so the signal is over before this wait begins.
  // No system call is left to interrupt; the wait has to find a trace that the handler left.
  TimedWait waited = long_wait(terminal);
  EXPECT_EQ(waited.result, KeyResult(std::nullopt));
  EXPECT_LT(waited.took, kEarly);

  // Resized during the wait, the signal taken by whichever thread.
  std::thread resizer([] {
    // Gives the main thread time to start waiting. kill addresses the whole process, so either
    // thread may run the handler, and the wait must end in both cases.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(::getpid(), SIGWINCH);
  });
  waited = long_wait(terminal);
  // Destroying a thread that was not joined would end the program.
  resizer.join();
  EXPECT_EQ(waited.result, KeyResult(std::nullopt));
  EXPECT_LT(waited.took, kEarly);

  // Keys still come after a resize.
  ASSERT_EQ(::write(master_, "x", 1), 1);
  EXPECT_EQ(terminal.wait_for_key(1000), char_result(U'x'));
}

TEST_F(PtyTest, ResizeKeepsASequenceCutBetweenReads) {
  Terminal terminal(slave_, slave_);
  ASSERT_TRUE(terminal.enter().has_value());
  const std::string first = "x\x1b[1;5";
  ASSERT_EQ(::write(master_, first.data(), first.size()), ssize_t(first.size()));
  EXPECT_EQ(terminal.wait_for_key(1000), char_result(U'x'));
  ASSERT_EQ(::raise(SIGWINCH), 0);
  // The resize ends this wait, but the held "\x1b[1;5" must be neither dropped nor settled as if
  // the input had gone quiet; the A written next completes it as Ctrl+Up.
  EXPECT_EQ(terminal.wait_for_key(kLongWaitMs), KeyResult(std::nullopt));
  ASSERT_EQ(::write(master_, "A", 1), 1);
  EXPECT_EQ(terminal.wait_for_key(1000), key_result(Key::Up, Modifiers::Control));
}

// volatile sig_atomic_t is a type that a signal handler may write while the interrupted code reads
// it.
volatile std::sig_atomic_t g_own_handler_calls = 0;
void own_handler(int) { g_own_handler_calls = g_own_handler_calls + 1; }

TEST_F(PtyTest, LeaveGivesBackTheResizeHandlerThatWasThere) {
  struct sigaction own{};
  own.sa_handler = own_handler;
  sigemptyset(&own.sa_mask);
  struct sigaction original{};
  // Signal handlers belong to the whole process, so the one found here is kept and put back at the
  // end for the tests that follow.
  ASSERT_EQ(::sigaction(SIGWINCH, &own, &original), 0);
  // Calls are checked as a difference from this value, so the test can run more than once in a
  // process.
  const std::sig_atomic_t calls = g_own_handler_calls;
  {
    Terminal terminal(slave_, slave_);
    ASSERT_TRUE(terminal.enter().has_value());
    ::raise(SIGWINCH);
    EXPECT_EQ(g_own_handler_calls, calls) << "replaced while entered";
    ASSERT_TRUE(terminal.leave().has_value());
    struct sigaction now{};
    // With a null new action, sigaction only reports the current one.
    ASSERT_EQ(::sigaction(SIGWINCH, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, own_handler);
    ::raise(SIGWINCH);
    EXPECT_EQ(g_own_handler_calls, calls + 1);
  }
  ::sigaction(SIGWINCH, &original, nullptr);
}

TEST(TermTerminalTest, PipeIsNotAConsole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Terminal terminal(fds[0], fds[1]);
  const auto entered = terminal.enter();
  // A pipe has no terminal attributes, so enter fails. size fails as well and does not use the 80
  // by 24 fallback, which is for a console that reports zero.
  ASSERT_FALSE(entered.has_value());
  EXPECT_EQ(entered.error().kind(), ErrorKind::Io);
  const auto size = terminal.size();
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().kind(), ErrorKind::Io);
  // A failed enter must not leave the terminal registered for restoring; the leave bytes would
  // show up at the read end of the pipe.
  restore_console();
  EXPECT_TRUE(nothing_to_read(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

class KeyWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void type(std::string_view bytes) { ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void close_input() {
    ::close(fds_[1]);
    // Marks the write end as closed, so TearDown does not close the same number again after it may
    // have been reused.
    fds_[1] = -1;
  }
  int input() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(KeyWaitTest, ReturnsKeysOneAtATime) {
  Terminal terminal(input(), -1);
  type("a\x1b[1;5Ab");
  EXPECT_EQ(terminal.wait_for_key(1000), char_result(U'a'));
  EXPECT_EQ(terminal.wait_for_key(1000), key_result(Key::Up, Modifiers::Control));
  // All the bytes were written at once, so even a zero timeout must return the b.
  EXPECT_EQ(terminal.wait_for_key(0), char_result(U'b'));
  EXPECT_EQ(terminal.wait_for_key(0), KeyResult(std::nullopt));
}

TEST_F(KeyWaitTest, NoInputTimesOutWithoutAKey) {
  Terminal terminal(input(), -1);
  EXPECT_EQ(terminal.wait_for_key(0), KeyResult(std::nullopt));
  EXPECT_EQ(terminal.wait_for_key(20), KeyResult(std::nullopt));
}

TEST_F(KeyWaitTest, LoneEscIsEscOnceNothingFollows) {
  Terminal terminal(input(), -1);
  type("\x1b");
  // Even with a zero timeout, the end of the wait counts as quiet and settles the Esc.
  EXPECT_EQ(terminal.wait_for_key(0), key_result(Key::Esc));
  type("\x1b[");
  EXPECT_EQ(terminal.wait_for_key(0), KeyResult(std::nullopt)) << "a cut sequence is not Esc";
}

// Input that is no key (mouse, focus, unknown sequences) ends the wait, so
// the caller redraws at once; the key typed next still comes.
TEST_F(KeyWaitTest, BytesWithoutAKeyEndTheWaitEarly) {
  const std::vector<std::string> reports = {
      "\x1b[<0;1;1M",            // SGR mouse press
      "\x1b[M !!",               // X10 mouse
      "\x1b[I",                  // focus in
      "\x1b[99~",                // unknown key number
      "\x1b[?12;40R",            // cursor position report
      "\x1b[200~text\x1b[201~",  // bracketed paste
  };
  Terminal terminal(input(), -1);
  for (const std::string& report : reports) {
    SCOPED_TRACE(::testing::PrintToString(report));
    type(report);
    const TimedWait waited = long_wait(terminal);
    EXPECT_EQ(waited.result, KeyResult(std::nullopt));
    EXPECT_LT(waited.took, kEarly);
    type("j");
    // The report must be used up completely, or its remaining bytes would come before this key.
    EXPECT_EQ(terminal.wait_for_key(1000), char_result(U'j'));
  }
}

TEST_F(KeyWaitTest, ClosedInputIsAnIoError) {
  Terminal terminal(input(), -1);
  // With its only write end closed, the pipe reports end of input. That must be an error and not
  // an ordinary timeout, or a caller looping for keys would spin.
  close_input();
  const auto result = terminal.wait_for_key(1000);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::io("terminal input closed"));
}

}  // namespace
}  // namespace vellomar::term
