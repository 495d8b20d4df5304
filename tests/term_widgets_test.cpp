/*
 * Checks the widgets by drawing them into small buffers and comparing the text rows and the style
 * of chosen cells, and checks the arithmetic that divides an area into column widths, vertical
 * bands and centred rectangles. Paragraphs and tables can carry a block and then draw inside its
 * border. A table also takes a TableState: render reads the selection and writes back the scroll
 * offset, so one state can be passed from frame to frame. Much of the checking is about edges:
 * clipping, rounding and areas too small for their content.
 */
#include "term/widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellomar::term {
namespace {

// Blank cells are kept as spaces, so a failed comparison shows the picture as it was drawn.
std::vector<std::string> rows_of(const Buffer& buffer) {
  std::vector<std::string> rows;
  for (int y = 0; y < buffer.height(); ++y) rows.push_back(buffer.row_text(y));
  return rows;
}

using Rows = std::vector<std::string>;

TEST(TermWidgetsTest, BlockDrawsBordersAndTitleInTheBorderStyle) {
  Buffer buffer(8, 5);
  const Block block{.border_style = {.fg = Color::Cyan}, .title = Line(" T ")};
  // The area covers x 1 to 6 and y 1 to 4 of an 8 by 5 buffer, so row 0 and columns 0 and 7 must
  // stay blank.
  block.render({1, 1, 6, 4}, buffer);
  EXPECT_EQ(rows_of(buffer), (Rows{
                                 "        ",
                                 " ┌ T ─┐ ",
                                 " │    │ ",
                                 " │    │ ",
                                 " └────┘ ",
                             }));
  EXPECT_EQ(buffer.get(1, 1).fg, Color::Cyan);
  EXPECT_EQ(buffer.get(3, 1).fg, Color::Cyan);  // the title keeps the border colour
  EXPECT_EQ(buffer.get(6, 3).fg, Color::Cyan);
  EXPECT_EQ(buffer.get(3, 2).fg, Color::Reset);  // the inside is left alone
  // The border is one cell on each side, which moves the origin by 1 and takes 2 off both width
  // and height.
  EXPECT_EQ(Block::inner({1, 1, 6, 4}), (Rect{2, 2, 4, 2}));
}

TEST(TermWidgetsTest, BlockTitleSpansKeepTheirOwnStyleAndStopBeforeTheCorner) {
  Buffer buffer(6, 3);
  const Block block{.border_style = {.fg = Color::Gray},
                    .title = Line({Span{"AB", {.fg = Color::Yellow, .bold = true}}, Span{"CDEFG", {}}})};
  // Six columns less two corners leave four for the title: AB, then CD, with EFG cut. The second
  // span sets no style, so it takes the border's gray, and the bold of the first span must not
  // carry over.
  block.render(buffer.area(), buffer);
  EXPECT_EQ(buffer.row_text(0), "┌ABCD┐");
  EXPECT_EQ(buffer.get(1, 0).fg, Color::Yellow);
  EXPECT_TRUE(buffer.get(1, 0).bold);
  EXPECT_EQ(buffer.get(3, 0).fg, Color::Gray);
  EXPECT_FALSE(buffer.get(3, 0).bold);
}

TEST(TermWidgetsTest, ParagraphWritesStyledSpansAndClipsRightAndBottom) {
  Buffer buffer(8, 4);
  const Paragraph paragraph{.lines = {
                                Line({Span{"ab", {.fg = Color::Green}}, Span{"cdefgh", {.bold = true}}}),
                                Line("second"),
                                Line("third"),
                            }};
  // Four columns and two lines are available: the first line is cut inside its second span,
  // "second" becomes "seco", and "third" has no line left.
  paragraph.render({1, 1, 4, 2}, buffer);
  EXPECT_EQ(rows_of(buffer), (Rows{"        ", " abcd   ", " seco   ", "        "}));
  EXPECT_EQ(buffer.get(2, 1).fg, Color::Green);
  EXPECT_FALSE(buffer.get(2, 1).bold);
  EXPECT_EQ(buffer.get(3, 1).fg, Color::Reset);
  EXPECT_TRUE(buffer.get(3, 1).bold);
}

TEST(TermWidgetsTest, ParagraphInsideABlockStartsInTheInnerArea) {
  Buffer buffer(7, 4);
  const Paragraph paragraph{.lines = {Line("hello!"), Line("x"), Line("hidden")},
                            .block = Block{.title = Line("P")}};
  // The border leaves 5 by 2 of the 7 by 4 buffer, so "hello!" loses its last character and the
  // third line does not fit.
  paragraph.render(buffer.area(), buffer);
  EXPECT_EQ(rows_of(buffer), (Rows{"┌P────┐", "│hello│", "│x    │", "└─────┘"}));
}

TEST(TermWidgetsTest, ClearResetsOnlyItsArea) {
  Buffer buffer(4, 2);
  buffer.set_string(0, 0, "abcd", {.fg = Color::Red, .bg = Color::Blue, .bold = true});
  buffer.set_string(0, 1, "efgh", {.fg = Color::Red});
  // The area is 5 high in a buffer of 2 rows, so it has to be clipped. Cleared cells lose their
  // colours and bold along with their text.
  Clear{}.render({1, 0, 2, 5}, buffer);
  EXPECT_EQ(rows_of(buffer), (Rows{"a  d", "e  h"}));
  EXPECT_EQ(buffer.get(1, 0), Cell{});
  EXPECT_EQ(buffer.get(3, 0).bg, Color::Blue);
}

TEST(TermWidgetsTest, PercentageWidthsTakeSpacingOutFirstAndRoundEdges) {
  struct Case {
    int width;
    std::vector<int> percentages;
    int spacing;
    std::vector<int> expected;
  };
  // An edge is the running sum of the percentages applied to the width left after spacing, then
  // rounded; a column is the distance between two edges. For 78 less 4 gaps, 74 is left, and the
  // edges 21, 32, 47, 63, 74 give 21, 11, 15, 16, 11. Rounding edges and not widths keeps the
  // total right when the percentages add up to 100. With ten columns in 20, 11 cells are left and
  // the edge at 5.5 goes to 6, so the fifth column gets 2.
  const Case cases[] = {
      {100, {50, 50}, 1, {50, 49}},                      // 99 left: edge at 49.5 rounds up
      {78, {28, 15, 20, 22, 15}, 1, {21, 11, 15, 16, 11}},  // edges 20.72 31.82 46.62 62.9 74
      {20, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 1, {1, 1, 1, 1, 2, 1, 1, 1, 1, 1}},  // 11 left
      {10, {60, 60}, 0, {6, 4}},                          // over 100: the last column is cut
      {3, {50, 50}, 4, {0, 0}},                           // narrower than the spacing
      {0, {100}, 1, {0}},
      {10, {}, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentage_widths(c.width, c.percentages, c.spacing), c.expected) << c.width;
  }
}

Row text_row(std::vector<std::string> texts, Style style = {}) {
  Row row{.style = style};
  for (auto& text : texts) row.cells.push_back(Line(std::move(text)));
  return row;
}

TEST(TermWidgetsTest, TableDrawsHeaderAndRowsInPercentageColumns) {
  Buffer buffer(13, 4);
  Row header = text_row({"Sym", "Qty"}, {.fg = Color::Yellow, .bold = true});
  Row gray = text_row({"ABCDEFGH", "1.0"}, {.fg = Color::Gray});
  // Changed before the table is built, because the table takes a copy of the row and would not see
  // a later change.
  gray.cells[1] = Line("-2.0", {.fg = Color::Red});
  const Table table{.header = header,
                    .rows = {text_row({"X", "3.0"}), gray},
                    .widths = {50, 50},
                    .block = Block{}};
  TableState state;
  // The border leaves two lines, one for the header and one for the first row; the gray row
  // appears only in the taller buffer below.
  table.render(buffer.area(), buffer, state);
  // Inner width 11: one spacing column, 10 shared 5 + 5.
  EXPECT_EQ(rows_of(buffer), (Rows{"┌───────────┐", "│Sym   Qty  │", "│X     3.0  │", "└───────────┘"}));
  EXPECT_EQ(buffer.get(1, 1).fg, Color::Yellow);
  EXPECT_TRUE(buffer.get(1, 1).bold);
  EXPECT_EQ(state.offset, 0u);

  Buffer taller(13, 5);
  table.render(taller.area(), taller, state);
  // The first column cuts its text at 5 characters, x 6 is the gap, and the second column starts
  // at x 7.
  EXPECT_EQ(taller.row_text(3), "│ABCDE -2.0 │");
  EXPECT_EQ(taller.get(1, 3).fg, Color::Gray);
  EXPECT_EQ(taller.get(6, 3).fg, Color::Gray);   // the row style covers the spacing
  EXPECT_EQ(taller.get(11, 3).fg, Color::Gray);  // and the cells' blank ends
  EXPECT_EQ(taller.get(7, 3).fg, Color::Red);    // a cell's style wins over the row's
}

TEST(TermWidgetsTest, SelectedRowIsPatchedOverItsWholeWidth) {
  Buffer buffer(10, 3);
  Row final_row = text_row({"AAA", "BBB"}, {.fg = Color::Gray});
  final_row.cells[1] = Line("+1.00", {.fg = Color::Green});
  const Table table{.rows = {text_row({"r0", "x"}), final_row, text_row({"r2", "y"})},
                    .widths = {50, 50},
                    .highlight_style = {.fg = Color::White, .bg = Color::Blue, .bold = true}};
  // This table has no header, so row 1 is drawn at y 1.
  TableState state{.selected = 1};
  table.render(buffer.area(), buffer, state);
  // All ten columns are checked, because the highlight must win over the row's gray and the cell's
  // green and also cover the gap and the blank ends.
  for (int x = 0; x < 10; ++x) {
    const Cell& cell = buffer.get(x, 1);
    EXPECT_EQ(cell.fg, Color::White) << x;
    EXPECT_EQ(cell.bg, Color::Blue) << x;
    EXPECT_TRUE(cell.bold) << x;
  }
  EXPECT_EQ(buffer.get(0, 0).bg, Color::Reset);
  EXPECT_EQ(buffer.get(0, 2).bg, Color::Reset);
  EXPECT_FALSE(buffer.get(0, 2).bold);
}

Table numbered_table(int count) {
  // The header takes a line of its own, so without a block a buffer of height 4 shows three rows.
  Table table{.header = text_row({"H"}), .widths = {100}, .highlight_style = {.bg = Color::Blue}};
  for (int i = 0; i < count; ++i) table.rows.push_back(text_row({std::to_string(i)}));
  return table;
}

TEST(TermWidgetsTest, TableScrollsToKeepTheSelectionVisible) {
  struct Case {
    std::optional<std::size_t> selected;
    std::size_t offset_before;
    std::size_t offset_after;
    Rows shown;
  };
  // The window is three rows. Selecting 7 gives the offset 7 - 3 + 1 = 5; selecting 15 counts as
  // 9, the last row, and gives 7. The offset 20 is cut to 9, where row 9 is already visible, so
  // the window does not move back and two lines stay blank.
  const Case cases[] = {
      {7, 0, 5, {"H ", "5 ", "6 ", "7 "}},       // below the window: it becomes the last row
      {2, 5, 2, {"H ", "2 ", "3 ", "4 "}},       // above the window: it becomes the first row
      {4, 3, 3, {"H ", "3 ", "4 ", "5 "}},       // already visible: the offset stays
      {std::nullopt, 6, 0, {"H ", "0 ", "1 ", "2 "}},  // no selection keeps the first row in view
      {9, 20, 9, {"H ", "9 ", "  ", "  "}},      // a stale offset is clamped to the last row
      {15, 0, 7, {"H ", "7 ", "8 ", "9 "}},      // a selection past the end scrolls to the end
  };
  const Table table = numbered_table(10);
  for (const Case& c : cases) {
    Buffer buffer(2, 4);
    TableState state{.selected = c.selected, .offset = c.offset_before};
    table.render(buffer.area(), buffer, state);
    EXPECT_EQ(state.offset, c.offset_after);
    EXPECT_EQ(rows_of(buffer), c.shown);
  }
}

TEST(TermWidgetsTest, EmptyTableShowsItsHeaderAndResetsTheOffset) {
  Buffer buffer(4, 3);
  TableState state{.selected = 2, .offset = 4};
  // With no rows, neither the selection nor the old offset points at anything, and the offset must
  // not stay past the end.
  numbered_table(0).render(buffer.area(), buffer, state);
  EXPECT_EQ(rows_of(buffer), (Rows{"H   ", "    ", "    "}));
  EXPECT_EQ(state.offset, 0u);
}

TEST(TermWidgetsTest, MainScreenBandsSplitLikeRatatui) {
  const Constraint bands[] = {Constraint::length(1), Constraint::length(4), Constraint::length(1),
                              Constraint::min(6), Constraint::length(1)};
  struct Case {
    int height;
    std::vector<int> sizes;
  };
  // The Lengths need 1 + 4 + 1 + 1 = 7, so a height of 40 leaves 33 for the Min band, and 13 fits
  // exactly. At 10, Min takes its 6 and the other 4 go to the Lengths in order as 1, 3, 0, 0. At
  // 4, Min cannot be met and takes everything.
  const Case cases[] = {
      {40, {1, 4, 1, 33, 1}},
      {13, {1, 4, 1, 6, 1}},
      {10, {1, 3, 0, 6, 0}},  // too small: Min first, then Lengths from the top
      {4, {0, 0, 0, 4, 0}},
      {0, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto rects = split_vertical({3, 2, 50, c.height}, bands);
    ASSERT_EQ(rects.size(), c.sizes.size());
    // Starts at the area's own y and adds up the heights, so the check also proves that the bands
    // touch without gaps or overlap, even where one has height 0.
    int y = 2;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      EXPECT_EQ(rects[i], (Rect{3, y, 50, c.sizes[i]})) << "height " << c.height << " band " << i;
      y += c.sizes[i];
    }
  }
}

TEST(TermWidgetsTest, PercentageSplitRoundsTheEdge) {
  const Constraint halves[] = {Constraint::percentage(40), Constraint::percentage(60)};
  struct Case {
    int height;
    int top;
  };
  // The edge is 40 percent of the height, rounded to the nearest line: 33 gives 13.2 and so 13, 17
  // gives 6.8 and so 7, 1 gives 0.4 and so 0. The lower part takes the rest, so the two heights
  // add up to the whole.
  const Case cases[] = {{33, 13}, {16, 6}, {17, 7}, {10, 4}, {6, 2}, {2, 1}, {1, 0}, {0, 0}};
  for (const Case& c : cases) {
    const auto rects = split_vertical({0, 5, 20, c.height}, halves);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], (Rect{0, 5, 20, c.top})) << c.height;
    EXPECT_EQ(rects[1], (Rect{0, 5 + c.top, 20, c.height - c.top})) << c.height;
  }
}

