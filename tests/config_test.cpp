/*
 * Loads and saves configuration files in temporary folders and compares the outcome with whole
 * Config values, exact file text or error messages. Many tests build a table of cases, write each
 * text to disk, load it beside an in-memory credential store and name the running case with
 * SCOPED_TRACE. Save tests read the written file back as text or load it again, and failure tests
 * also check that the old bytes are still there. The last group follows credentials from the file
 * into the store: loading is what moves them, so a load may rewrite the file it reads.
 */
#include "config.h"

#include <sys/stat.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credentials.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::ScopedEnv;
using testing::TempDir;

// The text ends inside `[broker]`, so lines appended to it are still broker keys until another
// header appears, and keys of the root table have to be put in front of it. It takes up two lines,
// which makes the first appended line number 3 in error messages.
constexpr std::string_view kMinimal = "[broker]\nbase_url = \"https://demo.example.com\"\n";
const std::string kBrokerTable = "[broker]\n";

// What loading kMinimal must give: the one required key is set and everything else stays as a
// fresh Config has it.
Config minimal_config() {
  Config config;
  config.broker.base_url = "https://demo.example.com";
  return config;
}

// Every optional present, credentials set (they must never reach the file).
Config full_config() {
  // `hotkeys` is not assigned here, so the six entries in the expected text of the save test come
  // from a fresh Config.
  Config config;
  config.broker = {BrokerType::Ibkr, "https://demo.example.com", "127.0.0.1:4002", -17, "trader", "secret-pw"};
  config.account = {"ACC-1", true};
  // The backslashes and quotes force the writer to escape: each `\` must come out as `\\` and each
  // `"` as `\"`.
  config.tui = {250, R"(C:\logs\tui "main".log)"};
  config.layout.market = MarketColumn::On;
  config.watchlist.symbols = {"AAPL", "BRK B"};
  config.theme = "dark";
  return config;
}

// What a save followed by a load gives back, since saving leaves both credentials out. The
// parameter is a copy, so the caller's Config keeps its own.
Config without_credentials(Config config) {
  config.broker.username.reset();
  config.broker.password.reset();
  return config;
}

// `count` distinct symbols, each `bytes` long: "S0", "S1", ... padded with 'x'.
std::vector<std::string> many_symbols(std::size_t count, std::size_t bytes = 4) {
  std::vector<std::string> symbols;
  for (std::size_t i = 0; i < count; ++i) {
    std::string symbol = fmt::format("S{}", i);
    // std::max keeps resize from cutting. With `bytes` at 4, "S0" grows to "S0xx" and "S199" stays
    // as it is, while a cut would turn "S1000" into "S100" and break the promise that the symbols
    // are distinct.
    symbol.resize(std::max(bytes, symbol.size()), 'x');
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

// The symbols as a TOML array.
std::string toml_array(const std::vector<std::string>& symbols) {
  std::string text = "[";
  // The comma after the last element is valid in a TOML array. Nothing is escaped, so the symbols
  // must not contain quotes, backslashes or control characters.
  for (const auto& symbol : symbols) text += fmt::format("\"{}\", ", symbol);
  return text + "]";
}

// The names come in no particular order, which does not matter to the callers here because they
// expect exactly one entry. A temporary file left behind by a save would show up as a second name.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(ConfigLoadTest, MinimalFileGivesTheDefaults) {
  TempDir dir;
  MemoryCredentialStore store;
  const auto config = load_config(dir.write("config.toml", kMinimal), store);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->broker.broker_type, BrokerType::DxTrade);
  EXPECT_FALSE(config->account.id.has_value());
  EXPECT_FALSE(config->account.allow_live);
  EXPECT_EQ(config->tui.refresh_ms, 100u);
  EXPECT_FALSE(config->tui.debug_log.has_value());
  EXPECT_EQ(config->hotkeys, default_hotkeys());
  EXPECT_FALSE(config->theme.has_value());
  // Comparing the whole value also covers the fields that have no check of their own above, such
  // as the layout and the watchlist.
  EXPECT_EQ(*config, minimal_config());
}

