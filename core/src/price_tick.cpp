#include "price_tick.h"

#include <algorithm>
#include <cmath>

namespace vellomar {

namespace {

constexpr int kMostDecimals = 10;
// Integers up to 2^53 are exact in a double; scaled prices must stay below.
constexpr double kExactLimit = 9007199254740992.0;
// How far from a whole number a scaled value may be and still count as one:
// binary noise of a decimal text, never a real fraction of a tick.
constexpr double kNoise = 1e-9;

bool is_whole(double value) { return std::fabs(value - std::round(value)) <= kNoise * std::max(1.0, std::fabs(value)); }

// The fewest decimals that write the tick exactly (0.05 → 2, 0.25 → 2, 1 → 0).
int decimals_of(double tick) {
  double scale = 1;
  for (int decimals = 0; decimals < kMostDecimals; ++decimals, scale *= 10) {
    if (is_whole(tick * scale)) return decimals;
  }
  return kMostDecimals;
}

// Halves go away from zero; a value within noise of a half counts as one, so
// 12.345 (stored as 12.3449999…) rounds like the decimal text it came from.
double round_half_away(double value) {
  const double magnitude = std::fabs(value);
  double whole = std::floor(magnitude);
  if (magnitude - whole >= 0.5 - kNoise * std::max(1.0, magnitude)) whole += 1;
  return std::copysign(whole, value);
}

}  // namespace

double default_tick(double price) { return std::fabs(price) >= 1.0 ? 0.01 : 0.0001; }

std::optional<double> known_tick(const std::vector<Instrument>& instruments, std::string_view symbol) {
  for (const Instrument& instrument : instruments) {
    if (instrument.symbol != symbol || !instrument.priceIncrement) continue;
    const double tick = *instrument.priceIncrement;
    if (std::isfinite(tick) && tick > 0) return tick;
    return std::nullopt;
  }
  return std::nullopt;
}

double round_to_tick(double price, double tick) {
  if (!std::isfinite(price) || !std::isfinite(tick) || tick <= 0) return price;
  const int decimals = decimals_of(tick);
  const double scale = std::pow(10.0, decimals);
  const double tick_units = std::round(tick * scale);
  if (tick_units < 1) return price;
  const double scaled = round_half_away(price * scale / tick_units) * tick_units;
  if (!(std::fabs(scaled) < kExactLimit)) return price;
  // An exact integer over an exact power of ten: one correctly rounded
  // division gives the double nearest the decimal price.
  return scaled / scale;
}

double price_on_tick(const std::vector<Instrument>& instruments, std::string_view symbol, double price) {
  return round_to_tick(price, known_tick(instruments, symbol).value_or(default_tick(price)));
}

int tick_decimals(double tick) {
  if (!std::isfinite(tick) || tick <= 0) return 2;
  return std::max(2, decimals_of(tick));
}

}  // namespace vellomar
