/*
 * Opens libsecret at run time and fills a table of function pointers from it, GLib and GIO
 * functions included. load() opens the library, binds each name through one SymbolBinder and
 * returns either the full table or an error text. secret_library() runs load() once and hands out
 * that same result from then on.
 */
#include "secret_library.h"

#include "shared_library.h"

namespace vellomar {

namespace {

constexpr const char* kSoname = "libsecret-1.so.0";

std::expected<SecretLibrary, std::string> load() {
  auto library = open_shared_library(kSoname);
  if (!library) return std::unexpected(library.error());
  SecretLibrary secret{};
  SymbolBinder binder(*library, kSoname);
  // The binds need no checks of their own, as the binder keeps the first error until the end. The
  // address found is untyped, so each name must be the function whose decltype declares the slot;
  // the compiler cannot notice a mismatch.
  binder.bind(secret.error_free, "g_error_free");
  binder.bind(secret.error_matches, "g_error_matches");
  binder.bind(secret.io_error_quark, "g_io_error_quark");
  binder.bind(secret.dbus_error_quark, "g_dbus_error_quark");
  binder.bind(secret.dbus_error_strip_remote_error, "g_dbus_error_strip_remote_error");
  binder.bind(secret.dbus_proxy_get_connection, "g_dbus_proxy_get_connection");
  binder.bind(secret.dbus_connection_set_exit_on_close, "g_dbus_connection_set_exit_on_close");
  binder.bind(secret.object_unref, "g_object_unref");
  binder.bind(secret.cancellable_new, "g_cancellable_new");
  binder.bind(secret.cancellable_cancel, "g_cancellable_cancel");
  binder.bind(secret.cancellable_is_cancelled, "g_cancellable_is_cancelled");
  binder.bind(secret.hash_table_new, "g_hash_table_new");
  binder.bind(secret.hash_table_insert, "g_hash_table_insert");
  binder.bind(secret.hash_table_unref, "g_hash_table_unref");
  binder.bind(secret.str_hash, "g_str_hash");
  binder.bind(secret.str_equal, "g_str_equal");
  binder.bind(secret.list_free_full, "g_list_free_full");
  binder.bind(secret.secret_error_quark, "secret_error_get_quark");
  binder.bind(secret.service_get_sync, "secret_service_get_sync");
  binder.bind(secret.service_disconnect, "secret_service_disconnect");
  binder.bind(secret.password_lookupv_binary_sync, "secret_password_lookupv_binary_sync");
  binder.bind(secret.password_searchv_sync, "secret_password_searchv_sync");
  binder.bind(secret.password_storev_binary_sync, "secret_password_storev_binary_sync");
  binder.bind(secret.value_new, "secret_value_new");
  binder.bind(secret.value_get, "secret_value_get");
  binder.bind(secret.value_unref, "secret_value_unref");
  // One missing name refuses the whole table, so a caller that gets a SecretLibrary never meets an
  // unbound pointer.
  if (!binder.error().empty()) return std::unexpected(binder.error());
  return secret;
}

}  // namespace

const std::expected<SecretLibrary, std::string>& secret_library() {
  // A failed load is kept too: later calls return the same error without trying again.
  static const std::expected<SecretLibrary, std::string> loaded = load();
  return loaded;
}

}  // namespace vellomar
