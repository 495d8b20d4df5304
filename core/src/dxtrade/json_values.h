// The value forms in which push messages carry their members, read from the
// JSON reader (simdjson On-Demand) one value at a time. Every reader returns
// false when the value has a form its member does not accept, which rejects
// the enclosing body; a null or missing optional member reads as none.
// Records are read through a table of their members: members not listed are
// skipped, a listed member given twice or a required one missing rejects the
// record. Decoding runs on any thread; each thread has its own reader, and a
// document stays valid only until that thread starts the next one.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "dxtrade/padded_json.h"
#include "records.h"

namespace vellomar::dxtrade {

namespace json = simdjson::ondemand;

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

// Starts reading `text` with this thread's reader, ending its previous
// document.
simdjson::simdjson_result<json::document> start_document(PaddedJson text);

// Text in "%Y-%m-%dT%H:%M:%SZ" (UTC, whole seconds) for Unix milliseconds;
// empty when the year falls outside 0000 to 9999.
std::string format_utc_millis(std::int64_t millis);

// A JSON null; false for any other value and for a value that cannot be read.
bool is_null(json::value& value);
bool read_text(json::value& value, std::string& out);
bool read_opt_text(json::value& value, OptText& out);
// Integers without fraction or exponent, within the signed 64-bit range.
bool read_integer(json::value& value, std::int64_t& out);
bool read_opt_integer(json::value& value, OptInt& out);
bool read_opt_small_integer(json::value& value, std::optional<std::int32_t>& out);
bool read_number(json::value& value, double& out);
bool read_opt_number(json::value& value, OptNumber& out);
// A JSON number gives its value; anything else (a numeric string too) none.
bool read_lenient_number(json::value& value, OptNumber& out);
bool read_opt_bool(json::value& value, OptBool& out);
// A number gives its JSON text, a string itself, true, false, an array or an
// object their compact JSON text (members in ascending order), null none.
bool read_id_text(json::value& value, OptText& out);
bool read_opt_json(json::value& value, OptJson& out);
bool read_text_list(json::value& value, std::vector<std::string>& out);
bool read_opt_text_list(json::value& value, std::optional<std::vector<std::string>>& out);
// An object whose values are all strings; a name given twice keeps its last value.
bool read_text_map(json::value& value, std::map<std::string, std::string>& out);
bool read_opt_text_map(json::value& value, std::optional<std::map<std::string, std::string>>& out);
// A number, or a string holding a decimal number; "NaN", "nan" and null give none.
bool read_number_or_numeric_text(json::value& value, OptNumber& out);

// The JSON text of a value as it stands in the input (no surrounding space).
std::optional<std::string_view> raw_json_text(json::value& value);

// Equality for the short member names and types compared on every member:
// a plain loop beats a call to memcmp there.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.data()[i] != b.data()[i]) return false;
  }
  return true;
}

template <typename Record>
struct Member {
  std::string_view name;
  bool (*read)(json::value& value, Record& record);
  bool required = false;
};

// The readers below use simdjson results where they lie, through
// value_unsafe() once error() is checked, rather than copying them out with
// get(): such a copy, made for every member, reads back in wide loads what
// was just written in narrow stores, and the processor stalls until the
// stores land.
template <typename Record, std::size_t N>
bool read_record(json::value& value, const std::array<Member<Record>, N>& members, Record& record) {
  static_assert(N <= 64);
  auto object = value.get_object();
  if (object.error()) return false;
  std::uint64_t seen = 0;
  for (auto member : object.value_unsafe()) {
    if (member.error()) return false;
    json::field& field = member.value_unsafe();
    std::string_view name;
    if (field.unescaped_key().get(name)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!same_text(members[i].name, name)) continue;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return false;
      seen |= bit;
      if (!members[i].read(field.value(), record)) return false;
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (members[i].required && !(seen & (std::uint64_t{1} << i))) return false;
  }
  return true;
}

// A JSON array, each element passed to `read` in order until it refuses one.
template <typename Read>
bool read_each(json::value& value, Read read) {
  auto array = value.get_array();
  if (array.error()) return false;
  for (auto item : array.value_unsafe()) {
    if (item.error() || !read(item.value_unsafe())) return false;
  }
  return true;
}

// A JSON array whose every element `read` accepts.
template <typename Element, typename Read>
bool read_list(json::value& value, std::vector<Element>& out, Read read) {
  return read_each(value, [&](json::value& element) { return read(element, out.emplace_back()); });
}

// Reads a whole body: its root must be an array or an object that `read`
// accepts into a fresh Message.
template <typename Message, typename Read>
std::optional<Message> decode_root(PaddedJson body, Read read) {
  auto document = start_document(body);
  if (document.error()) return std::nullopt;
  auto root = document.value_unsafe().get_value();
  if (root.error()) return std::nullopt;
  Message message;
  if (!read(root.value_unsafe(), message)) return std::nullopt;
  return message;
}

}  // namespace vellomar::dxtrade
