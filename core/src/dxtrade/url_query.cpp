/*
 * Percent-encodes a query value one byte at a time.
 */
#include "dxtrade/url_query.h"

namespace vellomar::dxtrade {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string query_value(std::string_view value) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside kHex; as
    // unsigned its high half is 14, "E".
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      // A space, 0x20, becomes "%20".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    }
  }
  return encoded;
}

}  // namespace vellomar::dxtrade
