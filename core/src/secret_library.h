// libsecret and the GLib functions the Secret Service store calls, opened
// on first use (see shared_library.h), with the libraries' own signatures.
// The GLib names come through libsecret, which depends on GLib.
#pragma once

#include <expected>
#include <string>

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace vellomar {

struct SecretLibrary {
  decltype(&::g_error_free) error_free;
  decltype(&::g_error_matches) error_matches;
  decltype(&::g_io_error_quark) io_error_quark;
  decltype(&::g_dbus_error_quark) dbus_error_quark;
  decltype(&::g_dbus_error_strip_remote_error) dbus_error_strip_remote_error;
  decltype(&::g_dbus_proxy_get_connection) dbus_proxy_get_connection;
  decltype(&::g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_cancellable_new) cancellable_new;
  decltype(&::g_cancellable_cancel) cancellable_cancel;
  decltype(&::g_cancellable_is_cancelled) cancellable_is_cancelled;
  decltype(&::g_hash_table_new) hash_table_new;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::g_list_free_full) list_free_full;
  decltype(&::secret_error_get_quark) secret_error_quark;
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_disconnect) service_disconnect;
  decltype(&::secret_password_lookupv_binary_sync) password_lookupv_binary_sync;
  decltype(&::secret_password_searchv_sync) password_searchv_sync;
  decltype(&::secret_password_storev_binary_sync) password_storev_binary_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
};

// Loaded once, on the first call from any thread; the error says why
// libsecret could not be loaded.
const std::expected<SecretLibrary, std::string>& secret_library();

}  // namespace vellomar
