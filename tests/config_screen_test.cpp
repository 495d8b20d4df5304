// The configuration screen: keys, focus order, opening and saving against an
// in-memory credential store and a configuration file in a temporary APPDATA.
// All credentials here are made up.
#include "config_screen.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "debug_log.h"
#include "support/app_turns.h"
#include "support/fake_broker.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using term::Key;
using term::Modifiers;
using testing::FakeBroker;
using testing::ScopedEnv;
using testing::TempDir;

// The credential store answers on a worker; each step waits for it.
void press(App& app, Key key, Modifiers modifiers = Modifiers::None) {
  // A failed ASSERT in a helper leaves the helper and not the test, so the test goes on with its
  // own checks after a timeout here.
  handle_config_key(app, {term::KeyCode::named(key), modifiers});
  ASSERT_TRUE(testing::settle(app));
}

void open_screen(App& app) {
  open_config_screen(app);
  ASSERT_TRUE(testing::settle(app));
}

void save(App& app) {
  save_config_form(app);
  ASSERT_TRUE(testing::settle(app));
}

// Types each character as the key decoder delivers it: upper-case letters with Shift.
void type(App& app, std::u32string_view text) {
  // There is no settling between characters, so the effect of a typed key must show as soon as the
  // handler returns. That also lets tests type while a gated store is still blocked.
  for (char32_t c : text) {
    const bool upper = c >= U'A' && c <= U'Z';
    handle_config_key(app, {term::KeyCode::character(c), upper ? Modifiers::Shift : Modifiers::None});
  }
}

// Any failed read gives the marker text, which keeps a missing entry apart from one stored as an
// empty string.
std::string stored(MemoryCredentialStore& store, std::string_view user) {
  auto secret = store.read(kCredentialService, user);
  return secret ? *secret : "<no entry>";
}

// The URL is what a DXtrade save insists on, so a form opened from this configuration can be saved
// without further typing.
Config dxtrade_config() {
  Config config;
  config.broker.base_url = "https://demo.example.com";
  return config;
}

// A store whose calls wait until the test opens its gate, as a keyring
// waiting for its unlock prompt does.
class GatedStore : public CredentialStore {
 public:
  // Runs on the worker, which blocks here while the test thread goes on. The gate's mutex is
  // released again before the inner store is called.
  std::expected<std::string, StoreError> read(std::string_view service, std::string_view user) override {
    wait_for_gate();
    return inner.read(service, user);
  }
  std::expected<void, StoreError> write(std::string_view service, std::string_view user,
                                        std::string_view secret) override {
    wait_for_gate();
    return inner.write(service, user, secret);
  }
  // The gate stays open once opened, so later calls pass straight through.
  void open_gate() {
    {
      // The flag changes under the mutex the waiter holds while testing it. Without the lock the
      // change could fall between that test and the sleep, and the wake-up would be lost.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Wakes all waiters, since a read from opening the screen and a write from saving it may both
    // be held back.
    opened_.notify_all();
  }

  // Public so that a test can seed it, make it fail and inspect it without passing the gate.
  MemoryCredentialStore inner;

 private:
  // The wait is limited to ten seconds and its outcome is ignored, so a test that stops before
  // opening the gate delays the worker but does not hang it. The predicate also covers a gate
  // opened before the wait began and spurious wake-ups.
  void wait_for_gate() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
  }

  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Gives each test its own App, in-memory store and APPDATA folder, so that saves go through the
// real file code without touching the user's configuration or keyring.
class ConfigScreenTest : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so it replaces whatever store make_app chose. App and
  // fixture share the object, which lets a test look at what a save wrote.
  ConfigScreenTest() { app_.credentials = store_; }

  fs::path saved_path() const { return dir_ / "vellomar" / "config.toml"; }

  // Reads the file back from disk, so a test sees what was written and not just what the App
  // holds. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value; on failure the caller gets a default Config and carries on.
  Config saved_config() {
    auto config = load_config(saved_path(), *store_);
    EXPECT_TRUE(config.has_value()) << config.error().display();
    return config.value_or(Config{});
  }

  // The order of these members matters: dir_ must exist before appdata_ takes its path, and app_
  // is made last. Destruction runs the other way round, so the folder outlives both the variable
  // that names it and the App.
  TempDir dir_;
  ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  App app_ = make_app(dxtrade_config(), {});
};

