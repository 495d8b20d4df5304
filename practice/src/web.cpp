/*
 * Small helpers for reading requests and building answers. Query strings and Cookie headers are
 * split by walking a view from separator to separator, and text is copied only for the values
 * handed back. Tokens come from random UUIDs, and JSON answers go through ascii_json.
 */
#include "web.h"

#include <algorithm>
#include <charconv>

#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace vellomar::practice {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result is a view into the text. For "  ab " first is 2 and last is 3, giving length 2; blank
// text has no first character and returns early.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// %XX and "+" decoded; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter A. The loop's own step passes the "%", so
      // only the two digits are skipped here.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Without a "?" find gives npos, and substr then keeps the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The first match wins. A name without "=" yields an empty string, while an absent name yields
// nothing. Splitting comes before decoding, so an encoded "&" or "=" stays part of its value.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    const auto equals = pair.find('=');
    if (percent_decode(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1));
    }
    // The extra 1 passes the "&". The last pair has none, and removing more than is left would be
    // undefined, hence the min: for "a=1&b=2" it removes 4, then 3.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
  }
  return std::nullopt;
}

std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "5x", "+5", " 5", empty text and values too large for 64
  // bits give nothing, while "-5" is accepted.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns every value because a browser may send the same cookie name more than once; Sessions
// tries them in order. Only the first "=" splits a pair, so a value may contain more.
std::vector<std::string> cookie_values(const HttpRequest& request, std::string_view name) {
  std::vector<std::string> values;
  for (std::string_view header : request.header_values("Cookie")) {
    while (!header.empty()) {
      const std::string_view pair = header.substr(0, header.find(';'));
      const auto equals = pair.find('=');
      if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name) {
        values.emplace_back(trimmed(pair.substr(equals + 1)));
      }
      header.remove_prefix(std::min(header.size(), pair.size() + 1));
    }
  }
  return values;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differences are gathered with OR and no early exit, so for equal lengths the loop covers every
  // byte wherever the first mismatch lies.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// The 32 hex digits left need no escaping in a cookie or in the start page's attribute.
std::string random_token() {
  // 122 random bits: a UUID without its hyphens.
  std::string token = random_uuid();
  std::erase(token, '-');
  return token;
}

std::string random_uuid() {
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

std::string ascii_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

HttpResponse json_answer(int status, const nlohmann::json& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = ascii_json(body)};
}

HttpResponse message_answer(int status, std::string_view text) { return json_answer(status, {{"message", text}}); }

}  // namespace vellomar::practice
