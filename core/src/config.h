// The program's settings: one TOML file per user at %APPDATA%/vellomar/config.toml
// (or a path given on the command line). load_config applies the defaults,
// rejects malformed files with a Config error naming the path, and moves a
// user name and password found in the file into the credential store once.
// save_config writes the keys in a fixed order, leaves absent optionals out
// and never writes credentials.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "credentials.h"
#include "error.h"

namespace vellomar {

enum class BrokerType { DxTrade, Ibkr };

// "dxtrade" or "ibkr", the texts used in the file.
std::string_view broker_type_text(BrokerType type);

struct BrokerConfig {
  BrokerType broker_type = BrokerType::DxTrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  // Read from old files only, to move them into the credential store.
  std::optional<std::string> username;
  std::optional<std::string> password;

  bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;

  bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;

  bool operator==(const TuiConfig&) const = default;
};

// Whether the main screen shows its market column: "auto", "on" or "off" in the file.
enum class MarketColumn { Auto, On, Off };

std::string_view market_column_text(MarketColumn market);

struct LayoutConfig {
  MarketColumn market = MarketColumn::Auto;

  bool operator==(const LayoutConfig&) const = default;
};

// The rules its symbols keep are in watchlist_symbols.h.
struct WatchlistConfig {
  std::vector<std::string> symbols;

  bool operator==(const WatchlistConfig&) const = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;

  bool operator==(const HotkeyBinding&) const = default;
};

std::vector<HotkeyBinding> default_hotkeys();

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  LayoutConfig layout;
  WatchlistConfig watchlist;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;

  bool operator==(const Config&) const = default;
};

Result<std::filesystem::path> config_path();

Result<Config> load_config(const std::filesystem::path& path,
                           CredentialStore& store = default_credential_store());

// With no path, config_path() is used. On failure the file on disk is unchanged.
Result<void> save_config(const Config& config,
                         const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace vellomar
