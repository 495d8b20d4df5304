// Error is the one failure value of the core and both backends: a kind, a text
// payload and, for the live-account guard, the account's paper flag. It is
// returned by value (Result<T>), never thrown; display() gives the user-facing
// text of its kind, and fmt formats an Error the same way.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace vellomar {

enum class ErrorKind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };

class Error {
 public:
  static Error config(std::string text) { return Error(ErrorKind::Config, std::move(text)); }
  static Error login(std::string text) { return Error(ErrorKind::Login, std::move(text)); }
  static Error http(std::string text) { return Error(ErrorKind::Http, std::move(text)); }
  static Error websocket(std::string text) { return Error(ErrorKind::WebSocket, std::move(text)); }
  static Error json(std::string reader_message) { return Error(ErrorKind::Json, std::move(reader_message)); }
  static Error io(std::string system_message) { return Error(ErrorKind::Io, std::move(system_message)); }
  static Error io(const std::error_code& code) { return Error(ErrorKind::Io, code.message()); }
  static Error live_account_guard(std::string account_id, std::optional<bool> paper_money) {
    Error e(ErrorKind::LiveAccountGuard, std::move(account_id));
    e.paper_money_ = paper_money;
    return e;
  }

  ErrorKind kind() const { return kind_; }
  // The payload text; the account id for LiveAccountGuard.
  const std::string& text() const { return text_; }
  std::optional<bool> paper_money() const { return paper_money_; }

  std::string display() const;

  bool operator==(const Error&) const = default;

 private:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  std::optional<bool> paper_money_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for the failing side of a Result.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace vellomar

template <>
struct fmt::formatter<vellomar::Error> : fmt::formatter<std::string> {
  auto format(const vellomar::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
