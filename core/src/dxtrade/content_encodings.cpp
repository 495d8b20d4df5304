/*
 * Sorts a fixed list of encodings by libcurl's feature bits into the advertised header value and
 * the left-out names, from which the log line is then built.
 */
#include "dxtrade/content_encodings.h"

#include <array>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vellomar::dxtrade {

ContentEncodings decodable_encodings(int curl_features) {
  // The order of the advertised list, with the feature each one needs.
  constexpr std::array<std::pair<std::string_view, int>, 4> kEncodings = {{
      {"gzip", CURL_VERSION_LIBZ},
      {"deflate", CURL_VERSION_LIBZ},
      {"br", CURL_VERSION_BROTLI},
      {"zstd", CURL_VERSION_ZSTD},
  }};
  ContentEncodings encodings;
  for (const auto& [name, feature] : kEncodings) {
    // With only the zlib bit set, gzip and deflate pass and the value becomes "gzip, deflate",
    // with br and zstd left out.
    if ((curl_features & feature) == 0) {
      encodings.left_out.emplace_back(name);
      continue;
    }
    if (!encodings.accept_encoding.empty()) encodings.accept_encoding += ", ";
    encodings.accept_encoding += name;
  }
  // No encoding passed; "identity" asks for an unencoded answer.
  if (encodings.accept_encoding.empty()) encodings.accept_encoding = "identity";
  return encodings;
}

std::string left_out_line(const ContentEncodings& encodings, std::string_view curl_version) {
  if (encodings.left_out.empty()) return {};
  return fmt::format("[http] libcurl {} cannot decode {}; advertising Accept-Encoding: {}", curl_version,
                     fmt::join(encodings.left_out, ", "), encodings.accept_encoding);
}

}  // namespace vellomar::dxtrade