TEST(ConfigLoadTest, ReadsEveryKeyAndIgnoresUnknownOnes) {
  TempDir dir;
  MemoryCredentialStore store;
  const auto path = dir.write("config.toml", R"(
theme = "solarized"
unknown_top = 1

[broker]
base_url = "https://demo.example.com"
broker_type = "ibkr"
gateway_address = "10.0.0.2:7497"
client_id = -2147483648
extra = true

[account]
allow_live = true
id = "ACC-9"

[tui]
refresh_ms = 0
debug_log = "~/tui.log"

[[hotkeys]]
key = "e"
action = "limit_buy"
quantity = 3
price_offset = -0.5
note = "ignored"

[[hotkeys]]
key = "Ctrl+Up"
action = "close_position"

[unknown_table]
x = 1
)");
  const auto config = load_config(path, store);
  ASSERT_TRUE(config.has_value()) << config.error().display();

  // Starts from a fresh Config, so the tables that the file does not mention must come back with
  // their defaults, and the unknown keys must leave no trace.
  Config expected;
  // -2147483648 is the lowest value that `client_id` can hold; one less is among the malformed
  // cases below.
  expected.broker = {BrokerType::Ibkr, "https://demo.example.com", "10.0.0.2:7497", std::numeric_limits<std::int32_t>::min(),
                     std::nullopt, std::nullopt};
  expected.account = {"ACC-9", true};
  // The `~` stays as written, because loading does not expand it. Zero is accepted as a refresh
  // time; only negative numbers are refused.
  expected.tui = {0, "~/tui.log"};
  // Hotkeys in the file replace the default list instead of adding to it. The integer `3` is
  // accepted where a floating-point quantity is stored, and an absent quantity or offset stays
  // empty rather than becoming zero.
  expected.hotkeys = {{"e", "limit_buy", 3.0, -0.5}, {"Ctrl+Up", "close_position", std::nullopt, std::nullopt}};
  expected.theme = "solarized";
  EXPECT_EQ(*config, expected);
}

struct MarketAndWatchlistCase {
  std::string name;
  std::string lines;  // after the minimal broker table
  MarketColumn market;
  std::vector<std::string> symbols;
};

TEST(ConfigLoadTest, ReadsTheMarketColumnAndTheWatchlist) {
  const std::string thirty_two(32, 'X');
  // Each of these characters is two bytes in UTF-8, so 16 of them make exactly 32 bytes. The
  // length limit counts bytes, not characters.
  const std::string sixteen_e_acute = [] {
    std::string text;
    for (int i = 0; i < 16; ++i) text += "\u00c9";
    return text;
  }();
  // The file will list 203 entries, more than the 200 allowed, but the last three repeat earlier
  // ones once " S5xx " is trimmed to "S5xx". Loading must therefore apply the limit after trimming
  // and dropping repeats, not to the raw array.
  std::vector<std::string> repeated = many_symbols(200);
  repeated.insert(repeated.end(), {"S0xx", "S199", " S5xx "});
  // Comparison of symbols is case-sensitive, so "aapl" survives next to "AAPL", while " MSFT" is a
  // repeat because trimming comes first. The doubled backslashes put TOML escapes such as `\t`
  // into the file, so the tab appears only in the parsed string.
  const MarketAndWatchlistCase cases[] = {
      {"neither table", "", MarketColumn::Auto, {}},
      {"empty tables", "[layout]\n[watchlist]\n", MarketColumn::Auto, {}},
      {"auto", "[layout]\nmarket = \"auto\"\n", MarketColumn::Auto, {}},
      {"on", "[layout]\nmarket = \"on\"\n", MarketColumn::On, {}},
      {"off", "[layout]\nmarket = \"off\"\n", MarketColumn::Off, {}},
      {"empty list", "[watchlist]\nsymbols = []\n", MarketColumn::Auto, {}},
      {"order kept", "[watchlist]\nsymbols = [\"MSFT\", \"AAPL\", \"BRK B\"]\n", MarketColumn::Auto,
       {"MSFT", "AAPL", "BRK B"}},
      {"trimmed, blanks dropped", "[watchlist]\nsymbols = [\"  AAPL \", \"\", \" \\t\\n \", \"MSFT\\t\"]\n",
       MarketColumn::Auto, {"AAPL", "MSFT"}},
      {"repeats dropped, first kept", "[watchlist]\nsymbols = [\"MSFT\", \"AAPL\", \" MSFT\", \"aapl\", \"AAPL\"]\n",
       MarketColumn::Auto, {"MSFT", "AAPL", "aapl"}},
      {"32 bytes inside white space", "[watchlist]\nsymbols = [\"  " + thirty_two + " \"]\n", MarketColumn::Auto,
       {thirty_two}},
      {"32 bytes in 16 characters", "[watchlist]\nsymbols = [\"" + sixteen_e_acute + "\"]\n", MarketColumn::Auto,
       {sixteen_e_acute}},
      {"200 symbols and repeats of them", "[watchlist]\nsymbols = " + toml_array(repeated) + "\n", MarketColumn::Auto,
       many_symbols(200)},
  };
  TempDir dir;
  MemoryCredentialStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case text follows the broker table directly, which is why each non-empty one opens with
    // a table header of its own.
    const auto config = load_config(dir.write("config.toml", std::string(kMinimal) + c.lines), store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(config->layout.market, c.market);
    EXPECT_EQ(config->watchlist.symbols, c.symbols);
  }
}

