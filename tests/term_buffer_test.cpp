/*
 * Checks the grid of cells that screens are drawn into: how cells compare, how text, styles and
 * fills are written and clipped, how rectangles meet, and which cells a diff reports. The tests
 * work on buffers a few cells wide, so a whole row or grid can be compared at once. Where the
 * rules have many edge cases, a table lists inputs with their results. Fill is instead checked
 * against the same area written cell by cell with set_string, and each test builds its own
 * buffers.
 */
#include "term/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vellomar::term {
namespace {

// A cell that once held a longer symbol must equal a fresh one, so bytes left over from the
// three-byte dash may not count. set_ascii is put to the same test after a four-byte symbol.
TEST(TermBufferTest, CellsCompareByContentWhateverTheirHistory) {
  Cell reused;
  reused.set_symbol("\xE2\x80\x94");  // "—", three bytes
  reused.set_symbol("x");
  Cell fresh;
  fresh.set_symbol("x");
  EXPECT_EQ(reused, fresh);
  EXPECT_EQ(reused.symbol(), "x");
  Cell ascii;
  ascii.set_symbol("\xF0\x9F\x99\x82");  // four bytes
  ascii.set_ascii('x');
  EXPECT_EQ(ascii, fresh);
  EXPECT_EQ(ascii.symbol(), "x");

  Cell styled = fresh;
  styled.bold = true;
  EXPECT_NE(styled, fresh);
  EXPECT_EQ(Cell{}.symbol(), " ");
}

// set_string returns the column after the last one it wrote: "abc" at column 1 gives 1 + 3 = 4.
// Text that starts left of the buffer still uses up its columns: at -2, "a" and "b" fall outside,
// "c" and "d" land in columns 0 and 1, and the result is 2.
TEST(TermBufferTest, SetStringWritesOneColumnPerCodePointAndClips) {
  struct Case {
    int x;
    int y;
    std::string text;
    int max_width;
    std::string row;
    int returned;
  };
  const Case cases[] = {
      {1, 0, "abc", kUnlimited, " abc  ", 4},
      {0, 0, "—…│↑½×→", kUnlimited, "—…│↑½×", 6},  // cut at the buffer edge
      {2, 0, "abcdef", 2, "  ab  ", 4},            // cut at max_width
      {-2, 0, "abcd", kUnlimited, "cd    ", 2},    // left of the buffer
      {0, 0, "abc", 0, "      ", 0},
      {0, 1, "abc", kUnlimited, "      ", 0},       // below the buffer
      {0, -1, "abc", kUnlimited, "      ", 0},      // above the buffer
  };
  for (const Case& c : cases) {
    Buffer buffer(6, 1);
    EXPECT_EQ(buffer.set_string(c.x, c.y, c.text, {}, c.max_width), c.returned) << c.text;
    EXPECT_EQ(buffer.row_text(0), c.row) << c.text;
  }
}

// A sequence that begins well but is cut short becomes one replacement mark, so E2 80 gives one.
// Bytes that cannot belong to a valid sequence give one each: ED A0 80 gives three, because A0 may
// not follow ED. Control characters take no column.
TEST(TermBufferTest, InvalidUtf8BecomesReplacementAndControlsAreDropped) {
  struct Case {
    std::string text;
    std::string row;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // In the control case the literal is split before "d", since d is a hex digit and would
  // otherwise be read as part of the \x85 escape.
  const Case cases[] = {
      {"a\x80z", "a" + fffd + "z"},                   // lone continuation byte
      {"a\xE2\x80", "a" + fffd},                      // truncated at the end
      {"a\xE2\x80z", "a" + fffd + "z"},               // truncated before ASCII
      {"\xC0\xAFz", fffd + fffd + "z"},               // overlong lead
      {"\xED\xA0\x80z", fffd + fffd + fffd + "z"},    // surrogate
      {"\xF4\x90\x80\x80z", fffd + fffd + fffd + fffd + "z"},  // above U+10FFFF
      {"\xFF", fffd},
      {"a\nb\tc\x1b[1m\x7f\xC2\x85" "d", "abc[1md"},  // C0, DEL and C1 controls
      {"\xF0\x9F\x99\x82!", "\xF0\x9F\x99\x82!"},     // four-byte symbol kept whole
  };
  for (const Case& c : cases) {
    Buffer buffer(12, 1);
    const int end = buffer.set_string(0, 0, c.text, {});
    // Measuring and writing must agree on the width, or text placed by its measured width would
    // end up in the wrong column.
    EXPECT_EQ(end, text_width(c.text));
    std::string written;
    for (int x = 0; x < end; ++x) written += buffer.get(x, 0).symbol();
    EXPECT_EQ(written, c.row);
  }
}

// The second style sets just a foreground, so "a" turns red but keeps the blue background and bold
// it had. Cell 2, beyond the text, keeps its white.
TEST(TermBufferTest, StylesPatchOnlyWhatTheySet) {
  Buffer buffer(4, 1);
  buffer.set_style(buffer.area(), {.fg = Color::White, .bg = Color::Blue, .bold = true});
  buffer.set_string(0, 0, "ab", {.fg = Color::Red});
  const Cell& a = buffer.get(0, 0);
  EXPECT_EQ(a.symbol(), "a");
  EXPECT_EQ(a.fg, Color::Red);
  EXPECT_EQ(a.bg, Color::Blue);
  EXPECT_TRUE(a.bold);
  EXPECT_EQ(buffer.get(2, 0).fg, Color::White);
}

TEST(TermBufferTest, SetStyleAndResetClipToTheBuffer) {
  Buffer buffer(4, 3);
  // Columns -2 to 1 and rows 1 to 5 are asked for; columns 0 and 1 of rows 1 and 2 lie inside the
  // buffer.
  buffer.set_style({-2, 1, 4, 5}, {.bg = Color::Green});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = y >= 1 && x < 2;
      EXPECT_EQ(buffer.get(x, y).bg, inside ? Color::Green : Color::Reset) << x << "," << y;
    }
  }
  buffer.set_string(0, 2, "wxyz", {});
  // Starts at column 1, so the "w" in column 0 keeps its symbol and its green background.
  buffer.reset({1, 2, 10, 10});
  EXPECT_EQ(buffer.row_text(2), "w   ");
  EXPECT_EQ(buffer.get(1, 2), Cell{});
  EXPECT_EQ(buffer.get(0, 2).bg, Color::Green);
  buffer.reset();
  EXPECT_EQ(buffer.get(0, 2), Cell{});
}

