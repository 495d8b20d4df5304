// Signing in to the DXtrade web front end as its browser client does (start
// page, CSRF token, JSON login), and the account-switch request. Both run on
// the caller's thread and block for up to the agent's time-outs. The
// password, the cookies and the CSRF token never appear in an error text or
// a diagnostic line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dxtrade/cookie_jar.h"
#include "dxtrade/http_session.h"
#include "error.h"

namespace vellomar::dxtrade {

struct LoginSession {
  std::string csrf_token;  // empty when the start page had none
  std::shared_ptr<CookieJar> cookies;  // of the start page and the login answer
};

// The content of the first csrf meta tag of a page, or an empty text.
std::string extract_csrf_token(std::string_view page);

// The login answer's body: success only when /loginInfoTO/successful is the
// boolean true; otherwise an Io error "Failed to read JSON: {}" when it is
// not JSON, or a Login error "Login failed: {}" holding the pretty-printed
// answer.
Result<void> check_login_answer(std::string_view body);

// `base_url` is already trimmed of trailing "/". The login request is not
// followed to another origin. Fails with the Http error of either request,
// an Io error for an unreadable start page or login answer, or the error of
// check_login_answer.
Result<LoginSession> login(HttpAgent& agent, std::string_view base_url, std::string_view username,
                           std::string_view password);

// POST {base}/api/accounts/switch?accountId={id} (the id percent-encoded).
// `cookies` is the jar's map, locked by the caller for the whole request; the
// answer's cookies are merged whatever its status. Gives the answer of any
// status, or the Http error of a missing one.
Result<HttpResponse> send_account_switch(HttpAgent& agent, std::string_view base_url, std::string_view csrf_token,
                                         std::string_view account_id, CookieMap& cookies);

// The switch as the connect sequence makes it: an error status is written to
// standard error and still counts as switched; only a missing answer fails.
Result<void> switch_account(HttpAgent& agent, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieMap& cookies);

}  // namespace vellomar::dxtrade
