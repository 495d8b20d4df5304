/*
 * Builds the header lists as layers over one base. The page list stands alone; login_headers makes
 * the 14 headers of a script request, account_switch_headers inserts the CSRF token into that
 * list, and api_headers inserts the tracking id into the result. The inserts go by position, so
 * adding, removing or moving an entry near the top of login_headers means changing both offsets.
 */
#include "dxtrade/headers.h"

namespace vellomar::dxtrade {

namespace {

// These lengths count the quotation marks inside the raw strings, which are part of the header
// values.
static_assert(kSecChUa.size() == 65);
static_assert(kSecChUaPlatform.size() == 7);

constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";

std::string str(std::string_view text) { return std::string(text); }

}  // namespace

HeaderList page_headers() {
  return {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
      {"Accept-Language", str(kAcceptLanguage)},
      {"Accept-Encoding", str(kAcceptEncoding)},
      {"Sec-CH-UA", str(kSecChUa)},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", str(kSecChUaPlatform)},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
}

// base_url must have no trailing slash: Origin takes it as it stands and Referer adds one.
HeaderList login_headers(std::string_view base_url, std::string cookie_header) {
  return {
      {"Content-Type", str(kJsonContentType)},
      {"Accept", "*/*"},
      {"Accept-Language", str(kAcceptLanguage)},
      {"Accept-Encoding", str(kAcceptEncoding)},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Sec-CH-UA", str(kSecChUa)},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", str(kSecChUaPlatform)},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", str(base_url)},
      {"Referer", str(base_url) + "/"},
      {"Cookie", std::move(cookie_header)},
  };
}

HeaderList account_switch_headers(std::string_view base_url, std::string csrf_token, std::string cookie_header) {
  HeaderList headers = login_headers(base_url, std::move(cookie_header));
  // Index 4 is X-Requested-With, so the token takes index 5 and pushes Sec-CH-UA to 6.
  const auto requested_with = headers.begin() + 5;  // just after X-Requested-With
  headers.insert(requested_with, {"X-CSRF-Token", std::move(csrf_token)});
  return headers;
}

// The switch headers with the push channel's tracking id after the token.
HeaderList api_headers(std::string_view base_url, std::string csrf_token, std::string tracking_id,
                       std::string cookie_header) {
  HeaderList headers = account_switch_headers(base_url, std::move(csrf_token), std::move(cookie_header));
  // The token now holds index 5, so the id goes in at 6, giving 14 + 2 = 16 headers.
  const auto after_token = headers.begin() + 6;  // just after X-CSRF-Token
  headers.insert(after_token, {"X-Atmosphere-tracking-id", std::move(tracking_id)});
  return headers;
}

}  // namespace vellomar::dxtrade