// Starts on the broker field, where the space switches DXtrade to IBKR. Tab then goes from 0
// straight to 4, past URL, username and password, and the next Tab reaches the client id.
TEST_F(ConfigScreenTest, SwitchingToIbkrSavesGatewayClientIdAndEmptyUrl) {
  open_screen(app_);
  type(app_, U" ");
  press(app_, Key::Tab);
  ASSERT_EQ(app_.config_form.field, 4);
  type(app_, U"127.0.0.1:4002");
  press(app_, Key::Tab);
  type(app_, U"17");
  press(app_, Key::Enter);

  EXPECT_EQ(app_.mode, Mode::Normal);
  EXPECT_EQ(app_.status, "Config saved");
  const Config saved = saved_config();
  EXPECT_EQ(saved.broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(saved.broker.gateway_address, "127.0.0.1:4002");
  EXPECT_EQ(saved.broker.client_id, 17);
  // The starting configuration had a URL, so an empty one here shows that the IBKR save cleared
  // it.
  EXPECT_EQ(saved.broker.base_url, "");
  // Comparing the whole Config catches a field that is saved but not kept in memory, or the
  // reverse.
  EXPECT_EQ(saved, app_.config);
  const std::string text = TempDir::read(saved_path());
  EXPECT_THAT(text, HasSubstr("broker.broker_type = \"ibkr\"\n"));
  EXPECT_THAT(text, HasSubstr("broker.base_url = \"\"\n"));
  EXPECT_THAT(text, HasSubstr("broker.client_id = 17\n"));
  // An IBKR save leaves the credential store alone.
  EXPECT_EQ(stored(*store_, kUsernameEntry), "<no entry>");
  EXPECT_EQ(stored(*store_, kPasswordEntry), "<no entry>");
}

// Text that is not a whole number within 32 bits saves as no client id and does not block the
// save. 2147483647 is kept and 2147483648 is dropped; a leading plus and blanks around the number
// are accepted, but "+-5" and "1x" are not.
TEST_F(ConfigScreenTest, ClientIdIsSavedAsSigned32BitNumberOrAbsent) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> saved;
  };
  const Case cases[] = {
      {"99999999999", std::nullopt}, {"2147483647", INT32_MAX}, {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},    {"-2147483649", std::nullopt}, {"+17", 17},
      {" 42 ", 42},                  {"", std::nullopt},        {"-", std::nullopt},
      {"+", std::nullopt},           {"+-5", std::nullopt},     {"1x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("client id \"" + c.text + "\"");
    // Starting from 5 shows that bad text removes the earlier id; with no id to begin with, a save
    // that left the field alone would pass too.
    app_.config.broker.client_id = 5;
    open_screen(app_);
    app_.config_form.broker = BrokerType::Ibkr;
    app_.config_form.gateway = "127.0.0.1:4002";
    // Set directly, since the key handler takes nothing but digits in this field and would drop
    // the signs, blanks and letters.
    app_.config_form.client_id = c.text;
    save(app_);
    EXPECT_EQ(app_.mode, Mode::Normal);
    EXPECT_EQ(app_.config.broker.client_id, c.saved);
    EXPECT_EQ(saved_config().broker.client_id, c.saved);
  }
}

// Blanks around a username or password may be part of it, so they must survive, while those around
// the URL and account id are cut off.
TEST_F(ConfigScreenTest, DxTradeSaveStoresCredentialsAsTypedAndTrimsTheOtherFields) {
  // These IBKR values are there to be removed: the DXtrade save must leave both absent.
  app_.config.broker.gateway_address = "10.0.0.1:7497";
  app_.config.broker.client_id = 5;
  // Typing adds to the text already in the field, so the URL has to start empty for the typed one
  // to stand alone.
  app_.config.broker.base_url = "";
  open_screen(app_);
  press(app_, Key::Tab);
  type(app_, U"  https://new.example.com  ");
  press(app_, Key::Tab);
  type(app_, U" Trader One ");
  press(app_, Key::Tab);
  type(app_, U" p w\u00e9 ");
  press(app_, Key::Tab);
  ASSERT_EQ(app_.config_form.field, 6);
  type(app_, U"  ACC-1 ");
  // Moves from the account to field 7, where the space turns allow_live on.
  press(app_, Key::Tab);
  type(app_, U" ");
  press(app_, Key::Enter);

  EXPECT_EQ(app_.mode, Mode::Normal);
  EXPECT_EQ(stored(*store_, kUsernameEntry), " Trader One ");
  EXPECT_EQ(stored(*store_, kPasswordEntry), " p w\xc3\xa9 ");
  const Config saved = saved_config();
  EXPECT_EQ(saved.broker.broker_type, BrokerType::DxTrade);
  EXPECT_EQ(saved.broker.base_url, "https://new.example.com");
  EXPECT_EQ(saved.broker.gateway_address, std::nullopt);
  EXPECT_EQ(saved.broker.client_id, std::nullopt);
  EXPECT_EQ(saved.account.id, "ACC-1");
  EXPECT_TRUE(saved.account.allow_live);
  EXPECT_EQ(saved.tui.debug_log, std::nullopt);
  EXPECT_EQ(saved, app_.config);
  const std::string text = TempDir::read(saved_path());
  // The credentials belong in the store alone, so no trace of them may reach the file.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Trader One")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("p w")));
}