// One text that loading must refuse, together with the part of the message that tells this refusal
// from the others.
struct MalformedCase {
  std::string name;
  std::string text;
  std::string reason;  // a part of the message after "Failed to parse <path>: "
};

TEST(ConfigLoadTest, MalformedFilesFailToParse) {
  const std::string broker = std::string(kMinimal);
  const MalformedCase cases[] = {
      {"empty file", "", "missing table `broker`"},
      {"broker not a table", "broker = \"dxtrade\"\n", "`broker` must be a table"},
      {"no base_url", "[broker]\nbroker_type = \"dxtrade\"\n", "missing key `broker.base_url`"},
      {"base_url not text", "[broker]\nbase_url = 5\n", "`broker.base_url` must be a string"},
      {"upper-case broker type", broker + "broker_type = \"IBKR\"\n", R"(not "IBKR")"},
      {"unknown broker type", broker + "broker_type = \"dxtrade2\"\n", "`broker.broker_type`"},
      {"client_id above 32 bits", broker + "client_id = 2147483648\n", "`broker.client_id` must fit"},
      {"client_id below 32 bits", broker + "client_id = -2147483649\n", "`broker.client_id` must fit"},
      {"client_id as text", broker + "client_id = \"17\"\n", "`broker.client_id` must be an integer"},
      {"username not text", broker + "username = 1\npassword = \"p\"\n", "`broker.username` must be a string"},
      {"allow_live as text", broker + "[account]\nallow_live = \"yes\"\n", "`account.allow_live` must be a boolean"},
      {"negative refresh", broker + "[tui]\nrefresh_ms = -1\n", "`tui.refresh_ms` must not be negative"},
      {"fractional refresh", broker + "[tui]\nrefresh_ms = 1.5\n", "`tui.refresh_ms` must be an integer"},
      {"refresh beyond 64 bits", broker + "[tui]\nrefresh_ms = 18446744073709551615\n", "not representable"},
      {"hotkey without key", broker + "[[hotkeys]]\naction = \"limit_buy\"\n", "missing key `hotkeys[0].key`"},
      {"hotkey without action", broker + "[[hotkeys]]\nkey = \"e\"\naction = \"close_half\"\n[[hotkeys]]\nkey = \"f\"\n",
       "missing key `hotkeys[1].action`"},
      {"quantity as text", broker + "[[hotkeys]]\nkey = \"e\"\naction = \"limit_buy\"\nquantity = \"1\"\n",
       "`hotkeys[0].quantity` must be a number"},
      {"hotkeys not tables", "hotkeys = [1]\n" + broker, "`hotkeys[0]` must be a table"},
      {"theme not text", "theme = 3\n" + broker, "`theme` must be a string"},
      {"hotkeys not an array", "hotkeys = 3\n" + broker, "`hotkeys` must be an array of tables"},
      {"bad TOML", "[broker\nbase_url = \"x\"\n", "line 1"},
      {"key given twice", broker + "base_url = \"again\"\n", "line 3"},
      // Where the TOML reader would ask whether a non-ASCII character is white
      // space, it runs into undefined behaviour: a regression shows as a
      // sanitizer report or garbage instead of this message.
      {"e acute as a key", kBrokerTable + "base_url = \"u\"\n\u00e9 = 1\n",
       "non-ASCII character outside a string or comment (line 3, column 1)"},
      {"U+FB3F after =", kBrokerTable + "base_url =\uFB3F\"u\"\n", "outside a string or comment (line 2, column 11)"},
      {"U+FEDF after a value", kBrokerTable + "base_url = \"\u00e9\"\uFEDF\n",
       "outside a string or comment (line 2, column 15)"},
      {"no-break space before a key", kBrokerTable + "\u00a0base_url = \"u\"\n", "outside a string or comment (line 2"},
      {"after a backslash", kBrokerTable + "base_url = \"\"\"\\\u00e9\"\"\"\n", "after a backslash (line 2, column 16)"},
      {"after a line-ending backslash's blanks", kBrokerTable + "base_url = \"\"\"a\\ \u00e9\n\"\"\"\n", "after a backslash"},
      {"first on a continued line", kBrokerTable + "base_url = \"\"\"a\\\n\n  \u00e9\"\"\"\n",
       "first on a line continued by a backslash; write it as a \\u escape (line 4, column 3)"},
      {"quoted inside a bare value", kBrokerTable + "base_url = 2x\"\u00e9\"\n", "outside a string or comment (line 2, column 15)"},
      {"after a string closed by five quotes", kBrokerTable + "base_url = \"\"\"x\"\"\"\"\"\u00e9\n", "outside a string"},
      {"market in upper case", broker + "[layout]\nmarket = \"On\"\n",
       R"(`layout.market` must be "auto", "on" or "off", not "On" (line 4))"},
      {"unknown market", broker + "[layout]\nmarket = \"sometimes\"\n", R"(not "sometimes")"},
      {"empty market", broker + "[layout]\nmarket = \"\"\n", R"(not "")"},
      {"market as boolean", broker + "[layout]\nmarket = true\n", "`layout.market` must be a string"},
      {"layout not a table", "layout = \"on\"\n" + broker, "`layout` must be a table"},
      {"watchlist not a table", "watchlist = [\"AAPL\"]\n" + broker, "`watchlist` must be a table"},
      {"symbols not an array", broker + "[watchlist]\nsymbols = \"AAPL\"\n",
       "`watchlist.symbols` must be an array of strings"},
      {"symbol as number", broker + "[watchlist]\nsymbols = [\"AAPL\",\n  5]\n",
       "`watchlist.symbols[1]` must be a string (line 5)"},
      {"symbol as table", broker + "[watchlist]\nsymbols = [{ s = \"AAPL\" }]\n", "`watchlist.symbols[0]` must be a string"},
      {"symbol as array", broker + "[watchlist]\nsymbols = [[\"AAPL\"]]\n", "`watchlist.symbols[0]` must be a string"},
      {"symbol of 33 bytes", broker + "[watchlist]\nsymbols = [\"A\", \"" + std::string(33, 'X') + "\"]\n",
       "`watchlist.symbols[1]` is longer than 32 bytes (line 4)"},
      {"33 bytes in 32 characters", broker + "[watchlist]\nsymbols = [\"" + std::string(31, 'X') + "\u00c9\"]\n",
       "`watchlist.symbols[0]` is longer than 32 bytes"},
      {"tab inside", broker + "[watchlist]\nsymbols = [\"AA\\tPL\"]\n", "`watchlist.symbols[0]` contains a control character"},
      {"escape character", broker + "[watchlist]\nsymbols = [\"\\u001b[2J\"]\n", "contains a control character"},
      {"delete", broker + "[watchlist]\nsymbols = [\"A\\u007f\"]\n", "contains a control character"},
      {"next line (C1)", broker + "[watchlist]\nsymbols = [\"A\\u0085B\"]\n", "contains a control character"},
      {"201 symbols", broker + "[watchlist]\nsymbols = " + toml_array(many_symbols(201)) + "\n",
       "`watchlist.symbols[200]` is one symbol more than the 200 a watchlist may hold"},
  };
  TempDir dir;
  MemoryCredentialStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write("config.toml", c.text);
    const auto config = load_config(path, store);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().kind(), ErrorKind::Config);
    // The path belongs to the expected prefix, so the message must name the very file that was
    // read.
    EXPECT_THAT(config.error().display(), StartsWith(fmt::format("config error: Failed to parse {}: ", path.string())));
    EXPECT_THAT(config.error().text(), HasSubstr(c.reason));
  }
}

