/*
 * Turns an Error into the text for the user by putting its kind's prefix before the payload. The
 * fmt formatter calls display() too, so new wording here also changes formatted log lines.
 */
#include "error.h"

namespace vellomar {

namespace {

// Keeps an unknown flag ("None") apart from a known false.
std::string optional_bool_text(std::optional<bool> value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

}  // namespace

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::Config: return fmt::format("config error: {}", text_);
    case ErrorKind::Login: return fmt::format("login failed: {}", text_);
    case ErrorKind::Http: return fmt::format("HTTP error: {}", text_);
    case ErrorKind::WebSocket: return fmt::format("WebSocket error: {}", text_);
    case ErrorKind::Json: return fmt::format("JSON error: {}", text_);
    case ErrorKind::Io: return fmt::format("IO error: {}", text_);
    case ErrorKind::LiveAccountGuard:
      return fmt::format(
          "live account guard: account {} is not a paper account (paperMoney={}). "
          "Set allow_live = true to trade on live accounts.",
          text_, optional_bool_text(paper_money_));
  }
  // Reached only by a kind outside the enumerators, as each of them returns above.
  return text_;
}

}  // namespace vellomar
