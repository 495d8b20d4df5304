// Moving credentials from the file into the real Secret Service keyring.
// Runs under scripts/test, which provides a throw-away unlocked keyring on a
// private D-Bus session.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.h"
#include "credentials.h"
#include "support/real_keyring_test.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

using ConfigKeyringTest = testing::RealKeyringTest;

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