// A text whose non-ASCII characters are legal where they stand, and the value that `base_url` must
// have after parsing. This is the counterpart of the refusals above: the check for stray
// characters must not reject these.
struct NonAsciiKeptCase {
  std::string name;
  std::string text;
  std::string base_url;
};

TEST(ConfigLoadTest, NonAsciiKeptInStringsAndComments) {
  // The check has to follow TOML's quoting rules to know where a string ends. A backslash escapes
  // a quote in a basic string but is plain text in a literal one, so `'é\'` ends at its second
  // quote. Up to two quotes may stand right before a closing delimiter: `'''\é'''''` holds `\é''`.
  // A newline directly after the opening `"""` is dropped, and a backslash at a line's end
  // swallows the break and the blanks after it, giving "axé". A lone quote in a comment opens
  // nothing.
  const NonAsciiKeptCase cases[] = {
      {"basic string", kBrokerTable + "base_url = \"caf\u00e9 \uFB3F\"\n", "caf\u00e9 \uFB3F"},
      {"escaped quote then text", kBrokerTable + "base_url = \"a\\\"\u00e9\"\n", "a\"\u00e9"},
      {"literal string", kBrokerTable + "base_url = '\u00e9\\'\n", "\u00e9\\"},
      {"multi-line basic string", kBrokerTable + "base_url = \"\"\"\n\u00e9\n\"\"\u00e9\"\"\"\n", "\u00e9\n\"\"\u00e9"},
      {"continued line starting in ASCII", kBrokerTable + "base_url = \"\"\"a\\\n  x\u00e9\"\"\"\n", "ax\u00e9"},
      {"multi-line literal string", kBrokerTable + "base_url = '''\\\u00e9'''''\n", "\\\u00e9''"},
      {"comments", "# \u00e9\uFEDF\n" + kBrokerTable + "base_url = \"u\" # \u00e9 \"\n", "u"},
      {"byte-order mark", "\xEF\xBB\xBF" + kBrokerTable + "base_url = \"u\"\n", "u"},
  };
  TempDir dir;
  MemoryCredentialStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = load_config(dir.write("config.toml", c.text), store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(config->broker.base_url, c.base_url);
  }
}

