/*
 * Translates between Config and TOML text in both directions. For reading, the text passes a guard
 * and the toml++ parser, then one function per section pulls its values through a shared Reader.
 * For writing, matching functions append to a shared Writer in the order the keys appear in the
 * file. Reader and Writer both hold on to their first error while the remaining calls run on, so
 * the result is judged once, at the end, and values produced after an error are thrown away. A key
 * added on one side needs its counterpart on the other to survive a save and reload.
 */
#include "config_toml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "toml_guard.h"
#include "utf8.h"
#include "watchlist_symbols.h"

namespace vellomar {

namespace {

// ---- reading ----

std::string key_path(std::string_view scope, std::string_view key) {
  // Top-level keys have an empty scope: "theme" stays as it is, while "hotkeys[0]" and "key" give
  // "hotkeys[0].key".
  return scope.empty() ? std::string(key) : fmt::format("{}.{}", scope, key);
}

// Reads typed values out of the parsed document and keeps the first problem;
// after a problem every read returns an empty value.
class Reader {
 public:
  // An empty message means no failure, so every message passed to fail must have text in it.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  void fail(std::string message) {
    // Later problems are dropped, since they may only follow from the first.
    if (error_.empty()) error_ = std::move(message);
  }

  // The node under `key`, or nullptr when absent (or after a failure).
  const toml::node* find(const toml::table& table, std::string_view key) const {
    return failed() ? nullptr : table.get(key);
  }

  std::optional<std::string> text(const toml::table& table, std::string_view scope, std::string_view key) {
    const toml::node* node = find(table, key);
    if (!node) return std::nullopt;
    // toml++ does not convert here: as_string gives null for any other type, so a bare 5 is
    // refused rather than read as "5".
    if (const auto* value = node->as_string()) return value->get();
    wrong_type(*node, key_path(scope, key), "a string");
    return std::nullopt;
  }

  std::string required_text(const toml::table& table, std::string_view scope, std::string_view key) {
    // Only absence is reported here; a key of the wrong type is left to text() below. An empty
    // string counts as present and is accepted.
    if (!failed() && !table.contains(key)) fail(fmt::format("missing key `{}`", key_path(scope, key)));
    return text(table, scope, key).value_or("");
  }

  std::optional<bool> boolean(const toml::table& table, std::string_view scope, std::string_view key) {
    const toml::node* node = find(table, key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_boolean()) return value->get();
    wrong_type(*node, key_path(scope, key), "a boolean");
    return std::nullopt;
  }

  std::optional<std::int64_t> integer(const toml::table& table, std::string_view scope, std::string_view key) {
    const toml::node* node = find(table, key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_integer()) return value->get();
    wrong_type(*node, key_path(scope, key), "an integer");
    return std::nullopt;
  }

  // Integers are accepted where a number is wanted.
  std::optional<double> number(const toml::table& table, std::string_view scope, std::string_view key) {
    const toml::node* node = find(table, key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_floating_point()) return value->get();
    // So "quantity = 1" reads as 1.0. Integers beyond 2^53 may be rounded by the conversion.
    if (const auto* value = node->as_integer()) return static_cast<double>(value->get());
    wrong_type(*node, key_path(scope, key), "a number");
    return std::nullopt;
  }

  // Dotted keys such as broker.base_url build the same table as a [broker] header, so hand-written
  // files and those made by config_to_toml are read alike.
  const toml::table* table(const toml::table& parent, std::string_view key) {
    const toml::node* node = find(parent, key);
    if (!node) return nullptr;
    if (const auto* value = node->as_table()) return value;
    // The bare key serves as the full path because tables are looked up only at the document's
    // root.
    wrong_type(*node, std::string(key), "a table");
    return nullptr;
  }

  // `what` names the elements wanted, as in "an array of tables".
  const toml::array* array(const toml::table& parent, std::string_view scope, std::string_view key,
                           std::string_view what) {
    const toml::node* node = find(parent, key);
    if (!node) return nullptr;
    if (const auto* value = node->as_array()) return value;
    wrong_type(*node, key_path(scope, key), what);
    return nullptr;
  }

  void fail_at(const toml::node& node, const std::string& message) {
    fail(fmt::format("{} (line {})", message, node.source().begin.line));
  }

 private:
  void wrong_type(const toml::node& node, const std::string& path, std::string_view expected) {
    fail_at(node, fmt::format("`{}` must be {}", path, expected));
  }

