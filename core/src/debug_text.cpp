/*
 * Turns numbers, texts, optionals, lists and maps into printable text for diagnostics. Numbers go
 * through debug_number, which chooses between exponent and plain decimal form, while texts and map
 * keys go through append_quoted for escaping. List and map printers append to one growing string,
 * so append_map serves both a flat map and the inner maps of a nested one.
 */
#include "debug_text.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace vellomar {

namespace {

// "1.5e-05" -> "1.5e-5", "1e+16" -> "1e16".
std::string exponent_form(double value) {
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific).ptr;
  const std::string_view text(digits, static_cast<std::size_t>(end - digits));
  // For a finite value the scientific format has an 'e', then a sign, then at least two digits, so
  // front() and the one-character strip below have something to act on.
  const std::size_t e = text.find('e');
  std::string out(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '-') out.push_back('-');
  exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out.append(exponent);
  return out;
}

std::string decimal_form(double value) {
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed).ptr;
  std::string out(digits, end);
  // The fixed format omits the point on whole values, so 3 becomes "3.0" and negative zero becomes
  // "-0.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where plain char is signed the bytes of multi-byte characters are negative
    // and would pass the c < 0x20 test.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // U+0080..U+009F, the C1 controls.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void append_map(std::string& out, const std::map<std::string, std::string>& map) {
  out.push_back('{');
  const char* separator = "";
  for (const auto& [key, value] : map) {
    out += separator;
    append_quoted(out, key);
    out += ": ";
    append_quoted(out, value);
    separator = ", ";
  }
  out.push_back('}');
}

}  // namespace

// NaN and infinity return first because exponent_form relies on finding an 'e'. Zero is kept out
// of the small-value test and prints as "0.0"; 0.0001 stays decimal, while 0.00001 becomes "1e-5".
std::string debug_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) return exponent_form(value);
  return decimal_form(value);
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

// The text is quoted inside Some, so a text that reads None prints as Some("None") and differs
// from an empty optional.
std::string debug_option(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string debug_option(const std::optional<double>& number) {
  return number ? "Some(" + debug_number(*number) + ")" : "None";
}

std::string debug_option(const std::optional<std::map<std::string, std::string>>& map) {
  return map ? "Some(" + debug_map(*map) + ")" : "None";
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  const char* separator = "";
  for (const auto& text : texts) {
    out += separator;
    append_quoted(out, text);
    separator = ", ";
  }
  out.push_back(']');
  return out;
}

std::string debug_map(const std::map<std::string, std::string>& map) {
  std::string out;
  append_map(out, map);
  return out;
}

std::string debug_map(const std::map<std::string, std::map<std::string, std::string>>& map) {
  std::string out = "{";
  const char* separator = "";
  for (const auto& [key, inner] : map) {
    out += separator;
    append_quoted(out, key);
    out += ": ";
    append_map(out, inner);
    separator = ", ";
  }
  out.push_back('}');
  return out;
}

}  // namespace vellomar
