/*
 * Implements the cell grid: decoding UTF-8 into one code point per cell, clipping rectangles, and
 * comparing two frames. The text writers go through next_code_point and is_control, so measuring
 * and drawing agree on what takes a column. The area operations first intersect with the buffer's
 * own area and then write through row pointers, which have no bounds check of their own. diff
 * leans on cells having one byte pattern per value, which set_symbol and blank preserve.
 */
#include "term/buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "utf8.h"

namespace vellomar::term {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// C0 controls, DEL and the two-byte C1 controls (U+0080..U+009F).
bool is_control(std::string_view symbol) {
  // Needs a non-empty symbol. The C1 controls encode as C2 80 to C2 9F, so C2 A0, the no-break
  // space, counts as printable.
  const auto first = static_cast<unsigned char>(symbol[0]);
  if (symbol.size() == 1) return first < 0x20 || first == 0x7F;
  return symbol.size() == 2 && first == 0xC2 && static_cast<unsigned char>(symbol[1]) < 0xA0;
}

// next_code_point past ASCII: a malformed sequence yields U+FFFD and
// consumes its longest valid-looking prefix (at least one byte).
std::string_view next_multibyte(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = static_cast<std::size_t>(utf8_sequence_length(lead));
  if (length == 0) {
    ++pos;
    return kReplacement;
  }
  // Counts the bytes that fit the sequence. For E2 82 followed by 'A', good stops at 2 of 3: one
  // U+FFFD comes out, pos moves past two bytes, and 'A' is decoded next as itself.
  std::size_t good = 1;
  while (good < length && pos + good < text.size() &&
         utf8_byte_ok(lead, good, static_cast<unsigned char>(text[pos + good]))) {
    ++good;
  }
  const std::size_t start = pos;
  pos += good;
  return good == length ? text.substr(start, length) : kReplacement;
}

// The next code point of `text` from `pos`, advancing `pos`. Nearly every
// symbol drawn is ASCII, which takes this short inlined path.
std::string_view next_code_point(std::string_view text, std::size_t& pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return {text.data() + pos++, 1};
  return next_multibyte(text, pos);
}

bool printable_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

// Filling with Cell{} writes each field apart; one copy of the whole eight
// bytes per cell is a single store.
void blank(Cell* from, Cell* to) {
  const Cell blank_cell;
  for (Cell* cell = from; cell != to; ++cell) std::memcpy(static_cast<void*>(cell), &blank_cell, sizeof(Cell));
}

}  // namespace

void Cell::set_symbol(std::string_view utf8) {
  // Clearing all four bytes first keeps those past the length zero; a leftover byte would make two
  // cells with the same symbol compare unequal.
  bytes_ = {};
  length_ = static_cast<std::uint8_t>(std::min(utf8.size(), bytes_.size()));
  std::memcpy(bytes_.data(), utf8.data(), length_);
}

// Columns 8 to 13 against a buffer 10 wide give left 8, right 10 and width 2. Rectangles that do
// not meet would give a negative size, which is raised to 0 so that loops over the result do
// nothing.
Rect Rect::intersection(const Rect& other) const {
  const int left = std::max(x, other.x);
  const int top = std::max(y, other.y);
  const int r = std::min(right(), other.right());
  const int b = std::min(bottom(), other.bottom());
  return {left, top, std::max(0, r - left), std::max(0, b - top)};
}

// The origin is held at the far edge when the margin exceeds the size: x 4, width 1 and margin 3
// give left 5 and width 0, not left 7.
Rect Rect::inner(int margin) const {
  const int left = std::min(x + margin, std::max(x, right()));
  const int top = std::min(y + margin, std::max(y, bottom()));
  return {left, top, std::max(0, width - 2 * margin), std::max(0, height - 2 * margin)};
}

int text_width(std::string_view text) {
  int width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_control(next_code_point(text, pos))) ++width;
  }
  return width;
}

Buffer::Buffer(int width, int height)
    : width_(std::max(0, width)),
      height_(std::max(0, height)),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

const Cell& Buffer::get(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("cell outside the buffer");
  return cells_[index(x, y)];
}

// Casting const away is allowed because this overload runs on a non-const buffer; the bounds check
// stays in one place.
Cell& Buffer::get(int x, int y) { return const_cast<Cell&>(std::as_const(*this).get(x, y)); }