// Filling must give the same cells as writing the symbol with set_string, limited to one column,
// at each position of the clipped area.
TEST(TermBufferTest, FillWritesLikeSetStringInEveryCellOfTheArea) {
  struct Case {
    Rect area;
    std::string symbol;
  };
  const Case cases[] = {
      {{1, 0, 3, 1}, "─"},   // a row
      {{0, 0, 1, 3}, "│"},   // a column
      {{-2, 1, 4, 9}, "ab"},  // clipped; only the first code point
      {{0, 0, 4, 3}, "\xFF"},  // invalid: U+FFFD
      {{0, 0, 4, 3}, "\x1b"},  // a control writes nothing
      {{0, 0, 4, 3}, ""},
      {{2, 1, 0, 2}, "x"},   // empty area
  };
  const Style style{.fg = Color::Cyan};
  for (const Case& c : cases) {
    Buffer filled(4, 3);
    // Rows 1 and 2 start out green and bold. The fill style sets just a foreground, so these must
    // survive, and the copy taken next starts from the same state.
    filled.set_style({0, 1, 4, 2}, {.bg = Color::Green, .bold = true});
    Buffer expected = filled;
    filled.fill(c.area, c.symbol, style);
    // The loop needs the clipped area: {-2, 1, 4, 9} becomes columns 0 and 1 of rows 1 and 2.
    const Rect inside = c.area.intersection(expected.area());
    for (int y = inside.y; y < inside.bottom(); ++y) {
      for (int x = inside.x; x < inside.right(); ++x) expected.set_string(x, y, c.symbol, style, 1);
    }
    EXPECT_TRUE(std::ranges::equal(filled.cells(), expected.cells())) << c.symbol;
  }
}

// Columns run from 0 to 2 and rows from 0 to 1, so 3 and 2 are the first values out of range. A
// negative width counts as 0.
TEST(TermBufferTest, GetOutsideTheBufferThrowsAndRowTextIsEmpty) {
  Buffer buffer(3, 2);
  EXPECT_THROW(buffer.get(3, 0), std::out_of_range);
  EXPECT_THROW(buffer.get(0, 2), std::out_of_range);
  EXPECT_THROW(buffer.get(-1, 0), std::out_of_range);
  EXPECT_EQ(buffer.row_text(2), "");
  EXPECT_EQ(Buffer(0, 0).cells().size(), 0u);
  EXPECT_EQ(Buffer(-3, 2).width(), 0);
}