// Every form field gets a value that differs from its default, so a field that opening forgets to
// copy shows up.
TEST_F(ConfigScreenTest, OpeningFillsTheFormFromConfigAndStore) {
  app_.config.broker = {.broker_type = BrokerType::Ibkr,
                        .base_url = "https://demo.example.com",
                        .gateway_address = "10.0.0.1:7497",
                        .client_id = -5};
  app_.config.account = {.id = "ACC-7", .allow_live = true};
  app_.config.tui.debug_log = "~/tui.log";
  app_.config.layout.market = MarketColumn::Off;
  ASSERT_TRUE(save_credentials("trader", "secret", *store_).has_value());
  // Leftovers from earlier use: opening has to put the focus back on 0 and clear the message.
  app_.config_form.field = 4;
  app_.config_form.message = "left over";

  open_screen(app_);

  const ConfigForm& form = app_.config_form;
  EXPECT_EQ(app_.mode, Mode::ConfigScreen);
  EXPECT_EQ(form.broker, BrokerType::Ibkr);
  EXPECT_EQ(form.url, "https://demo.example.com");
  EXPECT_EQ(form.username, "trader");
  EXPECT_EQ(form.password, "secret");
  EXPECT_EQ(form.gateway, "10.0.0.1:7497");
  EXPECT_EQ(form.client_id, "-5");
  EXPECT_EQ(form.account, "ACC-7");
  EXPECT_TRUE(form.allow_live);
  EXPECT_EQ(form.debug_log, "~/tui.log");
  EXPECT_EQ(form.market, MarketColumn::Off);
  EXPECT_EQ(form.message, "");
  EXPECT_EQ(form.field, 0);
}

