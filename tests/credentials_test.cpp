// The credential store: the messages of load_credentials and
// save_credentials against an in-memory store with injected failures, and the
// real Secret Service backend against the throw-away GNOME Keyring that
// scripts/test starts (dbus-run-session + scripts/with-keyring). Without a
// session bus the real-keyring tests skip, so the binary can run by hand.
// All secrets here are made up; even so no test prints a secret it reads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credentials.h"
#include "support/thread_start_failure.h"

#ifdef VELLOMAR_WITH_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace vellomar {
namespace {

using ::testing::HasSubstr;

// The hints are spelled out here, so a change of wording behind load_credentials fails these tests
// until the text is changed here as well.
constexpr std::string_view kNoEntryHint = "No credentials saved. Open Settings and enter your broker username/password.";
// Two adjacent literals join into one string, so the space before the closing quote of the first
// piece is part of the expected text.
constexpr std::string_view kNoStoreHint =
    "No credential store is available: run a Secret Service keyring such as GNOME Keyring, "
    "and build vellomar with the CMake option VELLOMAR_WITH_LIBSECRET=ON (the default).";
constexpr std::string_view kOtherHint = "Check that your OS keyring service is running.";

// Turns a read into plain text that EXPECT_EQ can compare. Any read failure gives "<no entry>",
// not just a missing entry, so use it only where no read failure is injected.
std::string stored(CredentialStore& store, std::string_view user) {
  auto secret = store.read(kCredentialService, user);
  return secret ? *secret : "<no entry>";
}

// --- load_credentials and save_credentials over the in-memory store ---------------

TEST(LoadCredentialsTest, ReturnsBothEntriesOfTheVellomarService) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write("vellomar", "username", "trader-1").has_value());
  ASSERT_TRUE(store.write("vellomar", "password", "fake-pass").has_value());
  // Same user under a different service: a lookup that ignored the service could return
  // "someone-else".
  ASSERT_TRUE(store.write("other", "username", "someone-else").has_value());

  auto credentials = load_credentials(store);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->username, "trader-1");
  EXPECT_EQ(credentials->password, "fake-pass");
}

TEST(LoadCredentialsTest, FirstStartWithoutEntriesGivesTheNoCredentialsHint) {
  MemoryCredentialStore store;
  auto credentials = load_credentials(store);
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().kind(), ErrorKind::Config);
  // The message is built from three parts: the prefix, the text of the store's own error, and
  // after a dash the hint chosen for a missing entry.
  EXPECT_EQ(credentials.error().text(),
            fmt::format("Failed to load credentials: no entry for user \"username\" of service \"vellomar\" \u2014 {}",
                        kNoEntryHint));
  // display() puts "config error: " in front of text(). The hint is written out here instead of
  // taken from kNoEntryHint, which checks the constant too.
  EXPECT_EQ(credentials.error().display(),
            "config error: Failed to load credentials: no entry for user \"username\" of service \"vellomar\" "
            "\u2014 No credentials saved. Open Settings and enter your broker username/password.");
}

TEST(LoadCredentialsTest, NoStoreGivesTheKeyringAndBuildOptionHint) {
  MemoryCredentialStore store;
  // The user name is read first, so failing that read is enough to reach the hint. StoreFailure
  // selects the hint, while the injected text is passed on unchanged.
  store.fail_reads_of("username", {StoreFailure::NoStore, "no backend here"});
  auto credentials = load_credentials(store);
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().kind(), ErrorKind::Config);
  EXPECT_EQ(credentials.error().text(), fmt::format("Failed to load credentials: no backend here \u2014 {}", kNoStoreHint));
  // These two names are checked apart from kNoStoreHint, so editing the constant together with the
  // message cannot silently drop what the user has to look for.
  EXPECT_THAT(credentials.error().text(), HasSubstr("GNOME Keyring"));
  EXPECT_THAT(credentials.error().text(), HasSubstr("VELLOMAR_WITH_LIBSECRET"));
}

