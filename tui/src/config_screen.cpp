#include "config_screen.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "debug_log.h"
#include "utf8.h"

namespace vellomar {
namespace {

using term::Key;

enum Field : int { kBroker, kUrl, kUsername, kPassword, kGateway, kClientId, kAccount, kAllowLive, kDebugLog };

// Enough for any usual credential, so typing one does not reallocate and
// leave copies of its beginning in freed memory.
constexpr std::size_t kSecretCapacity = 256;

// The field's text, or null for the two toggles.
std::string* text_of(ConfigForm& form, int field) {
  switch (field) {
    case kUrl: return &form.url;
    case kUsername: return &form.username;
    case kPassword: return &form.password;
    case kGateway: return &form.gateway;
    case kClientId: return &form.client_id;
    case kAccount: return &form.account;
    case kDebugLog: return &form.debug_log;
    default: return nullptr;
  }
}

// Overwrites every byte the text's buffer holds before emptying it; a plain
// clear() would leave the secret in place.
void wipe(std::string& text) {
  text.resize(text.capacity());
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
  text.clear();
}

void clear_form(ConfigForm& form) {
  wipe(form.username);
  wipe(form.password);
  form = ConfigForm{};
}

void close_screen(App& app) {
  app.mode = Mode::Normal;
  clear_form(app.config_form);
}

void toggle(ConfigForm& form) {
  if (form.field == kBroker) {
    form.broker = form.broker == BrokerType::Ibkr ? BrokerType::DxTrade : BrokerType::Ibkr;
  } else if (form.field == kAllowLive) {
    form.allow_live = !form.allow_live;
  }
}

void type_character(ConfigForm& form, char32_t c) {
  if (c == U' ') {
    if (form.field == kBroker || form.field == kAllowLive) return toggle(form);
    if (form.field == kClientId) return;
  } else if (form.field == kClientId && (c < U'0' || c > U'9')) {
    return;
  }
  if (std::string* text = text_of(form, form.field)) append_utf8(*text, c);
}

int next_field(const ConfigForm& form) {
  switch (form.field) {
    case kBroker: return form.broker == BrokerType::Ibkr ? kGateway : kUrl;
    case kPassword: return kAccount;
    case kDebugLog: return kBroker;
    default: return form.field + 1;
  }
}

int previous_field(const ConfigForm& form) {
  switch (form.field) {
    case kBroker: return kDebugLog;
    case kGateway: return kBroker;
    case kAccount: return form.broker == BrokerType::Ibkr ? kClientId : kPassword;
    default: return form.field - 1;
  }
}

void move_focus(ConfigForm& form, bool backwards) {
  form.field = backwards ? previous_field(form) : next_field(form);
  form.message.clear();
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A signed 32-bit decimal with an optional sign; absent when it is not one.
std::optional<std::int32_t> client_id_of(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// The broker part of a save. False (with the form's message set) when the
// save must stop here.
bool apply_broker(App& app) {
  ConfigForm& form = app.config_form;
  BrokerConfig& broker = app.config.broker;
  if (form.broker == BrokerType::Ibkr) {
    std::string gateway = trimmed(form.gateway);
    if (gateway.empty()) {
      form.message = "Gateway address is required";
      return false;
    }
    broker.broker_type = BrokerType::Ibkr;
    broker.gateway_address = std::move(gateway);
    broker.client_id = client_id_of(trimmed(form.client_id));
    broker.base_url.clear();
    return true;
  }
  std::string url = trimmed(form.url);
  if (url.empty()) {
    form.message = "URL is required";
    return false;
  }
  if (auto saved = save_credentials(form.username, form.password, *app.credentials); !saved) {
    form.message = fmt::format("Keyring error: {}", saved.error());
    return false;
  }
  broker.broker_type = BrokerType::DxTrade;
  broker.base_url = std::move(url);
  broker.gateway_address.reset();
  broker.client_id.reset();
  return true;
}

// A demo's settings live in memory only: the user's own configuration file
// stays as it is. The record carries the login a demo connects with.
void keep_for_this_session(App& app) {
  if (app.config.broker.broker_type == BrokerType::DxTrade) {
    app.config.broker.username = app.config_form.username;
    app.config.broker.password = app.config_form.password;
  }
  app.status = "Demo: settings kept for this session only";
  close_screen(app);
}

}  // namespace

void open_config_screen(App& app) {
  const Config& config = app.config;
  ConfigForm& form = app.config_form;
  clear_form(form);
  form.broker = config.broker.broker_type;
  form.url = config.broker.base_url;
  form.username.reserve(kSecretCapacity);
  form.password.reserve(kSecretCapacity);
  if (auto credentials = load_credentials(*app.credentials)) {
    form.username = credentials->username;
    form.password = credentials->password;
    wipe(credentials->username);
    wipe(credentials->password);
  }
  form.gateway = config.broker.gateway_address.value_or("");
  if (config.broker.client_id) form.client_id = std::to_string(*config.broker.client_id);
  form.account = config.account.id.value_or("");
  form.allow_live = config.account.allow_live;
  form.debug_log = config.tui.debug_log.value_or("");
  app.mode = Mode::ConfigScreen;
}

void handle_config_key(App& app, const term::KeyEvent& key) {
  ConfigForm& form = app.config_form;
  switch (key.code.key) {
    case Key::Char:
      return type_character(form, key.code.value);
    case Key::Left:
    case Key::Right:
      return toggle(form);
    case Key::Backspace:
      if (std::string* text = text_of(form, form.field)) erase_last_utf8_character(*text);
      return;
    case Key::Tab:
      return move_focus(form, term::has(key.modifiers, term::Modifiers::Shift));
    case Key::BackTab:
      return move_focus(form, true);
    case Key::Enter:
      return save_config_form(app);
    case Key::Esc:
      return close_screen(app);
    default:
      return;
  }
}

void save_config_form(App& app) {
  if (!apply_broker(app)) return;
  const ConfigForm& form = app.config_form;
  Config& config = app.config;
  config.account.id = unless_empty(trimmed(form.account));
  config.account.allow_live = form.allow_live;
  const std::string debug_log = trimmed(form.debug_log);
  config.tui.debug_log = unless_empty(debug_log);
  // An empty path leaves an open log alone; it takes effect at the next start.
  if (!debug_log.empty()) (void)open_debug_log(debug_log);
  if (app.demo) return keep_for_this_session(app);
  // Always the default path, also when the program was started with --config.
  if (auto saved = save_config(config); !saved) {
    app.config_form.message = fmt::format("Save error: {}", saved.error());
    return;
  }
  app.status = app.broker ? "Config saved — reconnect to apply" : "Config saved";
  close_screen(app);
}

}  // namespace vellomar
