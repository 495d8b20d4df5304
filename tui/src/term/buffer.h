// The cell grid that widgets draw into each frame. A Buffer is width x height
// Cells stored row-major with its origin at (0, 0); every write clips to the
// buffer, so any coordinates are safe. Text is UTF-8 and every code point
// takes one column; invalid bytes show as U+FFFD and control characters are
// dropped, so nothing but printable text ever reaches the terminal. diff()
// lists the cells a backend must rewrite to turn one frame into the next.
// A whole frame is redrawn every loop turn, so the cell is eight plain bytes
// and the writers index rows directly rather than through get().
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vellomar::term {

// The terminal's default colour, then the 16 named colours in ANSI order.
enum class Color : std::uint8_t {
  Reset,
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
};

// ANSI palette index 0..15 of a named colour; -1 for Reset.
constexpr int ansi_index(Color color) { return static_cast<int>(color) - 1; }

// A patch: an unset colour keeps the cell's colour, and bold only ever adds
// the attribute (as in ratatui), so styles can be layered row, cell, selection.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  bool bold = false;

  bool operator==(const Style&) const = default;
};

// One column of the screen. The symbol is one code point kept inline (no
// allocation); bytes past its length are always zero, and the cell has no
// padding, so == compares its eight bytes as one word (and rows of cells
// compare with memcmp).
class Cell {
 public:
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  bool bold = false;

  std::string_view symbol() const { return {bytes_.data(), length_}; }
  // `utf8` must be one encoded code point of at most 4 bytes.
  void set_symbol(std::string_view utf8);
  // A printable ASCII character, the bulk of every frame: no length to copy.
  void set_ascii(char ascii) {
    bytes_ = {ascii, 0, 0, 0};
    length_ = 1;
  }
  void apply(const Style& style) {
    if (style.fg) fg = *style.fg;
    if (style.bg) bg = *style.bg;
    if (style.bold) bold = true;
  }

  friend bool operator==(const Cell& a, const Cell& b);

 private:
  std::array<char, 4> bytes_{' ', 0, 0, 0};
  std::uint8_t length_ = 1;
};

static_assert(sizeof(Cell) == 8 && std::has_unique_object_representations_v<Cell>,
              "a Cell's bytes are its value");

inline bool operator==(const Cell& a, const Cell& b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Negative or zero width or height means an empty rectangle.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  // The overlap of both; empty (zero size) when they do not meet.
  Rect intersection(const Rect& other) const;
  // Shrunk by `margin` on every side, never below zero size.
  Rect inner(int margin = 1) const;

  bool operator==(const Rect&) const = default;
};

// Columns the text takes when written: its printable code points.
int text_width(std::string_view text);

constexpr int kUnlimited = std::numeric_limits<int>::max();

class Buffer {
 public:
  Buffer() = default;
  Buffer(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  Rect area() const { return {0, 0, width_, height_}; }
  // Row-major: the cell (x, y) is at y * width() + x.
  std::span<const Cell> cells() const { return cells_; }

  // Throws std::out_of_range outside the buffer: reading there is a caller bug.
  const Cell& get(int x, int y) const;
  Cell& get(int x, int y);

  // Writes at most `max_width` columns of `text` from (x, y), patching each
  // written cell with `style`; returns the column after the last one written.
  int set_string(int x, int y, std::string_view text, const Style& style, int max_width = kUnlimited);
  void set_style(const Rect& area, const Style& style);
  // Writes the first code point of `symbol` into every cell of the area,
  // patched with `style`, as set_string would one cell at a time (so a
  // control character writes nothing).
  void fill(const Rect& area, std::string_view symbol, const Style& style);
  // Blank default cells over the area (or the whole buffer).
  void reset(const Rect& area);
  void reset();

  // The symbols of row y joined, trailing blanks included; empty outside.
  std::string row_text(int y) const;

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }
  // The first cell of row y, which must be inside the buffer.
  Cell* row(int y) { return cells_.data() + index(0, y); }
  const Cell* row(int y) const { return cells_.data() + index(0, y); }

  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
};

struct CellChange {
  int x = 0;
  int y = 0;
  Cell cell;

  bool operator==(const CellChange&) const = default;
};

// The cells of `next` that differ from `previous`, row-major; every cell of
// `next` when the sizes differ.
std::vector<CellChange> diff(const Buffer& previous, const Buffer& next);

}  // namespace vellomar::term
