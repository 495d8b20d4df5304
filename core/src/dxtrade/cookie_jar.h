// The session's own cookies: cookie name to value, nothing else (no domain,
// path, expiry or flags). CookieJar guards one map with a mutex; each of its
// member functions holds the lock for that one step only, and with_lock()
// holds it across a whole request for the callers that must. The free
// functions work on a map the caller has locked. Cookie values are secrets:
// nothing here writes them anywhere.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellomar::dxtrade {

using CookieMap = std::unordered_map<std::string, std::string>;

// Takes each Set-Cookie value in order: the text before the first ";", split
// at its first "=" into a trimmed name and value, replacing an earlier value
// of that name. A value without "=" changes nothing.
void merge_set_cookies(CookieMap& cookies, std::span<const std::string> set_cookie_values);

// "name=value" per cookie, in the map's order, joined with "; ". Empty for
// an empty map.
std::string cookie_header(const CookieMap& cookies);

class CookieJar {
 public:
  void merge_set_cookies(std::span<const std::string> set_cookie_values);
  std::string cookie_header() const;
  std::vector<std::string> names() const;

  // Runs f(CookieMap&) under the jar's lock and returns its result.
  template <typename F>
  decltype(auto) with_lock(F&& f) {
    std::lock_guard lock(mutex_);
    return f(cookies_);
  }

 private:
  mutable std::mutex mutex_;
  CookieMap cookies_;
};

}  // namespace vellomar::dxtrade
