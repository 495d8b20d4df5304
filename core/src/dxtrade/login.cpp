/*
 * Signs in with two requests sent in a fixed order through one HttpAgent: the start page first,
 * then the JSON credentials with the cookies that page set. The token cut from the page is not
 * part of the login request; it goes into the returned session, next to the shared cookie jar, for
 * the account-switch requests. A failed step ends the login at once with its own error, and the
 * session built so far is dropped. The switch functions work on a bare CookieMap instead, which
 * the caller provides.
 */
#include "dxtrade/login.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diagnostics.h"
#include "dxtrade/headers.h"
#include "dxtrade/url_query.h"

namespace vellomar::dxtrade {

namespace {

// The body of a successful answer, or the error the login fails with.
Result<HttpResponse> send_checked(HttpAgent& agent, HttpRequest request) {
  // A response whose body could not be read in full still passes here when its status is good;
  // login looks at body_error itself after taking the cookies.
  auto response = agent.send(request);
  if (!response) return fail(response.error());
  if (is_error_status(response->status)) return fail(http_error(*response));
  return response;
}

Result<std::string> login_body(std::string_view username, std::string_view password) {
  try {
    // The two pairs become a JSON object because each starts with a string. dump() throws when a
    // string is not valid UTF-8, so it has to stay inside the try.
    return nlohmann::json{{"password", password}, {"username", username}}.dump();
  } catch (const nlohmann::json::exception&) {
    // The library's message would quote the offending byte of the password.
    return fail(Error::config("the user name or password is not valid UTF-8"));
  }
}

// Checks the type before each step down, so an answer of any shape gives false rather than an
// exception. A "successful" of 1 or "true" is not the boolean and counts as a failed login.
bool succeeded(const nlohmann::json& answer) {
  if (!answer.is_object()) return false;
  const auto info = answer.find("loginInfoTO");
  if (info == answer.end() || !info->is_object()) return false;
  const auto successful = info->find("successful");
  return successful != info->end() && successful->is_boolean() && successful->get<bool>();
}

}  // namespace

std::string extract_csrf_token(std::string_view page) {
  const auto name = page.find(R"(name="csrf")");
  if (name == std::string_view::npos) return {};
  constexpr std::string_view kContent = R"(content=")";
  // Searching from the name passes over the content attributes of earlier tags. In <meta
  // name="csrf" content="abc"> the name is found at 6 and the content at 18, so the token runs
  // from 27 up to the quote at 30.
  const auto content = page.find(kContent, name);
  if (content == std::string_view::npos) return {};
  const auto start = content + kContent.size();
  const auto end = page.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start, end - start));
}

Result<void> check_login_answer(std::string_view body) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {  // a syntax error, or a number out of range
    return fail(Error::io(fmt::format("Failed to read JSON: {}", error.what())));
  }
  // This dump may stand outside the try: the parser has already refused invalid UTF-8, the input
  // on which dump() throws.
  if (!succeeded(json)) return fail(Error::login(fmt::format("Login failed: {}", json.dump(2))));
  return {};
}

Result<LoginSession> login(HttpAgent& agent, std::string_view base_url, std::string_view username,
                           std::string_view password) {
  LoginSession session{.cookies = std::make_shared<CookieJar>()};
  CookieJar& jar = *session.cookies;

  auto page = send_checked(agent, {.method = "GET", .url = std::string(base_url), .headers = page_headers()});
  if (!page) return fail(page.error());
  // Must come before the POST below, whose headers are built from this jar.
  jar.merge_set_cookies(page->set_cookies());
  if (page->body_error) return fail(Error::io(*page->body_error));
  session.csrf_token = extract_csrf_token(page->body);

  auto body = login_body(username, password);
  if (!body) return fail(body.error());
  auto answer = send_checked(agent, {.method = "POST",
                                     .url = fmt::format("{}/api/auth/login", base_url),
                                     .headers = login_headers(base_url, jar.cookie_header()),
                                     .body = std::move(*body),
                                     .holds_credentials = true});
  if (!answer) return fail(answer.error());
  jar.merge_set_cookies(answer->set_cookies());
  if (answer->body_error) return fail(Error::io(*answer->body_error));
  if (auto checked = check_login_answer(answer->body); !checked) return fail(checked.error());
  return session;
}

Result<HttpResponse> send_account_switch(HttpAgent& agent, std::string_view base_url, std::string_view csrf_token,
                                         std::string_view account_id, CookieMap& cookies) {
  auto response = agent.send(
      {.method = "POST",
       .url = fmt::format("{}/api/accounts/switch?accountId={}", base_url, query_value(account_id)),
       .headers = account_switch_headers(base_url, std::string(csrf_token), cookie_header(cookies))});
  if (response) merge_set_cookies(cookies, response->set_cookies());
  return response;
}

Result<void> switch_account(HttpAgent& agent, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieMap& cookies) {
  auto response = send_account_switch(agent, base_url, csrf_token, account_id, cookies);
  if (!response) return fail(response.error());
  if (is_error_status(response->status)) {
    // A body that broke off is logged as empty text, so the line still shows the status and the
    // account.
    const std::string_view body = response->body_error ? std::string_view() : std::string_view(response->body);
    log_plain(fmt::format("[auth] switch_account got {} for account {}: {}", response->status, account_id, body));
  }
  return {};
}

}  // namespace vellomar::dxtrade
