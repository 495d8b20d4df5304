/*
 * Reads single simdjson On-Demand values into plain C++ types. Each reader returns false when the
 * value does not fit, and the read_opt_ variants turn null into an empty optional first. On-Demand
 * parses as it goes, so the checks look only at a value's type before one getter consumes it.
 * Whole objects and arrays are cut out as raw text and parsed again by nlohmann::json.
 */
#include "dxtrade/json_values.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "dxtrade/json_scan.h"

namespace vellomar::dxtrade {

namespace {

// Only the end needs trimming: simdjson's raw token starts at the value but may run on through the
// white space after it, as in "12 ".
std::string_view trim_json_space(std::string_view text) {
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<nlohmann::json> to_json(std::string_view text) {
  // The false turns exceptions off, so bad text gives a discarded value instead of a throw.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Decimal floating-point text such as "12.5", "-3", "+1e3" or ".5"; not
// "inf", hexadecimal or anything with other characters around it.
std::optional<double> decimal_text_number(std::string_view text) {
  // std::from_chars accepts no leading plus, so "+1e3" is read as "1e3". "+-3" keeps its plus and
  // fails below.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789-.eE+") != std::string_view::npos) return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The end check refuses text such as "1-2", where reading stops after the 1. "1e999" is refused
  // as out of range.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

}  // namespace

// Asks only for the type, so the value can still be read afterwards. An error counts as not null,
// which leaves the caller's own read to report it.
bool is_null(json::value& value) {
  json::json_type type;
  return !value.type().get(type) && type == json::json_type::null;
}

simdjson::simdjson_result<json::document> start_document(PaddedJson text) {
  // One parser per thread, so its buffers are reused. A parser serves one document at a time: the
  // next call on the same thread makes the earlier document and its string views invalid.
  thread_local json::parser reader;
  return reader.iterate(text.text, text.capacity);
}

std::string format_utc_millis(std::int64_t millis) {
  using namespace std::chrono;
  constexpr std::int64_t kMillisPerDay = 86'400'000;
  // 0000-01-01 and 9999-12-31 as days since 1970-01-01.
  constexpr std::int64_t kFirstDay = -719'528;
  constexpr std::int64_t kLastDay = 2'932'896;
  std::int64_t day = millis / kMillisPerDay;
  std::int64_t in_day = millis % kMillisPerDay;
  // Division rounds toward zero, so times before 1970 need moving to the day below: -1 gives day 0
  // and -1 ms, which becomes day -1 and 86,399,999 ms, or 1969-12-31T23:59:59Z.
  if (in_day < 0) {
    in_day += kMillisPerDay;
    --day;
  }
  // Outside the years 0 to 9999 the result is empty, as the year would not fit four digits.
  if (day < kFirstDay || day > kLastDay) return {};
  const year_month_day date{sys_days{days{day}}};
  // Milliseconds are dropped. For example, 3,661,999 gives 3661 seconds, printed as 01:01:01.
  const std::int64_t seconds = in_day / 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), seconds / 3600,
                     seconds / 60 % 60, seconds % 60);
}

bool read_text(json::value& value, std::string& out) {
  std::string_view text;
  // simdjson's get() returns an error code, so true means failure. `out` is then left as it was.
  if (value.get_string().get(text)) return false;
  out.assign(text);
  return true;
}

bool read_opt_text(json::value& value, OptText& out) {
  if (is_null(value)) {
    out.reset();
    return true;
  }
  // emplace() comes before the read, so after a failure `out` holds an empty string and not
  // nothing. Callers must go by the return value; the other readers that pass out.emplace() behave
  // the same way.
  return read_text(value, out.emplace());
}

bool read_integer(json::value& value, std::int64_t& out) { return !value.get_int64().get(out); }

bool read_opt_integer(json::value& value, OptInt& out) {
  if (is_null(value)) {
    out.reset();
    return true;
  }
  return read_integer(value, out.emplace());
}

bool read_opt_small_integer(json::value& value, std::optional<std::int32_t>& out) {
  OptInt wide;
  if (!read_opt_integer(value, wide)) return false;
  if (!wide) {
    out.reset();
    return true;
  }
  // Checked before the cast, which would otherwise change the number: 2147483648 is refused and
  // `out` stays untouched.
  if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(*wide);
  return true;
}

bool read_number(json::value& value, double& out) { return !value.get_double().get(out); }

bool read_opt_number(json::value& value, OptNumber& out) {
  if (is_null(value)) {
    out.reset();
    return true;
  }
  return read_number(value, out.emplace());
}

// Returns true in every case: text, null, a boolean or an unreadable number just leaves `out`
// empty, so such a value does not fail the caller's read.
bool read_lenient_number(json::value& value, OptNumber& out) {
  json::json_type type;
  double number = 0;
  if (!value.type().get(type) && type == json::json_type::number && !value.get_double().get(number)) {
    out = number;
  } else {
    out.reset();
  }
  return true;
}

bool read_opt_bool(json::value& value, OptBool& out) {
  if (is_null(value)) {
    out.reset();
    return true;
  }
  return !value.get_bool().get(out.emplace());
}

// An array or object has to be walked to find its end, while a scalar's token is at hand. The view
// points into the document's own text and is valid only as long as that text.
std::optional<std::string_view> raw_json_text(json::value& value) {
  json::json_type type;
  if (value.type().get(type)) return std::nullopt;
  std::string_view text;
  if (type == json::json_type::array) {
    json::array array;
    if (value.get_array().get(array) || array.raw_json().get(text)) return std::nullopt;
  } else if (type == json::json_type::object) {
    json::object object;
    if (value.get_object().get(object) || object.raw_json().get(text)) return std::nullopt;
  } else {
    text = value.raw_json_token();
  }
  return trim_json_space(text);
}

bool read_id_text(json::value& value, OptText& out) {
  json::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case json::json_type::null: out.reset(); return true;
    case json::json_type::string: return read_text(value, out.emplace());
    case json::json_type::number:
    // Takes the characters as written, so 12.50 stays "12.50" and a long id loses no digits.
    case json::json_type::boolean: out.emplace(trim_json_space(value.raw_json_token())); return true;
    default: {
      OptJson parsed;
      if (!read_opt_json(value, parsed) || !parsed) return false;
      // The dump is compact with sorted keys, so two objects that differ only in spacing or key
      // order give the same id. Invalid UTF-8 is replaced, where the default handler would throw.
      out = parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return true;
    }
  }
}

bool read_opt_json(json::value& value, OptJson& out) {
  if (is_null(value)) {
    out.reset();
    return true;
  }
  const auto text = raw_json_text(value);
  if (!text) return false;
  out = to_json(*text);
  return out.has_value();
}

bool read_text_list(json::value& value, std::vector<std::string>& out) { return read_list(value, out, read_text); }

bool read_opt_text_list(json::value& value, std::optional<std::vector<std::string>>& out) {
  if (is_null(value)) {
    out.reset();
    return true;
  }
  return read_text_list(value, out.emplace());
}

bool read_text_map(json::value& value, std::map<std::string, std::string>& out) {
  json::object object;
  if (value.get_object().get(object)) return false;
  for (auto member : object) {
    json::field field;
    std::string_view name;
    std::string_view text;
    // The name must be read before the value, because On-Demand only moves forward.
    if (std::move(member).get(field) || field.unescaped_key().get(name)) return false;
    if (field.value().get_string().get(text)) return false;
    // For a repeated name the last value wins. The map is not cleared first, and after a failure
    // it keeps the members read so far.
    out.insert_or_assign(std::string(name), std::string(text));
  }
  return true;
}

bool read_opt_text_map(json::value& value, std::optional<std::map<std::string, std::string>>& out) {
  if (is_null(value)) {
    out.reset();
    return true;
  }
  return read_text_map(value, out.emplace());
}

bool read_number_or_numeric_text(json::value& value, OptNumber& out) {
  json::json_type type;
  if (value.type().get(type)) return false;
  if (type == json::json_type::null) {
    out.reset();
    return true;
  }
  if (type == json::json_type::number) return read_number(value, out.emplace());
  std::string_view text;
  if (type != json::json_type::string || value.get_string().get(text)) return false;
  // Not-a-number text counts as a missing value, not as an error; other text must be a finite
  // decimal, so "12.5" gives 12.5 and an empty string fails.
  if (text == "NaN" || text == "nan") {
    out.reset();
    return true;
  }
  out = decimal_text_number(text);
  return out.has_value();
}

}  // namespace vellomar::dxtrade
