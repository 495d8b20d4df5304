#include "number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace vellomar {

namespace {

// Sign, the 309 integer digits of the largest double, point and places.
using FixedChars = std::array<char, 1 + 309 + 1 + kMaxDecimals>;

bool shows_negative(std::string_view text) { return !text.empty() && text.front() == '-'; }

// to_chars rather than fmt: it rounds the same (exactly, ties to even) at a
// fraction of the cost, and every visible number of every frame comes here.
std::string_view fixed_chars(double value, int decimals, FixedChars& room) {
  const int places = std::clamp(decimals, 0, kMaxDecimals);
  const char* end = std::to_chars(room.data(), room.data() + room.size(), value, std::chars_format::fixed, places).ptr;
  std::string_view text(room.data(), static_cast<std::size_t>(end - room.data()));
  if (shows_negative(text) && text.find_first_not_of("0.", 1) == std::string_view::npos) text.remove_prefix(1);
  return text;
}

}  // namespace

std::string fixed_text(double value, int decimals) {
  FixedChars room;
  return std::string(fixed_chars(value, decimals, room));
}

std::string price_text(std::optional<double> value) {
  return value ? fixed_text(*value, kPriceDecimals) : "--";
}

std::string quantity_text(double value) { return fixed_text(value, kQuantityDecimals); }

std::string pnl_text(double value) {
  std::string text = fixed_text(value, kPriceDecimals);
  return shows_negative(text) ? text : "+" + text;
}

term::Color sign_colour(std::optional<double> value, int decimals) {
  if (!value) return term::Color::DarkGray;
  FixedChars room;
  return shows_negative(fixed_chars(*value, decimals, room)) ? term::Color::Red : term::Color::Green;
}

std::int64_t whole_number(double value) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; anything at or beyond it does not fit.
  if (value >= 9223372036854775808.0) return Limits::max();
  if (value < -9223372036854775808.0) return Limits::min();
  return static_cast<std::int64_t>(value);
}

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buffer{};  // room for the longest fixed form of a double
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed).ptr;
  return std::string(buffer.data(), end);
}

}  // namespace vellomar
