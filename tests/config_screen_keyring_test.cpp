// Saving the configuration screen with DXtrade writes the credentials to the
// real Secret Service keyring. Runs under scripts/test, which provides a
// throw-away unlocked keyring on a private D-Bus session; without a session
// bus it skips. The credentials are made up and never printed.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config_screen.h"
#include "credentials.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using testing::TempDir;

class ConfigScreenKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no D-Bus session bus; run the suite through scripts/test for a test keyring";
    }
    // Run by hand inside a desktop session this would touch the user's own
    // entries: remember them so TearDown can put them back.
    old_username_ = stored(kUsernameEntry);
    old_password_ = stored(kPasswordEntry);
    if (const char* appdata = std::getenv("APPDATA")) old_appdata_ = appdata;
    ::setenv("APPDATA", dir_.path().c_str(), 1);
  }

  void TearDown() override {
    if (old_appdata_) {
      ::setenv("APPDATA", old_appdata_->c_str(), 1);
    } else {
      ::unsetenv("APPDATA");
    }
    auto& store = default_credential_store();
    if (old_username_) (void)store.write(kCredentialService, kUsernameEntry, *old_username_);
    if (old_password_) (void)store.write(kCredentialService, kPasswordEntry, *old_password_);
  }

  static std::optional<std::string> stored(std::string_view user) {
    auto secret = default_credential_store().read(kCredentialService, user);
    if (!secret) return std::nullopt;
    return *secret;
  }

  TempDir dir_;

 private:
  std::optional<std::string> old_username_;
  std::optional<std::string> old_password_;
  std::optional<std::string> old_appdata_;
};

TEST_F(ConfigScreenKeyringTest, DxTradeSaveStoresTheCredentialsInTheKeyring) {
  Config config;
  config.broker.base_url = "https://demo.example.com";
  App app = make_app(config, {});
  ASSERT_EQ(app.credentials, &default_credential_store());

  open_config_screen(app);
  app.config_form.username = "screen-trader";
  app.config_form.password = " screen p\xc3\xa4ss ";
  save_config_form(app);

  ASSERT_EQ(app.mode, Mode::Normal) << app.config_form.message;
  const auto credentials = load_credentials();
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_TRUE(credentials->username == "screen-trader");
  EXPECT_TRUE(credentials->password == " screen p\xc3\xa4ss ");

  open_config_screen(app);
  EXPECT_TRUE(app.config_form.username == "screen-trader");
  EXPECT_TRUE(app.config_form.password == " screen p\xc3\xa4ss ");
}

}  // namespace
}  // namespace vellomar
