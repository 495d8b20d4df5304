/*
 * Calls write() until the view is empty, cutting off the bytes taken each time.
 */
#include "fd_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vellomar {

int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waits without a time limit; poll's result is not needed, since the next write() reports
      // any error.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace vellomar
