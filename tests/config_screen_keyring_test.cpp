// Saving the configuration screen with DXtrade writes the credentials to the
// real Secret Service keyring. Runs under scripts/test, which provides a
// throw-away unlocked keyring on a private D-Bus session; without a session
// bus it skips. The credentials are made up and never printed.
#include <string>

#include <gtest/gtest.h>

#include "config_screen.h"
#include "credentials.h"
#include "support/app_turns.h"
#include "support/real_keyring_test.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class ConfigScreenKeyringTest : public testing::RealKeyringTest {
 protected:
  TempDir dir_;
  ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
};

TEST_F(ConfigScreenKeyringTest, DxTradeSaveStoresTheCredentialsInTheKeyring) {
  Config config;
  config.broker.base_url = "https://demo.example.com";
  App app = make_app(config, {});
  ASSERT_EQ(app.credentials.get(), &default_credential_store());

  open_config_screen(app);
  ASSERT_TRUE(testing::settle(app));
  app.config_form.username = "screen-trader";
  app.config_form.password = " screen p\xc3\xa4ss ";
  save_config_form(app);
  ASSERT_TRUE(testing::settle(app, std::chrono::seconds(30)));

  ASSERT_EQ(app.mode, Mode::Normal) << app.config_form.message;
  const auto credentials = load_credentials();
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_TRUE(credentials->username == "screen-trader");
  EXPECT_TRUE(credentials->password == " screen p\xc3\xa4ss ");

  open_config_screen(app);
  ASSERT_TRUE(testing::settle(app, std::chrono::seconds(30)));
  EXPECT_TRUE(app.config_form.username == "screen-trader");
  EXPECT_TRUE(app.config_form.password == " screen p\xc3\xa4ss ");
}

}  // namespace
}  // namespace vellomar