TEST(LoadCredentialsTest, OtherFailureGivesTheKeyringServiceHint) {
  MemoryCredentialStore store;
  // Other is neither a missing entry nor a missing store, so the message gets the general hint
  // about the keyring service.
  store.fail_reads_of("username", {StoreFailure::Other, "D-Bus said no"});
  auto credentials = load_credentials(store);
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().kind(), ErrorKind::Config);
  EXPECT_EQ(credentials.error().text(),
            "Failed to load credentials: D-Bus said no \u2014 Check that your OS keyring service is running.");
  EXPECT_THAT(credentials.error().text(), HasSubstr(kOtherHint));
}

TEST(LoadCredentialsTest, UserNameWithoutPasswordFailsOnThePassword) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write("vellomar", "username", "trader-1").has_value());
  auto credentials = load_credentials(store);
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().kind(), ErrorKind::Config);
  // A password failure has its own prefix. Comparing the whole text also proves that no hint
  // follows, although a missing user name does get one.
  EXPECT_EQ(credentials.error().text(),
            "Failed to load password from keyring: no entry for user \"password\" of service \"vellomar\"");
}

TEST(LoadCredentialsTest, PasswordReadFailureCarriesTheStoreTextWithoutHint) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write("vellomar", "username", "trader-1").has_value());
  ASSERT_TRUE(store.write("vellomar", "password", "fake-pass").has_value());
  // The entry exists, but the injected failure takes precedence over it. NoStore is used because
  // the same failure on the user name would add a hint, and here none may appear.
  store.fail_reads_of("password", {StoreFailure::NoStore, "keyring went away"});
  auto credentials = load_credentials(store);
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().text(), "Failed to load password from keyring: keyring went away");
}

TEST(SaveCredentialsTest, WritesBothEntriesOfTheVellomarService) {
  MemoryCredentialStore store;
  auto saved = save_credentials("trader-1", "fake-pass", store);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  // Reads the store directly instead of through load_credentials, so a mistake made the same way
  // in saving and loading would still show.
  EXPECT_EQ(stored(store, "username"), "trader-1");
  EXPECT_EQ(stored(store, "password"), "fake-pass");
}

TEST(SaveCredentialsTest, SavingReplacesBothSecrets) {
  MemoryCredentialStore store;
  ASSERT_TRUE(save_credentials("old-user", "old-pass", store).has_value());
  ASSERT_TRUE(save_credentials("new-user", "new-pass", store).has_value());
  auto credentials = load_credentials(store);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->username, "new-user");
  EXPECT_EQ(credentials->password, "new-pass");
}

TEST(SaveCredentialsTest, EmptyPasswordIsStoredAsEmptyText) {
  MemoryCredentialStore store;
  // An older password is stored first. If saving empty text were skipped, "old-pass" would still
  // be there and the checks below would fail.
  ASSERT_TRUE(save_credentials("old-user", "old-pass", store).has_value());
  ASSERT_TRUE(save_credentials("trader-1", "", store).has_value());
  // A direct read tells the two cases apart: an absent entry is an error, while a stored empty
  // password is a value of length zero.
  auto password = store.read(kCredentialService, kPasswordEntry);
  ASSERT_TRUE(password.has_value()) << password.error().text;
  EXPECT_EQ(*password, "");
  auto credentials = load_credentials(store);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->password, "");
}

TEST(SaveCredentialsTest, UserNameFailureLeavesThePasswordUntouched) {
  MemoryCredentialStore store;
  ASSERT_TRUE(save_credentials("old-user", "old-pass", store).has_value());
  // The user name is written first, so this failure ends the save before the password is tried.
  // The old pair therefore stays complete.
  store.fail_writes_of("username", {StoreFailure::Other, "write refused"});
  auto saved = save_credentials("new-user", "new-pass", store);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), ErrorKind::Config);
  EXPECT_EQ(saved.error().text(), "Failed to save username to keyring: write refused");
  EXPECT_EQ(stored(store, "username"), "old-user");
  EXPECT_EQ(stored(store, "password"), "old-pass");
}

