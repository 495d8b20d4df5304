/*
 * Sends requests over a single libcurl handle and walks redirects in its own loop. HttpAgent::send
 * turns the request into a Hop; for each hop header_list builds the header lines, perform runs the
 * transfer, the callbacks fill a HopResponse, and redirected makes the next Hop until a final
 * response is left. Cookies pass from one hop to the next through the agent's store. The handle
 * keeps its options between transfers, so each hop sets whatever may differ from the one before.
 * HttpAgent::create must succeed before any helper here uses loaded_curl().
 */
#include "dxtrade/http_session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "diagnostics.h"
#include "dxtrade/content_encodings.h"
#include "dxtrade/curl_library.h"
#include "dxtrade/redirect_rule.h"

namespace vellomar::dxtrade {

namespace {

CURL* curl(void* handle) { return static_cast<CURL*>(handle); }

// Only called once create() has loaded libcurl: no agent exists before.
const CurlLibrary& loaded_curl() { return *curl_library(); }

// The casts matter because std::tolower is undefined for negative char values. Texts of different
// length compare unequal.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Text of white space alone gives an empty view, which is how read_header_line recognises the bare
// line ending that closes the headers.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

constexpr long kMaxRedirects = 5;

// `user` is the HopResponse that perform sets for the transfer. Returning anything but the full
// byte count would make libcurl abort it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  read_header_line(*static_cast<HopResponse*>(user), std::string_view(data, size * count));
  return size * count;
}

// Called once per piece of the body, so it appends. The pieces are already decoded, because
// create() sets CURLOPT_ACCEPT_ENCODING.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<HopResponse*>(user)->body.append(data, size * count);
  return size * count;
}

