// load_credentials and save_credentials on top of any
// CredentialStore, and the in-memory store the tests use. The platform store
// (default_credential_store) lives in credentials_secret_service.cpp or, in a
// build without libsecret, in credentials_no_store.cpp.
#include "credentials.h"

#include <fmt/format.h>

namespace vellomar {

namespace {

// Turns the failure kind into advice that load_credentials appends to the store's own text. The
// views point at string literals, so they stay valid after the return.
std::string_view load_hint(StoreFailure failure) {
  switch (failure) {
    case StoreFailure::NoEntry:
      return "No credentials saved. Open Settings and enter your broker username/password.";
    case StoreFailure::NoStore:
      return "No credential store is available: run a Secret Service keyring such as GNOME Keyring, "
             "and build vellomar with the CMake option VELLOMAR_WITH_LIBSECRET=ON (the default).";
    // Other leaves the switch for the final return. With no default label, a compiler can warn
    // when a new StoreFailure value is not handled.
    case StoreFailure::Other:
      break;
  }
  return "Check that your OS keyring service is running.";
}

}  // namespace

std::expected<std::string, StoreError> MemoryCredentialStore::read(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  // An injected failure is checked first, so it hides a stored secret. It is keyed by user alone
  // and therefore applies under every service.
  if (auto failure = read_failures_.find(user); failure != read_failures_.end()) {
    return std::unexpected(failure->second);
  }
  auto found = secrets_.find(Key(service, user));
  if (found == secrets_.end()) {
    return std::unexpected(
        StoreError{StoreFailure::NoEntry, fmt::format("no entry for user \"{}\" of service \"{}\"", user, service)});
  }
  return found->second;
}

std::expected<void, StoreError> MemoryCredentialStore::write(std::string_view service, std::string_view user,
                                                             std::string_view secret) {
  std::lock_guard lock(mutex_);
  // Returning here leaves a secret stored earlier for this key unchanged.
  if (auto failure = write_failures_.find(user); failure != write_failures_.end()) {
    return std::unexpected(failure->second);
  }
  // A second write for the same service and user replaces the first secret.
  secrets_.insert_or_assign(Key(service, user), std::string(secret));
  return {};
}

void MemoryCredentialStore::fail_reads_of(std::string_view user, StoreError error) {
  // The mutex also guards read(), so a failure can be injected while another thread uses the
  // store. A repeated call for the same user replaces the earlier error.
  std::lock_guard lock(mutex_);
  read_failures_.insert_or_assign(std::string(user), std::move(error));
}

void MemoryCredentialStore::fail_writes_of(std::string_view user, StoreError error) {
  std::lock_guard lock(mutex_);
  write_failures_.insert_or_assign(std::string(user), std::move(error));
}

Result<Credentials> load_credentials(CredentialStore& store) {
  auto username = store.read(kCredentialService, kUsernameEntry);
  if (!username) {
    // With a missing user name in the memory store this reads: Failed to load credentials: no
    // entry for user "username" of service "vellomar", then a dash and the NoEntry hint.
    return fail(Error::config(
        fmt::format("Failed to load credentials: {} \u2014 {}", username.error().text, load_hint(username.error().failure))));
  }
  auto password = store.read(kCredentialService, kPasswordEntry);
  if (!password) {
    return fail(Error::config(fmt::format("Failed to load password from keyring: {}", password.error().text)));
  }
  // Dereferencing is valid only because both error checks above have returned on failure.
  return Credentials{std::move(*username), std::move(*password)};
}

Result<void> save_credentials(std::string_view username, std::string_view password, CredentialStore& store) {
  // A failed user name write returns before the password is touched.
  if (auto written = store.write(kCredentialService, kUsernameEntry, username); !written) {
    return fail(Error::config(fmt::format("Failed to save username to keyring: {}", written.error().text)));
  }
  if (auto written = store.write(kCredentialService, kPasswordEntry, password); !written) {
    return fail(Error::config(fmt::format("Failed to save password to keyring: {}", written.error().text)));
  }
  return {};
}

}  // namespace vellomar
