#include "cli.h"

#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "draw.h"

namespace vellomar {

namespace {

constexpr int kUsageExitCode = 2;

}  // namespace

std::expected<Cli, CliExit> parse_cli(std::span<const std::string> args) {
  CLI::App parser("Quorvane Trader TUI", "vellomar-tui");
  parser.set_version_flag("-V,--version", fmt::format("vellomar-tui {}", kVersionText));

  std::string config;
  std::string debug_log;
  CLI::Option* config_option =
      parser.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
  const CLI::Option* debug_log_option =
      parser.add_option("--debug-log", debug_log, "Write debug logs to this file (overrides config tui.debug_log)")
          ->type_name("DEBUG_LOG");
  bool demo = false;
  parser
      .add_flag("--demo", demo,
                "Trade on a built-in practice platform with two paper accounts (no configuration file or keyring)")
      ->excludes(config_option);

  // CLI11 takes its arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    parser.parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = parser.exit(e, out, err);
    return std::unexpected(CliExit{code == 0 ? 0 : kUsageExitCode, out.str(), err.str()});
  }

  Cli cli;
  if (config_option->count() > 0) cli.config = std::filesystem::path(config);
  if (debug_log_option->count() > 0) cli.debug_log = debug_log;
  cli.demo = demo;
  return cli;
}

std::expected<Cli, CliExit> parse_cli(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_cli(args);
}

}  // namespace vellomar
