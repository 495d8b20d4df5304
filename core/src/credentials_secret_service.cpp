// default_credential_store() backed by the Secret Service (libsecret), used
// when the build has VELLOMAR_WITH_LIBSECRET (the default). libsecret is
// opened on the first read or write (secret_library.h); when it cannot be,
// every operation fails with NoStore.
//
// Entry layout. One item per entry in the default collection, with the
// attributes service = the service ("vellomar") and username = the entry's
// user ("username" or "password"); the label is "vellomar: username" and so
// on. The schema is not matched by name on lookup, so an item created by
// another tool with the same two attributes (for example
// `secret-tool store --label=x service vellomar username password`) is found.
//
// Bounded waits. Every libsecret call runs on one "keyring" thread, one call
// at a time, through the synchronous API with a GCancellable. The calling
// thread waits at most kOperationTimeout for the answer; past that it cancels
// the call (which dismisses an unlock prompt that nobody answers) and reports
// a failure of kind Other. D-Bus method calls have GDBus's own 25-second
// time-out; the one open-ended wait is a prompt (unlocking a locked collection,
// or creating the default collection when there is none), which a desktop
// keyring shows as a dialog and a headless one fails at once. The keyring
// thread is detached and never joined, so even a call that libsecret never
// finishes cannot hold up the caller or the process's exit.
//
// Error mapping. Reads: no item -> NoEntry; an item that exists but stays
// locked (the unlock prompt failed or was dismissed) -> Other. No session bus,
// no Secret Service on the bus (not running and not activatable), or a bus
// connection that closed -> NoStore. Everything else, including time-outs and
// a locked collection on write -> Other. The texts carry GLib's message, never
// a secret.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "credentials.h"
#include "secret_library.h"

