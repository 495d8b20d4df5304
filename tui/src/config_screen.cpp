#include "config_screen.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "debug_log.h"
#include "trim.h"
#include "utf8.h"

namespace vellomar {
namespace {

using term::Key;

enum Field : int { kBroker, kUrl, kUsername, kPassword, kGateway, kClientId, kAccount, kAllowLive, kDebugLog, kMarket };

// Enough for any usual credential, so typing one does not reallocate and
// leave copies of its beginning in freed memory.
constexpr std::size_t kSecretCapacity = 256;

constexpr std::string_view kReadingKeyring = "Reading the keyring…";

// The field's text, or null for the toggles.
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

bool is_toggle(int field) { return field == kBroker || field == kAllowLive || field == kMarket; }

// Auto, On, Off and round again; backwards the other way.
MarketColumn next_market(MarketColumn market, bool backwards) {
  switch (market) {
    case MarketColumn::Auto: return backwards ? MarketColumn::Off : MarketColumn::On;
    case MarketColumn::On: return backwards ? MarketColumn::Auto : MarketColumn::Off;
    case MarketColumn::Off: return backwards ? MarketColumn::On : MarketColumn::Auto;
  }
  return MarketColumn::Auto;
}

// The two-way toggles flip whichever way; Market steps through its three options.
void toggle(ConfigForm& form, bool backwards = false) {
  if (form.field == kBroker) {
    form.broker = form.broker == BrokerType::Ibkr ? BrokerType::DxTrade : BrokerType::Ibkr;
  } else if (form.field == kAllowLive) {
    form.allow_live = !form.allow_live;
  } else if (form.field == kMarket) {
    form.market = next_market(form.market, backwards);
  }
}

void type_character(ConfigForm& form, char32_t c) {
  if (c == U' ') {
    if (is_toggle(form.field)) return toggle(form);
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
    case kMarket: return kBroker;
    default: return form.field + 1;
  }
}

int previous_field(const ConfigForm& form) {
  switch (form.field) {
    case kBroker: return kMarket;
    case kGateway: return kBroker;
    case kAccount: return form.broker == BrokerType::Ibkr ? kClientId : kPassword;
    default: return form.field - 1;
  }
}

void move_focus(ConfigForm& form, bool backwards) {
  form.field = backwards ? previous_field(form) : next_field(form);
  form.message.clear();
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

// A copy of the form for a save in progress, wiped wherever it ends.
struct FormSnapshot {
  ConfigForm form;
  ~FormSnapshot() { clear_form(form); }
};

// The credentials the store answered with, wiped wherever they end.
struct StoredSecrets {
  std::string username;
  std::string password;
  ~StoredSecrets() {
    wipe(username);
    wipe(password);
  }
};

bool shows(const App& app, std::uint64_t opening) {
  return app.mode == Mode::ConfigScreen && app.config_form.opening == opening;
}

// The store's calls run on a worker of their own, started at the first opening.
bool start_store_calls(App& app) {
  if (app.store_calls) return true;
  try {
    app.store_calls.emplace();
  } catch (const std::system_error& e) {
    app.config_form.message = fmt::format("Keyring error: {}", Error::io(e.code()));
    return false;
  }
  return true;
}

// Fills only what the user has not typed meanwhile.
void fill_credentials(App& app, std::uint64_t opening, const StoredSecrets& secrets) {
  if (!shows(app, opening)) return;
  ConfigForm& form = app.config_form;
  form.loading = false;
  if (form.message == kReadingKeyring) form.message.clear();
  if (form.username.empty()) form.username = secrets.username;
  if (form.password.empty()) form.password = secrets.password;
}

void load_credentials_later(App& app) {
  if (!start_store_calls(app)) return;
  ConfigForm& form = app.config_form;
  form.loading = true;
  form.message = kReadingKeyring;
  app.store_calls->submit({.what = "load_credentials",
                           .job = [store = app.credentials, opening = form.opening](std::stop_token) -> Completion {
                             auto secrets = std::make_unique<StoredSecrets>();
                             if (auto loaded = load_credentials(*store)) {
                               secrets->username = loaded->username;
                               secrets->password = loaded->password;
                               wipe(loaded->username);
                               wipe(loaded->password);
                             }
                             return [opening, secrets = std::move(secrets)](App& app) {
                               fill_credentials(app, opening, *secrets);
                             };
                           }});
}

// A save's message goes to the form while it shows that opening, else to the status line.
void save_message(App& app, std::uint64_t opening, std::string text) {
  if (!shows(app, opening)) {
    app.status = std::move(text);
    return;
  }
  app.config_form.message = std::move(text);
  app.config_form.saving = false;
}

void close_if_shown(App& app, std::uint64_t opening) {
  if (shows(app, opening)) close_screen(app);
}

// The form's message when it cannot be saved as it stands.
std::optional<std::string> form_problem(const ConfigForm& form) {
  if (form.broker == BrokerType::Ibkr && trimmed(form.gateway).empty()) return "Gateway address is required";
  if (form.broker == BrokerType::DxTrade && trimmed(form.url).empty()) return "URL is required";
  return std::nullopt;
}

void apply_broker(Config& config, const ConfigForm& form) {
  BrokerConfig& broker = config.broker;
  if (form.broker == BrokerType::Ibkr) {
    broker.broker_type = BrokerType::Ibkr;
    broker.gateway_address = std::string(trimmed(form.gateway));
    broker.client_id = client_id_of(trimmed(form.client_id));
    broker.base_url.clear();
    return;
  }
  broker.broker_type = BrokerType::DxTrade;
  broker.base_url = std::string(trimmed(form.url));
  broker.gateway_address.reset();
  broker.client_id.reset();
}

// A demo's settings live in memory only: the user's own configuration file
// stays as it is. The record carries the login a demo connects with.
void keep_for_this_session(App& app, const ConfigForm& form) {
  if (app.config.broker.broker_type == BrokerType::DxTrade) {
    app.config.broker.username = form.username;
    app.config.broker.password = form.password;
  }
  app.status = "Demo: settings kept for this session only";
  close_if_shown(app, form.opening);
}

// The rest of a save, once the credentials (DXtrade) are stored.
void finish_save(App& app, const ConfigForm& form) {
  Config& config = app.config;
  apply_broker(config, form);
  config.account.id = unless_empty(std::string(trimmed(form.account)));
  config.account.allow_live = form.allow_live;
  config.layout.market = form.market;
  const std::string debug_log(trimmed(form.debug_log));
  config.tui.debug_log = unless_empty(debug_log);
  // An empty path leaves an open log alone; it takes effect at the next start.
  if (!debug_log.empty()) (void)open_debug_log(debug_log);
  if (app.demo) return keep_for_this_session(app, form);
  // Always the default path, also when the program was started with --config.
  if (auto saved = save_config(config); !saved) {
    return save_message(app, form.opening, fmt::format("Save error: {}", saved.error()));
  }
  app.status = app.broker ? "Config saved — reconnect to apply" : "Config saved";
  close_if_shown(app, form.opening);
}

// The keyring may take long (an unlock prompt): the screen goes on meanwhile,
// and the save ends when it answers.
void store_then_finish(App& app) {
  if (!start_store_calls(app)) return;
  app.config_form.saving = true;
  app.config_form.message = "Saving…";
  auto snapshot = std::make_unique<FormSnapshot>();
  snapshot->form = app.config_form;
  app.store_calls->submit(
      {.what = "save_credentials",
       .job = [store = app.credentials, snapshot = std::move(snapshot)](std::stop_token) mutable -> Completion {
         auto stored = save_credentials(snapshot->form.username, snapshot->form.password, *store);
         return [stored, snapshot = std::move(snapshot)](App& app) {
           if (!stored) {
             return save_message(app, snapshot->form.opening, fmt::format("Keyring error: {}", stored.error()));
           }
           finish_save(app, snapshot->form);
         };
       }});
}

}  // namespace

void open_config_screen(App& app) {
  const Config& config = app.config;
  ConfigForm& form = app.config_form;
  clear_form(form);
  form.opening = ++app.config_openings;
  form.broker = config.broker.broker_type;
  form.url = config.broker.base_url;
  form.username.reserve(kSecretCapacity);
  form.password.reserve(kSecretCapacity);
  form.gateway = config.broker.gateway_address.value_or("");
  if (config.broker.client_id) form.client_id = std::to_string(*config.broker.client_id);
  form.account = config.account.id.value_or("");
  form.allow_live = config.account.allow_live;
  form.debug_log = config.tui.debug_log.value_or("");
  form.market = config.layout.market;
  app.mode = Mode::ConfigScreen;
  load_credentials_later(app);
}

void handle_config_key(App& app, const term::KeyEvent& key) {
  ConfigForm& form = app.config_form;
  // A save on its way takes the form as it was: only Esc still acts.
  if (form.saving && key.code.key != Key::Esc) return;
  switch (key.code.key) {
    case Key::Char:
      return type_character(form, key.code.value);
    case Key::Left:
      return toggle(form, true);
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
  ConfigForm& form = app.config_form;
  if (form.saving) return;
  if (auto problem = form_problem(form)) {
    form.message = std::move(*problem);
    return;
  }
  if (form.broker == BrokerType::DxTrade) return store_then_finish(app);
  const FormSnapshot snapshot{form};
  finish_save(app, snapshot.form);
}

}  // namespace vellomar