// Credentials are filled in as a pair or not at all. With a username but no password stored, the
// username stays empty as well, and the screen still opens with the rest of the form.
TEST_F(ConfigScreenTest, OpeningWithoutUsableCredentialsLeavesThemEmpty) {
  struct Case {
    const char* name;
    void (*prepare)(MemoryCredentialStore&);
  };
  const Case cases[] = {
      {"nothing stored", [](MemoryCredentialStore&) {}},
      {"store fails",
       [](MemoryCredentialStore& s) {
         (void)save_credentials("trader", "secret", s);
         // The entries are stored first, so the empty fields come from the failing read and not
         // from missing entries.
         s.fail_reads_of(kUsernameEntry, {StoreFailure::NoStore, "no backend"});
       }},
      {"password missing", [](MemoryCredentialStore& s) { (void)s.write(kCredentialService, kUsernameEntry, "trader"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<MemoryCredentialStore>();
    c.prepare(*store);
    app_.credentials = store;
    open_screen(app_);
    EXPECT_EQ(app_.mode, Mode::ConfigScreen);
    EXPECT_EQ(app_.config_form.username, "");
    EXPECT_EQ(app_.config_form.password, "");
    EXPECT_EQ(app_.config_form.url, "https://demo.example.com");
  }
  // Later code in the fixture reads through store_, so the App is given that store again.
  app_.credentials = store_;
}

// Makes a text edit in two fields, flips the broker and steps the market setting, so that
// discarding is tried on each kind of field.
TEST_F(ConfigScreenTest, EscDiscardsEditsAndEmptiesTheForm) {
  ASSERT_TRUE(save_credentials("trader", "secret", *store_).has_value());
  const Config before = app_.config;
  open_screen(app_);
  press(app_, Key::Tab);
  type(app_, U"/edited");
  press(app_, Key::Tab);
  type(app_, U"-edited");
  // The focus is set directly because the route Tab takes depends on the broker, which the next
  // key changes.
  app_.config_form.field = 0;
  type(app_, U" ");
  app_.config_form.field = 9;
  press(app_, Key::Right);

  press(app_, Key::Esc);

  EXPECT_EQ(app_.mode, Mode::Normal);
  EXPECT_EQ(app_.config, before);
  EXPECT_EQ(stored(*store_, kUsernameEntry), "trader");
  // No save has happened in this test, so the file must not exist at all.
  EXPECT_FALSE(fs::exists(saved_path()));
  EXPECT_EQ(app_.config_form.username, "");
  EXPECT_EQ(app_.config_form.password, "");
  EXPECT_EQ(app_.config_form.url, "");

  // Reopening fills the form from the configuration and the store again, so none of the discarded
  // edits may come back.
  open_screen(app_);
  EXPECT_EQ(app_.config_form.broker, BrokerType::DxTrade);
  EXPECT_EQ(app_.config_form.url, "https://demo.example.com");
  EXPECT_EQ(app_.config_form.username, "trader");
  EXPECT_EQ(app_.config_form.password, "secret");
}

TEST_F(ConfigScreenTest, SuccessfulSaveEmptiesTheForm) {
  ASSERT_TRUE(save_credentials("trader", "secret", *store_).has_value());
  open_screen(app_);
  // Enter saves from a text field too. Starting away from 0 also makes the focus check at the end
  // mean something.
  app_.config_form.field = 3;
  press(app_, Key::Enter);

  ASSERT_EQ(app_.mode, Mode::Normal);
  const ConfigForm& form = app_.config_form;
  EXPECT_EQ(form.username, "");
  // A password must not stay in memory in the form once the screen has closed.
  EXPECT_EQ(form.password, "");
  EXPECT_EQ(form.url, "");
  EXPECT_EQ(form.field, 0);
}

TEST_F(ConfigScreenTest, ClientIdTakesOnlyDigits) {
  open_screen(app_);
  app_.config_form.broker = BrokerType::Ibkr;
  app_.config_form.field = 5;
  // U+0663 is a digit in Unicode but not in ASCII, so it is refused along with the letters, signs,
  // space and full stop, which leaves 1, 2 and 3.
  type(app_, U"1a2B -+3\u0663.");
  EXPECT_EQ(app_.config_form.client_id, "123");
}

// With two options Left and Right do the same, so pressing one key twice must return to the start.
TEST_F(ConfigScreenTest, ToggleKeysFlipBrokerAndAllowLiveOnly) {
  for (const Key key : {Key::Left, Key::Right}) {
    SCOPED_TRACE(term::describe({term::KeyCode::named(key)}));
    open_screen(app_);
    press(app_, key);
    EXPECT_EQ(app_.config_form.broker, BrokerType::Ibkr);
    press(app_, key);
    EXPECT_EQ(app_.config_form.broker, BrokerType::DxTrade);
    app_.config_form.field = 7;
    press(app_, key);
    EXPECT_TRUE(app_.config_form.allow_live);
    press(app_, key);
    EXPECT_FALSE(app_.config_form.allow_live);
  }
  // Nothing was saved, so opening again goes back to DXtrade with allow_live off before the space
  // is tried.
  open_screen(app_);
  type(app_, U" ");
  EXPECT_EQ(app_.config_form.broker, BrokerType::Ibkr);
  app_.config_form.field = 7;
  type(app_, U" ");
  EXPECT_TRUE(app_.config_form.allow_live);
}

// Space and Right step from Auto to On to Off and back to Auto; Left goes the other way, so Left
// from Auto wraps to Off.
TEST_F(ConfigScreenTest, MarketStepsThroughItsThreeOptions) {
  struct Case {
    const char* name;
    MarketColumn from;
    term::KeyEvent key;
    MarketColumn to;
  };
  const term::KeyEvent space{term::KeyCode::character(U' ')};
  const term::KeyEvent right{term::KeyCode::named(Key::Right)};
  const term::KeyEvent left{term::KeyCode::named(Key::Left)};
  const Case cases[] = {
      {"space from Auto", MarketColumn::Auto, space, MarketColumn::On},
      {"space from On", MarketColumn::On, space, MarketColumn::Off},
      {"space from Off", MarketColumn::Off, space, MarketColumn::Auto},
      {"Right from Auto", MarketColumn::Auto, right, MarketColumn::On},
      {"Right from On", MarketColumn::On, right, MarketColumn::Off},
      {"Right from Off", MarketColumn::Off, right, MarketColumn::Auto},
      {"Left from Auto", MarketColumn::Auto, left, MarketColumn::Off},
      {"Left from On", MarketColumn::On, left, MarketColumn::Auto},
      {"Left from Off", MarketColumn::Off, left, MarketColumn::On},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.config.layout.market = c.from;
    open_screen(app_);
    app_.config_form.field = 9;
    // Called directly because the table holds complete key events, while press takes a named key
    // and could not send the space.
    handle_config_key(app_, c.key);
    EXPECT_EQ(app_.config_form.market, c.to);
    EXPECT_EQ(app_.config_form.broker, BrokerType::DxTrade);
    EXPECT_FALSE(app_.config_form.allow_live);
  }
  // The other toggles leave it alone.
  app_.config.layout.market = MarketColumn::On;
  open_screen(app_);
  // Right, Left and space are tried on both two-way toggles. The market setting starts at On, so a
  // stray step in either direction would show unless another cancelled it.
  for (const int field : {0, 7}) {
    app_.config_form.field = field;
    press(app_, Key::Right);
    press(app_, Key::Left);
    type(app_, U" ");
  }
  EXPECT_EQ(app_.config_form.market, MarketColumn::On);
}

TEST_F(ConfigScreenTest, SavingWritesTheMarketSettingAndKeepsTheWatchlist) {
  for (const BrokerType broker : {BrokerType::DxTrade, BrokerType::Ibkr}) {
    SCOPED_TRACE(broker_type_text(broker));
    // The pass before left its market setting and broker in the App, so each pass starts from a
    // fresh configuration.
    app_.config = dxtrade_config();
    // The form has no field for the watchlist, so a save has to build on the current
    // configuration; one built from the form alone would lose the symbols.
    app_.config.watchlist.symbols = {"AAPL", "MSFT"};
    open_screen(app_);
    app_.config_form.broker = broker;
    app_.config_form.gateway = "127.0.0.1:4002";
    app_.config_form.field = 9;
    // Two steps from Auto, by way of On, end at Off, the value expected in memory and in the file.
    press(app_, Key::Right);
    press(app_, Key::Right);
    press(app_, Key::Enter);

    ASSERT_EQ(app_.mode, Mode::Normal) << app_.config_form.message;
    EXPECT_EQ(app_.config.layout.market, MarketColumn::Off);
    const Config saved = saved_config();
    EXPECT_EQ(saved.layout.market, MarketColumn::Off);
    EXPECT_EQ(saved.watchlist.symbols, (std::vector<std::string>{"AAPL", "MSFT"}));
    EXPECT_EQ(saved, app_.config);
    EXPECT_THAT(TempDir::read(saved_path()), HasSubstr("layout.market = \"off\"\n"));
  }
}

// Tries letters, a digit and Backspace on the toggles, the arrows on a text field and a space in
// the client id; the form must end up as it was opened.
TEST_F(ConfigScreenTest, KeysWithoutMeaningOnAFieldChangeNothing) {
  open_screen(app_);
  type(app_, U"xY1");  // characters on the broker toggle
  press(app_, Key::Backspace);
  app_.config_form.field = 7;
  type(app_, U"xY1");
  press(app_, Key::Backspace);
  app_.config_form.field = 1;
  press(app_, Key::Left);
  press(app_, Key::Right);
  app_.config_form.field = 5;
  type(app_, U" ");
  app_.config_form.field = 9;
  type(app_, U"xY1");
  press(app_, Key::Backspace);

  const ConfigForm& form = app_.config_form;
  EXPECT_EQ(form.market, MarketColumn::Auto);
  EXPECT_EQ(form.broker, BrokerType::DxTrade);
  EXPECT_FALSE(form.allow_live);
  EXPECT_EQ(form.url, "https://demo.example.com");
  EXPECT_EQ(form.client_id, "");
  // The joined text is empty only if each of the five fields is.
  EXPECT_EQ(form.username + form.password + form.gateway + form.account + form.debug_log, "");
}

TEST_F(ConfigScreenTest, BackspaceRemovesTheLastCharacterOfTextFields) {
  // Runs in step with the indexes below: entry i of one names the field that entry i of the other
  // focuses. Fields 0, 7 and 9 are missing because they are toggles and hold no text.
  std::string ConfigForm::*const fields[] = {&ConfigForm::url,     &ConfigForm::username, &ConfigForm::password,
                                             &ConfigForm::gateway, &ConfigForm::client_id, &ConfigForm::account,
                                             &ConfigForm::debug_log};
  const int indexes[] = {1, 2, 3, 4, 5, 6, 8};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    SCOPED_TRACE(indexes[i]);
    open_screen(app_);
    // The e acute takes two bytes in UTF-8, so the first Backspace must remove both to leave "a";
    // removing one byte would leave broken text. The second empties the field and the third checks
    // that an empty field is left alone.
    app_.config_form.*fields[i] = "a\u00e9";
    app_.config_form.field = indexes[i];
    press(app_, Key::Backspace);
    EXPECT_EQ(app_.config_form.*fields[i], "a");
    press(app_, Key::Backspace);
    press(app_, Key::Backspace);
    EXPECT_EQ(app_.config_form.*fields[i], "");
  }
}

// Covers every field under both brokers, even those the chosen broker's own route skips, since the
// focus may stand on one when the broker changes.
TEST_F(ConfigScreenTest, TabVisitsTheFieldsOfTheChosenBroker) {
  struct Row {
    int from;
    int tab_dxtrade, back_dxtrade, tab_ibkr, back_ibkr;
  };
  // From 3 Tab goes to 6, past the IBKR fields 4 and 5. Going back from 6 leads to 3 under DXtrade
  // but to 5 under IBKR. From 4 under DXtrade, which Tab would not reach from 0, the keys still
  // lead on to 5 and back to 0.
  const Row rows[] = {
      {0, 1, 9, 4, 9}, {1, 2, 0, 2, 0}, {2, 3, 1, 3, 1}, {3, 6, 2, 6, 2}, {4, 5, 0, 5, 0},
      {5, 6, 4, 6, 4}, {6, 7, 3, 7, 5}, {7, 8, 6, 8, 6}, {8, 9, 7, 9, 7}, {9, 0, 8, 0, 8},
  };
  // A step back can arrive as Tab with Shift, as BackTab, or as BackTab with Shift, and all three
  // must act alike.
  const term::KeyEvent back_keys[] = {{term::KeyCode::named(Key::Tab), Modifiers::Shift},
                                      {term::KeyCode::named(Key::BackTab)},
                                      {term::KeyCode::named(Key::BackTab), Modifiers::Shift}};
  open_screen(app_);
  for (const BrokerType broker : {BrokerType::DxTrade, BrokerType::Ibkr}) {
    app_.config_form.broker = broker;
    const bool ibkr = broker == BrokerType::Ibkr;
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << (ibkr ? "IBKR" : "DXtrade") << " from field " << row.from);
      app_.config_form.field = row.from;
      app_.config_form.message = "URL is required";
      press(app_, Key::Tab);
      EXPECT_EQ(app_.config_form.field, ibkr ? row.tab_ibkr : row.tab_dxtrade);
      EXPECT_EQ(app_.config_form.message, "");
      for (const term::KeyEvent& back : back_keys) {
        // The key before has moved the focus and cleared the message, so both are set again for
        // each variant.
        app_.config_form.field = row.from;
        app_.config_form.message = "URL is required";
        handle_config_key(app_, back);
        EXPECT_EQ(app_.config_form.field, ibkr ? row.back_ibkr : row.back_dxtrade) << term::describe(back);
        EXPECT_EQ(app_.config_form.message, "");
      }
    }
  }
}

