/*
 * Turns Set-Cookie values into stored cookies and picks the ones a request may carry. A received
 * value passes through URL parsing, the name and value checks, the attribute parser and the scheme
 * and domain checks before store() replaces or adds the cookie. Building a header first drops
 * expired cookies, then filters by host, path and scheme and sorts what is left. Both directions
 * read URLs through libcurl, so without it nothing is recorded and the header is empty.
 */
#include "dxtrade/cookie_store.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "dxtrade/curl_library.h"

namespace vellomar::dxtrade {

namespace {

using Clock = CookieStore::Clock;

// Browsers cap a cookie's life at 400 days; the cap also keeps a huge Max-Age
// or a far-off Expires from overflowing the clock.
constexpr std::chrono::seconds kLongestLife = std::chrono::days(400);

// The cast matters: isdigit is undefined for a negative char, which a byte above 0x7f can be.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return lowered;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Sent back inside a Cookie header, a control byte could end that header early.
bool has_control_byte(std::string_view text) {
  // A tab passes, "\r" (0x0d) and 0x7f do not. Compared as unsigned, bytes from 0x80 up pass too;
  // as a signed char they would be negative and count as below 0x20.
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string path;
};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_library()->url_cleanup(url); }
};

std::optional<std::string> url_part(const CurlLibrary& curl, CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl.url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  // The text was allocated by libcurl and must go back through its own free, after the copy is
  // made.
  curl.free(text);
  return copy;
}

// Nothing without libcurl; the agent that feeds the store cannot exist then.
std::optional<Url> parse_url(std::string_view text) {
  const auto& curl = curl_library();
  if (!curl) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> url(curl->url());
  if (!url || curl->url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(*curl, url.get(), CURLUPART_SCHEME);
  auto host = url_part(*curl, url.get(), CURLUPART_HOST);
  auto path = url_part(*curl, url.get(), CURLUPART_PATH);
  if (!scheme || !host || !path) return std::nullopt;
  return Url{lower(*scheme), lower(*host), std::move(*path)};
}

// Host names never end in a number, so digits and dots make an IPv4 address.
bool is_ip_address(std::string_view host) {
  return host.starts_with('[') || std::ranges::all_of(host, [](char c) { return is_digit(c) || c == '.'; });
}

bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // For the domain "shop.test" the host "api.shop.test" has a dot at index 13 - 9 - 1 = 3 and
  // matches; "myshop.test" has "y" at index 1 and does not. The size test comes before the
  // subtraction, which could otherwise wrap.
  return !is_ip_address(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// The directory of the request path: what a cookie without a Path covers.
std::string default_path(std::string_view request_path) {
  const auto last = request_path.rfind('/');
  // "/a/b" gives "/a"; "/a" has its only slash at 0 and gives "/".
  if (!request_path.starts_with('/') || last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (!request_path.starts_with(cookie_path)) return false;
  // The cookie path "/app" covers "/app" and "/app/x" but not "/apple", whose next character is
  // "l". The index is in range because equal sizes were accepted first.
  return request_path.size() == cookie_path.size() || cookie_path.ends_with('/') ||
         request_path[cookie_path.size()] == '/';
}

// Whole seconds, optionally negative; nothing for any other text.
std::optional<std::chrono::seconds> parse_max_age(std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
  long long value = 0;
  // The digits are checked already, so out of range is the only failure, and it leaves value at 0.
  // A huge positive number becomes 34,560,000 seconds (400 days), a huge negative one 0, which
  // expires the cookie.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
    value = negative ? 0 : kLongestLife.count();
  }
  return std::chrono::seconds(value);
}

// Seconds from `now` to an HTTP date; nothing when libcurl cannot read it.
std::optional<std::chrono::seconds> parse_expires(std::string_view text, Clock::time_point now) {
  const auto& curl = curl_library();
  if (!curl) return std::nullopt;
  const time_t at = curl->getdate(std::string(text).c_str(), nullptr);
  if (at == -1) return std::nullopt;
  return std::chrono::seconds(at - Clock::to_time_t(now));
}

struct Attributes {
  std::optional<std::chrono::seconds> max_age;
  std::optional<std::chrono::seconds> expires;
  std::string domain;  // empty: host-only
  std::string path;    // empty: the default path
  bool secure = false;
};

// The attributes after the name=value pair; of repeated ones the last counts.
Attributes parse_attributes(std::string_view text, Clock::time_point now) {
  Attributes attributes;
  while (!text.empty()) {
    const auto end = text.find(';');
    const std::string_view attribute = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto equals = attribute.find('=');
    const std::string_view name = trim(attribute.substr(0, equals));
    const std::string_view value = equals == std::string_view::npos ? "" : trim(attribute.substr(equals + 1));
    if (iequals(name, "Max-Age")) {
      // An unreadable number leaves an earlier Max-Age, or an Expires, in force.
      if (auto seconds = parse_max_age(value)) attributes.max_age = seconds;
    } else if (iequals(name, "Expires")) {
      if (auto seconds = parse_expires(value, now)) attributes.expires = seconds;
    } else if (iequals(name, "Domain") && !value.empty()) {
      attributes.domain = lower(value.starts_with('.') ? value.substr(1) : value);
    } else if (iequals(name, "Path")) {
      // A path without a leading slash clears an earlier one, which brings back the default path.
      attributes.path = value.starts_with('/') ? std::string(value) : std::string();
    } else if (iequals(name, "Secure")) {
      attributes.secure = true;
    }
  }
  return attributes;
}

}  // namespace

void CookieStore::record(std::string_view request_url, std::string_view set_cookie, Clock::time_point now) {
  const auto url = parse_url(request_url);
  if (!url) return;
  const auto semicolon = set_cookie.find(';');
  const std::string_view pair = set_cookie.substr(0, semicolon);
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  Cookie cookie{.name = std::string(trim(pair.substr(0, equals))), .value = std::string(trim(pair.substr(equals + 1)))};
  if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > kMaxCookieBytes ||
      has_control_byte(cookie.name) || has_control_byte(cookie.value)) {
    return;
  }
  const Attributes attributes =
      parse_attributes(semicolon == std::string_view::npos ? "" : set_cookie.substr(semicolon + 1), now);
  if (attributes.secure && url->scheme != "https") return;
  cookie.secure = attributes.secure;
  // No public-suffix list is available, so a Domain is checked by domain-match alone.
  if (!attributes.domain.empty() && !domain_matches(url->host, attributes.domain)) return;
  cookie.host_only = attributes.domain.empty();
  cookie.domain = cookie.host_only ? url->host : attributes.domain;
  cookie.path = attributes.path.empty() ? default_path(url->path) : attributes.path;
  // Max-Age wins over Expires whatever their order; with neither, the cookie has no expiry.
  if (const auto lifetime = attributes.max_age ? attributes.max_age : attributes.expires) {
    // Clamping before the addition keeps the sum in range. A past time, say -5 seconds, becomes 0,
    // so the expiry equals `now` and store() treats the cookie as expired.
    cookie.expiry = now + std::clamp(*lifetime, std::chrono::seconds(0), kLongestLife);
  }
  store(std::move(cookie), now);
}