TEST(SaveCredentialsTest, PasswordFailureIsReportedAfterTheUserNameWasWritten) {
  MemoryCredentialStore store;
  ASSERT_TRUE(save_credentials("old-user", "old-pass", store).has_value());
  // The user name write succeeds before this failure, and nothing is rolled back: the store ends
  // with "new-user" beside "old-pass". Callers must treat a failed save as possibly half done.
  store.fail_writes_of("password", {StoreFailure::NoStore, "no keyring"});
  auto saved = save_credentials("new-user", "new-pass", store);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), ErrorKind::Config);
  EXPECT_EQ(saved.error().text(), "Failed to save password to keyring: no keyring");
  EXPECT_EQ(stored(store, "username"), "new-user");
  EXPECT_EQ(stored(store, "password"), "old-pass");
}

TEST(MemoryCredentialStoreTest, InjectedFailuresAreReturnedAsGiven) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write("vellomar", "username", "trader-1").has_value());
  store.fail_reads_of("username", {StoreFailure::Other, "read boom"});
  // Read and write failures are registered separately: this one blocks writing the password but
  // leaves reading it alone, which the last check of the test relies on.
  store.fail_writes_of("password", {StoreFailure::NoStore, "write boom"});

  auto read = store.read("vellomar", "username");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().failure, StoreFailure::Other);
  EXPECT_EQ(read.error().text, "read boom");
  auto write = store.write("vellomar", "password", "x");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().failure, StoreFailure::NoStore);
  EXPECT_EQ(write.error().text, "write boom");
  // Only the named user fails.
  EXPECT_TRUE(store.write("vellomar", "username", "trader-2").has_value());
  // The refused write stored nothing, so the read reports a missing entry and not the injected
  // NoStore.
  EXPECT_EQ(store.read("vellomar", "password").error().failure, StoreFailure::NoEntry);
}

TEST(MemoryCredentialStoreTest, ServesSeveralThreadsAtOnce) {
  MemoryCredentialStore store;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads do 200 rounds of save and load each on one shared store. The results are
    // dropped here; the state is checked once after all threads have ended.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        (void)save_credentials(fmt::format("user-{}", t), "fake", store);
        (void)load_credentials(store);
      }
    });
  }
  // Destroying a std::jthread joins it, so clear() waits for all four threads before the final
  // load.
  threads.clear();
  auto credentials = load_credentials(store);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  // Only the password is checked, because the last user name written may be any of user-0 to
  // user-3, depending on scheduling.
  EXPECT_EQ(credentials->password, "fake");
}

// --- The platform store ----------------------------------------------------------

#ifndef VELLOMAR_WITH_LIBSECRET

TEST(DefaultCredentialStoreTest, WithoutLibsecretEveryOperationFailsWithNoStore) {
  auto& store = default_credential_store();
  auto read = store.read(kCredentialService, kUsernameEntry);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().failure, StoreFailure::NoStore);
  // The text names the build option, so a user of such a build can see why no keyring is used.
  EXPECT_THAT(read.error().text, HasSubstr("VELLOMAR_WITH_LIBSECRET=OFF"));
  auto write = store.write(kCredentialService, kUsernameEntry, "trader-1");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().failure, StoreFailure::NoStore);

  // Without a store argument the call goes to the default store, so the NoStore failure seen above
  // must come back here with its hint.
  auto credentials = load_credentials();
  ASSERT_FALSE(credentials.has_value());
  EXPECT_THAT(credentials.error().text(), HasSubstr(kNoStoreHint));
  auto saved = save_credentials("trader-1", "fake");
  ASSERT_FALSE(saved.has_value());
  // The save stops at its first write, hence the message about the user name and not the password.
  EXPECT_THAT(saved.error().text(), HasSubstr("Failed to save username to keyring: "));
}

#else  // VELLOMAR_WITH_LIBSECRET

