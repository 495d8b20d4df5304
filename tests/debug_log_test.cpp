/*
 * Checks how debug log paths are expanded and where logged lines end up. open_debug_log chooses
 * the file that later debug_line calls write to, so a test opens its own file before it logs. The
 * fixture supplies a fresh folder and puts HOME back afterwards.
 */
#include "debug_log.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace vellomar {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vellomar-debuglog-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::optional<std::string> saved_home_;
};

TEST_F(DebugLogTest, TildeExpandsToHomeOrTheCurrentFolder) {
  setenv("HOME", "/home/trader", 1);
  EXPECT_EQ(expand_debug_log_path("~/logs/tui.log"), fs::path("/home/trader/logs/tui.log"));
  // A tilde followed by a backslash is not expanded, nor is an absolute path.
  EXPECT_EQ(expand_debug_log_path("~\\logs\\tui.log"), fs::path("~\\logs\\tui.log"));
  EXPECT_EQ(expand_debug_log_path("/var/log/tui.log"), fs::path("/var/log/tui.log"));
  unsetenv("HOME");
  EXPECT_EQ(expand_debug_log_path("~/logs/tui.log"), fs::path("./logs/tui.log"));
}

TEST_F(DebugLogTest, AppendsLinesAndSwitchesFiles) {
  const fs::path first = dir_ / "nested" / "first.log";
  {
    // The comma expression creates the folder before the stream opens the file; the extra
    // parentheses make it a single argument.
    std::ofstream existing((fs::create_directories(first.parent_path()), first));
    existing << "earlier\n";
  }
  ASSERT_TRUE(open_debug_log(first.string()).has_value());
  debug_line("one");
  const fs::path second = dir_ / "second.log";
  ASSERT_TRUE(open_debug_log(second.string()).has_value());
  debug_line("two");

  EXPECT_EQ(read_file(first), "earlier\none\n");
  EXPECT_EQ(read_file(second), "two\n");
}

TEST_F(DebugLogTest, FailedOpenKeepsTheCurrentLog) {
  const fs::path current = dir_ / "current.log";
  ASSERT_TRUE(open_debug_log(current.string()).has_value());
  const fs::path blocker = dir_ / "file";
  std::ofstream(blocker) << "x";
  // The parent is a regular file, so no folder can be created below it.
  const auto result = open_debug_log((blocker / "sub" / "tui.log").string());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  debug_line("still here");
  // The log is still open here, so the line must have reached the file without a close.
  EXPECT_EQ(read_file(current), "still here\n");
}

}  // namespace
}  // namespace vellomar
