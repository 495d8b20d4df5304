#include "number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace vellomar {

namespace {

bool shows_negative(const std::string& text) { return !text.empty() && text.front() == '-'; }

}  // namespace

std::string fixed_text(double value, int decimals) {
  const std::string text = fmt::format("{:.{}f}", value, decimals);
  if (!shows_negative(text)) return text;
  const bool all_zero = std::all_of(text.begin() + 1, text.end(), [](char c) { return c == '0' || c == '.'; });
  return all_zero ? text.substr(1) : text;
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
  return shows_negative(fixed_text(*value, decimals)) ? term::Color::Red : term::Color::Green;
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