// The same attributes as the backend; the name differs on purpose (the backend
// does not match items by schema name).
const SecretSchema& test_schema() {
  // A function-local static is initialised once, even with several threads, and keeps its address,
  // which suits libsecret calls that take the schema by pointer. The value-initialised rest of the
  // attribute array supplies the null name that ends the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.vellomar.CredentialTest";
    // With this flag libsecret matches on attributes alone. Without it the schema name would have
    // to match as well, and searches made here would miss the items the backend stored under its
    // own schema name.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// Owns the attribute strings together with the GLib table libsecret expects. The table holds only
// pointers into the strings of pairs, so pairs must not be changed or resized while the table is
// in use.
struct Attributes {
  explicit Attributes(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs(std::move(pairs)), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    // The parameter has the same name and has been moved from by now, so this-> is needed to reach
    // the member. Its strings are in their final place, which makes it right to take their
    // pointers here.
    for (auto& [name, value] : this->pairs) {
      g_hash_table_insert(table, name.data(), value.data());
    }
  }
  // The table was made without destroy functions, so this frees the table but not the strings.
  // They go afterwards, when pairs is destroyed.
  ~Attributes() { g_hash_table_unref(table); }
  // A copy would point into the strings of the other object and release the same table twice.
  // Declaring these also leaves the type without move operations.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  std::vector<std::pair<std::string, std::string>> pairs;
  GHashTable* table;
};

// Takes ownership of a GError and returns its message, or "" for null, so success can be checked
// as an empty text. The caller's pointer is not reset: after a real error it dangles and must not
// be used again.
std::string take_error(GError* error) {
  if (error == nullptr) return "";
  std::string message = error->message;
  g_error_free(error);
  return message;
}

// Deletes every item of a service straight through libsecret.
void clear_service(const std::string& service) {
  // Only the service is given, so the user name item and the password item both match.
  Attributes attributes({{"service", service}});
  GError* error = nullptr;
  // The boolean result is ignored on purpose: it is also false when there was nothing to delete,
  // as after a test that saved nothing. Only a set error counts as a failure.
  secret_password_clearv_sync(&test_schema(), attributes.table, nullptr, &error);
  const std::string message = take_error(error);
  EXPECT_EQ(message, "") << "clearing the test items of " << service;
}

// A copy of what the tests compare, so nothing here refers to the GLib objects once find_items has
// released them.
struct FoundItem {
  std::string path;
  std::string label;
  std::map<std::string, std::string> attributes;
};

// The items of one entry, as the Secret Service reports them.
std::vector<FoundItem> find_items(const std::string& service, const std::string& user) {
  Attributes attributes({{"service", service}, {"username", user}});
  GError* error = nullptr;
  // SECRET_SEARCH_ALL asks for every match. Without it libsecret returns a single item, and a
  // duplicate could not be noticed.
  GList* items = secret_service_search_sync(nullptr, &test_schema(), attributes.table, SECRET_SEARCH_ALL, nullptr,
                                            &error);
  const std::string message = take_error(error);
  EXPECT_EQ(message, "");
  std::vector<FoundItem> found;
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = SECRET_ITEM(node->data);
    FoundItem entry;
    // The path belongs to the proxy and is copied here. The label below is a fresh allocation that
    // has to be freed.
    entry.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    gchar* label = secret_item_get_label(item);
    entry.label = label != nullptr ? label : "";
    g_free(label);
    // This returns a new reference to the table, released after the loop. Keys and values are
    // copied into the map before that.
    GHashTable* table = secret_item_get_attributes(item);
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, table);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      entry.attributes.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
    }
    g_hash_table_unref(table);
    found.push_back(std::move(entry));
  }
  // Releases the list and the reference held on each item, so it has to come after the loop has
  // copied everything.
  g_list_free_full(items, g_object_unref);
  return found;
}

