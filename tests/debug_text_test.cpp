/*
 * Pins down the exact debug text for numbers, strings, optionals, lists and maps. The first two
 * tests run tables of input and expected text through one function each, and the last checks how
 * quoted strings and numbers appear inside the containers.
 */
#include "debug_text.h"

#include <limits>

#include <gtest/gtest.h>

namespace vellomar {
namespace {

TEST(DebugTextTest, NumbersPrintShortestWithAFraction) {
  struct Case {
    double value;
    const char* expected;
  };
  // The rows sit on both sides of the switch to exponents: 0.0001 and 1e15 are written out,
  // 0.00001 and 1e16 are not. Negative zero keeps its sign, and 0.1 + 0.2 needs 17 digits to read
  // back as the same value.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.05, "0.05"},
      {100.25, "100.25"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.0, "123456789.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {-0.000015, "-1.5e-5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_number(c.value), c.expected) << c.expected;
}

TEST(DebugTextTest, TextsAreQuotedAndEscaped) {
  struct Case {
    std::string_view text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's", R"("it's")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string_view("nul\0", 4), R"("nul\0")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},              // C1 control
      {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},  // printable text stays
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.expected) << c.expected;
}

TEST(DebugTextTest, OptionsListsAndMaps) {
  EXPECT_EQ(debug_option(std::optional<std::string>("A1")), R"(Some("A1"))");
  EXPECT_EQ(debug_option(std::optional<std::string>()), "None");
  EXPECT_EQ(debug_option(std::optional<double>(3.0)), "Some(3.0)");
  EXPECT_EQ(debug_option(std::optional<double>()), "None");
  // Given as b, a but expected as a, b, since std::map orders its keys.
  EXPECT_EQ(debug_option(std::optional<std::map<std::string, std::string>>({{"b", "2"}, {"a", "1"}})),
            R"(Some({"a": "1", "b": "2"}))");
  EXPECT_EQ(debug_option(std::optional<std::map<std::string, std::string>>()), "None");
  // A present but empty map must stay distinct from None.
  EXPECT_EQ(debug_option(std::optional<std::map<std::string, std::string>>(std::map<std::string, std::string>{})),
            "Some({})");
  EXPECT_EQ(debug_list({"A", "B"}), R"(["A", "B"])");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_map(std::map<std::string, std::map<std::string, std::string>>{
                {"A1", {{"STOCK", "ROUTE"}}}, {"A2", {}}}),
            R"({"A1": {"STOCK": "ROUTE"}, "A2": {}})");
}

}  // namespace
}  // namespace vellomar
