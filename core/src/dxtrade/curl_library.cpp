/*
 * Opens libcurl at run time and looks up each function by name into a table of pointers, which is
 * handed out whole or, on a failure, replaced by an error text.
 */
#include "dxtrade/curl_library.h"

#include "shared_library.h"

namespace vellomar::dxtrade {

namespace {

constexpr const char* kSoname = "libcurl.so.4";

std::expected<CurlLibrary, std::string> load() {
  auto library = open_shared_library(kSoname);
  if (!library) return std::unexpected(library.error());
  CurlLibrary curl{};
  SymbolBinder binder(*library, kSoname);
  binder.bind(curl.global_init, "curl_global_init");
  binder.bind(curl.version_info, "curl_version_info");
  binder.bind(curl.easy_init, "curl_easy_init");
  binder.bind(curl.easy_setopt, "curl_easy_setopt");
  binder.bind(curl.easy_perform, "curl_easy_perform");
  binder.bind(curl.easy_getinfo, "curl_easy_getinfo");
  binder.bind(curl.easy_strerror, "curl_easy_strerror");
  binder.bind(curl.easy_cleanup, "curl_easy_cleanup");
  binder.bind(curl.slist_append, "curl_slist_append");
  binder.bind(curl.slist_free_all, "curl_slist_free_all");
  binder.bind(curl.url, "curl_url");
  binder.bind(curl.url_set, "curl_url_set");
  binder.bind(curl.url_get, "curl_url_get");
  binder.bind(curl.url_cleanup, "curl_url_cleanup");
  binder.bind(curl.free, "curl_free");
  binder.bind(curl.getdate, "curl_getdate");
  // Checked once, after the last lookup, so callers that got a table need not test single
  // pointers.
  if (!binder.error().empty()) return std::unexpected(binder.error());
  return curl;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
  // A failed load is kept in the static too, so later calls return the same error without trying
  // again.
  static const std::expected<CurlLibrary, std::string> loaded = load();
  return loaded;
}

}  // namespace vellomar::dxtrade
