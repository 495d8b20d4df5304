// Values placed into a request URL's query. Every value is percent-encoded
// byte by byte, leaving only the RFC 3986 unreserved characters (letters,
// digits, "-", ".", "_", "~") as they are: ordinary account ids, symbols and
// numbers go out unchanged, while "&", "#", "?", "=", "/", "%", a space, a
// control byte or a non-ASCII byte can never change which request is sent.
#pragma once

#include <string>
#include <string_view>

namespace vellomar::dxtrade {

std::string query_value(std::string_view value);

}  // namespace vellomar::dxtrade
