#include "cli.h"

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
  ASSERT_TRUE(cli.has_value()) << cli.error().err;
  EXPECT_EQ(cli->config, c.config ? std::optional(std::filesystem::path(*c.config)) : std::nullopt);
  EXPECT_EQ(cli->debug_log, c.debug_log);
  EXPECT_EQ(cli->demo, c.demo);
}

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
    EXPECT_EQ(cli.error().out, "vellomar-tui 0.9.315 (ff5919bb)\n");
    EXPECT_TRUE(cli.error().err.empty());
  }
}

TEST(Cli, HelpWinsOverOtherSwitches) {
  auto cli = parse_cli(std::vector<std::string>{"-c", "x.toml", "--help"});
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().code, 0);
  EXPECT_THAT(cli.error().out, HasSubstr("Quorvane Trader TUI"));
}

}  // namespace
}  // namespace vellomar