// Finds the object path of the collection behind the "default" alias, or "" if there is none.
// EXPECT is used because the ASSERT macros return without a value and cannot be used in a function
// that returns a string.
std::string default_collection_path() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_EQ(take_error(error), "");
  // A failed call leaves a null service, so this return also keeps the error pointer that
  // take_error has just freed from being passed to the next call.
  if (service == nullptr) return "";
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  EXPECT_EQ(take_error(error), "");
  // The lookup can give null without an error when the alias points to no collection, so the error
  // check above does not replace this one.
  if (collection == nullptr) return "";
  std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  g_object_unref(collection);
  return path;
}

// Only the presence of the variable counts; setting it to an empty value has the same effect as
// any other value.
bool in_test_keyring() { return std::getenv("VELLOMAR_TEST_KEYRING") != nullptr; }

// Forwards to the platform store under a service name of the test's own, so
// the tests neither touch the user's "vellomar" entries (when run by hand in a
// desktop session) nor each other's (when ctest runs them in parallel).
class RenamedServiceStore final : public CredentialStore {
 public:
  explicit RenamedServiceStore(std::string service) : service_(std::move(service)) {}

  std::expected<std::string, StoreError> read(std::string_view service, std::string_view user) override {
    // Checks the name the caller used before it is swapped. Otherwise the swap would hide a caller
    // that asks for the wrong service.
    EXPECT_EQ(service, kCredentialService);
    return default_credential_store().read(service_, user);
  }
  std::expected<void, StoreError> write(std::string_view service, std::string_view user,
                                        std::string_view secret) override {
    EXPECT_EQ(service, kCredentialService);
    return default_credential_store().write(service_, user, secret);
  }

 private:
  std::string service_;
};

// Gives each test a service name of its own and a store that writes under it, and deletes the
// items afterwards. Tests pass *store_ explicitly, since the default argument would reach the real
// "vellomar" entries.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
      // Inside the test keyring a missing bus means the setup is broken. Skipping there would let
      // the run pass without testing the backend, so it fails instead.
      if (in_test_keyring()) {
        FAIL() << "VELLOMAR_TEST_KEYRING is set but there is no D-Bus session bus";
      }
      GTEST_SKIP() << "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is unset): the real Secret Service tests "
                      "run under scripts/test, or by hand with `dbus-run-session -- bash scripts/with-keyring "
                      "<build>/tests/credentials_test`";
    }
    // The process id separates parallel runs and the test name separates tests, as in
    // "vellomar-test-4711-SavedCredentialsLoadBack" for process 4711.
    service_ = fmt::format("vellomar-test-{}-{}", ::getpid(),
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    store_.emplace(service_);
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped or failed. The name is still empty then,
    // and there is neither a bus to talk to nor anything to delete.
    if (!service_.empty()) clear_service(service_);
  }

  std::string service_;
  // Optional because the store needs its service name at construction, which is known only in
  // SetUp. It holds a value whenever a test body runs.
  std::optional<RenamedServiceStore> store_;
};

TEST_F(SecretServiceTest, SavedCredentialsLoadBack) {
  auto saved = save_credentials("keyring-trader", "fake-pass-1", *store_);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  auto credentials = load_credentials(*store_);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->username, "keyring-trader");
  EXPECT_EQ(credentials->password, "fake-pass-1");
}

TEST_F(SecretServiceTest, SavingReplacesBothSecretsWithoutDuplicates) {
  ASSERT_TRUE(save_credentials("old-user", "old-fake-pass", *store_).has_value());
  auto saved = save_credentials("new-user", "new-fake-pass", *store_);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  auto credentials = load_credentials(*store_);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->username, "new-user");
  EXPECT_EQ(credentials->password, "new-fake-pass");
  // Loading returns one secret per entry and so cannot reveal a second item. Counting the items
  // shows that the second save replaced the first.
  EXPECT_EQ(find_items(service_, "username").size(), 1u);
  EXPECT_EQ(find_items(service_, "password").size(), 1u);
}

TEST_F(SecretServiceTest, EmptyPasswordIsStoredAsEmptyText) {
  ASSERT_TRUE(save_credentials("keyring-trader", "old-fake-pass", *store_).has_value());
  auto saved = save_credentials("keyring-trader", "", *store_);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  auto credentials = load_credentials(*store_);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->password, "");
}

