/*
 * Connects the settings file on disk with the Config struct. Loading runs in a fixed order: read
 * the bytes, check them as UTF-8, parse them, then take any credentials out, which may save the
 * file again through the same save path. Saving builds the complete text before the target is
 * touched and hands it to the atomic writer. Problems with the file come back as Config errors
 * that name its path.
 */
#include "config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "atomic_file.h"
#include "config_toml.h"
#include "utf8.h"

namespace vellomar {

namespace fs = std::filesystem;

namespace {

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_file(const fs::path& path) {
  // A pipe or a device would block the read or never end it.
  std::error_code status_error;
  const fs::file_type type = fs::status(path, status_error).type();
  // Directories pass on purpose: the open or read below fails on them with the system's own
  // message. A failed status call also falls through, so that fopen can report the reason.
  if (!status_error && type != fs::file_type::regular && type != fs::file_type::directory) {
    return std::unexpected(std::string("not a regular file"));
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(std::generic_category().message(errno));
  std::string text;
  char buffer[8192];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, count);
  // fread returns 0 both at the end of the file and on an error; without this check a broken read
  // would pass as a shorter file.
  if (std::ferror(file.get())) return std::unexpected(std::generic_category().message(errno));
  if (!is_valid_utf8(text)) return std::unexpected(std::string("the file is not valid UTF-8 text"));
  return text;
}

// Moves a user name and password found in the file into the credential
// store, then rewrites the file without them. Never fails the load.
void migrate_credentials(Config& config, const fs::path& path, CredentialStore& store) {
  // Both fields are emptied before any check, so the loaded Config carries no credentials even
  // when the steps below give up.
  auto username = std::exchange(config.broker.username, std::nullopt);
  auto password = std::exchange(config.broker.password, std::nullopt);
  // Half a pair is not stored, and the file then keeps what it has.
  if (!username || !password || username->empty() || password->empty()) return;
  // The file is rewritten only once the store has accepted the pair; otherwise its only copy could
  // be lost.
  if (!save_credentials(*username, *password, store)) return;
  (void)save_config(config, path);
}

}  // namespace

std::string_view broker_type_text(BrokerType type) {
  switch (type) {
    case BrokerType::DxTrade: return "dxtrade";
    case BrokerType::Ibkr: return "ibkr";
  }
  // Reached only by a value outside the enumerators.
  return "dxtrade";
}

std::string_view market_column_text(MarketColumn market) {
  switch (market) {
    case MarketColumn::Auto: return "auto";
    case MarketColumn::On: return "on";
    case MarketColumn::Off: return "off";
  }
  return "auto";
}

std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<fs::path> config_path() {
  const char* appdata = std::getenv("APPDATA");
  if (!appdata) return fail(Error::config("Cannot determine APPDATA directory"));
  return fs::path(appdata) / "vellomar" / "config.toml";
}

Result<Config> load_config(const fs::path& path, CredentialStore& store) {
  const std::string shown = path.string();
  std::error_code status_error;
  // Only a definite absence gets the copy hint. When the check itself fails, as on a denied
  // folder, read_file goes on to report the cause.
  if (!fs::exists(path, status_error) && !status_error) {
    return fail(Error::config(fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
  }
  auto text = read_file(path);
  if (!text) return fail(Error::config(fmt::format("Failed to read {}: {}", shown, text.error())));
  auto config = parse_config_text(*text);
  if (!config) return fail(Error::config(fmt::format("Failed to parse {}: {}", shown, config.error())));
  migrate_credentials(*config, path, store);
  return *std::move(config);
}

Result<void> save_config(const Config& config, const std::optional<fs::path>& path) {
  fs::path target;
  if (path) {
    target = *path;
  } else {
    auto default_path = config_path();
    if (!default_path) return fail(default_path.error());
    target = *std::move(default_path);
  }
  // A bare file name has an empty parent path, and there is no folder to create.
  if (const fs::path folder = target.parent_path(); !folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
      return fail(Error::config(fmt::format("Failed to create config directory {}: {}", folder.string(), error.message())));
    }
  }
  auto text = config_to_toml(config);
  if (!text) return fail(Error::config(fmt::format("Failed to serialize config: {}", text.error())));
  if (const std::error_code error = write_file_atomically(target, *text)) {
    return fail(Error::config(fmt::format("Failed to write {}: {}", target.string(), error.message())));
  }
  return {};
}

}  // namespace vellomar
