// What the HTTP agent advertises in Accept-Encoding: the browser's list
// "gzip, deflate, br, zstd" narrowed to what this libcurl decodes (gzip and
// deflate need zlib, br brotli, zstd zstd), so that no answer comes in an
// encoding the agent cannot read and a libcurl built without one still
// connects. Pure functions of curl_version_info's feature bits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellomar::dxtrade {

struct ContentEncodings {
  std::string accept_encoding;         // the header's value; "identity" when nothing is left
  std::vector<std::string> left_out;  // in the list's order
};

ContentEncodings decodable_encodings(int curl_features);

// The "[http]" line that names what was left out; empty when nothing was.
std::string left_out_line(const ContentEncodings& encodings, std::string_view curl_version);

}  // namespace vellomar::dxtrade
