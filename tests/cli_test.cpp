/*
 * Checks parse_cli, which turns an argument list into either parsed settings or an early exit
 * holding a code, text for standard output and text for standard error. Help and version come back
 * through that same error side with code 0, while usage errors carry code 2, so a false
 * has_value() does not by itself mean bad input. Table-driven suites run rows of arguments through
 * one shared body, first for the top-level switches and then for the journal subcommand; single
 * tests cover help, version and precedence.
 */
#include "cli.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellomar {
namespace {

using ::testing::HasSubstr;

struct SwitchCase {
  std::vector<std::string> args;
  std::optional<std::string> config;
  std::optional<std::string> debug_log;
  bool demo = false;
};

// Test names show the arguments, not the object's bytes.
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.args); }

class CliSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(CliSwitches, ParsesIntoCli) {
  const SwitchCase& c = GetParam();
  auto cli = parse_cli(c.args);
  // Stops the test on failure, so cli is dereferenced below only when it holds a value. The
  // streamed error() is evaluated only when the check fails.
  ASSERT_TRUE(cli.has_value()) << cli.error().err;
  // config is compared as a path and debug_log as plain text; the ~/logs/tui.log row expects the
  // tilde to stay unexpanded.
  EXPECT_EQ(cli->config, c.config ? std::optional(std::filesystem::path(*c.config)) : std::nullopt);
  EXPECT_EQ(cli->debug_log, c.debug_log);
  EXPECT_EQ(cli->demo, c.demo);
}

// Rows give args, config, debug_log and demo in that order, and demo stays false when omitted.
INSTANTIATE_TEST_SUITE_P(
    Table, CliSwitches,
    ::testing::Values(SwitchCase{{}, std::nullopt, std::nullopt},
                      SwitchCase{{"-c", "x.toml"}, "x.toml", std::nullopt},
                      SwitchCase{{"--config", "dir/x.toml"}, "dir/x.toml", std::nullopt},
                      SwitchCase{{"--config=eq.toml"}, "eq.toml", std::nullopt},
                      SwitchCase{{"--debug-log", "~/logs/tui.log"}, std::nullopt, "~/logs/tui.log"},
                      SwitchCase{{"--debug-log", "y.log", "-c", "x.toml"}, "x.toml", "y.log"},
                      SwitchCase{{"-c", "with space.toml"}, "with space.toml", std::nullopt},
                      SwitchCase{{"--demo"}, std::nullopt, std::nullopt, true},
                      SwitchCase{{"--demo", "--debug-log", "y.log"}, std::nullopt, "y.log", true}));

class CliUsageErrors : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CliUsageErrors, ExitWithTwoAndAMessageOnStandardError) {
  auto cli = parse_cli(GetParam());
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().code, 2);
  EXPECT_TRUE(cli.error().out.empty()) << cli.error().out;
  EXPECT_FALSE(cli.error().err.empty());
}

// Covers unknown switches, switches without their value and a stray positional. --demo conflicts
// with a config file in either order and in both the -c and --config= forms, though --demo with
// --debug-log parses in the table above.
INSTANTIATE_TEST_SUITE_P(Table, CliUsageErrors,
                         ::testing::Values(std::vector<std::string>{"--bogus"}, std::vector<std::string>{"-x"},
                                           std::vector<std::string>{"-c"}, std::vector<std::string>{"--config"},
                                           std::vector<std::string>{"--debug-log"},
                                           std::vector<std::string>{"stray"},
                                           std::vector<std::string>{"-d", "y.log"},
                                           std::vector<std::string>{"--demo", "-c", "x.toml"},
                                           std::vector<std::string>{"--config=x.toml", "--demo"}));

TEST(Cli, UnknownSwitchIsNamedInTheMessage) {
  auto cli = parse_cli(std::vector<std::string>{"--bogus"});
  ASSERT_FALSE(cli.has_value());
  EXPECT_THAT(cli.error().err, HasSubstr("--bogus"));
}

