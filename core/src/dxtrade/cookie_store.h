// The HTTP agent's own cookie store, as RFC 6265 has a user agent keep one:
// record() takes the Set-Cookie values of each response with the URL that
// was requested, and header_for() gives the Cookie header value a request to
// a URL carries, empty when no stored cookie matches. Cookies are kept with
// their domain, path, expiry and Secure flag; a Secure cookie comes only from
// and goes only to https. The caller passes the current time, so expiry
// follows whatever clock it uses. Not thread-safe: the agent's lock guards it.
// Cookie values are secrets: nothing here writes them anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar::dxtrade {

class CookieStore {
 public:
  using Clock = std::chrono::system_clock;

  // A hostile server cannot grow the store without bound: a longer cookie
  // (name plus value) is ignored, and past the count the oldest goes.
  static constexpr std::size_t kMaxCookieBytes = 4096;
  static constexpr std::size_t kMaxCookies = 3000;

  // One Set-Cookie value received in answer to `request_url`. A value the
  // rules reject (no "=", an empty name, a Domain the host does not match,
  // a Secure cookie over http, an unparseable URL) changes nothing; an
  // already expired one removes the cookie it names.
  void record(std::string_view request_url, std::string_view set_cookie, Clock::time_point now);

  // "name=value" of each matching cookie, longer paths first and then the
  // earlier created, joined by ";" without a space.
  std::string header_for(std::string_view url, Clock::time_point now);

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case
    std::string path;
    std::optional<Clock::time_point> expiry;  // none: kept for the store's lifetime
    bool host_only = true;
    bool secure = false;
    // Orders cookies by arrival; a replacement keeps the one it replaces.
    std::uint64_t creation = 0;
  };

  void store(Cookie cookie, Clock::time_point now);
  void drop_expired(Clock::time_point now);

  std::vector<Cookie> cookies_;
  std::uint64_t next_creation_ = 0;
};

}  // namespace vellomar::dxtrade
