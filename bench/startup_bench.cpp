// Start to first frame: the real program on a pseudo terminal of 120 x 40,
// timed from fork until its first frame (the status bar's " DISCONNECTED ")
// has arrived on the terminal; then q quits it. What is timed is what a user
// waits for: the dynamic loader, start-up and the first draw.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(10);

std::filesystem::path minimal_config() {
  const auto path = std::filesystem::temp_directory_path() / "vellomar-startup-bench.toml";
  std::ofstream(path) << "[broker]\nbase_url = \"http://127.0.0.1:9\"\n";
  return path;
}

// Reads from the terminal until `text` has arrived; false after kLimit.
bool read_until(int fd, const std::string& text, std::string& seen) {
  const auto deadline = Clock::now() + kLimit;
  char buffer[65536];
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void quit_and_reap(int fd, pid_t child) {
  (void)!write(fd, "q", 1);
  const auto deadline = Clock::now() + kLimit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    char drain[4096];
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, 10) > 0) (void)!read(fd, drain, sizeof drain);
  }
  close(fd);
}

void BM_StartToFirstFrame(benchmark::State& state) {
  const std::string config = minimal_config().string();
  winsize size{.ws_row = 40, .ws_col = 120, .ws_xpixel = 0, .ws_ypixel = 0};
  for (auto _ : state) {
    int fd = -1;
    const auto start = Clock::now();
    const pid_t child = forkpty(&fd, nullptr, nullptr, &size);
    if (child < 0) throw std::runtime_error("forkpty failed");
    if (child == 0) {
      setenv("TERM", "xterm-256color", 1);
      execl(VELLOMAR_TUI, VELLOMAR_TUI, "--config", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string seen;
    const bool drawn = read_until(fd, " DISCONNECTED ", seen);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    quit_and_reap(fd, child);
    if (!drawn) {
      state.SkipWithError("no first frame within 10 s");
      break;
    }
    state.SetIterationTime(elapsed);
  }
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
