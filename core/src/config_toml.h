// The TOML side of the configuration file: text to Config and back.
// parse_config_text applies the defaults and rejects wrong types, missing
// required keys, unknown broker types and market settings, and watchlist
// symbols that break their rules; it keeps a user name and password found in
// the file so the caller can move them to the credential store.
// config_to_toml writes every key in the file's fixed order, leaves absent
// optionals and an empty watchlist out and never writes credentials. Failures are plain messages
// for the caller to wrap in its own Error text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config.h"

namespace vellomar {

std::expected<Config, std::string> parse_config_text(std::string_view text);
std::expected<std::string, std::string> config_to_toml(const Config& config);

}  // namespace vellomar
