// The broker user name and password live in the operating system's credential
// store as two entries of the service "vellomar" (users "username" and
// "password"), never in the configuration file or a log. CredentialStore is
// the platform layer (Secret Service on Linux; an in-memory store for tests);
// load_credentials and save_credentials add the user-facing messages.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"

namespace vellomar {

inline constexpr std::string_view kCredentialService = "vellomar";
inline constexpr std::string_view kUsernameEntry = "username";
inline constexpr std::string_view kPasswordEntry = "password";

// Why a store operation failed; reads distinguish these three outcomes.
enum class StoreFailure { NoEntry, NoStore, Other };

struct StoreError {
  StoreFailure failure;
  std::string text;  // the store's own description of the failure
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::string, StoreError> read(std::string_view service, std::string_view user) = 0;
  virtual std::expected<void, StoreError> write(std::string_view service, std::string_view user,
                                                std::string_view secret) = 0;
};

// The process-wide platform store: the Secret Service when built with
// libsecret, otherwise a store whose every operation fails with NoStore.
CredentialStore& default_credential_store();

// An in-process store for tests. Failures can be injected per operation.
class MemoryCredentialStore : public CredentialStore {
 public:
  std::expected<std::string, StoreError> read(std::string_view service, std::string_view user) override;
  std::expected<void, StoreError> write(std::string_view service, std::string_view user,
                                        std::string_view secret) override;

  // Makes every later read (or write) of this user fail with the given error.
  void fail_reads_of(std::string_view user, StoreError error);
  void fail_writes_of(std::string_view user, StoreError error);

 private:
  using Key = std::pair<std::string, std::string>;
  std::mutex mutex_;
  std::map<Key, std::string> secrets_;
  std::map<std::string, StoreError, std::less<>> read_failures_;
  std::map<std::string, StoreError, std::less<>> write_failures_;
};

struct Credentials {
  std::string username;
  std::string password;
};

Result<Credentials> load_credentials(CredentialStore& store = default_credential_store());
Result<void> save_credentials(std::string_view username, std::string_view password,
                              CredentialStore& store = default_credential_store());

}  // namespace vellomar
