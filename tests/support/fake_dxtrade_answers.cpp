/*
 * Works out the reply to a request that no test scripted: builtin_answer compares method and
 * target with the three requests it serves and hands the login and the account switch to their own
 * checks. Nothing here keeps state, so a reply depends on the options, the start page and the
 * request alone. A malformed login or an unexpected request also yields a violation text, while
 * wrong credentials and a refused switch yield just an answer.
 */
#include "fake_dxtrade_answers.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vellomar::testing {

namespace {

// The start of the query is part of this prefix, so accountId must come first, and whatever
// follows the equals sign, a further parameter included, is taken as the account.
constexpr std::string_view kSwitchPath = "/api/accounts/switch?accountId=";

ScriptedAnswer json_answer(int status, const nlohmann::json& body, FakeHeaders headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  return {.status = status, .headers = std::move(headers), .body = body.dump()};
}

FakeHeaders set_cookie_headers(const std::vector<std::string>& values) {
  FakeHeaders headers;
  for (const auto& value : values) headers.emplace_back("Set-Cookie", value);
  return headers;
}

BuiltinAnswer answer_login(const FakeDxtrade::Options& options, const RecordedRequest& request) {
  // With exceptions turned off, text that is not JSON parses to a discarded value, which
  // is_object() turns down. The size check rejects extra members as well.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const bool well_formed = body.is_object() && body.size() == 2 && body.contains("username") &&
                           body.contains("password") && body["username"].is_string() &&
                           body["password"].is_string();
  if (!well_formed) {
    return {json_answer(400, {{"error", "malformed login request"}}),
            fmt::format("login body is not {{\"password\":text,\"username\":text}}: {}", request.body)};
  }
  // A failed login is still a 200: the client learns of it from "successful" being false, and no
  // login cookies are set.
  if (body["username"] != options.username || body["password"] != options.password) {
    return {json_answer(200, {{"loginInfoTO", {{"successful", false}}}})};
  }
  return {json_answer(200, {{"loginInfoTO", {{"successful", true}, {"userName", options.username}}}},
                      set_cookie_headers(options.login_cookies))};
}

BuiltinAnswer answer_switch(const FakeDxtrade::Options& options, const RecordedRequest& request) {
  const std::string account = request.target.substr(kSwitchPath.size());
  return {switch_refusal(options.csrf_token, options.accounts, request, account).value_or(ScriptedAnswer{})};
}

}  // namespace

std::optional<ScriptedAnswer> switch_refusal(std::string_view csrf_token, const std::vector<std::string>& accounts,
                                             const RecordedRequest& request, std::string_view account) {
  // The token is checked before the account, so a request wrong in both gets 403. Sending the
  // right token twice is refused too.
  const auto tokens = request.header_values("X-CSRF-Token");
  if (tokens.size() != 1 || tokens.front() != csrf_token) {
    return ScriptedAnswer{.status = 403, .body = "Invalid CSRF token"};
  }
  if (std::ranges::find(accounts, account) == accounts.end()) {
    return ScriptedAnswer{.status = 400, .body = fmt::format("Unknown account {}", account)};
  }
  return std::nullopt;
}

std::string default_start_page(std::string_view csrf_token) {
  return fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
      "<meta name=\"csrf\" content=\"{}\">\n<title>Trading</title></head>\n<body></body></html>\n",
      csrf_token);
}

BuiltinAnswer builtin_answer(const FakeDxtrade::Options& options, const std::string& start_page,
                             const RecordedRequest& request) {
  if (request.method == "GET" && request.target == "/") {
    FakeHeaders headers = set_cookie_headers(options.start_page_cookies);
    headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return {{.status = 200, .headers = std::move(headers), .body = start_page}};
  }
  if (request.method == "POST" && request.target == "/api/auth/login") return answer_login(options, request);
  if (request.method == "POST" && request.target.starts_with(kSwitchPath)) return answer_switch(options, request);
  return {{.status = 404, .body = "Not Found"}, fmt::format("unexpected request {} {}", request.method, request.target)};
}

}  // namespace vellomar::testing
