/*
 * Looks up request headers by name; the results are views that must not outlive the request.
 */
#include "service.h"

#include <algorithm>
#include <cctype>

namespace vellomar::practice {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // std::tolower is undefined for negative char values, so the bytes are taken as unsigned char.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::vector<std::string_view> HttpRequest::header_values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [header, value] : headers) {
    if (same_name(header, name)) values.emplace_back(value);
  }
  return values;
}

}  // namespace vellomar::practice
