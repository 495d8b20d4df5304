// vellomar-tui: parses the command line, loads the configuration (or, with
// --demo, starts the practice platform instead), opens the debug log and runs
// the main loop. Exit codes: 0 after quitting (and for help or version), 1
// for a configuration, demo or terminal error, 2 for a bad command line.
// `vellomar-tui journal` only prints the order log (journal_command.h).
// While the screen is drawn on the terminal that standard error shows, the
// diagnostic lines go to the diagnostics log instead (stderr_diversion.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app.h"
#include "cli.h"
#include "config.h"
#include "connection.h"
#include "debug_log.h"
#include "demo.h"
#include "dxtrade/dxtrade_connect.h"
#include "dxtrade/push_channel.h"
#include "ibkr/ibkr_connect.h"
#include "journal_command.h"
#include "loop.h"
#include "operation_worker.h"
#include "order_log.h"
#include "stderr_diversion.h"
#include "term/terminal.h"

namespace {

using namespace vellomar;

std::terminate_handler g_previous_terminate = nullptr;

// Gives the console and standard error back first, so the report lands on the normal screen.
[[noreturn]] void restore_console_then_terminate() {
  term::restore_console();
  restore_stderr();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void open_chosen_debug_log(const Cli& cli, const Config& config) {
  // A log that cannot be opened leaves logging off, unreported.
  if (cli.debug_log) {
    (void)open_debug_log(*cli.debug_log);
  } else if (config.tui.debug_log) {
    (void)open_debug_log(*config.tui.debug_log);
  }
}

Result<Config> load_chosen_config(const Cli& cli) {
  if (cli.config) return load_config(*cli.config);
  auto path = config_path();
  if (!path) return fail(path.error());
  return load_config(*path);
}

// A push reader still decoding a frame while the process exits would use
// libraries already torn down. The demo's readers end as soon as the
// platform closes their channels; a live platform's reader that still
// streams ends at its next frame, and an idle one, blocked in its read until
// its time-out, is not worth holding the quit for.
constexpr std::chrono::seconds kDemoReaderWait{3};
constexpr std::chrono::milliseconds kLiveReaderWait{250};

// The same holds for an operation still waiting for a platform's answer; a
// platform that holds an order does not hold the quit.
void wait_for_background_threads(std::chrono::milliseconds limit) {
  (void)dxtrade::wait_for_push_readers(limit);
  (void)wait_for_operation_workers(limit);
}

// The run's lines in the log follow a heading like the one scripts/run
// writes. The status line says where they go, ahead of any status already set.
void divert_diagnostics(App& app, std::string_view command_line) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string heading = fmt::format("\n=== {:%Y-%m-%dT%H:%M:%SZ} vellomar-tui {}\n", now, command_line);
  const std::string note = divert_stderr(diagnostics_log_path(), heading);
  app.status = app.status.empty() ? note : fmt::format("{} · {}", note, app.status);
}

// The demo connects as it starts; only once the diagnostics are diverted,
// so the connect thread's lines never land on the screen.
int run_terminal(App& app, std::string_view command_line) {
  term::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
  if (same_terminal(STDOUT_FILENO, STDERR_FILENO)) divert_diagnostics(app, command_line);
  if (app.demo) connect(app);
  auto result = run(app, terminal);
  // The console is back by now; a failure belongs on it. Otherwise standard
  // error stays on the log for the backend threads still ending.
  if (!result) {
    restore_stderr();
    fmt::print(stderr, "TUI error: {}\n", result.error().text());
    return 1;
  }
  finish_diversion();
  return 0;
}

int run_app(const Cli& cli, Config config, Demo* demo, std::string_view command_line) {
  open_chosen_debug_log(cli, config);
  g_previous_terminate = std::set_terminate(restore_console_then_terminate);
  Connectors connectors = demo ? demo_connectors(demo->platform)
                                : Connectors{.dxtrade = [](Config settings) { return dxtrade::connect(settings); },
                                             .ibkr = [](Config settings) { return ibkr::connect(settings); }};
  App app = make_app(std::move(config), std::move(connectors));
  if (demo) make_demo(app, *demo);
  return run_terminal(app, command_line);
}

int run_demo(const Cli& cli, std::string_view command_line) {
  std::unique_ptr<Demo> demo;
  try {
    demo = std::make_unique<Demo>();
  } catch (const std::exception& e) {
    fmt::print(stderr, "Demo error: cannot start the practice platform: {}\n", e.what());
    return 1;
  }
  const int code = run_app(cli, demo_config(demo->platform), demo.get(), command_line);
  demo.reset();
  wait_for_background_threads(kDemoReaderWait);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  auto cli = parse_cli(argc, argv);
  if (!cli) {
    std::fputs(cli.error().out.c_str(), stdout);
    std::fputs(cli.error().err.c_str(), stderr);
    return cli.error().code;
  }
  if (cli->journal) return run_journal(*cli->journal, cli->journal->demo ? demo_order_log_path() : order_log_path());
  const std::string command_line = fmt::format("{}", fmt::join(argv + 1, argv + argc, " "));
  if (cli->demo) return run_demo(*cli, command_line);

  auto config = load_chosen_config(*cli);
  if (!config) {
    fmt::print(stderr, "Config error: {}\n", config.error().text());
    return 1;
  }
  const int code = run_app(*cli, std::move(*config), nullptr, command_line);
  wait_for_background_threads(kLiveReaderWait);
  return code;
}
