// Test fixture for tests against the real Secret Service keyring that
// scripts/test provides on a private D-Bus session. Without a session bus
// the test skips. Run by hand inside a desktop session it would touch the
// user's own "vellomar" entries, so it puts back what was there before.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "credentials.h"

namespace vellomar::testing {

class RealKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no D-Bus session bus; run the suite through scripts/test for a test keyring";
    }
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

}  // namespace vellomar::testing
