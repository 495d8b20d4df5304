// White space (space, tab, line feed, vertical tab, form feed, carriage
// return) taken off both ends of a text, as forms and files read it.
#pragma once

#include <string_view>

namespace vellomar {

constexpr std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace vellomar
