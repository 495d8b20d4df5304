// Moving credentials from the file into the real Secret Service keyring.
// Runs under scripts/test, which provides a throw-away unlocked keyring on a
// private D-Bus session.
#include <cstdlib>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.h"
#include "credentials.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

class ConfigKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no D-Bus session bus; run the suite through scripts/test for a test keyring";
    }
    // Run by hand inside a desktop session this would touch the user's own
    // entries: remember them so TearDown can put them back.
    old_username_ = stored(kUsernameEntry);
    old_password_ = stored(kPasswordEntry);
  }

  void TearDown() override {
    auto& store = default_credential_store();
    if (old_username_) (void)store.write(kCredentialService, kUsernameEntry, *old_username_);
    if (old_password_) (void)store.write(kCredentialService, kPasswordEntry, *old_password_);
  }

  static std::optional<std::string> stored(std::string_view user) {
    auto secret = default_credential_store().read(kCredentialService, user);
    if (!secret) return std::nullopt;
    return *secret;
  }

 private:
  std::optional<std::string> old_username_;
  std::optional<std::string> old_password_;
};

TEST_F(ConfigKeyringTest, CredentialsInTheFileMoveToTheKeyring) {
  TempDir dir;
  const auto path = dir.write("config.toml",
                              "[broker]\n"
                              "base_url = \"https://demo.example.com\"\n"
                              "username = \"keyring-trader\"\n"
                              "password = \"keyring p\xc3\xa4ss\"\n");
  const auto config = load_config(path);
  ASSERT_TRUE(config.has_value()) << config.error().display();

  EXPECT_EQ(stored(kUsernameEntry), "keyring-trader");
  EXPECT_EQ(stored(kPasswordEntry), "keyring p\xc3\xa4ss");
  const std::string text = TempDir::read(path);
  EXPECT_THAT(text, Not(HasSubstr("username")));
  EXPECT_THAT(text, Not(HasSubstr("password")));
  EXPECT_THAT(text, HasSubstr("https://demo.example.com"));
}

}  // namespace
}  // namespace vellomar
