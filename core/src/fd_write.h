// Writing a whole text to a file descriptor: short writes are continued,
// interrupted calls retried, and a non-blocking descriptor is waited on until
// it takes more. Allocates nothing, so a terminate handler may call it.
#pragma once

#include <string_view>

namespace vellomar {

// 0 once everything is written, otherwise the errno of the failure.
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace vellomar
