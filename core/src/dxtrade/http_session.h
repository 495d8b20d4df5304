// The DXtrade session's HTTP agent: one libcurl easy handle, created once per
// session and reused for every request, so connections and libcurl's own
// RFC 6265 cookie store live as long as the session. Requests from several
// threads are served one at a time. Settings: the browser user agent,
// overall and connect time-outs (30 s each unless a test shortens them), at
// most 5 redirects over http or https only, TLS verified against the
// system's roots, and decoding of every encoding the headers advertise.
//
// Headers go out in the given order after libcurl's own (Host, User-Agent,
// and the Cookie line of its cookie store), with Content-Length last when
// there is a body; an empty value is still sent, a value holding a line
// break is refused.
// Nothing here logs a request: headers and bodies carry secrets.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/headers.h"
#include "error.h"

namespace vellomar::dxtrade {

struct AgentTimeouts {
  std::chrono::milliseconds overall{30'000};
  std::chrono::milliseconds connect{30'000};
};

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT" or "DELETE"
  std::string url;
  HeaderList headers;
  // POST and PUT always send a body, empty when none is given.
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::string url;     // after redirects
  HeaderList headers;  // of the final response, as received
  std::string body;    // decoded
  // Set when the status and headers arrived but the body did not arrive
  // whole: the client's error text (a time-out, a broken connection, an
  // undecodable encoding). `body` then holds what came.
  std::optional<std::string> body_error;

  // Every Set-Cookie value, in the order received.
  std::vector<std::string> set_cookies() const;
};

// 400 and above.
bool is_error_status(long status);

class HttpAgent {
 public:
  // Fails when libcurl cannot be set up or cannot decode an advertised encoding.
  static Result<std::unique_ptr<HttpAgent>> create(AgentTimeouts timeouts = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // A response of any status, or an Http error with the client's text when
  // no response arrived (connection, TLS, time-out, too many redirects).
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  explicit HttpAgent(void* handle) : handle_(handle) {}

  std::mutex mutex_;
  void* handle_;  // CURL*
};

// The Http error of a response with an error status:
// "HTTP {status} from {final url}: {body}" (the body empty when it was not read whole).
Error http_error(const HttpResponse& response);

// The configured base URL without its trailing "/" characters.
std::string trim_base_url(std::string_view base_url);

// Values go into URL queries unencoded, so one that could change what the
// URL means (&, #, ?, space, control bytes, non-ASCII) is refused with an
// Http error naming the query parameter.
Result<void> check_query_value(std::string_view parameter, std::string_view value);

}  // namespace vellomar::dxtrade
