// vellomar-tui: parses the command line, loads the configuration (or, with
// --demo, starts the practice platform instead), opens the debug log and runs
// the main loop. Exit codes: 0 after quitting (and for help or version), 1
// for a configuration, demo or terminal error, 2 for a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "app.h"
#include "cli.h"
#include "config.h"
#include "connection.h"
#include "debug_log.h"
#include "demo.h"
#include "dxtrade/dxtrade_connect.h"
#include "dxtrade/push_channel.h"
#include "ibkr/ibkr_connect.h"
#include "loop.h"
#include "term/terminal.h"

namespace {

using namespace vellomar;

std::terminate_handler g_previous_terminate = nullptr;

// Gives the console back first, so the report lands on the normal screen.
[[noreturn]] void restore_console_then_terminate() {
  term::restore_console();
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

int run_terminal(App& app) {
  term::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
  if (auto result = run(app, terminal); !result) {
    fmt::print(stderr, "TUI error: {}\n", result.error().text());
    return 1;
  }
  return 0;
}

int run_app(const Cli& cli, Config config, Demo* demo) {
  open_chosen_debug_log(cli, config);
  g_previous_terminate = std::set_terminate(restore_console_then_terminate);
  Connectors connectors{.dxtrade = [](Config settings) { return dxtrade::connect(settings); },
                        .ibkr = [](Config settings) { return ibkr::connect(settings); }};
  App app = make_app(std::move(config), std::move(connectors));
  if (demo) make_demo(app, *demo);
  return run_terminal(app);
}

int run_demo(const Cli& cli) {
  std::unique_ptr<Demo> demo;
  try {
    demo = std::make_unique<Demo>();
  } catch (const std::exception& e) {
    fmt::print(stderr, "Demo error: cannot start the practice platform: {}\n", e.what());
    return 1;
  }
  const int code = run_app(cli, demo_config(demo->platform), demo.get());
  demo.reset();
  (void)dxtrade::wait_for_push_readers(kDemoReaderWait);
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
  if (cli->demo) return run_demo(*cli);

  auto config = load_chosen_config(*cli);
  if (!config) {
    fmt::print(stderr, "Config error: {}\n", config.error().text());
    return 1;
  }
  const int code = run_app(*cli, std::move(*config), nullptr);
  (void)dxtrade::wait_for_push_readers(kLiveReaderWait);
  return code;
}