// "Name: value", or "Name;" which is how libcurl is told to send an empty value.
std::string header_line(const std::pair<std::string, std::string>& header) {
  // "Name:" with nothing after the colon would tell libcurl to drop the header instead;
  // header_list uses that form for its suppressed names.
  if (header.second.empty()) return header.first + ";";
  return header.first + ": " + header.second;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { loaded_curl().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The listed headers, then the store's Cookie header when it has cookies.
Result<Slist> header_list(const HeaderList& headers, const std::string& store_cookie) {
  Slist list;
  auto append = [&](const std::string& line) {
    // On failure libcurl returns null and leaves the old list as it was, so `list` still owns it
    // and frees it.
    curl_slist* grown = loaded_curl().slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    // After the first line the grown list has the same head as the old one. Without the release,
    // reset() would free the list it has just taken over.
    list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& header : headers) {
    // A line break in a scraped or server-set value would start a header of its own.
    if (header.second.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      // The search covers NUL too, since c_str() would cut the line there. The message names the
      // header but not its value, which may be a secret.
      return fail(Error::http(fmt::format("refusing to send header {}: its value holds a line break", header.first)));
    }
    if (!append(header_line(header))) return fail(Error::http("out of memory building the request headers"));
  }
  if (!store_cookie.empty() && !append("Cookie: " + store_cookie)) {
    return fail(Error::http("out of memory building the request headers"));
  }
  // Nor "Expect: 100-continue" for large bodies, nor libcurl's own Accept and
  // Accept-Encoding when the list has none: the peer sees only the listed headers.
  std::vector<std::string> suppressed = {"Expect:"};
  for (std::string_view name : {"Accept", "Accept-Encoding"}) {
    const bool listed = std::ranges::any_of(headers, [&](const auto& h) { return iequals(h.first, name); });
    if (!listed) suppressed.push_back(std::string(name) + ":");
  }
  for (const auto& line : suppressed) {
    if (!append(line)) return fail(Error::http("out of memory building the request headers"));
  }
  return list;
}

// The comparison is case-sensitive, so "get" is refused. set_method relies on these exact
// spellings.
bool known_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
}

// What one hop of a request sends; a redirect may change any of it.
struct Hop {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  HeaderList headers;
};

// Sets the method options anew for each hop, because the handle remembers the last ones: without
// the reset of CURLOPT_CUSTOMREQUEST, a GET after a PUT would go out as PUT. POST or HTTPGET
// decides whether a body is sent, and the custom name then replaces only the verb. A DELETE with a
// body is thus set up as a POST named DELETE, and one without as a GET named DELETE.
void set_method(CURL* handle, const Hop& hop) {
  const bool with_body = hop.body.has_value() || hop.method == "POST" || hop.method == "PUT";
  if (with_body) {
    // An empty string, not null: with null POSTFIELDS libcurl would ask its read callback for the
    // body.
    const char* body = hop.body ? hop.body->c_str() : "";
    const auto size = hop.body ? hop.body->size() : 0;
    loaded_curl().easy_setopt(handle, CURLOPT_POST, 1L);
    // The explicit size lets a body contain NUL bytes. libcurl does not copy POSTFIELDS, so the
    // hop must outlive the transfer.
    loaded_curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    loaded_curl().easy_setopt(handle, CURLOPT_POSTFIELDS, body);
  } else {
    loaded_curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  const bool custom = hop.method != "GET" && hop.method != "POST";
  loaded_curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, custom ? hop.method.c_str() : nullptr);
  // libcurl sends a request again, unasked, when a reused connection closes
  // before any answer; an order must never go out twice, so every request
  // but a GET gets a connection of its own.
  loaded_curl().easy_setopt(handle, CURLOPT_FRESH_CONNECT, hop.method == "GET" ? 0L : 1L);
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL has none, so an https URL with no
  // port and one with :443 give the same Origin.
  if (loaded_curl().url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  // The text was allocated by libcurl and has to go back through its own free function.
  loaded_curl().free(text);
  return copy;
}

// Read by libcurl's parser, which decides where the hop connects.
std::optional<Origin> origin_of(const std::string& text) {
  struct UrlDeleter {
    void operator()(CURLU* url) const { loaded_curl().url_cleanup(url); }
  };
  std::unique_ptr<CURLU, UrlDeleter> url(loaded_curl().url());
  if (!url || loaded_curl().url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

// The hop after a redirect, with the method and body a browser would use
// and without the secrets of an origin it leaves.
Result<Hop> redirected(Hop hop, long status, std::string url, bool holds_credentials) {
  // Both origins are worked out before hop.url is overwritten below. A URL that cannot be parsed
  // ends the request, as the two could not be compared.
  const auto from = origin_of(hop.url);
  const auto to = origin_of(url);
  if (!from || !to) return fail(Error::http(fmt::format("cannot follow a redirect from {} to {}", hop.url, url)));
  switch (classify_redirect(*from, *to)) {
    case RedirectKind::Downgrade:
      return fail(Error::http(downgrade_refusal(hop.url, url)));
    case RedirectKind::OtherOrigin:
      if (holds_credentials) return fail(Error::http(credentials_refusal(hop.url, url)));
      // The headers are erased from the hop that is carried on, so a later redirect back to the
      // first origin does not bring them back.
      std::erase_if(hop.headers, [](const auto& header) { return is_session_secret(header.first); });
      break;
    case RedirectKind::SameOrigin:
      break;
  }
  // For example, a POST answered with 302 becomes a GET without a body, while a PUT answered with
  // 302 stays a PUT with its body. A 303 turns a DELETE into a GET; 307 and 308 change nothing.
  const bool becomes_get =
      (status == 303 && hop.method != "GET") || ((status == 301 || status == 302) && hop.method == "POST");
  if (becomes_get) {
    hop.method = "GET";
    hop.body.reset();
  }
  hop.url = std::move(url);
  return hop;
}

struct HopAnswer {
  CURLcode code = CURLE_OK;
  std::string failure;  // the client's text when code is not CURLE_OK
  HopResponse transfer;
  std::string url;                      // as requested
  std::optional<std::string> location;  // resolved by libcurl, which does not follow it

  // Whether the status and headers of a final (not an interim) response arrived.
  bool response_arrived() const { return transfer.headers_done && transfer.status >= 200; }
  // Both a listed status and a target are needed: a 302 without a Location, or a 304, counts as a
  // final response.
  bool redirects() const {
    constexpr std::array kStatuses = {301L, 302L, 303L, 307L, 308L};
    return location && std::ranges::find(kStatuses, transfer.status) != kStatuses.end();
  }
};

// Runs one transfer and copies out everything the caller needs. `hop` and `headers` are only
// borrowed, and have to stay alive until it returns.
HopAnswer perform(CURL* handle, const Hop& hop, const curl_slist* headers, std::chrono::milliseconds time_left) {
  HopAnswer answer;
  char error_text[CURL_ERROR_SIZE] = "";
  set_method(handle, hop);
  loaded_curl().easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
  loaded_curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  // 0 would mean no limit at all.
  loaded_curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(time_left.count())));
  // The header and body callbacks write into the same HopResponse, so a new status line also
  // discards any body collected before it.
  loaded_curl().easy_setopt(handle, CURLOPT_HEADERDATA, &answer.transfer);
  loaded_curl().easy_setopt(handle, CURLOPT_WRITEDATA, &answer.transfer);
  loaded_curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  answer.code = loaded_curl().easy_perform(handle);
  // The handle outlives this call, so it must not keep pointers to the local buffer or to the
  // caller's list and body.
  loaded_curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  loaded_curl().easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  loaded_curl().easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  if (answer.code != CURLE_OK) {
    // The buffer's text is the more detailed one; the general text for the code stands in when
    // libcurl left the buffer empty.
    answer.failure = error_text[0] != '\0' ? error_text : loaded_curl().easy_strerror(answer.code);
  }
  // libcurl owns the strings easy_getinfo returns and may free them at the next transfer, so they
  // are copied into the answer.
  char* url = nullptr;
  loaded_curl().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
  answer.url = url != nullptr ? url : hop.url;
  char* location = nullptr;
  loaded_curl().easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr) answer.location = location;
  return answer;
}

HttpResponse final_response(HopAnswer answer) {
  HttpResponse response;
  response.status = answer.transfer.status;
  response.url = std::move(answer.url);
  response.headers = std::move(answer.transfer.headers);
  response.body = std::move(answer.transfer.body);
  // send() lets a failed transfer get this far only when the final status and headers arrived, so
  // the failure concerns the body.
  if (answer.code != CURLE_OK) response.body_error = std::move(answer.failure);
  return response;
}

// Listed Accept-Encoding headers get what this libcurl decodes.
HeaderList advertising(HeaderList headers, const std::string& accept_encoding) {
  for (auto& [name, value] : headers) {
    // Replaces the value in place, which keeps the header's position in the list.
    if (iequals(name, "Accept-Encoding")) value = accept_encoding;
  }
  return headers;
}

std::string decodable_accept_encoding() {
  const curl_version_info_data* info = loaded_curl().version_info(CURLVERSION_NOW);
  const ContentEncodings encodings = decodable_encodings(info->features);
  // A function-local static is shared by the whole process, so later agents do not repeat the
  // line.
  static std::once_flag told;
  std::call_once(told, [&] {
    if (const std::string line = left_out_line(encodings, info->version); !line.empty()) log_plain(line);
  });
  return encodings.accept_encoding;
}

// The same roots as the push channel's TLS, which takes OpenSSL's defaults.
bool trust_as_openssl_does(CURL* handle) {
  const std::array kLocations = {std::pair{"SSL_CERT_FILE", CURLOPT_CAINFO}, std::pair{"SSL_CERT_DIR", CURLOPT_CAPATH}};
  for (const auto& [variable, option] : kLocations) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset and leaves libcurl's own default in force.
    if (value == nullptr || *value == '\0') continue;
    if (loaded_curl().easy_setopt(handle, option, value) != CURLE_OK) return false;
  }
  return true;
}

}  // namespace

