// UTF-8 validity as the program's texts require it: well-formed sequences,
// no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <string_view>

namespace vellomar {

bool is_valid_utf8(std::string_view bytes);

}  // namespace vellomar
