/*
 * Swaps the target of file descriptor 2 for the length of a run and keeps the old one as a
 * duplicate, so it can come back later. divert_stderr opens the log through open_target, saves the
 * old descriptor and publishes it in g_diversion, and restore_stderr and finish_diversion work
 * from that global alone. A saved_fd of 0 or more doubles as the sign that a diversion is active.
 * farewell_written is shared by both ending functions, so the closing line appears once whichever
 * runs first.
 */
#include "stderr_diversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "fd_write.h"

namespace vellomar {

namespace {

// What restore_stderr needs, kept where a fatal-error handler can reach it
// without allocating. `farewell` is written before `saved_fd` is set and read
// only after it is taken.
struct Diversion {
  std::atomic<int> saved_fd{-1};
  std::string farewell;
  std::atomic<bool> farewell_written{false};
};

Diversion g_diversion;

const char* set_or_null(const char* value) { return value != nullptr && *value != '\0' ? value : nullptr; }

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Where the lines go, the status-line note and the line left after the run.
struct Target {
  int fd = -1;
  std::string note;
  std::string farewell;
};

Target open_target(const std::filesystem::path& log, std::string_view heading) {
  std::error_code made;
  if (log.has_parent_path()) std::filesystem::create_directories(log.parent_path(), made);
  // O_APPEND puts each write at the current end of the log, so lines of earlier runs stay.
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)write_all(fd, heading);
    return {fd, fmt::format("Diagnostics go to {}", log.string()),
            fmt::format("Diagnostic lines of this run: {}\n", log.string())};
  }
  // The folder's failure says more than the open's "No such file or directory".
  const std::string why = made ? made.message() : error_text(errno);
  std::string note = fmt::format("Diagnostics dropped: {}: {}", log.string(), why);
  std::string farewell = note + '\n';
  return {::open("/dev/null", O_WRONLY | O_CLOEXEC), std::move(note), std::move(farewell)};
}

}  // namespace

std::filesystem::path diagnostics_log_path(const char* state_home, const char* home) {
  state_home = set_or_null(state_home);
  home = set_or_null(home);
  const std::filesystem::path base =
      state_home ? std::filesystem::path(state_home) : std::filesystem::path(home ? home : ".") / ".local" / "state";
  return base / "vellomar" / "vellomar-tui.log";
}

std::filesystem::path diagnostics_log_path() {
  return diagnostics_log_path(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

// st_rdev is the number of the device behind the node, so two separately opened descriptors of one
// terminal still match.
bool same_terminal(int a, int b) {
  if (::isatty(a) == 0 || ::isatty(b) == 0) return false;
  struct stat first{};
  struct stat second{};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

std::string divert_stderr(const std::filesystem::path& log, std::string_view heading) {
  Target target = open_target(log, heading);
  // The minimum of 3 keeps the copy off descriptors 0 to 2 even when one of those is closed.
  const int saved = target.fd < 0 ? -1 : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const bool moved = saved >= 0 && ::dup2(target.fd, STDERR_FILENO) >= 0;
  // errno is read before the close calls below, which may overwrite it.
  const int err = errno;
  if (target.fd >= 0) ::close(target.fd);
  if (!moved) {
    if (saved >= 0) ::close(saved);
    return fmt::format("Diagnostics stay on the screen: {}", error_text(err));
  }
  g_diversion.farewell = std::move(target.farewell);
  g_diversion.farewell_written.store(false);
  g_diversion.saved_fd.store(saved);
  return target.note;
}

void restore_stderr() noexcept {
  // Taking the descriptor and leaving -1 in one step means a second call finds nothing to do and
  // cannot close it twice.
  const int saved = g_diversion.saved_fd.exchange(-1);
  if (saved < 0) return;
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  if (!g_diversion.farewell_written.exchange(true)) (void)write_all(STDERR_FILENO, g_diversion.farewell);
}

void finish_diversion() noexcept {
  // A load rather than an exchange, since restore_stderr still needs the descriptor.
  const int saved = g_diversion.saved_fd.load();
  if (saved < 0 || g_diversion.farewell_written.exchange(true)) return;
  (void)write_all(saved, g_diversion.farewell);
}

}  // namespace vellomar