// The values stay separate because a cookie's Expires date may itself contain a comma. They come
// from the final response only; those of earlier hops are in the agent's store.
std::vector<std::string> HttpResponse::set_cookies() const {
  std::vector<std::string> values;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Set-Cookie")) values.push_back(value);
  }
  return values;
}

void read_header_line(HopResponse& hop, std::string_view raw_line) {
  const std::string_view line = trim(raw_line);
  if (line.starts_with("HTTP/")) {
    // Clears headers_done as well: after "HTTP/1.1 100" and its blank line, the hop must wait for
    // the blank line of the real response.
    hop = HopResponse{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // In "HTTP/1.1 200 OK" the space is at 8, so the code is characters 9 to 11, "200". If no
      // number can be read the status stays 0, and response_arrived() is then false.
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), hop.status);
    }
  } else if (line.empty()) {
    hop.headers_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon splits, so a value may contain more of them. A line without a colon is
    // dropped.
    hop.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
}

bool is_error_status(long status) { return status >= 400; }

Result<std::unique_ptr<HttpAgent>> HttpAgent::create(AgentTimeouts timeouts) {
  if (const auto& library = curl_library(); !library) return fail(Error::http(library.error()));
  // Runs once per process, even with several threads here at the same time. The result is kept, so
  // a failed start-up also fails each later create().
  static const CURLcode global = loaded_curl().global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(Error::http(loaded_curl().easy_strerror(global)));
  CURL* handle = loaded_curl().easy_init();
  if (handle == nullptr) return fail(Error::http("cannot create an HTTP agent"));
  // The agent owns the handle from here on, so the early return below releases it through the
  // destructor.
  std::unique_ptr<HttpAgent> agent(new HttpAgent(handle, timeouts, decodable_accept_encoding()));
  // libcurl needs NUL-terminated text, which a string_view does not promise. It copies string
  // options, so this local may go out of scope.
  const std::string user_agent(kUserAgent);
  // libcurl neither follows redirects nor keeps cookies here: send() does both.
  // A redirect to another scheme fails on its hop, as the protocols are limited.
  const bool ok =
      loaded_curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      loaded_curl().easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
      loaded_curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count())) ==
          CURLE_OK &&
      loaded_curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      loaded_curl().easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, agent->accept_encoding_.c_str()) == CURLE_OK &&
      loaded_curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
      loaded_curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK && trust_as_openssl_does(handle);
  if (!ok) return fail(Error::http("cannot configure the HTTP agent"));
  return agent;
}

