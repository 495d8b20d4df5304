// libcurl, opened on first use (see shared_library.h): the functions the
// HTTP agent and the cookie store call, with libcurl's own signatures.
#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>

namespace vellomar::dxtrade {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
  decltype(&::curl_getdate) getdate;
};

// Loaded once, on the first call from any thread; the error says why
// libcurl could not be loaded.
const std::expected<CurlLibrary, std::string>& curl_library();

}  // namespace vellomar::dxtrade
