// default_credential_store() of a build without libsecret
// (-DVELLOMAR_WITH_LIBSECRET=OFF): there is no platform store, so every
// operation fails with NoStore and load_credentials shows the hint that names
// the keyring service and the build option.
#include "credentials.h"

namespace vellomar {

namespace {

class NoCredentialStore final : public CredentialStore {
 public:
  std::expected<std::string, StoreError> read(std::string_view, std::string_view) override {
    return std::unexpected(unavailable());
  }
  std::expected<void, StoreError> write(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(unavailable());
  }

 private:
  static StoreError unavailable() {
    return {StoreFailure::NoStore,
            "this build of vellomar has no credential-store backend (it was configured with "
            "VELLOMAR_WITH_LIBSECRET=OFF)"};
  }
};

}  // namespace

// Never destroyed: a connect thread still running when the program exits
// may be using it.
CredentialStore& default_credential_store() {
  static auto* const store = new NoCredentialStore();
  return *store;
}

}  // namespace vellomar
