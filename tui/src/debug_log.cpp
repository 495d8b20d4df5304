/*
 * Keeps the log's file descriptor in one process-wide slot. Opening a log swaps the descriptor and
 * writing uses it under the same mutex, so a line cannot go to a descriptor that another thread is
 * closing.
 */
#include "debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "fd_write.h"

namespace vellomar {

namespace {

struct DebugLogSlot {
  std::mutex mutex;
  int fd = -1;
};

DebugLogSlot& slot() {
  static DebugLogSlot instance;
  return instance;
}

}  // namespace

std::filesystem::path expand_debug_log_path(std::string_view path) {
  if (!path.starts_with("~/")) return std::filesystem::path(path);
  const char* home = std::getenv("HOME");
  std::string expanded = home ? home : ".";
  expanded += '/';
  expanded += path.substr(2);
  return expanded;
}

Result<void> open_debug_log(std::string_view path) {
  const std::filesystem::path file = expand_debug_log_path(path);
  // A folder that cannot be created is not reported here; the open below then fails and returns
  // its own error.
  std::error_code ignored;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);

  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(Error::io(std::error_code(errno, std::generic_category())));

  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  return {};
}

void debug_line(std::string_view line) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.fd < 0) return;
  // Line and newline are joined first so that they go out in one write_all call.
  std::string text(line);
  text.push_back('\n');
  (void)write_all(s.fd, text);
}

}  // namespace vellomar
