/*
 * Turns the log's time texts into UTC instants, and instants into local days and texts. Parsing
 * goes by fixed positions: the date in the first ten characters, the clock time up to the
 * nineteenth, then an optional fraction and zone. A text that does not fit gives an absent result,
 * never a partial one.
 */
#include "journal_time.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace vellomar {

namespace {

using namespace std::chrono;

// The `length` digits at `at`, all of them digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t length) {
  // Callers may ask past the end, as zone_offset does for "+5", so the length is checked before
  // any byte is read.
  if (at + length > text.size()) return std::nullopt;
  int value = 0;
  const char* first = text.data() + at;
  const char* last = first + length;
  const auto [end, ec] = std::from_chars(first, last, value);
  // from_chars accepts a minus, so "-5" would pass as two digits without the sign check; the end
  // check refuses "1x".
  if (ec != std::errc() || end != last || *first == '+' || *first == '-') return std::nullopt;
  return value;
}

std::optional<year_month_day> date_at_start(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text, 0, 4);
  const auto m = digits(text, 5, 2);
  const auto d = digits(text, 8, 2);
  if (!y || !m || !d) return std::nullopt;
  const year_month_day day{year(*y), month(static_cast<unsigned>(*m)), std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok()) return std::nullopt;
  return day;
}

// "Z", "+hh:mm", "+hhmm" or "+hh" (or with "-"), or nothing: the offset
// from UTC. Absent when the rest is none of them.
std::optional<minutes> zone_offset(std::string_view rest) {
  if (rest.empty() || rest == "Z") return minutes(0);
  if (rest.front() != '+' && rest.front() != '-') return std::nullopt;
  const int sign = rest.front() == '-' ? -1 : 1;
  rest.remove_prefix(1);
  std::optional<int> h = digits(rest, 0, 2);
  // Minutes are set only for a rest of 2, 4 or 5 characters, so any other length fails below.
  // "+0530" gives 5 and 30.
  std::optional<int> m = rest.size() == 2 ? std::optional(0) : std::nullopt;
  if (rest.size() == 4) m = digits(rest, 2, 2);
  if (rest.size() == 5 && rest[2] == ':') m = digits(rest, 3, 2);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return sign * (hours(*h) + minutes(*m));
}

}  // namespace

std::optional<sys_seconds> parse_log_time(std::string_view text) {
  const auto day = date_at_start(text);
  if (!day || text.size() < 19 || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto h = digits(text, 11, 2);
  const auto m = digits(text, 14, 2);
  const auto s = digits(text, 17, 2);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    const std::size_t fraction = rest.find_first_not_of("0123456789", 1);
    const std::size_t end = fraction == std::string_view::npos ? rest.size() : fraction;
    // A point needs a digit after it. For ".250Z" end is 4, which leaves "Z" as the zone.
    if (end == 1) return std::nullopt;
    rest.remove_prefix(end);
  }
  const auto offset = zone_offset(rest);
  if (!offset) return std::nullopt;
  // The offset is subtracted to reach UTC: 14:03:07 at -05:00 is 14:03:07 plus 300 minutes,
  // 19:03:07.
  return sys_days(*day) + hours(*h) + minutes(*m) + seconds(*s) - *offset;
}

std::optional<year_month_day> parse_journal_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return date_at_start(text);
}

std::string date_text(year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

std::optional<LocalTime> local_time(sys_seconds when) {
  const std::time_t t = static_cast<std::time_t>(when.time_since_epoch().count());
  std::tm local{};
  // localtime_r fills the caller's own tm; localtime's shared buffer could be overwritten by
  // another thread.
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 are March 2026.
  const year_month_day day{year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                           std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  return LocalTime{day, fmt::format("{} {:02}:{:02}:{:02}", date_text(day), local.tm_hour, local.tm_min, local.tm_sec)};
}

}  // namespace vellomar