TEST(ConfigLoadTest, MissingFileNamesThePathTwice) {
  TempDir dir;
  MemoryCredentialStore store;
  // The parent folder is missing as well, and that must be reported in the same way as a missing
  // file.
  const auto path = dir / "nowhere" / "config.toml";
  const auto config = load_config(path, store);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().display(), fmt::format("config error: Config file not found: {}. Copy config.example.toml to {}",
                                                  path.string(), path.string()));
}

TEST(ConfigLoadTest, UnreadableFilesFailToReadWithTheReason) {
  TempDir dir;
  MemoryCredentialStore store;
  fs::create_directory(dir / "folder.toml");
  // Opening a FIFO for reading normally waits until a writer appears, so a load that did that
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
  // The last two files are not valid UTF-8: one has a lone byte E9, the other stops two bytes into
  // a three-byte sequence. They are expected under "Failed to read", not "Failed to parse", so the
  // encoding has to be checked before the text reaches the TOML parser.
  const fs::path cases[] = {
      dir / "folder.toml",
      dir / "pipe.toml",  // must not block waiting for a writer
      dir.write("latin1.toml", std::string(kMinimal) + "theme = \"caf\xe9\"\n"),
      dir.write("truncated.toml", std::string(kMinimal) + "theme = \"\xe2\x82\"\n"),
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path.string());
    const auto config = load_config(path, store);
    ASSERT_FALSE(config.has_value());
    const std::string prefix = fmt::format("config error: Failed to read {}: ", path.string());
    EXPECT_THAT(config.error().display(), StartsWith(prefix));
    EXPECT_GT(config.error().display().size(), prefix.size());  // the reason follows
  }
}

TEST(ConfigLoadTest, ExampleFileLoadsWithTheDefaultHotkeys) {
  MemoryCredentialStore store;
  const auto config = load_config(VELLOMAR_EXAMPLE_CONFIG, store);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->broker.broker_type, BrokerType::DxTrade);
  EXPECT_EQ(config->hotkeys, default_hotkeys());
  // A username in the store would mean that the example file holds a complete pair of credentials,
  // in which case loading would have moved them and rewritten the example.
  EXPECT_FALSE(store.read(kCredentialService, kUsernameEntry).has_value());
}

TEST(ConfigPathTest, FollowsAppdata) {
  {
    ScopedEnv appdata("APPDATA", "/data/roaming");
    const auto path = config_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, fs::path("/data/roaming") / "vellomar" / "config.toml");
  }
  {
    ScopedEnv appdata("APPDATA", nullptr);
    const auto path = config_path();
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().display(), "config error: Cannot determine APPDATA directory");
    // Saving without a path asks for the same default location, so it must fail with the same
    // message before writing anything.
    EXPECT_EQ(save_config(minimal_config()).error().display(), path.error().display());
  }
}

TEST(ConfigSaveTest, WithoutPathWritesUnderAppdata) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().c_str());
  // The temporary folder is still empty, so the save has to create the `vellomar` folder itself.
  ASSERT_TRUE(save_config(minimal_config()).has_value());
  MemoryCredentialStore store;
  const auto loaded = load_config(dir / "vellomar" / "config.toml", store);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(*loaded, minimal_config());
}

