/*
 * Holds what the REST calls of one connection have in common and builds each request from it.
 * send() takes fresh headers from api_headers() and hands the request to the agent; success_body()
 * then reduces the outcome to a body or an Error.
 */
#include "dxtrade/session.h"

#include <utility>

#include <fmt/format.h>

namespace vellomar::dxtrade {

Session::Session(std::string base_url, std::string csrf_token, std::string tracking_id,
                 std::optional<std::string> stock_route, std::shared_ptr<HttpAgent> agent,
                 std::shared_ptr<CookieJar> cookies, std::optional<std::string> current_account)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      stock_route_(std::move(stock_route)),
      agent_(std::move(agent)),
      cookies_(std::move(cookies)),
      current_account_(std::move(current_account)) {}

std::optional<std::string> Session::current_account() const {
  // Returns a copy made under the lock, so a later set_current_account() cannot change the string
  // a caller is reading.
  std::lock_guard lock(account_mutex_);
  return current_account_;
}

void Session::set_current_account(std::string account_id) {
  std::lock_guard lock(account_mutex_);
  current_account_ = std::move(account_id);
}

std::string Session::url(std::string_view path_and_query) const {
  // Joined as they are: no slash is added or removed between the two parts.
  std::string url = base_url_;
  url += path_and_query;
  return url;
}

HeaderList Session::api_headers() const {
  // The jar is read on each call, so cookies merged from one answer go out with the next request.
  return dxtrade::api_headers(base_url_, csrf_token_, tracking_id_, cookies_->cookie_header());
}

Result<HttpResponse> Session::send(std::string method, std::string url, std::optional<std::string> body) const {
  return agent_->send(
      {.method = std::move(method), .url = std::move(url), .headers = api_headers(), .body = std::move(body)});
}

std::string error_status_text(const HttpResponse& response) {
  return fmt::format("HTTP {} from {}", response.status, response.url);
}

Result<std::string> success_body(Result<HttpResponse> response) {
  if (!response) return fail(response.error());
  // The status is checked before body_error, so an error status with a broken body is still
  // reported as the HTTP error.
  if (is_error_status(response->status)) return fail(http_error(*response));
  if (response->body_error) return fail(Error::io(*response->body_error));
  return std::move(response->body);
}

}  // namespace vellomar::dxtrade
