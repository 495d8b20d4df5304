// Finds where one JSON value ends without decoding it, checking the whole
// grammar (structure, strings and their escapes, numbers, literals) on the
// way. The push-frame cutter uses it to delimit envelopes, since a "|" may
// sit inside a JSON string and a size prefix may follow a JSON text directly.
// Runs in time linear in what it reads and never reads outside the text.
// UTF-8 is left to the JSON reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vellomar::dxtrade {

// The same nesting limit as the JSON reader's.
inline constexpr int kMaxJsonDepth = 1024;

// One past the last character of the JSON value that begins at `at` (white
// space before it is skipped); nothing when no complete, valid value begins
// there or it nests deeper than kMaxJsonDepth.
std::optional<std::size_t> json_value_end(std::string_view text, std::size_t at);

inline bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The first position at or after `at` that is not JSON white space.
std::size_t skip_json_space(std::string_view text, std::size_t at);

}  // namespace vellomar::dxtrade