  std::string error_;
};

BrokerType read_broker_type(Reader& reader, const toml::table& broker) {
  const auto text = reader.text(broker, "broker", "broker_type");
  // A missing key means dxtrade. A wrong type also ends here, but the Reader has then recorded the
  // failure and the returned value is discarded.
  if (!text || *text == "dxtrade") return BrokerType::DxTrade;
  if (*text == "ibkr") return BrokerType::Ibkr;
  // The node can be dereferenced because the text above was just read from it.
  reader.fail_at(*broker.get("broker_type"),
                 fmt::format(R"(`broker.broker_type` must be "dxtrade" or "ibkr", not "{}")", *text));
  return BrokerType::DxTrade;
}

std::optional<std::int32_t> read_client_id(Reader& reader, const toml::table& broker) {
  const auto id = reader.integer(broker, "broker", "client_id");
  if (!id) return std::nullopt;
  // Checked in 64 bits before narrowing: 2147483648 is refused here, where the cast would wrap it
  // to -2147483648.
  if (*id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
    reader.fail_at(*broker.get("client_id"),
                   fmt::format("`broker.client_id` must fit in a signed 32-bit integer, not {}", *id));
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*id);
}

BrokerConfig read_broker(Reader& reader, const toml::table& root) {
  BrokerConfig broker;
  const toml::table* table = reader.table(root, "broker");
  if (!table) {
    // A null table can also mean that `broker` has the wrong type. That problem is already
    // recorded, and fail keeps the first, so this message shows only for a table that is absent.
    reader.fail("missing table `broker`");
    return broker;
  }
  broker.broker_type = read_broker_type(reader, *table);
  broker.base_url = reader.required_text(*table, "broker", "base_url");
  broker.gateway_address = reader.text(*table, "broker", "gateway_address");
  broker.client_id = read_client_id(reader, *table);
  // Both are read only so that load_config can move them to the credential store; write_broker has
  // no line for them.
  broker.username = reader.text(*table, "broker", "username");
  broker.password = reader.text(*table, "broker", "password");
  return broker;
}

AccountConfig read_account(Reader& reader, const toml::table& root) {
  AccountConfig account;
  const toml::table* table = reader.table(root, "account");
  if (!table) return account;
  account.id = reader.text(*table, "account", "id");
  // Live trading needs an explicit true; a missing key or table leaves it off.
  account.allow_live = reader.boolean(*table, "account", "allow_live").value_or(false);
  return account;
}

TuiConfig read_tui(Reader& reader, const toml::table& root) {
  TuiConfig tui;
  const toml::table* table = reader.table(root, "tui");
  if (!table) return tui;
  if (const auto refresh = reader.integer(*table, "tui", "refresh_ms")) {
    // Cast to unsigned, -1 would become 18446744073709551615, an enormous refresh interval.
    if (*refresh < 0) {
      reader.fail_at(*table->get("refresh_ms"), "`tui.refresh_ms` must not be negative");
    } else {
      tui.refresh_ms = static_cast<std::uint64_t>(*refresh);
    }
  }
  tui.debug_log = reader.text(*table, "tui", "debug_log");
  return tui;
}

LayoutConfig read_layout(Reader& reader, const toml::table& root) {
  LayoutConfig layout;
  const toml::table* table = reader.table(root, "layout");
  if (!table) return layout;
  const auto text = reader.text(*table, "layout", "market");
  if (!text) return layout;
  // Comparing with market_column_text keeps the spellings read and written the same. A new
  // enumerator has to be added to this list as well, or its saved text would be refused on the
  // next load.
  for (const MarketColumn market : {MarketColumn::Auto, MarketColumn::On, MarketColumn::Off}) {
    if (*text == market_column_text(market)) {
      layout.market = market;
      return layout;
    }
  }
  reader.fail_at(*table->get("market"),
                 fmt::format(R"(`layout.market` must be "auto", "on" or "off", not "{}")", *text));
  return layout;
}

WatchlistConfig read_watchlist(Reader& reader, const toml::table& root) {
  WatchlistConfig watchlist;
  const toml::table* table = reader.table(root, "watchlist");
  if (!table) return watchlist;
  const toml::array* array = reader.array(*table, "watchlist", "symbols", "an array of strings");
  if (!array) return watchlist;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = (*array)[i];
    const std::string name = fmt::format("watchlist.symbols[{}]", i);
    const auto* text = element.as_string();
    if (!text) {
      reader.fail_at(element, fmt::format("`{}` must be a string", name));
      break;
    }
    // Appends to the list or returns what is wrong with the symbol. write_watchlist uses the same
    // function, so both directions apply the same rules.
    if (auto problem = add_watchlist_symbol(watchlist.symbols, text->get())) {
      reader.fail_at(element, fmt::format("`{}` {}", name, *problem));
      break;
    }
  }
  return watchlist;
}

