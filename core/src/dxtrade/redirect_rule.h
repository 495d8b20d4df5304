// Where a redirect may take what the session sends, one rule for the REST
// agent and the push handshake alike. The session's secrets (its own Cookie
// line and the CSRF token) belong to the origin, scheme, host and port, that
// a request was first sent to: a redirect to another origin goes on without
// them, and stays without them even if a later hop comes back. A request
// whose body holds credentials (the login) is not followed to another origin
// at all, and no redirect leads from https to anything but https. Cookies
// that the agent's own store holds for the new URL are that store's matter.
//
// Each transport reads the origins with the parser that decides where it
// connects, so a URL cannot mean one host here and another on the wire.
#pragma once

#include <string>
#include <string_view>

namespace vellomar::dxtrade {

struct Origin {
  // Both in any letter case; "ws" and "wss" read as "http" and "https".
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's default when the URL names none
};

enum class RedirectKind {
  SameOrigin,   // everything goes on
  OtherOrigin,  // the secrets stay behind; a login is not followed
  Downgrade,    // from https to anything else: refused
};

RedirectKind classify_redirect(const Origin& from, const Origin& to);

// Cookie and X-CSRF-Token, in any letter case.
bool is_session_secret(std::string_view header_name);

// Why a redirect is not followed, naming where it came from and led to.
std::string downgrade_refusal(std::string_view from_url, std::string_view to_url);
std::string credentials_refusal(std::string_view from_url, std::string_view to_url);

}  // namespace vellomar::dxtrade