std::string CookieStore::header_for(std::string_view url_text, Clock::time_point now) {
  const auto url = parse_url(url_text);
  if (!url) return {};
  drop_expired(now);
  // These point into cookies_, so nothing may add or erase cookies until the header is built; the
  // expired ones therefore have to go before this.
  std::vector<const Cookie*> matching;
  for (const Cookie& cookie : cookies_) {
    const bool host = cookie.host_only ? url->host == cookie.domain : domain_matches(url->host, cookie.domain);
    if (host && path_matches(url->path, cookie.path) && (!cookie.secure || url->scheme == "https")) {
      matching.push_back(&cookie);
    }
  }
  std::ranges::sort(matching, [](const Cookie* a, const Cookie* b) {
    // Creation numbers are unique among the stored cookies, so the order is fixed even though the
    // sort is not stable.
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->creation < b->creation;
  });
  std::string header;
  for (const Cookie* cookie : matching) {
    if (!header.empty()) header += ';';
    header += cookie->name;
    header += '=';
    header += cookie->value;
  }
  return header;
}

void CookieStore::store(Cookie cookie, Clock::time_point now) {
  std::optional<std::uint64_t> replaced_creation;
  const auto same = std::ranges::find_if(cookies_, [&](const Cookie& stored) {
    return stored.name == cookie.name && stored.domain == cookie.domain && stored.path == cookie.path;
  });
  if (same != cookies_.end()) {
    replaced_creation = same->creation;
    cookies_.erase(same);
  }
  // This has to follow the erase: an expired cookie thus deletes the stored one of the same name,
  // domain and path and is not kept itself.
  if (cookie.expiry && *cookie.expiry <= now) return;
  cookie.creation = replaced_creation ? *replaced_creation : next_creation_++;
  // Expired cookies go before the count, so they cannot push out a live one. After a replacement
  // the count is already below the limit, so only a new cookie evicts.
  drop_expired(now);
  if (cookies_.size() >= kMaxCookies) cookies_.erase(std::ranges::min_element(cookies_, {}, &Cookie::creation));
  cookies_.push_back(std::move(cookie));
}

void CookieStore::drop_expired(Clock::time_point now) {
  std::erase_if(cookies_, [&](const Cookie& cookie) { return cookie.expiry && *cookie.expiry <= now; });
}

}  // namespace vellomar::dxtrade
