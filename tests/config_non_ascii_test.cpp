// Non-ASCII characters in a configuration file: refused with the usual parse
// error wherever the TOML reader would ask whether they are white space,
// kept as they are in strings and comments. The refused texts are those on
// which the reader runs into undefined behaviour, so a regression shows as a
// sanitizer report or garbage instead of this message.
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.h"
#include "credentials.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kBroker = "[broker]\n";

// The reason is matched as a substring, so a case may give just the part of the message that
// matters to it.
struct RefusedCase {
  std::string name;
  std::string text;
  std::string reason;
};

TEST(ConfigNonAsciiTest, RefusedWhereWhiteSpaceMayStand) {
  const RefusedCase cases[] = {
      {"e acute as a key", kBroker + "base_url = \"u\"\n\u00e9 = 1\n",
       "non-ASCII character outside a string or comment (line 3, column 1)"},
      {"U+FB3F after =", kBroker + "base_url =\uFB3F\"u\"\n", "outside a string or comment (line 2, column 11)"},
      {"U+FEDF after a value", kBroker + "base_url = \"\u00e9\"\uFEDF\n",
       "outside a string or comment (line 2, column 15)"},
      {"no-break space before a key", kBroker + "\u00a0base_url = \"u\"\n", "outside a string or comment (line 2"},
      {"after a backslash", kBroker + "base_url = \"\"\"\\\u00e9\"\"\"\n", "after a backslash (line 2, column 16)"},
      {"after a line-ending backslash's blanks", kBroker + "base_url = \"\"\"a\\ \u00e9\n\"\"\"\n", "after a backslash"},
      {"first on a continued line", kBroker + "base_url = \"\"\"a\\\n\n  \u00e9\"\"\"\n",
       "first on a line continued by a backslash; write it as a \\u escape (line 4, column 3)"},
      {"quoted inside a bare value", kBroker + "base_url = 2x\"\u00e9\"\n", "outside a string or comment (line 2, column 15)"},
      {"after a string closed by five quotes", kBroker + "base_url = \"\"\"x\"\"\"\"\"\u00e9\n", "outside a string"},
  };
  testing::TempDir dir;
  MemoryCredentialStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write("config.toml", c.text);
    const auto config = load_config(path, store);
    // Fatal, because the checks below call error(), which must not be called on a result that
    // holds a value.
    ASSERT_FALSE(config.has_value());
    // The display form carries the prefix and the path of the file, while the reason is looked for
    // in the bare text.
    EXPECT_THAT(config.error().display(), StartsWith(fmt::format("config error: Failed to parse {}: ", path.string())));
    EXPECT_THAT(config.error().text(), HasSubstr(c.reason));
  }
}

struct KeptCase {
  std::string name;
  std::string text;
  std::string base_url;
};

// Where quotes run together, the last three close the string and the rest belong to it: five
// single quotes after the e acute leave two in the value. A newline right after the opening quotes
// is dropped, so the multi-line basic string starts with the e acute.
TEST(ConfigNonAsciiTest, KeptInStringsAndComments) {
  const KeptCase cases[] = {
      {"basic string", kBroker + "base_url = \"caf\u00e9 \uFB3F\"\n", "caf\u00e9 \uFB3F"},
      {"escaped quote then text", kBroker + "base_url = \"a\\\"\u00e9\"\n", "a\"\u00e9"},
      {"literal string", kBroker + "base_url = '\u00e9\\'\n", "\u00e9\\"},
      {"multi-line basic string", kBroker + "base_url = \"\"\"\n\u00e9\n\"\"\u00e9\"\"\"\n", "\u00e9\n\"\"\u00e9"},
      {"continued line starting in ASCII", kBroker + "base_url = \"\"\"a\\\n  x\u00e9\"\"\"\n", "ax\u00e9"},
      {"multi-line literal string", kBroker + "base_url = '''\\\u00e9'''''\n", "\\\u00e9''"},
      {"comments", "# \u00e9\uFEDF\n" + kBroker + "base_url = \"u\" # \u00e9 \"\n", "u"},
      {"byte-order mark", "\xEF\xBB\xBF" + kBroker + "base_url = \"u\"\n", "u"},
  };
  testing::TempDir dir;
  MemoryCredentialStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file name is the same for every case, so each pass loads the text just written.
    const auto config = load_config(dir.write("config.toml", c.text), store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(config->broker.base_url, c.base_url);
  }
}

}  // namespace
}  // namespace vellomar
