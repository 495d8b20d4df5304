// A small RAII layer over the SQLite C API. Database owns one connection and
// Statement one prepared statement; every failure comes back as an Io Error
// carrying SQLite's own message. Connections are closed with
// sqlite3_close_v2, so a Statement may outlive its Database safely (the
// connection is released when the last statement is finalized). Neither is
// safe to share between threads. A database opened read-only is never
// written; while another connection writes a write-ahead-logged file, each
// statement reads one committed state of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellomar {

class Statement {
 public:
  // Parameter indexes start at 1, as in SQL's ?1. An absent value binds as NULL.
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind_null(int index);

  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // A text is not copied: it must stay alive and unchanged until the
  // parameter is bound again or the bindings are cleared.
  Result<void> bind_borrowed(int index, std::string_view text);

  template <typename T>
  Result<void> bind_borrowed(int index, const std::optional<T>& text) {
    return text ? bind_borrowed(index, std::string_view(*text)) : bind_null(index);
  }

  // True while a result row is ready, false once the statement is done.
  Result<bool> step();

  // Columns of the current row, counted from 0 as in the SELECT list; NULL
  // is absent. A value of another type is converted as SQLite converts it.
  std::optional<std::string> column_text(int index) const;
  std::optional<double> column_double(int index) const;
  std::optional<std::int64_t> column_int(int index) const;

  // Makes the statement ready to run again; bindings are kept.
  void reset();
  void clear_bindings();

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check_bind(int rc) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class Database {
 public:
  // Opens the file for reading and writing, creating it when missing.
  static Result<Database> open(const std::filesystem::path& path);
  // Opens an existing file for reading only; a missing file is an error.
  static Result<Database> open_read_only(const std::filesystem::path& path);

  // How long a statement waits for another connection's lock before it
  // fails as busy; without it a second writer fails at once.
  Result<void> busy_timeout(std::chrono::milliseconds limit);
  // Runs one or more statements that return no rows of interest.
  Result<void> exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Database(sqlite3* db) : db_(db) {}
  static Result<Database> open_with(const std::filesystem::path& path, int flags);

  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace vellomar
