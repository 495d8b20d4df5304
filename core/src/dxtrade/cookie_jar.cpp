/*
 * Parses Set-Cookie values into a name-to-value map and writes that map out as a Cookie header;
 * the class members do the same work on the jar's own map under its mutex.
 */
#include "dxtrade/cookie_jar.h"

namespace vellomar::dxtrade {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

void merge_set_cookies(CookieMap& cookies, std::span<const std::string> set_cookie_values) {
  for (const std::string& value : set_cookie_values) {
    // Without a ";" find gives npos and the whole value is taken. "sid=a=b; Path=/" gives the name
    // "sid" and the value "a=b", since only the first "=" splits.
    const std::string_view pair = std::string_view(value).substr(0, value.find(';'));
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    cookies.insert_or_assign(std::string(trim(pair.substr(0, equals))), std::string(trim(pair.substr(equals + 1))));
  }
}

std::string cookie_header(const CookieMap& cookies) {
  std::string header;
  for (const auto& [name, value] : cookies) {
    if (!header.empty()) header += "; ";
    header += name;
    header += '=';
    header += value;
  }
  return header;
}

void CookieJar::merge_set_cookies(std::span<const std::string> set_cookie_values) {
  std::lock_guard lock(mutex_);
  // The qualifier is needed: inside the class the plain name finds this member, not the free
  // function.
  dxtrade::merge_set_cookies(cookies_, set_cookie_values);
}

std::string CookieJar::cookie_header() const {
  std::lock_guard lock(mutex_);
  return dxtrade::cookie_header(cookies_);
}

std::vector<std::string> CookieJar::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  names.reserve(cookies_.size());
  for (const auto& entry : cookies_) names.push_back(entry.first);
  return names;
}

}  // namespace vellomar::dxtrade
