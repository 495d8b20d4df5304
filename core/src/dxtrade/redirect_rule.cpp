/*
 * Compares two origins field by field, tells which request headers hold session secrets, and words
 * the two refusals. These are plain functions of their arguments: the caller must itself drop the
 * headers, stop or go on.
 */
#include "dxtrade/redirect_rule.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace vellomar::dxtrade {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

RedirectKind classify_redirect(const Origin& from, const Origin& to) {
  // Tested first, since https to http on the same host would otherwise come out as OtherOrigin. A
  // move from http to https passes here and counts as OtherOrigin.
  if (iequals(from.scheme, "https") && !iequals(to.scheme, "https")) return RedirectKind::Downgrade;
  // Ports are compared as text, so "443" and an empty port would differ.
  const bool same = iequals(from.scheme, to.scheme) && iequals(from.host, to.host) && from.port == to.port;
  return same ? RedirectKind::SameOrigin : RedirectKind::OtherOrigin;
}

bool is_session_secret(std::string_view header_name) {
  constexpr std::array<std::string_view, 2> kSecrets = {"Cookie", "X-CSRF-Token"};
  return std::ranges::any_of(kSecrets, [&](std::string_view secret) { return iequals(secret, header_name); });
}

std::string downgrade_refusal(std::string_view from_url, std::string_view to_url) {
  return fmt::format("refused a redirect from https to plain http: {} to {}", from_url, to_url);
}

std::string credentials_refusal(std::string_view from_url, std::string_view to_url) {
  return fmt::format("refused to send the login to another origin: a redirect from {} to {}", from_url, to_url);
}

}  // namespace vellomar::dxtrade
