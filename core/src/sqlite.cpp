/*
 * Wraps SQLite connections and prepared statements in owning objects and turns result codes into
 * Result values. Both ways of opening go through open_with; prepare() then yields a Statement,
 * whose parameters are bound before step() is called once per row. Columns may be read only while
 * the last step() returned true. To run a statement again, call reset() before binding new values,
 * because SQLite refuses binds on a statement in mid-run.
 */
#include "sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace vellomar {

namespace {

// sqlite3_errmsg describes the latest call on the connection, so this must run before any other
// call on it. Without a connection, only the general text for rc is left.
Error sqlite_error(sqlite3* db, int rc) {
  return Error::io(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

}  // namespace

void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Result<Database> Database::open_with(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database db(raw);  // closes the handle SQLite returns even on failure
  // raw stays usable here because db owns it until the return. It is null only when SQLite could
  // not allocate a connection.
  if (rc != SQLITE_OK) {
    return fail(Error::io(fmt::format("{}: {}", path.string(), raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))));
  }
  return db;
}

Result<Database> Database::open(const std::filesystem::path& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Database> Database::open_read_only(const std::filesystem::path& path) {
  return open_with(path, SQLITE_OPEN_READONLY);
}

Result<void> Database::busy_timeout(std::chrono::milliseconds limit) {
  int rc = sqlite3_busy_timeout(db_.get(), static_cast<int>(limit.count()));
  if (rc != SQLITE_OK) return fail(sqlite_error(db_.get(), rc));
  return {};
}

Result<void> Database::exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error = Error::io(message ? message : sqlite3_errstr(rc));
  // SQLite allocates the message and leaves freeing it to the caller; freeing null does nothing.
  sqlite3_free(message);
  return fail(std::move(error));
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed because a string_view need not end in a null character. The last argument
  // would receive the rest of the text; with null, only the first statement is compiled and what
  // follows it is ignored.
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(db_.get(), raw);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_.get(), rc));
  // Text holding only blanks or comments compiles with SQLITE_OK but gives no statement.
  if (!raw) return fail(Error::io("no SQL statement to prepare"));
  return statement;
}

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return fail(sqlite_error(db_, rc));
}

Result<void> Statement::bind_borrowed(int index, std::string_view text) {
  // A null data pointer would bind NULL; an empty text must stay a text.
  const char* data = text.empty() ? "" : text.data();
  return check_bind(sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_.get(), index, value));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_.get(), index)); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // A lock that outlasts the busy timeout arrives here too, as an error rather than as false.
  return fail(sqlite_error(db_, rc));
}

std::optional<std::string> Statement::column_text(int index) const {
  if (sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL) return std::nullopt;
  // The byte count is asked for after the text, since fetching the text may convert the value and
  // change its length. Using the count also keeps embedded null characters.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), index)));
}

std::optional<double> Statement::column_double(int index) const {
  // SQLite reads NULL as 0.0, so this check is what keeps an absent number apart from a real zero.
  if (sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt_.get(), index);
}

std::optional<std::int64_t> Statement::column_int(int index) const {
  if (sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_.get(), index);
}

// The result code is dropped because it repeats the failure of the last step(), which step() has
// already returned.
void Statement::reset() { sqlite3_reset(stmt_.get()); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_.get()); }

}  // namespace vellomar