HttpAgent::~HttpAgent() { loaded_curl().easy_cleanup(curl(handle_)); }

Result<HttpResponse> HttpAgent::send(const HttpRequest& request) {
  if (!known_method(request.method)) return fail(Error::http(fmt::format("unsupported method {}", request.method)));
  // Held through all hops, because the handle and the cookie store are shared by every request of
  // the agent.
  std::lock_guard lock(mutex_);
  // Taken after the lock, so time spent waiting for another thread's request does not count.
  const auto deadline = std::chrono::steady_clock::now() + timeouts_.overall;
  Hop hop{.method = request.method,
          .url = request.url,
          .body = request.body,
          .headers = advertising(request.headers, accept_encoding_)};
  for (long redirects = 0;; ++redirects) {
    // Built anew for each hop, so a cookie set by one redirect is sent with the next request if it
    // matches that URL.
    auto headers = header_list(hop.headers, cookies_.header_for(hop.url, CookieStore::Clock::now()));
    if (!headers) return fail(headers.error());
    // Rounded up, so 0.4 ms left gives 1 ms. Past the deadline the value is zero or negative;
    // perform raises it to 1 ms, and the hop then times out almost at once.
    const auto time_left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    HopAnswer answer = perform(curl(handle_), hop, headers->get(), time_left);
    if (answer.response_arrived()) {
      for (const auto& [name, value] : answer.transfer.headers) {
        // Recorded before the failure check below, so cookies are kept even when the body was cut
        // short.
        if (iequals(name, "Set-Cookie")) cookies_.record(answer.url, value, CookieStore::Clock::now());
      }
    }
    // A body cut short is the caller's to judge, but only on the final response.
    if (answer.code != CURLE_OK && (!answer.response_arrived() || answer.redirects())) {
      return fail(Error::http(answer.failure));
    }
    // An error status such as 500 is also returned as a response; judging it is left to the
    // caller.
    if (!answer.redirects()) return final_response(std::move(answer));
    // The count is of redirects already followed: five pass, making six requests in all, and the
    // sixth redirect stops here.
    if (redirects == kMaxRedirects) {
      return fail(Error::http(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
    }
    // redirects() has made sure that a location is present. `hop` is moved from here and gets its
    // new value below.
    auto next = redirected(std::move(hop), answer.transfer.status, std::move(*answer.location),
                           request.holds_credentials);
    if (!next) return fail(next.error());
    hop = std::move(*next);
  }
}

Error http_error(const HttpResponse& response) {
  const std::string_view body = response.body_error ? std::string_view() : std::string_view(response.body);
  return Error::http(fmt::format("HTTP {} from {}: {}", response.status, response.url, body));
}

std::string trim_base_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  // Text made up of slashes alone comes out empty.
  return std::string(base_url);
}

}  // namespace vellomar::dxtrade