TEST_F(SecretServiceTest, Utf8TextRoundTrips) {
  // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
  // "de" of "der" would become part of \xa4.
  const std::string username = "tr\xc3\xa4" "der";
  // Covers UTF-8 sequences of two, three and four bytes, and spaces.
  const std::string password = "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac \xf0\x9f\x94\x91";
  ASSERT_TRUE(save_credentials(username, password, *store_).has_value());
  auto credentials = load_credentials(*store_);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->username, username);
  // EXPECT_EQ would print both texts on a mismatch. This form shows only the message, so the
  // password stays out of the test output.
  EXPECT_TRUE(credentials->password == password) << "the password read back differs";
}

TEST_F(SecretServiceTest, NoEntriesGiveTheNoCredentialsHint) {
  auto credentials = load_credentials(*store_);
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().kind(), ErrorKind::Config);
  // The message carries service_ and not "vellomar", because the forwarding store swaps the name
  // before the platform store builds its error text.
  EXPECT_EQ(credentials.error().text(),
            fmt::format("Failed to load credentials: no Secret Service entry for user \"username\" of service "
                        "\"{}\" \u2014 {}",
                        service_, kNoEntryHint));
}

TEST_F(SecretServiceTest, UserNameWithoutPasswordFailsOnThePassword) {
  // Writes one entry directly, since save_credentials would store both. The constant is passed
  // because the forwarding store expects it and replaces it with service_.
  ASSERT_TRUE(store_->write(kCredentialService, kUsernameEntry, "keyring-trader").has_value());
  auto credentials = load_credentials(*store_);
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().kind(), ErrorKind::Config);
  EXPECT_EQ(credentials.error().text(),
            fmt::format("Failed to load password from keyring: no Secret Service entry for user \"password\" of "
                        "service \"{}\"",
                        service_));
}

TEST_F(SecretServiceTest, EntriesAreItemsOfTheDefaultCollectionWithServiceAndUserAttributes) {
  ASSERT_TRUE(save_credentials("keyring-trader", "fake-pass-1", *store_).has_value());
  const std::string collection = default_collection_path();
  // Has to stop the test: with an empty path the prefix below would be just "/", which every
  // object path starts with.
  ASSERT_NE(collection, "") << "the keyring has no default collection";
  for (std::string user : {"username", "password"}) {
    const auto items = find_items(service_, user);
    // ASSERT guards the items[0] accesses below, which need at least one item.
    ASSERT_EQ(items.size(), 1u) << user;
    // The added slash rules out a sibling with a longer name: an item under ".../login2" starts
    // with ".../login" but not with ".../login/".
    EXPECT_TRUE(items[0].path.starts_with(collection + "/")) << items[0].path << " is not in " << collection;
    EXPECT_EQ(items[0].attributes.at("service"), service_);
    EXPECT_EQ(items[0].attributes.at("username"), user);
    EXPECT_EQ(items[0].label, fmt::format("{}: {}", service_, user));
  }
}

TEST_F(SecretServiceTest, ItemsStoredByAnotherToolWithTheSameAttributesAreFound) {
  static const SecretSchema other = [] {
    SecretSchema s{};
    s.name = "org.example.SomeOtherTool";
    // Without the flag to ignore names, libsecret records this schema's name with the item. The
    // backend must find the item although that name is not its own.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  // Using service_ lets TearDown remove this item too, as clear_service also ignores schema names.
  Attributes attributes({{"service", service_}, {"username", "username"}});
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_storev_sync(&other, attributes.table, SECRET_COLLECTION_DEFAULT, "other tool",
                                          "made-elsewhere", nullptr, &error))
      << take_error(error);
  // Asks the platform store directly with service_; the forwarding store would reject any name but
  // kCredentialService.
  auto read = default_credential_store().read(service_, "username");
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(*read, "made-elsewhere");
}