int Buffer::set_string(int x, int y, std::string_view text, const Style& style, int max_width) {
  if (y < 0 || y >= height_ || max_width <= 0) return x;
  // Summed in long long because x plus the default kUnlimited would overflow an int for any
  // positive x.
  const long long limit = std::min<long long>(width_, static_cast<long long>(x) + max_width);
  Cell* cells = row(y);
  int column = x;
  std::size_t pos = 0;
  // Columns left of the buffer are counted but not written: "abcd" at x = -2 skips a and b and
  // puts c in column 0 and d in column 1. Controls take no column.
  while (column < limit && pos < text.size()) {
    const char byte = text[pos];
    if (printable_ascii(static_cast<unsigned char>(byte))) {
      ++pos;
      if (column >= 0) cells[column].set_ascii(byte);
    } else {
      const std::string_view symbol = next_code_point(text, pos);
      if (is_control(symbol)) continue;
      if (column >= 0) cells[column].set_symbol(symbol);
    }
    if (column >= 0) cells[column].apply(style);
    ++column;
  }
  return column;
}

void Buffer::set_style(const Rect& area, const Style& style) {
  // An empty patch changes nothing; row styles are often empty.
  if (style == Style{}) return;
  // The clip is what keeps the unchecked row pointer below inside the buffer.
  const Rect clipped = area.intersection(this->area());
  for (int y = clipped.y; y < clipped.bottom(); ++y) {
    Cell* cells = row(y);
    for (int x = clipped.x; x < clipped.right(); ++x) cells[x].apply(style);
  }
}

void Buffer::fill(const Rect& area, std::string_view symbol, const Style& style) {
  if (symbol.empty()) return;
  std::size_t pos = 0;
  Cell glyph;
  glyph.set_symbol(next_code_point(symbol, pos));
  // Tested after decoding, so a malformed symbol fills with U+FFFD while a control leaves the area
  // and its styles untouched.
  if (is_control(glyph.symbol())) return;
  const Rect clipped = area.intersection(this->area());
  for (int y = clipped.y; y < clipped.bottom(); ++y) {
    Cell* cells = row(y);
    for (int x = clipped.x; x < clipped.right(); ++x) {
      // The symbol is decoded once; each cell keeps its colours under the patch.
      glyph.fg = cells[x].fg;
      glyph.bg = cells[x].bg;
      glyph.bold = cells[x].bold;
      cells[x] = glyph;
      cells[x].apply(style);
    }
  }
}

void Buffer::reset(const Rect& area) {
  const Rect clipped = area.intersection(this->area());
  for (int y = clipped.y; y < clipped.bottom(); ++y) {
    Cell* cells = row(y);
    blank(cells + clipped.x, cells + clipped.right());
  }
}

void Buffer::reset() { blank(cells_.data(), cells_.data() + cells_.size()); }

std::string Buffer::row_text(int y) const {
  std::string text;
  if (y < 0 || y >= height_) return text;
  for (int x = 0; x < width_; ++x) text += get(x, y).symbol();
  return text;
}

std::vector<CellChange> diff(const Buffer& previous, const Buffer& next) {
  std::vector<CellChange> changes;
  // After a size change the old rows no longer line up with the new ones, so before stays null and
  // each cell of next is listed.
  const bool resized = previous.width() != next.width() || previous.height() != next.height();
  const auto width = static_cast<std::size_t>(next.width());
  // Leaves before any row pointer is formed from a grid without cells.
  if (next.cells().empty()) return changes;
  for (int y = 0; y < next.height(); ++y) {
    const Cell* after = next.cells().data() + static_cast<std::size_t>(y) * width;
    const Cell* before = resized ? nullptr : previous.cells().data() + static_cast<std::size_t>(y) * width;
    // Most rows of a frame are as they were; a Cell's bytes are its value.
    if (before && std::memcmp(before, after, width * sizeof(Cell)) == 0) continue;
    for (std::size_t x = 0; x < width; ++x) {
      if (!before || before[x] != after[x]) changes.push_back({static_cast<int>(x), y, after[x]});
    }
  }
  return changes;
}

}  // namespace vellomar::term
