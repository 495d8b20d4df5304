// The DXtrade session's HTTP agent: one libcurl easy handle, created once per
// session and reused for every request, so connections and the agent's own
// cookie store (CookieStore) live as long as the session. Only GETs reuse a
// connection: nothing that changes anything is ever sent twice when a server
// drops a connection unanswered. Requests from several threads are served
// one at a time. libcurl is opened when the first agent is made. Settings: the browser user agent,
// overall and connect time-outs (30 s each unless a test shortens them; the
// overall one covers every redirect hop of a request), at most 5 redirects
// over http or https only, TLS verified against the system's roots (or the
// file and folder SSL_CERT_FILE and SSL_CERT_DIR name, which the push
// channel's TLS trusts too), and decoding of every encoding it advertises.
//
// The agent follows redirects itself, as a browser does: 303 turns any
// method but GET into a GET without a body, 301 and 302 turn POST into one,
// and 307 and 308 keep the method and body. Every hop sends the same listed
// headers, except that redirect_rule.h keeps the session's secrets on their
// origin and refuses a step down from https. Each response's cookies,
// redirects included, go into the store.
//
// Headers go out after libcurl's own Host and User-Agent in the given order,
// then one more Cookie header with the store's cookies for that URL when any
// match ("a=1;b=2", no space), then Content-Length when there is a body;
// libcurl adds no Accept or Accept-Encoding of its own. A listed
// Accept-Encoding gets the value of what this libcurl decodes
// (content_encodings.h); when that leaves one out, the first agent of the
// process says so in an "[http]" line on standard error. A listed Cookie
// header stays where it is, so the peer may see two. An empty value is
// still sent, a value holding a line break is refused.
// Nothing here logs a request: headers and bodies carry secrets.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/cookie_store.h"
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
  // The body holds credentials: a redirect to another origin is an error.
  bool holds_credentials = false;
};

struct HttpResponse {
  long status = 0;
  std::string url;     // of the final request, after redirects
  HeaderList headers;  // of the final response, as received
  std::string body;    // decoded
  // Set when the status and headers arrived but the body did not arrive
  // whole: the client's error text (a time-out, a broken connection, an
  // undecodable encoding). `body` then holds what came.
  std::optional<std::string> body_error;

  // Every Set-Cookie value, in the order received.
  std::vector<std::string> set_cookies() const;
};

// One hop's response as libcurl hands it over.
struct HopResponse {
  long status = 0;
  HeaderList headers;
  bool headers_done = false;
  std::string body;
};

// One header line as libcurl gives it, line ending included. A status line
// starts a new response, so after an interim (1xx) one only the last is left.
void read_header_line(HopResponse& hop, std::string_view raw_line);

// 400 and above.
bool is_error_status(long status);

class HttpAgent {
 public:
  // Fails when libcurl cannot be set up.
  static Result<std::unique_ptr<HttpAgent>> create(AgentTimeouts timeouts = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // A response of any status, or an Http error with the client's text when
  // no response arrived (connection, TLS, time-out, a sixth redirect), or
  // naming both URLs of a redirect that redirect_rule.h refuses.
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  HttpAgent(void* handle, AgentTimeouts timeouts, std::string accept_encoding)
      : handle_(handle), timeouts_(timeouts), accept_encoding_(std::move(accept_encoding)) {}

  std::mutex mutex_;  // guards everything below
  void* handle_;      // CURL*
  const AgentTimeouts timeouts_;
  const std::string accept_encoding_;
  CookieStore cookies_;
};

// The Http error of a response with an error status:
// "HTTP {status} from {final url}: {body}" (the body empty when it was not read whole).
Error http_error(const HttpResponse& response);

// The configured base URL without its trailing "/" characters.
std::string trim_base_url(std::string_view base_url);

}  // namespace vellomar::dxtrade