// An overlap starts at the larger origin and ends at the smaller far edge: from 8 to 10 and from 3
// to 5 gives {8, 3, 2, 2}. Rectangles that do not meet give size 0, never a negative one, and the
// order of the two makes no difference.
TEST(TermBufferTest, RectIntersectionAndInner) {
  struct Case {
    Rect a;
    Rect b;
    Rect expected;
  };
  const Case intersections[] = {
      {{0, 0, 10, 5}, {2, 1, 3, 2}, {2, 1, 3, 2}},
      {{0, 0, 10, 5}, {8, 3, 5, 5}, {8, 3, 2, 2}},
      {{0, 0, 2, 2}, {5, 5, 1, 1}, {5, 5, 0, 0}},
  };
  for (const Case& c : intersections) {
    EXPECT_EQ(c.a.intersection(c.b), c.expected);
    EXPECT_EQ(c.b.intersection(c.a), c.expected);
  }
  // The margin comes off both sides, so a width of 10 becomes 8, or 6 with a margin of 2. A width
  // of 1 stops at 0 instead of becoming -1.
  EXPECT_EQ((Rect{2, 3, 10, 6}.inner()), (Rect{3, 4, 8, 4}));
  EXPECT_EQ((Rect{2, 3, 10, 6}.inner(2)), (Rect{4, 5, 6, 2}));
  EXPECT_TRUE((Rect{2, 3, 1, 1}.inner().empty()));
  EXPECT_EQ((Rect{2, 3, 1, 1}.inner().width), 0);
}

// Changes are listed row by row, whatever order they were made in: the background at (1, 1) is
// changed last but comes first.
TEST(TermBufferTest, DiffListsExactlyTheChangedCells) {
  Buffer before(5, 3);
  before.set_string(0, 0, "hello", {});
  Buffer after = before;
  EXPECT_TRUE(diff(before, after).empty());

  after.set_string(3, 2, "x", {});
  after.get(1, 1).bg = Color::Red;
  const auto changes = diff(before, after);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].x, 1);
  EXPECT_EQ(changes[0].y, 1);
  EXPECT_EQ(changes[0].cell.bg, Color::Red);
  EXPECT_EQ(changes[1].x, 3);
  EXPECT_EQ(changes[1].y, 2);
  EXPECT_EQ(changes[1].cell.symbol(), "x");
}

// Tries 27 single changes: symbol, background or bold in each of nine cells. Row 1 holds red text,
// so both blank and written cells are covered.
TEST(TermBufferTest, DiffFindsOneChangeInAnyCellOfAnyRow) {
  Buffer before(3, 3);
  before.set_string(0, 1, "abc", {.fg = Color::Red});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int change = 0; change < 3; ++change) {
        Buffer after = before;
        Cell& cell = after.get(x, y);
        if (change == 0) cell.set_symbol("\xC3\xA9");
        if (change == 1) cell.bg = Color::Blue;
        if (change == 2) cell.bold = true;
        const auto changes = diff(before, after);
        ASSERT_EQ(changes.size(), 1u) << x << "," << y << " change " << change;
        EXPECT_EQ(changes[0], (CellChange{x, y, cell}));
      }
    }
  }
}

// With a different size the old cells no longer line up, so all 4 × 3 = 12 new cells are listed,
// blank ones included. They come row by row: entry 5 is column 1 of row 1.
TEST(TermBufferTest, DiffAfterResizeRewritesEveryCell) {
  Buffer before(5, 3);
  Buffer after(4, 3);
  after.set_string(0, 2, "abcd", {});
  const auto changes = diff(before, after);
  ASSERT_EQ(changes.size(), 12u);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].x, static_cast<int>(i % 4));
    EXPECT_EQ(changes[i].y, static_cast<int>(i / 4));
    EXPECT_EQ(changes[i].cell, after.get(changes[i].x, changes[i].y));
  }
  EXPECT_TRUE(diff(before, Buffer(0, 0)).empty());
  // Both buffers have 12 cells, so comparing the number of cells alone would miss this change of
  // shape.
  EXPECT_EQ(diff(Buffer(3, 4), Buffer(4, 3)).size(), 12u);
}

// Reset has no place in the palette and gives -1. Gray is 7, while DarkGray (8) and White (15)
// come from the bright half.
TEST(TermBufferTest, AnsiIndexFollowsThePalette) {
  EXPECT_EQ(ansi_index(Color::Reset), -1);
  EXPECT_EQ(ansi_index(Color::Black), 0);
  EXPECT_EQ(ansi_index(Color::Cyan), 6);
  EXPECT_EQ(ansi_index(Color::Gray), 7);
  EXPECT_EQ(ansi_index(Color::DarkGray), 8);
  EXPECT_EQ(ansi_index(Color::White), 15);
}

}  // namespace
}  // namespace vellomar::term