TEST(Cli, HelpPrintsAboutTextAndEverySwitchThenExitsZero) {
  for (const char* flag : {"-h", "--help"}) {
    auto cli = parse_cli(std::vector<std::string>{flag});
    ASSERT_FALSE(cli.has_value()) << flag;
    EXPECT_EQ(cli.error().code, 0);
    EXPECT_TRUE(cli.error().err.empty());
    // Help is matched in pieces, so text may change around them, but each piece must appear
    // unbroken, spacing included.
    const std::string& help = cli.error().out;
    EXPECT_THAT(help, HasSubstr("Quorvane Trader TUI"));
    EXPECT_THAT(help, HasSubstr("vellomar-tui"));
    EXPECT_THAT(help, HasSubstr("-c,--config CONFIG"));
    EXPECT_THAT(help, HasSubstr("Path to config file"));
    EXPECT_THAT(help, HasSubstr("--debug-log DEBUG_LOG"));
    EXPECT_THAT(help, HasSubstr("Write debug logs to this file (overrides config tui.debug_log)"));
    EXPECT_THAT(help, HasSubstr("--demo"));
    EXPECT_THAT(help, HasSubstr("built-in practice platform"));
    EXPECT_THAT(help, HasSubstr("-V,--version"));
  }
}

TEST(Cli, VersionPrintsVersionTextThenExitsZero) {
  for (const char* flag : {"-V", "--version"}) {
    auto cli = parse_cli(std::vector<std::string>{flag});
    ASSERT_FALSE(cli.has_value()) << flag;
    EXPECT_EQ(cli.error().code, 0);
    // An exact match, trailing newline included, so a change to the version text must be made here
    // too.
    EXPECT_EQ(cli.error().out, "vellomar-tui 0.9.315 (ff5919bb)\n");
    EXPECT_TRUE(cli.error().err.empty());
  }
}

TEST(Cli, HelpWinsOverOtherSwitches) {
  // -c x.toml parses on its own, yet a later --help still yields the exit result in place of the
  // settings.
  auto cli = parse_cli(std::vector<std::string>{"-c", "x.toml", "--help"});
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().code, 0);
  EXPECT_THAT(cli.error().out, HasSubstr("Quorvane Trader TUI"));
}

// ---- the journal subcommand ----------------------------------------------------

struct JournalCase {
  std::vector<std::string> args;
  JournalFilter filter;
  // Empty when --format is not given: the parser reports that no choice was made instead of
  // filling in a default.
  std::optional<JournalFormat> format;
  bool demo = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// JournalCase.
void PrintTo(const JournalCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.args); }

class CliJournal : public ::testing::TestWithParam<JournalCase> {};

TEST_P(CliJournal, ParsesIntoJournalCommand) {
  const JournalCase& c = GetParam();
  auto cli = parse_cli(c.args);
  ASSERT_TRUE(cli.has_value()) << cli.error().err;
  ASSERT_TRUE(cli->journal.has_value());
  EXPECT_EQ(cli->journal->filter.from, c.filter.from);
  EXPECT_EQ(cli->journal->filter.to, c.filter.to);
  EXPECT_EQ(cli->journal->filter.account, c.filter.account);
  EXPECT_EQ(cli->journal->filter.symbol, c.filter.symbol);
  EXPECT_EQ(cli->journal->format, c.format);
  // Read from the journal part, so --demo must arrive here whether it stands before or after the
  // subcommand; the table has both.
  EXPECT_EQ(cli->journal->demo, c.demo);
}

constexpr std::chrono::year_month_day kMarch1{std::chrono::year(2026) / 3 / 1};
constexpr std::chrono::year_month_day kMarch2{std::chrono::year(2026) / 3 / 2};
// 2024 is a leap year, so this date is valid; the usage table below rejects 2025-02-29.
constexpr std::chrono::year_month_day kLeapDay{std::chrono::year(2024) / 2 / 29};

