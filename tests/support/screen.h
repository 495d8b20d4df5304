// Test helpers for screens: draw an App into a buffer of a given size and
// read texts and their looks (colours, bold) back, cell by cell.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "draw.h"
#include "term/buffer.h"

namespace vellomar::testing {

inline constexpr int kWidth = 120;
inline constexpr int kHeight = 40;

// Where `text` starts in row y, counted in cells; -1 when it is not there.
inline int find_text(const term::Buffer& buffer, int y, std::string_view text) {
  std::vector<std::string> symbols;
  for (int x = 0; x < buffer.width(); ++x) symbols.emplace_back(buffer.get(x, y).symbol());
  std::vector<std::string> wanted;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
    wanted.emplace_back(text.substr(i, length));
    i += length;
  }
  for (std::size_t x = 0; x + wanted.size() <= symbols.size(); ++x) {
    if (std::equal(wanted.begin(), wanted.end(), symbols.begin() + static_cast<std::ptrdiff_t>(x))) {
      return static_cast<int>(x);
    }
  }
  return -1;
}

struct Look {
  term::Color fg = term::Color::Reset;
  term::Color bg = term::Color::Reset;
  bool bold = false;

  bool operator==(const Look&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Look& look) {
  return out << "{fg " << static_cast<int>(look.fg) << ", bg " << static_cast<int>(look.bg) << ", bold "
             << look.bold << "}";
}

inline Look look_at(const term::Buffer& buffer, int x, int y) {
  const term::Cell& cell = buffer.get(x, y);
  return {cell.fg, cell.bg, cell.bold};
}

// Every cell of `text` in row y (which must hold it) has `look`.
inline void expect_text(const term::Buffer& buffer, int y, std::string_view text, Look look) {
  const int x = find_text(buffer, y, text);
  ASSERT_GE(x, 0) << "'" << text << "' not in row " << y << ": " << buffer.row_text(y);
  const int width = term::text_width(text);
  for (int i = 0; i < width; ++i) {
    if (buffer.get(x + i, y).symbol() == " ") continue;
    EXPECT_EQ(look_at(buffer, x + i, y), look) << "'" << text << "' at column " << x + i << " of row " << y;
  }
}

// The row of the given text: searched from `top` down; -1 when absent.
inline int row_of(const term::Buffer& buffer, std::string_view text, int top = 0) {
  for (int y = top; y < buffer.height(); ++y) {
    if (find_text(buffer, y, text) >= 0) return y;
  }
  return -1;
}

inline term::Buffer draw_screen(App& app, int width = kWidth, int height = kHeight) {
  term::Buffer buffer(width, height);
  draw(app, buffer);
  return buffer;
}

inline const Look kBlackOnCyanBold{term::Color::Black, term::Color::Cyan, true};
inline const Look kWhite{term::Color::White};
inline const Look kWhiteBold{term::Color::White, term::Color::Reset, true};
inline const Look kGray{term::Color::Gray};
inline const Look kDarkGray{term::Color::DarkGray};
inline const Look kCyan{term::Color::Cyan};

}  // namespace vellomar::testing
