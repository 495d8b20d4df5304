// The command line: -c/--config CONFIG, --debug-log DEBUG_LOG and --demo
// (which takes no configuration file, so it excludes --config), plus the
// parser's own -h/--help and -V/--version; or the subcommand `journal` with
// its filters, format and --demo (the top-level --demo also counts for it).
// A journal date that is no calendar day, or --from after --to, is a usage
// error. parse_cli never prints and never exits: it returns the switches, or
// the exit code with the texts the caller must write (help and version on
// standard output with code 0, a usage error on standard error with code 2).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "journal.h"
#include "journal_format.h"

namespace vellomar {

struct JournalCommand {
  JournalFilter filter;
  std::optional<JournalFormat> format;  // absent: the caller's default
  bool demo = false;
};

struct Cli {
  std::optional<std::filesystem::path> config;
  std::optional<std::string> debug_log;
  bool demo = false;
  std::optional<JournalCommand> journal;
};

struct CliExit {
  int code = 0;
  std::string out;
  std::string err;
};

// `args` excludes the program name.
std::expected<Cli, CliExit> parse_cli(std::span<const std::string> args);

std::expected<Cli, CliExit> parse_cli(int argc, const char* const* argv);

}  // namespace vellomar
