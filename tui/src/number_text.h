// Numbers as the screens show them: prices with two decimals ("--" when
// absent), quantities with one, realized P&L with its sign. A value that
// rounds to zero at the shown precision prints without a minus sign (no
// "-0.00") and counts as zero for its sign colour, so text and colour agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "term/buffer.h"

namespace vellomar {

inline constexpr int kPriceDecimals = 2;
inline constexpr int kQuantityDecimals = 1;
inline constexpr int kMaxDecimals = 20;

// Fixed `decimals` places (held to 0..kMaxDecimals), rounded exactly with
// ties to even; never a negative zero.
std::string fixed_text(double value, int decimals);

std::string price_text(std::optional<double> value);
std::string quantity_text(double value);
// "+" before a value that shows as zero or positive.
std::string pnl_text(double value);

// Green for a value that shows as zero or positive at `decimals`, Red for a
// negative one, DarkGray when absent.
term::Color sign_colour(std::optional<double> value, int decimals);

// The fraction dropped toward zero, held at the int64 range; NaN gives 0.
std::int64_t whole_number(double value);

// The shortest text that reads back as the same number, never in exponent
// form: 1 for 1.0, 2.5, 0.0000001.
std::string plain_decimal(double value);

}  // namespace vellomar