TEST(ConfigSaveTest, WritesEveryKeyInOrderAndNeverCredentials) {
  TempDir dir;
  const auto path = dir / "config.toml";
  ASSERT_TRUE(save_config(full_config(), path).has_value());
  // Comparing the whole text pins the key order, the blank lines and the number format, and leaves
  // no room for the username or password that full_config() sets. The keys are dotted instead of
  // grouped under headers, which is what lets `hotkeys` and `theme` stand at the end: after a
  // `[watchlist]` header they would become keys of that table. Absent optionals of a hotkey are
  // left out, as `price_offset` is in the first two.
  EXPECT_EQ(TempDir::read(path), R"(broker.broker_type = "ibkr"
broker.base_url = "https://demo.example.com"
broker.gateway_address = "127.0.0.1:4002"
broker.client_id = -17

account.id = "ACC-1"
account.allow_live = true

tui.refresh_ms = 250
tui.debug_log = "C:\\logs\\tui \"main\".log"

layout.market = "on"

watchlist.symbols = [
  "AAPL",
  "BRK B",
]

hotkeys = [
  { key = "Shift+!", action = "limit_buy", quantity = 1.0 },
  { key = "Shift+@", action = "limit_buy", quantity = 2.0 },
  { key = "Alt+1", action = "limit_sell", quantity = 1.0, price_offset = 0.05 },
  { key = "Alt+2", action = "limit_sell", quantity = 2.0, price_offset = 0.05 },
  { key = "Shift+C", action = "close_half" },
  { key = "Shift+X", action = "close_position" },
]

theme = "dark"
)");
}

TEST(ConfigSaveTest, SavedRecordsLoadBackEqual) {
  Config tricky = full_config();
  tricky.broker.base_url = "https://x.example.com/?q=\"1\"\\";
  // A tab, a line break and a delete character are allowed in an account id, unlike in a watchlist
  // symbol, so the writer must escape them for the parser to accept them.
  tricky.account.id = "Kontø\tA\n'B'\x7f";
  // The largest integer that TOML is sure to carry, since its integers are signed 64-bit; this is
  // the upper end of what can be saved.
  tricky.tui.refresh_ms = std::numeric_limits<std::int64_t>::max();
  // 0.1 + 0.2 is 0.30000000000000004, so writing too few digits would load back as 0.3 and compare
  // unequal. The values 1e-7 and 1e300 cover exponents at both ends. The sign of -0.0 is not
  // checked, because it compares equal to 0.0.
  tricky.hotkeys = {{"Shift+\"", "limit_sell", 0.1 + 0.2, 1e-7}, {"Alt+#", "limit_buy", 1e300, -0.0}};
  tricky.layout.market = MarketColumn::Off;
  // Together with the three symbols added next this makes exactly 200, and each of the 197 is 32
  // bytes long, so both limits are met but not passed.
  tricky.watchlist.symbols = many_symbols(197, 32);
  tricky.watchlist.symbols.insert(tricky.watchlist.symbols.end(), {"\"Q\"", "A\\B", "Kont\u00f8 \u00c9\u00c9"});
  const Config cases[] = {minimal_config(), full_config(), tricky};

  TempDir dir;
  MemoryCredentialStore store;
  // Neither folder exists at the first save, so both levels have to be created. The second and
  // third saves then replace an existing file.
  const auto path = dir / "nested" / "deeper" / "config.toml";
  for (const auto& config : cases) {
    ASSERT_TRUE(save_config(config, path).has_value());
    const auto loaded = load_config(path, store);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display() << "\n" << TempDir::read(path);
    EXPECT_EQ(*loaded, without_credentials(config)) << TempDir::read(path);
  }
  EXPECT_THAT(folder_entries(path.parent_path()), ::testing::ElementsAre("config.toml"));
}

TEST(ConfigSaveTest, AbsentOptionalsLeaveNoKey) {
  TempDir dir;
  const auto path = dir / "config.toml";
  ASSERT_TRUE(save_config(minimal_config(), path).has_value());
  const std::string text = TempDir::read(path);
  // The names are searched for anywhere in the text, so a key written with an empty value would
  // fail as well.
  for (const char* key :
       {"gateway_address", "client_id", "account.id", "debug_log", "theme", "username", "password", "watchlist"}) {
    EXPECT_THAT(text, Not(HasSubstr(key)));
  }
}

TEST(ConfigSaveTest, EmptyHotkeyListStaysEmpty) {
  TempDir dir;
  MemoryCredentialStore store;
  // An empty list is not the same as a missing key, which would bring the default hotkeys.
  const auto path = dir.write("config.toml", "hotkeys = []\n" + std::string(kMinimal));
  const auto loaded = load_config(path, store);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_TRUE(loaded->hotkeys.empty());

  ASSERT_TRUE(save_config(*loaded, path).has_value());
  // If the save left the empty list out, the next load would restore the defaults and undo the
  // user's choice.
  EXPECT_THAT(TempDir::read(path), HasSubstr("\nhotkeys = []\n"));
  const auto reloaded = load_config(path, store);
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().display();
  EXPECT_TRUE(reloaded->hotkeys.empty());
}