TEST_F(SecretServiceTest, TwoThreadsMayUseTheStoreAtOnce) {
  ASSERT_TRUE(save_credentials("keyring-trader", "fake-pass-1", *store_).has_value());
  // Each thread writes only to its own slot, so no lock is needed. A slot keeps the last failure
  // of its thread, and "" means there was none.
  std::vector<std::string> failures(2);
  {
    // The inner block ends the jthreads, and so joins them, before the slots are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([this, t, &failures] {
        for (int i = 0; i < 5; ++i) {
          auto credentials = load_credentials(*store_);
          if (!credentials) failures[t] = credentials.error().display();
          // Both threads save the same values, so the stored pair is the same whatever the order
          // of their writes.
          auto saved = save_credentials("keyring-trader", "fake-pass-1", *store_);
          if (!saved) failures[t] = saved.error().display();
        }
      });
    }
  }
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
}

// load_credentials() and save_credentials() without a store use the platform
// store and the real service "vellomar"; only in the throw-away test keyring.
TEST_F(SecretServiceTest, DefaultArgumentsUseTheVellomarEntries) {
  if (!in_test_keyring()) {
    GTEST_SKIP() << "not the throw-away keyring of scripts/with-keyring; the \"vellomar\" entries stay untouched";
  }
  auto saved = save_credentials("default-trader", "default-fake-pass");
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  auto credentials = load_credentials();
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->username, "default-trader");
  EXPECT_EQ(credentials->password, "default-fake-pass");
  EXPECT_EQ(find_items("vellomar", "username").size(), 1u);
  EXPECT_EQ(find_items("vellomar", "password").size(), 1u);
  // TearDown clears only service_, so the entries saved under the real name have to be removed
  // here.
  clear_service("vellomar");
}

// A bus that cannot be reached is "no credential store", with its hint. Runs
// in a fresh child process (the D-Bus connection is process-wide and cached).
TEST(SecretServiceDeathTest, UnreachableBusIsNoStore) {
  // This style starts the test binary again for the child, whereas a plain fork would inherit
  // whatever the earlier tests had already set up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child sets the bad address before it first touches the store. Its exit code reports both
  // checks, the failure kind and the closing hint, while the message goes to stderr, where the
  // pattern is matched. Both must hold for the test to pass.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellomar-test-bus", 1);
        auto read = default_credential_store().read(kCredentialService, kUsernameEntry);
        auto credentials = load_credentials();
        const bool no_store = !read && read.error().failure == StoreFailure::NoStore;
        const bool hinted = !credentials && credentials.error().text().ends_with(kNoStoreHint);
        std::fprintf(stderr, "%s\n", credentials ? "loaded" : credentials.error().text().c_str());
        std::exit(no_store && hinted ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Failed to load credentials: cannot reach the Secret Service");
}

// A keyring thread the system cannot start is a failure of that call, and
// the next call starts it. Runs in a fresh child process, where the thread
// has not started yet.
TEST(SecretServiceDeathTest, AKeyringThreadThatCannotStartIsAFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Read = std::expected<std::string, StoreError>;
  // The failure object lives only in the inner block, so the second read can start the thread. The
  // failure kinds tell the calls apart: Other means the thread did not start, while NoStore means
  // the later call got as far as the unreachable bus.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellomar-test-bus", 1);
        std::optional<Read> refused;
        {
          testing::ThreadStartFailure no_threads;
          refused = default_credential_store().read(kCredentialService, kUsernameEntry);
        }
        auto later = default_credential_store().read(kCredentialService, kUsernameEntry);
        const bool failed = !*refused && refused->error().failure == StoreFailure::Other;
        const bool started_later = !later && later.error().failure == StoreFailure::NoStore;
        std::fprintf(stderr, "%s\n", *refused ? "read" : refused->error().text.c_str());
        std::exit(failed && started_later ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "cannot start the keyring thread: ");
}

#endif  // VELLOMAR_WITH_LIBSECRET

}  // namespace
}  // namespace vellomar