std::vector<HotkeyBinding> read_hotkeys(Reader& reader, const toml::table& root) {
  const toml::array* array = reader.array(root, "", "hotkeys", "an array of tables");
  // An absent key gives the default bindings, while an empty array gives no bindings at all.
  // write_hotkeys depends on this difference.
  if (!array) return default_hotkeys();
  std::vector<HotkeyBinding> hotkeys;
  // Stops after the first bad entry. A half-read binding may still be appended, but
  // parse_config_text then returns the error instead of the list.
  for (std::size_t i = 0; i < array->size() && !reader.failed(); ++i) {
    const std::string scope = fmt::format("hotkeys[{}]", i);
    const toml::table* table = (*array)[i].as_table();
    if (!table) {
      reader.fail_at((*array)[i], fmt::format("`{}` must be a table", scope));
      break;
    }
    HotkeyBinding binding;
    binding.key = reader.required_text(*table, scope, "key");
    binding.action = reader.required_text(*table, scope, "action");
    binding.quantity = reader.number(*table, scope, "quantity");
    binding.price_offset = reader.number(*table, scope, "price_offset");
    hotkeys.push_back(std::move(binding));
  }
  return hotkeys;
}

std::string describe(const toml::parse_error& error) {
  const auto& begin = error.source().begin;
  return fmt::format("{} (line {}, column {})", error.description(), begin.line, begin.column);
}

std::expected<toml::table, std::string> parse_document(std::string_view text) {
  // The guard has to run before the parser sees the text; a refusal is passed on as the parse
  // error.
  if (auto refusal = toml_reader_refusal(text)) return std::unexpected(std::move(*refusal));
#if TOML_EXCEPTIONS
  // toml++ can be built in two modes: parse either throws or returns a result holding a table or
  // an error. Both branches yield the same table or message.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(describe(error));
  }
#else
  toml::parse_result result = toml::parse(text);
  if (!result) return std::unexpected(describe(result.error()));
  return std::move(result).table();
#endif
}

// ---- writing ----

// Builds the file text; the first value that cannot be written is kept as the error.
class Writer {
 public:
  void line(std::string_view text) { (out_ += text) += '\n'; }

  void entry(std::string_view key, std::string_view value_text) { line(fmt::format("{} = {}", key, value_text)); }

  // The path serves only the error message. After a failure an empty quoted string stands in, so
  // callers can go on building a text that finish() will discard.
  std::string quoted(std::string_view value, std::string_view path) {
    // The formatter would silently turn invalid bytes into other characters.
    if (!is_valid_utf8(value)) {
      fail(fmt::format("`{}` is not valid UTF-8", path));
      return "\"\"";
    }
    std::ostringstream out;
    // With only the Unicode flag set, literal and multi-line strings are off: a value stays in
    // double quotes on one line, with line breaks escaped. The inline hotkey tables rely on that.
    out << toml::toml_formatter{toml::value<std::string>{std::string(value)}, toml::format_flags::allow_unicode_strings};
    return std::move(out).str();
  }

  static std::string number(double value) {
    // Handled before the general case because neither "nan" nor "inf" holds a point or an
    // exponent, and the suffix below would turn them into "nan.0" and "inf.0", which TOML rejects.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest text that reads back as the same double (0.05, not 0.050000000000000003).
    char buffer[32];
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the buffer is large enough and the error code needs no check.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // Keeps the value a TOML float: 2.0 comes out as "2" and becomes "2.0", while "0.05" and
    // "1e+22" stay unchanged.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
  }

  static std::string boolean(bool value) { return value ? "true" : "false"; }

  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  // Callable only on an rvalue because it moves the text or the error out, leaving the Writer
  // spent.
  std::expected<std::string, std::string> finish() && {
    if (!error_.empty()) return std::unexpected(std::move(error_));
    return std::move(out_);
  }

 private:
  std::string out_;
  std::string error_;
};

void write_broker(Writer& w, const BrokerConfig& broker) {
  w.entry("broker.broker_type", w.quoted(broker_type_text(broker.broker_type), "broker.broker_type"));
  w.entry("broker.base_url", w.quoted(broker.base_url, "broker.base_url"));
  // An absent optional gets no line, which reads back as absent; writing "" instead would read
  // back as a present, empty value.
  if (broker.gateway_address) {
    w.entry("broker.gateway_address", w.quoted(*broker.gateway_address, "broker.gateway_address"));
  }
  if (broker.client_id) w.entry("broker.client_id", fmt::format("{}", *broker.client_id));
}

void write_account(Writer& w, const AccountConfig& account) {
  if (account.id) w.entry("account.id", w.quoted(*account.id, "account.id"));
  w.entry("account.allow_live", Writer::boolean(account.allow_live));
}

