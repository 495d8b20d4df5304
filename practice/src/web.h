// The HTTP details of the practice platform: where a request goes (its path),
// what it carries (query values, cookies from every Cookie header), the JSON
// answers it gets, and the random secrets handed out (page and session
// cookies, csrf tokens, tracking ids). Secrets come from the system's random
// source, never from the market's seeded generator. Pure apart from that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service.h"

namespace vellomar::practice {

// The target without its query.
std::string_view path_of(std::string_view target);

// The first value of `name` in the target's query, with %XX and "+" decoded.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// A decimal integer filling the whole text, or nothing.
std::optional<std::int64_t> whole_number(std::string_view text);

// Every value of the cookie `name` over all Cookie headers, in order.
std::vector<std::string> cookie_values(const HttpRequest& request, std::string_view name);

// Equal texts; the time taken depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b);

// 32 lower-case hex digits.
std::string random_token();
// A version-4 UUID, lower-case and hyphenated (36 characters).
std::string random_uuid();

// Compact JSON with every non-ASCII character escaped, so a length in
// characters is a length in bytes; invalid UTF-8 is replaced, never thrown.
std::string ascii_json(const nlohmann::json& value);

HttpResponse json_answer(int status, const nlohmann::json& body);
// {"message": text}
HttpResponse message_answer(int status, std::string_view text);

}  // namespace vellomar::practice
