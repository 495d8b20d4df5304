#include "number_text.h"

#include <algorithm>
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

}  // namespace vellomar