// The address is checked before anything is stored: the configuration, the file and the credential
// store must all be untouched after the refusal, and the form keeps what was typed.
TEST_F(ConfigScreenTest, RequiredAddressKeepsTheScreenOpen) {
  struct Case {
    BrokerType broker;
    std::string ConfigForm::*field;
    const char* message;
  };
  const Case cases[] = {{BrokerType::Ibkr, &ConfigForm::gateway, "Gateway address is required"},
                        {BrokerType::DxTrade, &ConfigForm::url, "URL is required"}};
  const Config before = app_.config;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    open_screen(app_);
    app_.config_form.broker = c.broker;
    // Blanks and tabs alone count as no address.
    app_.config_form.*c.field = " \t ";
    app_.config_form.account = "ACC-2";
    app_.config_form.username = "trader";
    press(app_, Key::Enter);
    EXPECT_EQ(app_.mode, Mode::ConfigScreen);
    EXPECT_EQ(app_.config_form.message, c.message);
    EXPECT_EQ(app_.config_form.username, "trader");
    EXPECT_EQ(app_.config, before);
    EXPECT_FALSE(fs::exists(saved_path()));
    EXPECT_EQ(stored(*store_, kUsernameEntry), "<no entry>");
    // Moving on from the field takes the complaint away, although the address is still blank.
    press(app_, Key::Tab);
    EXPECT_EQ(app_.config_form.message, "");
  }
}