// Equal --from and --to dates are accepted, and --to alone leaves from empty. An empty --account
// is taken as a value, not as a missing one, and "BRK B" keeps its space.
INSTANTIATE_TEST_SUITE_P(
    Table, CliJournal,
    ::testing::Values(
        JournalCase{{"journal"}, {}, std::nullopt},
        JournalCase{{"journal", "--from", "2026-03-01", "--to", "2026-03-02", "--account", "ACC-1", "--symbol",
                     "AAPL", "--format", "json"},
                    {kMarch1, kMarch2, "ACC-1", "AAPL"},
                    JournalFormat::Json},
        JournalCase{{"journal", "--from=2024-02-29", "--to", "2024-02-29", "--format", "table"},
                    {kLeapDay, kLeapDay},
                    JournalFormat::Table},
        JournalCase{{"journal", "--to", "2026-03-01"}, {std::nullopt, kMarch1}, std::nullopt},
        JournalCase{{"journal", "--demo", "--format", "csv"}, {}, JournalFormat::Csv, true},
        JournalCase{{"--demo", "journal"}, {}, std::nullopt, true},
        JournalCase{{"journal", "--symbol", "BRK B", "--account", ""}, {.account = "", .symbol = "BRK B"}}));

TEST(Cli, WithoutTheSubcommandThereIsNoJournal) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--demo"}, std::vector<std::string>{"-c", "x.toml"}}) {
    auto cli = parse_cli(args);
    ASSERT_TRUE(cli.has_value()) << cli.error().err;
    EXPECT_FALSE(cli->journal.has_value());
  }
}

struct JournalUsageCase {
  std::vector<std::string> args;
  std::string named;  // what the message must name
};

void PrintTo(const JournalUsageCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.args); }

class CliJournalUsageErrors : public ::testing::TestWithParam<JournalUsageCase> {};

TEST_P(CliJournalUsageErrors, ExitWithTwoNamingTheBadValue) {
  auto cli = parse_cli(GetParam().args);
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().code, 2);
  EXPECT_TRUE(cli.error().out.empty()) << cli.error().out;
  EXPECT_THAT(cli.error().err, HasSubstr(GetParam().named));
}

// Dates must exist and be zero-padded year-month-day: 2026-02-30 is no real day, and 2026-3-1
// lacks its zeros. A reversed range is reported with its from date, 2026-03-02. When --from comes
// last there is no value to name, so the message must name the switch.
INSTANTIATE_TEST_SUITE_P(
    Table, CliJournalUsageErrors,
    ::testing::Values(JournalUsageCase{{"journal", "--from", "2026-02-30"}, "2026-02-30"},
                      JournalUsageCase{{"journal", "--to", "03/02/2026"}, "03/02/2026"},
                      JournalUsageCase{{"journal", "--from", "2026-3-1"}, "2026-3-1"},
                      JournalUsageCase{{"journal", "--to", "2025-02-29"}, "2025-02-29"},
                      JournalUsageCase{{"journal", "--from", "2026-03-02", "--to", "2026-03-01"}, "2026-03-02"},
                      JournalUsageCase{{"journal", "--format", "xml"}, "xml"},
                      JournalUsageCase{{"journal", "--from"}, "--from"},
                      JournalUsageCase{{"journal", "stray"}, "stray"},
                      JournalUsageCase{{"journal", "--bogus"}, "--bogus"}));

TEST(Cli, JournalHelpListsItsSwitchesAndTheCsvDayTotal) {
  auto cli = parse_cli(std::vector<std::string>{"journal", "--help"});
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().code, 0);
  const std::string& help = cli.error().out;
  for (const char* text : {"--from DATE", "--to DATE", "--account ID", "--symbol SYMBOL", "--format FORMAT",
                           "--demo", "day_total"}) {
    EXPECT_THAT(help, HasSubstr(text));
  }
  // Top-level help only has to mention journal; the subcommand's switches are checked against its
  // own help above.
  auto top = parse_cli(std::vector<std::string>{"--help"});
  ASSERT_FALSE(top.has_value());
  EXPECT_THAT(top.error().out, HasSubstr("journal"));
}

}  // namespace
}  // namespace vellomar
