/*
 * Turns the command line into a Cli value, or into a CliExit holding the exit code and the text
 * for each output stream. CLI11 writes the parsed values into local variables and a
 * JournalSwitches; only after a successful parse are they copied into the result. Checks on a
 * single value run inside the parse, while the order of the two journal days is checked
 * afterwards, when both are known.
 */
#include "cli.h"

#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "draw.h"
#include "journal_time.h"

namespace vellomar {

namespace {

constexpr int kUsageExitCode = 2;

// The journal's switches as parsed; turned into a JournalCommand once the
// parse succeeded.
struct JournalSwitches {
  // These pointers are null until add_journal fills them. The parser owns what they point to, so
  // they must not be used after it is destroyed.
  CLI::App* command = nullptr;
  std::string from;
  std::string to;
  std::string account;
  std::string symbol;
  std::string format;
  bool demo = false;
  CLI::Option* from_option = nullptr;
  CLI::Option* to_option = nullptr;
  CLI::Option* account_option = nullptr;
  CLI::Option* symbol_option = nullptr;
  CLI::Option* format_option = nullptr;
};

const CLI::Validator& calendar_day() {
  static const CLI::Validator validator(
      [](std::string& text) {
        // An empty string tells CLI11 that the value passed; other text is the error message and
        // fails the parse.
        return parse_journal_date(text) ? std::string() : fmt::format("{} is not a calendar day (YYYY-MM-DD)", text);
      },
      "");
  return validator;
}

constexpr const char* kJournalFooter =
    "Each order once, in its latest state, oldest first, grouped by local day with a day total.\n"
    "Realized P&L follows the orders table's lots over all of the account's logged orders.\n"
    "csv: RFC 4180 with CRLF; the day_total column is filled on the last order of each day.\n"
    "json: an array of days, each {\"date\", \"orders\", \"day_total\"}.";

// The options keep references to the fields of s, so s must stay in place until the parse has
// finished.
void add_journal(CLI::App& parser, JournalSwitches& s) {
  s.command = parser.add_subcommand(
      "journal", "Print the orders of the order log with their realized P&L, without connecting");
  CLI::App& journal = *s.command;
  journal.footer(kJournalFooter);
  s.from_option = journal.add_option("--from", s.from, "First local day to show (YYYY-MM-DD)")
                      ->type_name("DATE")
                      ->check(calendar_day());
  s.to_option =
      journal.add_option("--to", s.to, "Last local day to show (YYYY-MM-DD)")->type_name("DATE")->check(calendar_day());
  s.account_option = journal.add_option("--account", s.account, "Only the orders of this account")->type_name("ID");
  s.symbol_option = journal.add_option("--symbol", s.symbol, "Only the orders of this symbol")->type_name("SYMBOL");
  s.format_option =
      journal
          .add_option("--format", s.format,
                      "table (the default on a terminal), csv (the default otherwise) or json")
          ->type_name("FORMAT")
          ->check(CLI::IsMember({"table", "csv", "json"}));
  journal.add_flag("--demo", s.demo, "Read the order log of --demo");
}

// Goes by the option's count, not by the text, so a switch that was left out stays distinct from
// one given an empty value.
std::optional<std::string> given(const CLI::Option* option, const std::string& value) {
  return option->count() > 0 ? std::optional(value) : std::nullopt;
}

JournalFormat format_named(const std::string& name) {
  if (name == "csv") return JournalFormat::Csv;
  if (name == "json") return JournalFormat::Json;
  // IsMember has already limited the names to three, so what arrives here is "table".
  return JournalFormat::Table;
}

std::expected<JournalCommand, CliExit> journal_command(const JournalSwitches& s, bool demo) {
  JournalCommand command;
  if (const auto from = given(s.from_option, s.from)) command.filter.from = parse_journal_date(*from);
  if (const auto to = given(s.to_option, s.to)) command.filter.to = parse_journal_date(*to);
  // Equal days pass and select that single day. From 2024-03-06 to 2024-03-05 is refused with exit
  // code 2.
  if (command.filter.from && command.filter.to && *command.filter.from > *command.filter.to) {
    return std::unexpected(
        CliExit{kUsageExitCode, "", fmt::format("--from {} is after --to {}\n", s.from, s.to)});
  }
  command.filter.account = given(s.account_option, s.account);
  command.filter.symbol = given(s.symbol_option, s.symbol);
  // Without --format, command.format keeps its initial value, so the choice by terminal is left to
  // whoever runs the command.
  if (s.format_option->count() > 0) command.format = format_named(s.format);
  // The flag counts on either side of the subcommand: "--demo journal" and "journal --demo" give
  // the same result.
  command.demo = demo || s.demo;
  return command;
}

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
  JournalSwitches journal;
  add_journal(parser, journal);
  // At most one subcommand; with none, cli.journal is left unset.
  parser.require_subcommand(0, 1);

  // CLI11 takes its arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // Help and version requests also leave the parse as a ParseError. For them exit returns 0 and
  // writes to out; for real errors it writes to err, and its various nonzero codes all become 2.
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
  if (journal.command->parsed()) {
    auto command = journal_command(journal, demo);
    if (!command) return std::unexpected(command.error());
    cli.journal = std::move(*command);
  }
  return cli;
}

std::expected<Cli, CliExit> parse_cli(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Starts at 1 to skip the program name, so an argc of 0 or 1 gives an empty list.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_cli(args);
}

}  // namespace vellomar
