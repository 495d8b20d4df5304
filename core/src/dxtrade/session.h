// A connected DXtrade session as every REST operation uses it: the base URL,
// the CSRF token and tracking id fixed at connect, the default stock route,
// the HTTP agent, the cookie jar and the current account. Built once by the
// connect sequence and shared (behind a shared_ptr) by the broker; only the
// current account and the jar change afterwards, each behind its own lock,
// held for one step at a time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/cookie_jar.h"
#include "dxtrade/headers.h"
#include "dxtrade/http_session.h"
#include "error.h"

namespace vellomar::dxtrade {

class Session {
 public:
  Session(std::string base_url, std::string csrf_token, std::string tracking_id,
          std::optional<std::string> stock_route, std::shared_ptr<HttpAgent> agent,
          std::shared_ptr<CookieJar> cookies, std::optional<std::string> current_account);

  const std::string& base_url() const { return base_url_; }
  const std::string& csrf_token() const { return csrf_token_; }
  const std::string& tracking_id() const { return tracking_id_; }
  const std::optional<std::string>& stock_route() const { return stock_route_; }
  HttpAgent& agent() const { return *agent_; }
  CookieJar& cookies() const { return *cookies_; }

  std::optional<std::string> current_account() const;
  void set_current_account(std::string account_id);

  // base_url followed by `path_and_query`.
  std::string url(std::string_view path_and_query) const;
  // The 16 API headers, with the jar's cookie header of this moment.
  HeaderList api_headers() const;

  // Sends one API request: a response of any status, or the Http error of a
  // missing response.
  Result<HttpResponse> send(std::string method, std::string url, std::optional<std::string> body = {}) const;

 private:
  const std::string base_url_;
  const std::string csrf_token_;
  const std::string tracking_id_;
  const std::optional<std::string> stock_route_;
  const std::shared_ptr<HttpAgent> agent_;
  const std::shared_ptr<CookieJar> cookies_;
  mutable std::mutex account_mutex_;
  std::optional<std::string> current_account_;
};

// "HTTP {status} from {url}": how an error status is described in log lines
// and error texts that show the body on its own, cut short, or not at all.
std::string error_status_text(const HttpResponse& response);

// The body of a success answer; `http_error` for an error status, an Io
// error when the body did not arrive whole.
Result<std::string> success_body(Result<HttpResponse> response);

}  // namespace vellomar::dxtrade