TEST(TermWidgetsTest, LeftoverSpaceGoesToTheLastMinOrTheLastConstraint) {
  const Constraint two_mins[] = {Constraint::min(1), Constraint::length(2), Constraint::min(1)};
  // The constraints need 4 of the 10 lines; the 6 left over go to the last Min alone, which makes
  // it 1 + 6 = 7.
  const auto with_mins = split_vertical({0, 0, 5, 10}, two_mins);
  EXPECT_EQ(with_mins[0].height, 1);
  EXPECT_EQ(with_mins[1].height, 2);
  EXPECT_EQ(with_mins[2].height, 7);

  const Constraint lengths[] = {Constraint::length(2), Constraint::length(3)};
  // With no Min to grow, the last Length takes the 5 spare lines on top of its own 3.
  const auto without = split_vertical({0, 0, 5, 10}, lengths);
  EXPECT_EQ(without[0].height, 2);
  EXPECT_EQ(without[1], (Rect{0, 2, 5, 8}));
}

TEST(TermWidgetsTest, CenteredRectCutsToTheAreaAndRoundsHalvesDown) {
  struct Case {
    int width;
    int height;
    Rect area;
    Rect expected;
  };
  // The offset is half of the space left over: (200 - 86) / 2 = 57 and (60 - 8) / 2 = 26. A size
  // larger than the area is cut to it. A negative width counts as 0, which puts the empty
  // rectangle at 3 / 2 = 1.
  const Case cases[] = {
      {86, 8, {0, 0, 200, 60}, {57, 26, 86, 8}},
      {66, 16, {0, 0, 80, 24}, {7, 4, 66, 16}},
      {4, 3, {10, 20, 11, 8}, {13, 22, 4, 3}},  // halves of 7 and 5 round down
      {50, 40, {2, 1, 30, 10}, {2, 1, 30, 10}},  // larger than the area
      {-4, 8, {0, 0, 3, 9}, {1, 0, 0, 8}},
      {5, 5, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(centered_rect(c.width, c.height, c.area), c.expected) << c.width << "x" << c.height;
  }
}

TEST(TermWidgetsTest, TinyAndEmptyAreasRenderWithinBounds) {
  const Block block{.border_style = {.fg = Color::Cyan}, .title = Line("Title")};
  const Paragraph paragraph{.lines = {Line("text"), Line("more")}, .block = block};
  Table table = numbered_table(3);
  table.block = block;
  // These are sizes with little or no room inside the border, empty ones, and one that starts
  // outside the buffer: {-3, -3, 4, 4} overlaps it only in the cell at 0,0.
  const Rect areas[] = {{2, 1, 1, 1}, {2, 1, 0, 0}, {2, 1, 2, 2}, {2, 1, 3, 3}, {2, 1, 0, 5}, {-3, -3, 4, 4}};
  for (const Rect& area : areas) {
    const Rect visible = area.intersection({0, 0, 6, 5});
    const auto check_untouched_outside = [&](const Buffer& buffer) {
      for (int y = 0; y < buffer.height(); ++y) {
        for (int x = 0; x < buffer.width(); ++x) {
          if (x < visible.x || x >= visible.right() || y < visible.y || y >= visible.bottom()) {
            EXPECT_EQ(buffer.get(x, y), Cell{}) << x << "," << y;
          }
        }
      }
    };
    Buffer a(6, 5), b(6, 5), c(6, 5), d(6, 5);
    block.render(area, a);
    paragraph.render(area, b);
    TableState state{.selected = 2};
    table.render(area, c, state);
    // Painted red first, since clearing a blank buffer would prove nothing. For the same reason d
    // is not given to the outside check, which expects default cells.
    d.set_style(d.area(), {.bg = Color::Red});
    Clear{}.render(area, d);
    check_untouched_outside(a);
    check_untouched_outside(b);
    check_untouched_outside(c);
    if (!visible.empty()) {
      EXPECT_EQ(d.get(visible.x, visible.y), Cell{});
    }
  }

  Buffer one(1, 1);
  block.render(one.area(), one);
  EXPECT_EQ(one.row_text(0), "┌");
  Buffer two(2, 2);
  paragraph.render(two.area(), two);
  // At 2 by 2 the corners use up every cell, so neither the title nor the text appears.
  EXPECT_EQ(rows_of(two), (Rows{"┌┐", "└┘"}));
  Buffer three(3, 3);
  TableState state{.selected = 2, .offset = 1};
  table.render(three.area(), three, state);
  // The inside is a single cell, which the header takes, and the title is cut to its first letter.
  EXPECT_EQ(rows_of(three), (Rows{"┌T┐", "│H│", "└─┘"}));
  EXPECT_EQ(state.offset, 1u);  // no row fits, so there is nothing to scroll

  Buffer empty(0, 0);
  // The buffer has no cells at all while the areas are 5 by 5, so a write that is not clipped
  // would be out of bounds.
  block.render({0, 0, 5, 5}, empty);
  paragraph.render({0, 0, 5, 5}, empty);
  table.render({0, 0, 5, 5}, empty, state);
  Clear{}.render({0, 0, 5, 5}, empty);
  EXPECT_TRUE(empty.cells().empty());
}

}  // namespace
}  // namespace vellomar::term
