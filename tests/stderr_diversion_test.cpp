/*
 * Checks how diagnostic lines move between standard error and a log file, where that log lies, and
 * when two descriptors count as one terminal. In the diversion tests, capture_stderr runs a lambda
 * that diverts, logs and restores, and returns what reached the outer standard error meanwhile.
 * The log is then read back from a temporary folder, so comparing both texts shows which way a
 * line went. The terminal tests use pseudo-terminals and a pipe, so they need no real terminal.
 */
#include "stderr_diversion.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "diagnostics.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using testing::TempDir;

// An empty variable counts as unset: an empty state home falls back to the home folder, and an
// empty home to ".".
TEST(StderrDiversionTest, LogPathFollowsTheStateHomeThenHome) {
  struct Case {
    const char* state_home;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/xdg/state", "/home/u", "/xdg/state/vellomar/vellomar-tui.log"},
      {nullptr, "/home/u", "/home/u/.local/state/vellomar/vellomar-tui.log"},
      {"", "/home/u", "/home/u/.local/state/vellomar/vellomar-tui.log"},
      {nullptr, nullptr, "./.local/state/vellomar/vellomar-tui.log"},
      {nullptr, "", "./.local/state/vellomar/vellomar-tui.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnostics_log_path(c.state_home, c.home), c.expected)
        << (c.state_home ? c.state_home : "(unset)") << ", " << (c.home ? c.home : "(unset)");
  }
}

class SameTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::openpty(&other_master_, &other_slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::pipe(pipe_), 0);
  }
  void TearDown() override {
    for (int fd : {master_, slave_, other_master_, other_slave_, pipe_[0], pipe_[1]}) ::close(fd);
  }

  // TearDown runs even when an assertion in SetUp fails; -1 then stands for what was not opened,
  // and close(-1) merely fails.
  int master_ = -1, slave_ = -1, other_master_ = -1, other_slave_ = -1;
  int pipe_[2] = {-1, -1};
};

TEST_F(SameTerminalTest, OnlyTwoDescriptorsOfOneTerminalAreTheSame) {
  const int copy = ::dup(slave_);
  // Unlike the dup, this has its own open file description, so the comparison has to go by the
  // device. O_NOCTTY keeps it from becoming the controlling terminal.
  const int reopened = ::open(::ttyname(slave_), O_RDWR | O_NOCTTY);
  ASSERT_GE(copy, 0);
  ASSERT_GE(reopened, 0);
  EXPECT_TRUE(same_terminal(slave_, slave_));
  EXPECT_TRUE(same_terminal(slave_, copy));
  EXPECT_TRUE(same_terminal(reopened, slave_));
  EXPECT_FALSE(same_terminal(slave_, other_slave_)) << "another terminal";
  EXPECT_FALSE(same_terminal(slave_, pipe_[1])) << "standard error into a pipe";
  EXPECT_FALSE(same_terminal(pipe_[1], slave_)) << "standard output into a pipe";
  // The same descriptor twice still gives false: being identical is not enough without a terminal.
  EXPECT_FALSE(same_terminal(pipe_[0], pipe_[0])) << "one pipe is no terminal";
  EXPECT_FALSE(same_terminal(slave_, -1));
  ::close(copy);
  ::close(reopened);
}

TEST(StderrDiversionTest, LinesGoToTheLogUntilRestoredThenTheLogIsNamed) {
  TempDir dir;
  const auto log = dir / "state/vellomar/vellomar-tui.log";
  std::string note;
  const std::string terminal = capture_stderr([&] {
    // The folders above the log do not exist yet, so the diversion has to create them.
    note = divert_stderr(log, "=== heading\n");
    log_plain("[connect] first");
    log_line("stamped");
    restore_stderr();
    log_plain("[connect] after the run");
    restore_stderr();  // nothing diverted any more: writes nothing
  });
  EXPECT_EQ(note, "Diagnostics go to " + log.string());
  EXPECT_EQ(terminal, "Diagnostic lines of this run: " + log.string() + "\n[connect] after the run\n");
  const std::string logged = TempDir::read(log);
  // The text log_line puts in brackets varies, so the check covers what stands before and after
  // it.
  ASSERT_TRUE(logged.starts_with("=== heading\n[connect] first\n[")) << logged;
  EXPECT_TRUE(logged.ends_with("] stamped\n")) << logged;
}

// Backend threads that end after the screen is left still write to the log.
TEST(StderrDiversionTest, AfterTheRunTheLogIsNamedAndKeepsTheLateLines) {
  TempDir dir;
  const auto log = dir / "vellomar-tui.log";
  const std::string terminal = capture_stderr([&] {
    // With an empty heading the log starts directly with the first logged line.
    divert_stderr(log, "");
    log_plain("during the run");
    finish_diversion();
    log_plain("[ibkr] order stream thread exited");
    restore_stderr();  // the log is named once
  });
  EXPECT_EQ(terminal, "Diagnostic lines of this run: " + log.string() + "\n");
  EXPECT_EQ(TempDir::read(log), "during the run\n[ibkr] order stream thread exited\n");
}

TEST(StderrDiversionTest, TheLogIsAppendedTo) {
  TempDir dir;
  const auto log = dir.write("earlier.log", "earlier run\n");
  capture_stderr([&] {
    divert_stderr(log, "");
    log_plain("this run");
    restore_stderr();
  });
  EXPECT_EQ(TempDir::read(log), "earlier run\nthis run\n");
}

TEST(StderrDiversionTest, ALogThatCannotBeOpenedDropsTheLinesAndSaysWhy) {
  TempDir dir;
  // A regular file in place of a folder makes opening the log fail with "Not a directory".
  const auto blocker = dir.write("state", "a file where the folder should be");
  const auto log = blocker / "vellomar/vellomar-tui.log";
  std::string note;
  const std::string terminal = capture_stderr([&] {
    note = divert_stderr(log, "=== heading\n");
    log_plain("[ibkr] dropped");
    restore_stderr();
  });
  EXPECT_EQ(note, "Diagnostics dropped: " + log.string() + ": Not a directory");
  // Restoring prints the reason for the loss in place of the log's name.
  EXPECT_EQ(terminal, note + "\n");
  EXPECT_EQ(TempDir::read(blocker), "a file where the folder should be");
}

}  // namespace
}  // namespace vellomar