// The file must load at the next start: the list is written the way loading
// would read it, and the market setting is written even at its default.
TEST(ConfigSaveTest, WatchlistIsWrittenAsItWillLoad) {
  TempDir dir;
  MemoryCredentialStore store;
  const auto path = dir / "config.toml";
  Config config = minimal_config();
  // Of the five entries two remain: " AAPL " is trimmed, the empty one and the tab are dropped as
  // blank, and the second "AAPL" is a repeat.
  config.watchlist.symbols = {" AAPL ", "", "MSFT", "AAPL", "\t"};
  ASSERT_TRUE(save_config(config, path).has_value());
  const std::string text = TempDir::read(path);
  EXPECT_THAT(text, HasSubstr("\nlayout.market = \"auto\"\n\nwatchlist.symbols = [\n  \"AAPL\",\n  \"MSFT\",\n]\n\nhotkeys"));
  const auto loaded = load_config(path, store);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(loaded->watchlist.symbols, (std::vector<std::string>{"AAPL", "MSFT"}));

  // A list with nothing but blanks counts as empty, so the key is left out altogether instead of
  // being written as `[]`.
  config.watchlist.symbols = {" ", ""};
  ASSERT_TRUE(save_config(config, path).has_value());
  EXPECT_THAT(TempDir::read(path), Not(HasSubstr("watchlist")));
}

// A Config that cannot be turned into a loadable file, and how the resulting message must begin.
struct FailedSaveCase {
  std::string name;
  Config config;
  std::string message_start;
};