void write_tui(Writer& w, const TuiConfig& tui) {
  // TOML integers are signed 64-bit.
  if (tui.refresh_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    w.fail(fmt::format("`tui.refresh_ms` {} is larger than a TOML integer can hold", tui.refresh_ms));
  }
  w.entry("tui.refresh_ms", fmt::format("{}", tui.refresh_ms));
  if (tui.debug_log) w.entry("tui.debug_log", w.quoted(*tui.debug_log, "tui.debug_log"));
}

void write_layout(Writer& w, const LayoutConfig& layout) {
  w.entry("layout.market", w.quoted(market_column_text(layout.market), "layout.market"));
}

// Written as it will read back: trimmed, without blanks and repeats. A symbol
// that could not be read back fails the save rather than the next start.
void write_watchlist(Writer& w, const WatchlistConfig& watchlist) {
  std::vector<std::string> symbols;
  for (std::size_t i = 0; i < watchlist.symbols.size(); ++i) {
    // The index in this message counts positions in the caller's list, before blanks and repeats
    // are dropped; the one used further down counts the cleaned list.
    if (auto problem = add_watchlist_symbol(symbols, watchlist.symbols[i])) {
      return w.fail(fmt::format("`watchlist.symbols[{}]` {}", i, *problem));
    }
  }
  // Leaving the key out is enough here, since a missing watchlist reads back as an empty one.
  if (symbols.empty()) return;
  w.line("");
  w.line("watchlist.symbols = [");
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    w.line(fmt::format("  {},", w.quoted(symbols[i], fmt::format("watchlist.symbols[{}]", i))));
  }
  w.line("]");
}

std::string hotkey_text(Writer& w, const HotkeyBinding& binding, std::size_t index) {
  const std::string scope = fmt::format("hotkeys[{}]", index);
  // Doubled braces are fmt's escape for a single one. The default Alt+1 binding comes out as { key
  // = "Alt+1", action = "limit_sell", quantity = 1.0, price_offset = 0.05 }.
  std::string text = fmt::format("{{ key = {}, action = {}", w.quoted(binding.key, scope + ".key"),
                                 w.quoted(binding.action, scope + ".action"));
  if (binding.quantity) text += fmt::format(", quantity = {}", Writer::number(*binding.quantity));
  if (binding.price_offset) text += fmt::format(", price_offset = {}", Writer::number(*binding.price_offset));
  return text + " }";
}

void write_hotkeys(Writer& w, const std::vector<HotkeyBinding>& hotkeys) {
  if (hotkeys.empty()) {
    // The empty list must be written out: without the key, the next load would bring the default
    // bindings back.
    w.entry("hotkeys", "[]");
    return;
  }
  w.line("hotkeys = [");
  // TOML allows the comma after the last array element, so the last binding needs no special case.
  for (std::size_t i = 0; i < hotkeys.size(); ++i) w.line(fmt::format("  {},", hotkey_text(w, hotkeys[i], i)));
  w.line("]");
}

}  // namespace

// Sections are read in a fixed order, so with several problems the one reported is the first in
// this order, not necessarily the first in the file. Keys that no reader asks for are ignored
// without an error.
std::expected<Config, std::string> parse_config_text(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  Reader reader;
  Config config;
  config.broker = read_broker(reader, *document);
  config.account = read_account(reader, *document);
  config.tui = read_tui(reader, *document);
  config.layout = read_layout(reader, *document);
  config.watchlist = read_watchlist(reader, *document);
  config.hotkeys = read_hotkeys(reader, *document);
  config.theme = reader.text(*document, "", "theme");
  // Has to come after the last read, because until here a failure shows only as default or empty
  // values in config.
  if (reader.failed()) return std::unexpected(reader.error());
  return config;
}

// TOML allows no top-level key after a [table] header, so every key is written
// at the top level (dotted keys, hotkeys as inline tables): that keeps the
// fixed key order with `theme` last and lets an empty hotkey list stay `[]`.
// The screen layout and the watchlist follow the terminal settings they sit
// beside; the keys before and after them keep their order.
std::expected<std::string, std::string> config_to_toml(const Config& config) {
  Writer w;
  write_broker(w, config.broker);
  w.line("");
  write_account(w, config.account);
  w.line("");
  write_tui(w, config.tui);
  w.line("");
  write_layout(w, config.layout);
  // Writes its own leading blank line, so an empty watchlist leaves no double gap before the
  // hotkeys.
  write_watchlist(w, config.watchlist);
  w.line("");
  write_hotkeys(w, config.hotkeys);
  if (config.theme) {
    w.line("");
    w.entry("theme", w.quoted(*config.theme, "theme"));
  }
  return std::move(w).finish();
}

}  // namespace vellomar
