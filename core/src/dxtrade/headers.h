// The browser-identity header sets the DXtrade session sends, as name/value
// pairs in the order they go on the wire. Every builder makes a fresh list;
// the cookie header and the CSRF token are passed in, so building a list
// takes no lock. The lists carry secrets (cookies, CSRF token): never log them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellomar::dxtrade {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";
// Every set advertises these; the agent sends only those its libcurl decodes.
inline constexpr std::string_view kAcceptEncoding = "gzip, deflate, br, zstd";
inline constexpr std::string_view kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
inline constexpr std::string_view kSecChUaPlatform = R"("Linux")";
inline constexpr std::string_view kJsonContentType = "application/json; charset=UTF-8";

// The start-page request: a browser navigation.
HeaderList page_headers();

// The login request: no CSRF token.
HeaderList login_headers(std::string_view base_url, std::string cookie_header);

// Every REST operation: 16 headers.
HeaderList api_headers(std::string_view base_url, std::string csrf_token, std::string tracking_id,
                       std::string cookie_header);

// The account switch: the login headers with X-CSRF-Token after X-Requested-With.
HeaderList account_switch_headers(std::string_view base_url, std::string csrf_token, std::string cookie_header);

}  // namespace vellomar::dxtrade