// The credentials are stored before the configuration changes, so a refused write must leave both
// the App's configuration and the file as they were.
TEST_F(ConfigScreenTest, KeyringFailureKeepsTheScreenOpenAndTheFileUnchanged) {
  // Puts a file in place first, so there is something to compare with after the failed save.
  ASSERT_TRUE(save_config(app_.config).has_value());
  const std::string file_before = TempDir::read(saved_path());
  const Config before = app_.config;
  store_->fail_writes_of(kUsernameEntry, {StoreFailure::Other, "collection is locked"});
  open_screen(app_);
  app_.config_form.url = "https://other.example.com";
  app_.config_form.username = "trader";
  app_.config_form.password = "secret";
  app_.config_form.account = "ACC-3";

  press(app_, Key::Enter);

  EXPECT_EQ(app_.mode, Mode::ConfigScreen);
  EXPECT_EQ(app_.config_form.message,
            "Keyring error: config error: Failed to save username to keyring: collection is locked");
  // The typed password stays in the form, so the user can try again without entering it anew.
  EXPECT_EQ(app_.config_form.password, "secret");
  EXPECT_EQ(app_.config, before);
  EXPECT_EQ(TempDir::read(saved_path()), file_before);
  EXPECT_EQ(app_.status, "");
}

// Unlike a keyring failure, a failed file write comes after the form has been applied: the screen
// stays open, but the App already works with the new values. IBKR is used because its save does
// not touch the credential store.
TEST_F(ConfigScreenTest, WriteFailureKeepsTheScreenOpenAndTheChangesInMemory) {
  // A regular file stands where the APPDATA folder should be, so creating a folder beneath it must
  // fail.
  const fs::path regular_file = dir_.write("not-a-folder", "x");
  struct Case {
    const char* appdata;
    std::string message_start;
  };
  const Case cases[] = {
      {regular_file.c_str(), "Save error: config error: Failed to create config directory "},
      {nullptr, "Save error: config error: Cannot determine APPDATA directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_start);
    // The edits of the pass before stayed in memory, so they have to be cleared or the checks
    // below could pass without this save.
    app_.config = dxtrade_config();
    // Overrides the fixture's variable for this pass alone; the next pass sets its own value.
    ScopedEnv appdata("APPDATA", c.appdata);
    open_screen(app_);
    app_.config_form.broker = BrokerType::Ibkr;
    app_.config_form.gateway = "127.0.0.1:4002";
    app_.config_form.client_id = "17";
    app_.config_form.account = "ACC-9";

    press(app_, Key::Enter);

    EXPECT_EQ(app_.mode, Mode::ConfigScreen);
    EXPECT_THAT(app_.config_form.message, StartsWith(c.message_start));
    EXPECT_EQ(app_.config_form.gateway, "127.0.0.1:4002");
    EXPECT_EQ(app_.config.broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(app_.config.broker.gateway_address, "127.0.0.1:4002");
    EXPECT_EQ(app_.config.broker.client_id, 17);
    EXPECT_EQ(app_.config.account.id, "ACC-9");
    EXPECT_EQ(app_.status, "");
  }
}

// An App with no broker has nothing to reconnect, so the plain message is enough; once a broker is
// set, the saved settings need a reconnect. Username and password are empty here, which does not
// stop a DXtrade save.
TEST_F(ConfigScreenTest, StatusTellsWhetherAReconnectIsNeeded) {
  open_screen(app_);
  press(app_, Key::Enter);
  EXPECT_EQ(app_.status, "Config saved");

  app_.broker = std::make_shared<FakeBroker>();
  open_screen(app_);
  press(app_, Key::Enter);
  EXPECT_EQ(app_.status, "Config saved \u2014 reconnect to apply");
}

TEST_F(ConfigScreenTest, DebugLogPathOpensTheNewLogAndAnEmptyOneKeepsIt) {
  const fs::path first = dir_ / "first.log";
  // Lies in a folder the test does not create, so opening the log has to cope with a missing
  // parent.
  const fs::path second = dir_ / "logs" / "second.log";
  ASSERT_TRUE(open_debug_log(first.string()).has_value());

  open_screen(app_);
  // The blanks around the path must be cut off, or the file read below would not be the one
  // opened.
  app_.config_form.debug_log = "  " + second.string() + " ";
  press(app_, Key::Enter);
  debug_line("after the first save");
  EXPECT_EQ(app_.config.tui.debug_log, second.string());
  EXPECT_EQ(saved_config().tui.debug_log, second.string());
  EXPECT_EQ(TempDir::read(second), "after the first save\n");
  // The first log was open until the save, so its being empty shows that the line went to the new
  // log alone.
  EXPECT_EQ(TempDir::read(first), "");

  open_screen(app_);
  // An empty path removes the setting but leaves the current log open, so the second file ends up
  // with both lines.
  app_.config_form.debug_log.clear();
  press(app_, Key::Enter);
  debug_line("after the second save");
  EXPECT_EQ(app_.config.tui.debug_log, std::nullopt);
  EXPECT_EQ(saved_config().tui.debug_log, std::nullopt);
  EXPECT_EQ(TempDir::read(second), "after the first save\nafter the second save\n");
}

TEST_F(ConfigScreenTest, OpeningShowsTheFormAtOnceAndFillsTheCredentialsWhenTheStoreAnswers) {
  auto store = std::make_shared<GatedStore>();
  // Seeded through the inner store, because a write through the gate would block this thread.
  ASSERT_TRUE(save_credentials("trader", "secret", store->inner).has_value());
  app_.credentials = store;

  // Not open_screen, which would settle and so wait for a store that cannot answer before the gate
  // opens.
  open_config_screen(app_);
  EXPECT_EQ(app_.mode, Mode::ConfigScreen);
  EXPECT_EQ(app_.config_form.url, "https://demo.example.com");
  EXPECT_EQ(app_.config_form.username, "");
  EXPECT_EQ(app_.config_form.message, "Reading the keyring\u2026");
  app_.config_form.field = 3;
  type(app_, U"typed");
  // With the gate closed there is no answer to deliver, so this turn must leave the username
  // empty.
  apply_completions(app_);
  EXPECT_EQ(app_.config_form.username, "");

  store->open_gate();
  ASSERT_TRUE(testing::settle(app_));
  // The answer is applied field by field: the untouched username is filled in, while the password
  // already typed is kept.
  EXPECT_EQ(app_.config_form.username, "trader");
  EXPECT_EQ(app_.config_form.password, "typed");  // what the user typed meanwhile stays
  EXPECT_EQ(app_.config_form.message, "");
}

// The gate holds the store's answer back, so the state between pressing Enter and the end of the
// save can be checked. Closing the screen in that time does not cancel the save.
TEST_F(ConfigScreenTest, ASaveWaitsForTheStoreWithoutHoldingTheScreen) {
  struct Case {
    const char* name;
    bool fail;
    bool esc;
    std::string status;
  };
  const Case cases[] = {
      {"stays open", false, false, "Config saved"},
      {"closed meanwhile", false, true, "Config saved"},
      {"store fails after closing", true, true,
       "Keyring error: config error: Failed to save username to keyring: collection is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<GatedStore>();
    if (c.fail) store->inner.fail_writes_of(kUsernameEntry, {StoreFailure::Other, "collection is locked"});
    app_.credentials = store;
    app_.status.clear();
    // Removes the file left by the pass before, so that finding one later proves this save wrote
    // it.
    fs::remove(saved_path());
    open_config_screen(app_);
    app_.config_form.username = "trader";
    app_.config_form.password = "secret";
    app_.config_form.account = "ACC-5";

    handle_config_key(app_, {term::KeyCode::named(Key::Enter)});
    EXPECT_EQ(app_.config_form.message, "Saving\u2026");
    // While a save is under way a second Enter and typed text must not change the form or disturb
    // the save.
    handle_config_key(app_, {term::KeyCode::named(Key::Enter)});
    type(app_, U"x");
    EXPECT_EQ(app_.config_form.account, "ACC-5");
    if (c.esc) {
      handle_config_key(app_, {term::KeyCode::named(Key::Esc)});
      EXPECT_EQ(app_.mode, Mode::Normal);
    } else {
      EXPECT_EQ(app_.mode, Mode::ConfigScreen);
    }
    // The file is written after the store has answered, so it cannot exist while the gate is
    // closed.
    EXPECT_FALSE(fs::exists(saved_path()));

    store->open_gate();
    ASSERT_TRUE(testing::settle(app_));
    // A failure that arrives after Esc does not bring the screen back; it is reported in the
    // status line instead.
    EXPECT_EQ(app_.mode, Mode::Normal);
    EXPECT_EQ(app_.status, c.status);
    // A failed credential write also stops the file from being written, so neither place holds
    // half a save.
    EXPECT_EQ(fs::exists(saved_path()), !c.fail);
    EXPECT_EQ(stored(store->inner, kUsernameEntry), c.fail ? "<no entry>" : "trader");
    if (!c.fail) {
      EXPECT_EQ(saved_config().account.id, "ACC-5");
    }
  }
}

}  // namespace
}  // namespace vellomar
