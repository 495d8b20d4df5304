// Values as the diagnostic lines print them: texts quoted with quotes,
// backslashes and control characters escaped ("a\"b"); numbers in their
// shortest round-trip form with ".0" on whole values and exponents outside
// 1e-4..1e16 (1.0, 0.05, 1e-5, 1e16); optional values as Some(…) or None;
// lists as ["A", "B"]; maps, in key order, as {"k": "v"}.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar {

std::string debug_number(double value);
std::string debug_quoted(std::string_view text);

std::string debug_option(const std::optional<std::string>& text);
std::string debug_option(const std::optional<double>& number);
std::string debug_option(const std::optional<std::map<std::string, std::string>>& map);

std::string debug_list(const std::vector<std::string>& texts);
std::string debug_map(const std::map<std::string, std::string>& map);
std::string debug_map(const std::map<std::string, std::map<std::string, std::string>>& map);

}  // namespace vellomar
