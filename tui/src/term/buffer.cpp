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
  const auto first = static_cast<unsigned char>(symbol[0]);
  if (symbol.size() == 1) return first < 0x20 || first == 0x7F;
  return symbol.size() == 2 && first == 0xC2 && static_cast<unsigned char>(symbol[1]) < 0xA0;
}

// The next code point of `text` from `pos`, advancing `pos`. A malformed
// sequence yields U+FFFD and consumes its longest valid-looking prefix
// (at least one byte).
std::string_view next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = static_cast<std::size_t>(utf8_sequence_length(lead));
  if (length == 0) {
    ++pos;
    return kReplacement;
  }
  std::size_t good = 1;
  while (good < length && pos + good < text.size() &&
         utf8_byte_ok(lead, good, static_cast<unsigned char>(text[pos + good]))) {
    ++good;
  }
  const std::size_t start = pos;
  pos += good;
  return good == length ? text.substr(start, length) : kReplacement;
}

// Calls `visit` with each printable symbol of `text` until it returns false.
template <typename Visit>
void for_each_symbol(std::string_view text, Visit visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view symbol = next_code_point(text, pos);
    if (is_control(symbol)) continue;
    if (!visit(symbol)) return;
  }
}

}  // namespace

void Cell::set_symbol(std::string_view utf8) {
  bytes_.fill(0);
  length_ = static_cast<std::uint8_t>(std::min(utf8.size(), bytes_.size()));
  std::memcpy(bytes_.data(), utf8.data(), length_);
}

void Cell::apply(const Style& style) {
  if (style.fg) fg = *style.fg;
  if (style.bg) bg = *style.bg;
  if (style.bold) bold = true;
}

Rect Rect::intersection(const Rect& other) const {
  const int left = std::max(x, other.x);
  const int top = std::max(y, other.y);
  const int r = std::min(right(), other.right());
  const int b = std::min(bottom(), other.bottom());
  return {left, top, std::max(0, r - left), std::max(0, b - top)};
}

Rect Rect::inner(int margin) const {
  const int left = std::min(x + margin, std::max(x, right()));
  const int top = std::min(y + margin, std::max(y, bottom()));
  return {left, top, std::max(0, width - 2 * margin), std::max(0, height - 2 * margin)};
}

int text_width(std::string_view text) {
  int width = 0;
  for_each_symbol(text, [&](std::string_view) {
    ++width;
    return true;
  });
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

Cell& Buffer::get(int x, int y) { return const_cast<Cell&>(std::as_const(*this).get(x, y)); }

int Buffer::set_string(int x, int y, std::string_view text, const Style& style, int max_width) {
  if (y < 0 || y >= height_ || max_width <= 0) return x;
  const long long limit = std::min<long long>(width_, static_cast<long long>(x) + max_width);
  int column = x;
  for_each_symbol(text, [&](std::string_view symbol) {
    if (column >= limit) return false;
    if (column >= 0) {
      Cell& cell = cells_[index(column, y)];
      cell.set_symbol(symbol);
      cell.apply(style);
    }
    ++column;
    return true;
  });
  return column;
}

void Buffer::set_style(const Rect& area, const Style& style) {
  const Rect clipped = area.intersection(this->area());
  for (int y = clipped.y; y < clipped.bottom(); ++y) {
    for (int x = clipped.x; x < clipped.right(); ++x) get(x, y).apply(style);
  }
}

void Buffer::reset(const Rect& area) {
  const Rect clipped = area.intersection(this->area());
  for (int y = clipped.y; y < clipped.bottom(); ++y) {
    for (int x = clipped.x; x < clipped.right(); ++x) get(x, y) = Cell{};
  }
}

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

std::string Buffer::row_text(int y) const {
  std::string text;
  if (y < 0 || y >= height_) return text;
  for (int x = 0; x < width_; ++x) text += get(x, y).symbol();
  return text;
}

std::vector<CellChange> diff(const Buffer& previous, const Buffer& next) {
  std::vector<CellChange> changes;
  const bool resized = previous.width() != next.width() || previous.height() != next.height();
  const std::span<const Cell> before = previous.cells();
  const std::span<const Cell> after = next.cells();
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (resized || before[i] != after[i]) {
      const int x = static_cast<int>(i % static_cast<std::size_t>(next.width()));
      const int y = static_cast<int>(i / static_cast<std::size_t>(next.width()));
      changes.push_back({x, y, after[i]});
    }
  }
  return changes;
}

}  // namespace vellomar::term
