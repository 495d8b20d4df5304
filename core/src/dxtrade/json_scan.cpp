#include "dxtrade/json_scan.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace vellomar::dxtrade {

namespace {

// Characters that end the plain run inside a string: the quote, the
// backslash and the control characters, which JSON does not allow there.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `p` is just past the opening quote; returns just past the closing one.
// Inline, as is member_value: the names and values of push messages are so
// short that a call costs about as much as the scan.
inline const char* string_end(const char* p, const char* end) {
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (!kStringStops[c]) {
      ++p;
      continue;
    }
    if (c == '"') return p + 1;
    if (c != '\\' || ++p == end) return nullptr;
    switch (*p) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': ++p; break;
      case 'u':
        if (end - p < 5 || !is_hex(p[1]) || !is_hex(p[2]) || !is_hex(p[3]) || !is_hex(p[4])) return nullptr;
        p += 5;
        break;
      default: return nullptr;
    }
  }
  return nullptr;
}

const char* digits_end(const char* p, const char* end) {
  while (p != end && is_digit(*p)) ++p;
  return p;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
const char* number_end(const char* p, const char* end) {
  if (*p == '-' && ++p == end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (is_digit(*p)) {
    p = digits_end(p, end);
  } else {
    return nullptr;
  }
  if (p != end && *p == '.') {
    const char* digits = p + 1;
    p = digits_end(digits, end);
    if (p == digits) return nullptr;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    p = digits_end(digits, end);
    if (p == digits) return nullptr;
  }
  return p;
}

const char* literal_end(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) {
    return nullptr;
  }
  return p + word.size();
}

// A scalar value starting at `p`.
const char* scalar_end(const char* p, const char* end) {
  switch (*p) {
    case '"': return string_end(p + 1, end);
    case 't': return literal_end(p, end, "true");
    case 'f': return literal_end(p, end, "false");
    case 'n': return literal_end(p, end, "null");
    default: return (*p == '-' || is_digit(*p)) ? number_end(p, end) : nullptr;
  }
}

const char* skip_space(const char* p, const char* end) {
  while (p != end && is_json_space(*p)) ++p;
  return p;
}

// A member's name and colon from `p` on; returns where its value starts
// (after white space), or nullptr.
inline const char* member_value(const char* p, const char* end) {
  if (p == end || *p != '"') return nullptr;
  p = string_end(p + 1, end);
  if (p == nullptr) return nullptr;
  p = skip_space(p, end);
  if (p == end || *p != ':') return nullptr;
  return skip_space(p + 1, end);
}

}  // namespace

std::size_t skip_json_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_space(text[at])) ++at;
  return at;
}

std::optional<std::size_t> json_value_end(std::string_view text, std::size_t at) {
  if (at > text.size()) return std::nullopt;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = skip_space(begin + at, end);
  // Per open container, whether it is an object. Left uninitialised on
  // purpose: only entries below `depth` are read, and they are written first.
  std::array<bool, kMaxJsonDepth> in_object;
  int depth = 0;
  // Each turn reads one value at `p`, then the commas and closing brackets
  // after it up to where the next value starts.
  for (;;) {
    if (p == end) return std::nullopt;
    if (*p == '{' || *p == '[') {
      if (depth == kMaxJsonDepth) return std::nullopt;
      const bool object = *p == '{';
      in_object[depth++] = object;
      p = skip_space(p + 1, end);
      if (p == end) return std::nullopt;
      if (*p != (object ? '}' : ']')) {
        if (object && (p = member_value(p, end)) == nullptr) return std::nullopt;
        continue;
      }
      --depth;  // empty, and `p` is on its closing bracket
    } else if ((p = scalar_end(p, end)) == nullptr) {
      return std::nullopt;
    } else {
      --p;  // onto the scalar's last character, as for a closing bracket
    }
    // `p` is on the last character of a complete value.
    for (;;) {
      if (depth == 0) return static_cast<std::size_t>(p + 1 - begin);
      p = skip_space(p + 1, end);
      if (p == end) return std::nullopt;
      const bool object = in_object[depth - 1];
      if (*p == ',') {
        p = skip_space(p + 1, end);
        if (object && (p = member_value(p, end)) == nullptr) return std::nullopt;
        break;
      }
      if (*p != (object ? '}' : ']')) return std::nullopt;
      --depth;
    }
  }
}

}  // namespace vellomar::dxtrade
