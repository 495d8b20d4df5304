#include "dxtrade/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace vellomar::dxtrade {

namespace {

CURL* curl(void* handle) { return static_cast<CURL*>(handle); }

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// One transfer's response as libcurl hands it over. A status line starts a
// new response, so after redirects only the last one is left.
struct Transfer {
  long status = 0;
  HeaderList headers;
  bool headers_done = false;
  std::string body;
};

bool is_followed_redirect(const Transfer& t) {
  if (t.status < 300 || t.status > 399 || t.status == 304) return false;
  return std::ranges::any_of(t.headers, [](const auto& h) { return iequals(h.first, "Location"); });
}

// Whether the status and headers of the response that ends the transfer arrived.
bool final_headers_arrived(const Transfer& t) {
  return t.headers_done && t.status >= 200 && !is_followed_redirect(t);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line = trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    t = Transfer{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), t.status);
    }
  } else if (line.empty()) {
    t.headers_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

// "Name: value", or "Name;" which is how libcurl is told to send an empty value.
std::string header_line(const std::pair<std::string, std::string>& header) {
  if (header.second.empty()) return header.first + ";";
  return header.first + ": " + header.second;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Result<Slist> header_list(const HeaderList& headers) {
  Slist list;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& header : headers) {
    // A line break in a scraped or server-set value would start a header of its own.
    if (header.second.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail(Error::http(fmt::format("refusing to send header {}: its value holds a line break", header.first)));
    }
    if (!append(header_line(header))) return fail(Error::http("out of memory building the request headers"));
  }
  // No "Expect: 100-continue" for large bodies: the peer sees only the listed headers.
  if (!append("Expect:")) return fail(Error::http("out of memory building the request headers"));
  return list;
}

bool known_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
}

void set_method(CURL* handle, const HttpRequest& request) {
  const bool with_body = request.body.has_value() || request.method == "POST" || request.method == "PUT";
  if (with_body) {
    const char* body = request.body ? request.body->c_str() : "";
    const auto size = request.body ? request.body->size() : 0;
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  const bool custom = request.method != "GET" && request.method != "POST";
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, custom ? request.method.c_str() : nullptr);
}

Result<void> check_decoders() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const bool all = (info->features & CURL_VERSION_LIBZ) && (info->features & CURL_VERSION_BROTLI) &&
                   (info->features & CURL_VERSION_ZSTD);
  if (!all) {
    return fail(Error::http(fmt::format("libcurl {} cannot decode every advertised encoding ({})", info->version,
                                        kAcceptEncoding)));
  }
  return {};
}

}  // namespace

std::vector<std::string> HttpResponse::set_cookies() const {
  std::vector<std::string> values;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Set-Cookie")) values.push_back(value);
  }
  return values;
}

bool is_error_status(long status) { return status >= 400; }

Result<std::unique_ptr<HttpAgent>> HttpAgent::create(AgentTimeouts timeouts) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(Error::http(curl_easy_strerror(global)));
  if (auto decoders = check_decoders(); !decoders) return fail(decoders.error());
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return fail(Error::http("cannot create an HTTP agent"));
  std::unique_ptr<HttpAgent> agent(new HttpAgent(handle));
  const std::string user_agent(kUserAgent);
  const std::string encodings(kAcceptEncoding);
  const bool ok =
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.overall.count())) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count())) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, encodings.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  if (!ok) return fail(Error::http("cannot configure the HTTP agent"));
  return agent;
}

HttpAgent::~HttpAgent() { curl_easy_cleanup(curl(handle_)); }

Result<HttpResponse> HttpAgent::send(const HttpRequest& request) {
  if (!known_method(request.method)) return fail(Error::http(fmt::format("unsupported method {}", request.method)));
  auto headers = header_list(request.headers);
  if (!headers) return fail(headers.error());
  std::lock_guard lock(mutex_);
  CURL* handle = curl(handle_);
  set_method(handle, request);
  Transfer transfer;
  char error_text[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  const std::string failure = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  if (code != CURLE_OK && !final_headers_arrived(transfer)) return fail(Error::http(failure));

  HttpResponse response;
  response.status = transfer.status;
  char* url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
  response.url = url != nullptr ? url : request.url;
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  if (code != CURLE_OK) response.body_error = failure;
  return response;
}

Error http_error(const HttpResponse& response) {
  const std::string_view body = response.body_error ? std::string_view() : std::string_view(response.body);
  return Error::http(fmt::format("HTTP {} from {}: {}", response.status, response.url, body));
}

std::string trim_base_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url);
}

Result<void> check_query_value(std::string_view parameter, std::string_view value) {
  const bool unsafe = std::ranges::any_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7f || c == '&' || c == '#' || c == '?';
  });
  if (unsafe) {
    return fail(Error::http(fmt::format(
        "refusing to send {}: the value holds a character that would change the request URL (&, #, ?, space, "
        "a control byte or non-ASCII)",
        parameter)));
  }
  return {};
}

}  // namespace vellomar::dxtrade
