/*
 * Checks the bytes that bring a screen from one frame to the next, first from render_diff directly
 * and then through Terminal::draw writing to a pipe. The direct tests compare whole output
 * strings, so the order of the codes counts as much as the codes. The pipe tests use render_diff
 * as the yardstick and check which earlier frame the terminal compares with: the last one written,
 * or an empty buffer at the start, after invalidate and after a failed write.
 */
#include "term/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace vellomar::term {
namespace {

// Private mode 2026 is synchronized output: a terminal that supports it holds the picture from h
// to l, so a half-drawn frame is not shown.
const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";
const std::string kFull = "\x1b[0m\x1b[2J";

Buffer with_text(int width, int height, int x, int y, std::string_view text, Style style = {}) {
  Buffer b(width, height);
  b.set_string(x, y, text, style);
  return b;
}

TEST(TermRenderTest, UnchangedFrameIsEmpty) {
  const Buffer frame = with_text(6, 2, 1, 1, "hello", {Color::Red, Color::Blue, true});
  EXPECT_EQ(render_diff(frame, frame), "");
  EXPECT_EQ(render_diff(Buffer(), Buffer()), "");
}

TEST(TermRenderTest, OneChangedCellIsOneMoveAndItsSymbol) {
  const Buffer before(5, 3);
  const Buffer after = with_text(5, 3, 2, 1, "x");
  // Cursor positions count from 1 with the row first, so the cell at x 2, y 1 is addressed as 2;3.
  EXPECT_EQ(render_diff(before, after), kBegin + "\x1b[2;3Hx" + kEnd);
}

TEST(TermRenderTest, AdjacentChangesShareOneMove) {
  const Buffer before(5, 3);
  Buffer after = with_text(5, 3, 1, 0, "ab\xE2\x96\x8C");
  after.set_string(0, 2, "c", {});
  after.set_string(4, 2, "d", {});
  // The block character is three bytes but one cell, so the first run covers x 1 to 3 with one
  // move. In the last row the unchanged cells between x 0 and x 4 split the change into two moves.
  EXPECT_EQ(render_diff(before, after), kBegin + "\x1b[1;2Hab\xE2\x96\x8C\x1b[3;1Hc\x1b[3;5Hd" + kEnd);
}

TEST(TermRenderTest, ColoursAndBoldUseTheirSgrCodes) {
  struct Case {
    Style style;
    std::string sgr;
  };
  // Normal colours are 30 to 37 and bright ones 90 to 97; a background adds 10, so DarkGray is 90
  // in front and 100 behind. Bold comes first, then the foreground, then the background.
  const Case cases[] = {
      {{Color::Black, {}, false}, "30"},
      {{Color::Red, {}, false}, "31"},
      {{Color::Gray, {}, false}, "37"},
      {{Color::DarkGray, {}, false}, "90"},
      {{Color::LightGreen, {}, false}, "92"},
      {{Color::White, {}, false}, "97"},
      {{{}, Color::Cyan, false}, "46"},
      {{{}, Color::Gray, false}, "47"},
      {{{}, Color::DarkGray, false}, "100"},
      {{{}, Color::LightCyan, false}, "106"},
      {{{}, {}, true}, "1"},
      {{Color::Black, Color::White, true}, "1;30;107"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sgr);
    const Buffer after = with_text(2, 1, 0, 0, "x", c.style);
    EXPECT_EQ(render_diff(Buffer(2, 1), after), kBegin + "\x1b[1;1H\x1b[" + c.sgr + "mx\x1b[0m" + kEnd);
  }
}

TEST(TermRenderTest, PenChangesOnlyWhereTheStyleChanges) {
  Buffer after = with_text(6, 1, 0, 0, "ab", {Color::Red, Color::Black, true});
  after.set_string(2, 0, "cd", {});
  after.set_string(4, 0, "ef", {Color::Yellow, {}, false});
  // The first run sets all three attributes, cd undoes each with its own code (22, 39, 49), and ef
  // differs from cd only in the foreground, so 33 is enough. The closing reset is there because
  // the pen is still yellow.
  EXPECT_EQ(render_diff(Buffer(6, 1), after),
            kBegin + "\x1b[1;1H\x1b[1;31;40mab\x1b[22;39;49mcd\x1b[33mef\x1b[0m" + kEnd);
}

TEST(TermRenderTest, SizeChangeClearsAndRedrawsEveryCell) {
  const Buffer small = with_text(2, 1, 0, 0, "ab");
  const Buffer large = with_text(3, 2, 0, 0, "abc");
  const std::string whole = kBegin + kFull + "\x1b[1;1Habc\x1b[2;1H   " + kEnd;
  EXPECT_EQ(render_diff(small, large), whole);
  EXPECT_EQ(render_diff(Buffer(), large), whole);
}

// Everything written to the pipe so far, without waiting for more.
std::string read_available(int fd) {
  std::string out;
  char chunk[4096];
  pollfd p{fd, POLLIN, 0};
  // The zero timeout ends the loop once the pipe is empty; a plain read would block there, since
  // the test itself still holds the write end.
  while (::poll(&p, 1, 0) > 0) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

class TermDrawTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(TermDrawTest, WritesOnlyTheDifferenceFromTheLastFrame) {
  Terminal terminal(-1, write_end());
  const Buffer first = with_text(4, 2, 0, 0, "one");
  const Buffer second = with_text(4, 2, 0, 0, "onE");

  ASSERT_TRUE(terminal.draw(first).has_value());
  EXPECT_EQ(read_available(read_end()), render_diff(Buffer(), first));
  ASSERT_TRUE(terminal.draw(first).has_value());
  EXPECT_EQ(read_available(read_end()), "");
  ASSERT_TRUE(terminal.draw(second).has_value());
  EXPECT_EQ(read_available(read_end()), kBegin + "\x1b[1;3H" + "E" + kEnd);
}

TEST_F(TermDrawTest, InvalidatedScreenIsDrawnWholeOnce) {
  Terminal terminal(-1, write_end());
  const Buffer frame = with_text(4, 2, 0, 0, "one");
  ASSERT_TRUE(terminal.draw(frame).has_value());
  // Empties the pipe so that the next read shows the second draw alone.
  read_available(read_end());

  terminal.invalidate();
  ASSERT_TRUE(terminal.draw(frame).has_value());
  EXPECT_EQ(read_available(read_end()), render_diff(Buffer(), frame));
  ASSERT_TRUE(terminal.draw(frame).has_value());
  EXPECT_EQ(read_available(read_end()), "");
}

TEST_F(TermDrawTest, FailedWriteIsAnIoErrorAndTheNextFrameIsWhole) {
  // Writing to a descriptor opened read-only fails, which gives a dependable write error.
  const int out = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(out, 0);
  Terminal terminal(-1, out);
  const Buffer frame = with_text(3, 1, 0, 0, "abc");

  const auto failed = terminal.draw(frame);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);

  // The same descriptor now reaches the pipe: the frame must be sent whole.
  ASSERT_GE(::dup2(write_end(), out), 0);
  ASSERT_TRUE(terminal.draw(frame).has_value());
  // Had the failed frame been remembered as shown, drawing the same frame again would send
  // nothing.
  EXPECT_EQ(read_available(read_end()), render_diff(Buffer(), frame));
  ::close(out);
}

}  // namespace
}  // namespace vellomar::term