namespace vellomar {

namespace {

using namespace std::chrono_literals;

constexpr auto kOperationTimeout = 30s;

// Only called once the store has checked that libsecret loaded
// (library_missing).
const SecretLibrary& libsecret() { return *secret_library(); }

// --- GLib ownership ----------------------------------------------------------

struct GErrorFree {
  void operator()(GError* e) const { libsecret().error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { libsecret().object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct SecretValueUnref {
  // The value's memory is libsecret's non-pageable memory, wiped when freed.
  void operator()(SecretValue* value) const { libsecret().value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { libsecret().hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ObjectListFree {
  void operator()(GList* list) const { libsecret().list_free_full(list, libsecret().object_unref); }
};
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// --- Schema and attributes -----------------------------------------------------

const SecretSchema& credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.vellomar.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;  // attributes[2] stays {nullptr, ...}: the end of the list
  }();
  return schema;
}

// The attribute table borrows the two texts; they must outlive it.
HashTablePtr entry_attributes(const std::string& service, const std::string& user) {
  HashTablePtr table(libsecret().hash_table_new(libsecret().str_hash, libsecret().str_equal));
  libsecret().hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  libsecret().hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  return table;
}

// --- Error mapping -------------------------------------------------------------

std::string timeout_text() {
  return fmt::format(
      "no answer from the Secret Service within {} seconds (a keyring prompt may be waiting for an answer)",
      std::chrono::seconds(kOperationTimeout).count());
}

bool bus_or_service_missing(const GError& error) {
  if (error.domain == libsecret().dbus_error_quark()) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return libsecret().error_matches(&error, libsecret().io_error_quark(), G_IO_ERROR_CLOSED) ||
         libsecret().error_matches(&error, libsecret().io_error_quark(), G_IO_ERROR_BROKEN_PIPE) ||
         libsecret().error_matches(&error, libsecret().io_error_quark(), G_IO_ERROR_CONNECTION_CLOSED);
}

StoreError classify(GError& error) {
  libsecret().dbus_error_strip_remote_error(&error);
  const std::string message = error.message != nullptr ? error.message : "unknown error";
  if (libsecret().error_matches(&error, libsecret().io_error_quark(), G_IO_ERROR_CANCELLED)) {
    return {StoreFailure::Other, timeout_text()};
  }
  if (bus_or_service_missing(error)) {
    // Forget libsecret's cached connection so a later call connects afresh
    // (the keyring may be started, or the bus come back, in the meantime).
    libsecret().service_disconnect();
    return {StoreFailure::NoStore, fmt::format("the Secret Service is not available: {}", message)};
  }
  if (libsecret().error_matches(&error, libsecret().secret_error_quark(), SECRET_ERROR_IS_LOCKED)) {
    return {StoreFailure::Other, fmt::format("the keyring is locked and was not unlocked: {}", message)};
  }
  return {StoreFailure::Other, fmt::format("Secret Service error: {}", message)};
}

// Connects to the session bus and the Secret Service proxy (libsecret keeps
// the proxy for later calls). A failure here means there is no usable bus.
std::expected<void, StoreError> connect(GCancellable* cancellable) {
  GError* raw = nullptr;
  ObjectPtr<SecretService> service(libsecret().service_get_sync(SECRET_SERVICE_NONE, cancellable, &raw));
  ErrorPtr error(raw);
  if (!service) {
    if (error && libsecret().error_matches(error.get(), libsecret().io_error_quark(), G_IO_ERROR_CANCELLED)) {
      return std::unexpected(StoreError{StoreFailure::Other, timeout_text()});
    }
    return std::unexpected(StoreError{
        StoreFailure::NoStore,
        fmt::format("cannot reach the Secret Service on the D-Bus session bus: {}",
                    error && error->message ? error->message : "unknown error")});
  }
  // A terminal program must not be terminated because the session bus went
  // away (GDBus's default for the shared bus connection).
  // A SecretService is a GDBusProxy: GObject subclasses start with their parent.
  auto* proxy = reinterpret_cast<GDBusProxy*>(service.get());
  libsecret().dbus_connection_set_exit_on_close(libsecret().dbus_proxy_get_connection(proxy), FALSE);
  return {};
}

// --- The keyring thread -------------------------------------------------------

template <typename T>
struct Job {
  std::function<std::expected<T, StoreError>(GCancellable*)> work;
  ObjectPtr<GCancellable> cancellable{libsecret().cancellable_new()};
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<std::expected<T, StoreError>> result;
};

class KeyringThread {
 public:
  static KeyringThread& instance() {
    // Never destroyed: its thread is detached (see the file comment).
    static KeyringThread* const thread = new KeyringThread();
    return *thread;
  }

  // Runs work on the keyring thread and waits at most kOperationTimeout.
  template <typename T>
  std::expected<T, StoreError> run(std::function<std::expected<T, StoreError>(GCancellable*)> work) {
    if (auto refused = start()) return std::unexpected(StoreError{StoreFailure::Other, *refused});
    auto job = std::make_shared<Job<T>>();
    job->work = std::move(work);
    post([job] {
      std::expected<T, StoreError> outcome =
          libsecret().cancellable_is_cancelled(job->cancellable.get())
              ? std::expected<T, StoreError>(std::unexpected(StoreError{StoreFailure::Other, timeout_text()}))
              : job->work(job->cancellable.get());
      job->work = nullptr;  // drop what the work holds (the secret to write) now
      {
        std::lock_guard lock(job->mutex);
        job->result = std::move(outcome);
      }
      job->finished.notify_all();
    });

    std::unique_lock lock(job->mutex);
    if (!job->finished.wait_for(lock, kOperationTimeout, [&] { return job->result.has_value(); })) {
      lock.unlock();
      libsecret().cancellable_cancel(job->cancellable.get());
      return std::unexpected(StoreError{StoreFailure::Other, timeout_text()});
    }
    return std::move(*job->result);
  }

 private:
  KeyringThread() = default;

  // Starts the thread on first use; a thread the system cannot start is
  // that call's failure, and the next call tries again.
  std::optional<std::string> start() {
    std::lock_guard lock(mutex_);
    if (started_) return std::nullopt;
    try {
      std::thread([this] { loop(); }).detach();
    } catch (const std::system_error& e) {
      return fmt::format("cannot start the keyring thread: {}", e.what());
    }
    started_ = true;
    return std::nullopt;
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  [[noreturn]] void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
};

// --- The operations (run on the keyring thread) ---------------------------------

std::expected<std::string, StoreError> lookup(const std::string& service, const std::string& user,
                                              GCancellable* cancellable) {
  if (auto connected = connect(cancellable); !connected) {
    return std::unexpected(connected.error());
  }
  HashTablePtr attributes = entry_attributes(service, user);

  // Finds the item in any collection; a locked item is unlocked first, which
  // may show the keyring's unlock prompt.
  GError* raw = nullptr;
  ValuePtr value(libsecret().password_lookupv_binary_sync(&credential_schema(), attributes.get(), cancellable, &raw));
  if (ErrorPtr error(raw); error) {
    return std::unexpected(classify(*error));
  }
  if (value) {
    gsize length = 0;
    const gchar* data = libsecret().value_get(value.get(), &length);
    return length == 0 ? std::string() : std::string(data, length);
  }

  // No value and no error: either there is no such item, or there is one that
  // is still locked because its unlock prompt failed or was dismissed.
  raw = nullptr;
  ObjectListPtr items(
      libsecret().password_searchv_sync(&credential_schema(), attributes.get(), SECRET_SEARCH_NONE, cancellable, &raw));
  if (ErrorPtr error(raw); error) {
    return std::unexpected(classify(*error));
  }
  if (libsecret().cancellable_is_cancelled(cancellable)) {
    return std::unexpected(StoreError{StoreFailure::Other, timeout_text()});
  }
  if (items) {
    return std::unexpected(StoreError{
        StoreFailure::Other,
        fmt::format("the keyring holding the entry for user \"{}\" of service \"{}\" is locked and was not unlocked",
                    user, service)});
  }
  return std::unexpected(StoreError{
      StoreFailure::NoEntry,
      fmt::format("no Secret Service entry for user \"{}\" of service \"{}\"", user, service)});
}

std::expected<void, StoreError> store(const std::string& service, const std::string& user, SecretValue* value,
                                      GCancellable* cancellable) {
  if (auto connected = connect(cancellable); !connected) {
    return std::unexpected(connected.error());
  }
  HashTablePtr attributes = entry_attributes(service, user);
  const std::string label = fmt::format("{}: {}", service, user);

  // Replaces an item with the same attributes in the default collection. A
  // locked default collection is unlocked first, and a missing one created;
  // either may show a prompt.
  GError* raw = nullptr;
  const gboolean stored = libsecret().password_storev_binary_sync(&credential_schema(), attributes.get(),
                                                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                                   cancellable, &raw);
  if (ErrorPtr error(raw); error) {
    // What libsecret reports when the default collection is missing and the
    // prompt to create it failed (for example without a display).
    if (libsecret().error_matches(error.get(), libsecret().dbus_error_quark(), G_DBUS_ERROR_UNKNOWN_METHOD) ||
        libsecret().error_matches(error.get(), libsecret().secret_error_quark(), SECRET_ERROR_NO_SUCH_OBJECT)) {
      libsecret().dbus_error_strip_remote_error(error.get());
      return std::unexpected(StoreError{
          StoreFailure::Other,
          fmt::format("the keyring has no default collection and none could be created: {}", error->message)});
    }
    return std::unexpected(classify(*error));
  }
  if (!stored) {
    return std::unexpected(StoreError{StoreFailure::Other, "the Secret Service did not store the secret"});
  }
  return {};
}

// Without libsecret there is no Secret Service to reach.
std::optional<StoreError> library_missing() {
  const auto& library = secret_library();
  if (library) return std::nullopt;
  return StoreError{StoreFailure::NoStore, fmt::format("the Secret Service is not available: {}", library.error())};
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::string, StoreError> read(std::string_view service, std::string_view user) override {
    if (auto missing = library_missing()) return std::unexpected(std::move(*missing));
    return KeyringThread::instance().run<std::string>(
        [service = std::string(service), user = std::string(user)](GCancellable* cancellable) {
          return lookup(service, user, cancellable);
        });
  }

  std::expected<void, StoreError> write(std::string_view service, std::string_view user,
                                        std::string_view secret) override {
    if (auto missing = library_missing()) return std::unexpected(std::move(*missing));
    // The secret goes straight into libsecret's wiped, non-pageable memory.
    std::shared_ptr<SecretValue> value(
        libsecret().value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain"),
        SecretValueUnref{});
    return KeyringThread::instance().run<void>(
        [service = std::string(service), user = std::string(user), value](GCancellable* cancellable) {
          return store(service, user, value.get(), cancellable);
        });
  }
};

}  // namespace

// Never destroyed: a connect thread still running when the program exits
// may be using it.
CredentialStore& default_credential_store() {
  static auto* const store = new SecretServiceStore();
  return *store;
}

}  // namespace vellomar
