// Times of the order journal. The order log keeps times as text: the
// platform's ISO-8601 texts ("2026-03-02T14:03:07Z", with or without a
// fraction of a second, or with an offset such as "-05:00") and SQLite's
// logged_at ("2026-03-02 14:03:07"). parse_log_time reads either as an
// instant; a text without a zone is UTC, as both of those are. The journal
// shows instants in the local zone (TZ) and picks days by the local
// calendar; the command line names days as "YYYY-MM-DD".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vellomar {

// Whole seconds; a fraction of a second is dropped.
std::optional<std::chrono::sys_seconds> parse_log_time(std::string_view text);

// Exactly "YYYY-MM-DD" naming a day of the calendar (2026-02-30 is none).
std::optional<std::chrono::year_month_day> parse_journal_date(std::string_view text);

// "YYYY-MM-DD".
std::string date_text(std::chrono::year_month_day day);

struct LocalTime {
  std::chrono::year_month_day day;
  std::string text;  // "YYYY-MM-DD HH:MM:SS"
};

// Absent when the local zone cannot place the instant.
std::optional<LocalTime> local_time(std::chrono::sys_seconds when);

}  // namespace vellomar