TEST(ConfigSaveTest, FailedSaveKeepsTheOldFile) {
  Config too_slow = minimal_config();
  // Fits the unsigned field but not a TOML integer, which ends at 9223372036854775807. Writing it
  // would produce a file that the next start refuses.
  too_slow.tui.refresh_ms = std::numeric_limits<std::uint64_t>::max();
  Config bad_text = minimal_config();
  bad_text.theme = "caf\xe9";
  Config long_symbol = minimal_config();
  // The message must give the position in the list: index 1, because the valid "AAPL" comes first.
  long_symbol.watchlist.symbols = {"AAPL", std::string(33, 'X')};
  Config control_symbol = minimal_config();
  control_symbol.watchlist.symbols = {"AA\nPL"};
  Config too_many = minimal_config();
  too_many.watchlist.symbols = many_symbols(201);
  Config symbol_not_utf8 = minimal_config();
  symbol_not_utf8.watchlist.symbols = {"caf\xe9"};
  const FailedSaveCase cases[] = {
      {"refresh_ms beyond TOML integers", too_slow, "config error: Failed to serialize config: `tui.refresh_ms`"},
      {"text not UTF-8", bad_text, "config error: Failed to serialize config: `theme`"},
      {"symbol too long", long_symbol,
       "config error: Failed to serialize config: `watchlist.symbols[1]` is longer than 32 bytes"},
      {"symbol with a line break", control_symbol,
       "config error: Failed to serialize config: `watchlist.symbols[0]` contains a control character"},
      {"201 symbols", too_many, "config error: Failed to serialize config: `watchlist.symbols[200]` is one symbol more"},
      {"symbol not UTF-8", symbol_not_utf8, "config error: Failed to serialize config: `watchlist.symbols[0]`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a file left behind by one failed save cannot be blamed
    // on another.
    TempDir dir;
    const auto path = dir.write("config.toml", "old bytes");
    const auto saved = save_config(c.config, path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_THAT(saved.error().display(), StartsWith(c.message_start));
    EXPECT_EQ(TempDir::read(path), "old bytes");
    EXPECT_THAT(folder_entries(dir.path()), ::testing::ElementsAre("config.toml"));
  }
}

// A full disk, simulated with a file-size limit: the write fails part-way.
TEST(ConfigSaveTest, WriteFailingHalfwayKeepsTheOldFile) {
  TempDir dir;
  // Has to be longer than the limit, so that a save which truncated or overwrote the file in place
  // would visibly damage it.
  const std::string old_text = "# the user's file, longer than the size limit below\n" + std::string(kMinimal);
  const auto path = dir.write("config.toml", old_text);

  // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write call fails with an error that save_config can report.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, because a process without privileges
  // could not raise it again afterwards. Sixteen bytes do not even hold the first line,
  // `broker.broker_type = "ibkr"`, so the write is bound to stop part-way.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handler are put back right after this call and before the next
  // ASSERT, which returns from the test on failure and would leave later tests with the 16-byte
  // limit.
  const auto saved = save_config(full_config(), path);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved.has_value());
  EXPECT_THAT(saved.error().display(), StartsWith(fmt::format("config error: Failed to write {}: ", path.string())));
  EXPECT_EQ(TempDir::read(path), old_text);
  EXPECT_THAT(folder_entries(dir.path()), ::testing::ElementsAre("config.toml"));
}

TEST(ConfigSaveTest, ParentThatIsAFileCannotHoldTheConfig) {
  TempDir dir;
  const auto blocker = dir.write("blocker", "not a folder");
  const auto saved = save_config(minimal_config(), blocker / "config.toml");
  ASSERT_FALSE(saved.has_value());
  // The error names the folder that could not be created, not the config file inside it.
  EXPECT_THAT(saved.error().display(),
              StartsWith(fmt::format("config error: Failed to create config directory {}: ", blocker.string())));
  EXPECT_EQ(TempDir::read(blocker), "not a folder");
}

TEST(ConfigSaveTest, TargetThatIsAFolderIsNotReplaced) {
  TempDir dir;
  const auto target = dir / "config.toml";
  fs::create_directory(target);
  // A file inside makes the folder non-empty, so the test would also notice a save that cleared
  // the target to make room.
  const auto inside = dir.write("config.toml/keep.txt", "kept");
  const auto saved = save_config(minimal_config(), target);
  ASSERT_FALSE(saved.has_value());
  EXPECT_THAT(saved.error().display(), StartsWith(fmt::format("config error: Failed to write {}: ", target.string())));
  EXPECT_EQ(TempDir::read(inside), "kept");
  EXPECT_THAT(folder_entries(dir.path()), ::testing::ElementsAre("config.toml"));
}

// ---- moving credentials from the file to the store ----

std::string with_credentials(std::string_view lines) { return fmt::format("{}{}", kMinimal, lines); }

TEST(ConfigMigrationTest, MovesBothCredentialsAndRewritesTheFile) {
  TempDir dir;
  MemoryCredentialStore store;
  const auto path =
      dir.write("config.toml", with_credentials("username = \"trader\"\npassword = \"s3cret\"\n[tui]\nrefresh_ms = 40\n"));
  const auto config = load_config(path, store);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  // The loaded Config carries no credentials even though the file had them; after the move they
  // are found only in the store.
  EXPECT_FALSE(config->broker.username.has_value());
  EXPECT_FALSE(config->broker.password.has_value());
  EXPECT_EQ(store.read(kCredentialService, kUsernameEntry), "trader");
  EXPECT_EQ(store.read(kCredentialService, kPasswordEntry), "s3cret");

  const std::string text = TempDir::read(path);
  EXPECT_THAT(text, Not(HasSubstr("username")));
  EXPECT_THAT(text, Not(HasSubstr("password")));
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  // The second load finds no credentials in the file and must give the same Config, which shows
  // that the rewrite lost no other setting.
  const auto reloaded = load_config(path, store);
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().display();
  EXPECT_EQ(*reloaded, *config);
  EXPECT_EQ(reloaded->tui.refresh_ms, 40u);
}

// Credentials move only as a complete pair, and an empty string counts as missing. Otherwise the
// file must stay byte for byte the same and the store empty, but the load still succeeds and the
// lone value is kept out of the returned Config.
TEST(ConfigMigrationTest, IncompleteCredentialsStayInTheFile) {
  const std::string cases[] = {
      "username = \"trader\"\n",
      "password = \"s3cret\"\n",
      "username = \"\"\npassword = \"s3cret\"\n",
      "username = \"trader\"\npassword = \"\"\n",
  };
  for (const auto& lines : cases) {
    SCOPED_TRACE(lines);
    TempDir dir;
    MemoryCredentialStore store;
    const auto path = dir.write("config.toml", with_credentials(lines));
    const auto config = load_config(path, store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_FALSE(config->broker.username.has_value());
    EXPECT_FALSE(config->broker.password.has_value());
    EXPECT_EQ(TempDir::read(path), with_credentials(lines));
    EXPECT_FALSE(store.read(kCredentialService, kUsernameEntry).has_value());
    EXPECT_FALSE(store.read(kCredentialService, kPasswordEntry).has_value());
  }
}

TEST(ConfigMigrationTest, StoreThatRefusesLeavesTheFileAsItIs) {
  TempDir dir;
  MemoryCredentialStore store;
  // Only the password is refused. Rewriting the file after such a half-finished move would lose
  // the password, as the file holds its only copy. The refusal must not fail the load either.
  store.fail_writes_of(kPasswordEntry, StoreError{StoreFailure::Other, "keyring is locked"});
  const std::string original = with_credentials("username = \"trader\"\npassword = \"s3cret\"\n");
  const auto path = dir.write("config.toml", original);
  const auto config = load_config(path, store);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_FALSE(config->broker.password.has_value());
  EXPECT_EQ(TempDir::read(path), original);
}

}  // namespace
}  // namespace vellomar
