#include "ibkr/tws_wire.h"

#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "utf8.h"

namespace vellomar::tws {

namespace {

void append_length(std::string& out, std::uint32_t length) {
  out.push_back(static_cast<char>((length >> 24) & 0xFF));
  out.push_back(static_cast<char>((length >> 16) & 0xFF));
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  out.push_back(static_cast<char>(length & 0xFF));
}

template <typename T>
T parse_integer(const std::string& text) {
  if (text.empty()) return 0;
  T value{};
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) throw DecodeError(fmt::format("not an integer: \"{}\"", text));
  return value;
}

double parse_number(const std::string& text) {
  if (text.empty()) return 0;
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double value{};
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) throw DecodeError(fmt::format("not a number: \"{}\"", text));
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

std::string encode_hello() {
  std::string out("API", 4);
  std::string version = fmt::format("v{}", kServerVersion);
  append_length(out, static_cast<std::uint32_t>(version.size()));
  out += version;
  return out;
}

std::string encode_frame(const Fields& fields) {
  std::size_t length = 0;
  for (const auto& field : fields) length += field.size() + 1;
  std::string out;
  out.reserve(4 + length);
  append_length(out, static_cast<std::uint32_t>(length));
  for (const auto& field : fields) {
    out += field;
    out.push_back('\0');
  }
  return out;
}

Fields split_payload(std::string_view payload) {
  Fields fields;
  std::size_t start = 0;
  while (start < payload.size()) {
    std::size_t end = payload.find('\0', start);
    if (end == std::string_view::npos) end = payload.size();
    fields.emplace_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

void FrameReader::feed(std::string_view bytes) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.append(bytes);
}

FrameReader::Status FrameReader::next(std::string& payload) {
  if (buffer_.size() - start_ < 4) return Status::NeedMore;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  if (length > kMaxPayload) return Status::Corrupt;
  if (buffer_.size() - start_ - 4 < length) return Status::NeedMore;
  payload.assign(buffer_, start_ + 4, length);
  start_ += 4 + length;
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return Status::Frame;
}

FieldWriter& FieldWriter::text(std::string_view value) {
  fields_.emplace_back(value);
  return *this;
}

FieldWriter& FieldWriter::integer(std::int64_t value) {
  fields_.push_back(std::to_string(value));
  return *this;
}

FieldWriter& FieldWriter::number(double value) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  fields_.emplace_back(buffer, result.ptr);
  return *this;
}

FieldWriter& FieldWriter::number(std::optional<double> value) {
  return value ? number(*value) : empty();
}

FieldWriter& FieldWriter::boolean(bool value) {
  fields_.emplace_back(value ? "1" : "0");
  return *this;
}

FieldWriter& FieldWriter::empty() {
  fields_.emplace_back();
  return *this;
}

const std::string& FieldReader::take() {
  if (next_ >= fields_.size()) throw DecodeError(fmt::format("message ends after {} fields", fields_.size()));
  return fields_[next_++];
}

void FieldReader::skip(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) take();
}

std::string FieldReader::text() { return take(); }

std::string FieldReader::escaped_text() { return unescape_java(take()); }

std::int32_t FieldReader::int32() { return parse_integer<std::int32_t>(take()); }

std::int64_t FieldReader::int64() { return parse_integer<std::int64_t>(take()); }

double FieldReader::number() { return parse_number(take()); }

bool FieldReader::boolean() { return parse_integer<std::int64_t>(take()) != 0; }

std::optional<std::int32_t> FieldReader::optional_int32() {
  const std::string& field = take();
  if (field.empty()) return std::nullopt;
  auto value = parse_integer<std::int32_t>(field);
  if (value == INT_MAX) return std::nullopt;
  return value;
}

std::optional<double> FieldReader::optional_number() {
  const std::string& field = take();
  if (field.empty()) return std::nullopt;
  double value = parse_number(field);
  if (value == DBL_MAX) return std::nullopt;
  return value;
}

std::optional<double> FieldReader::decimal() {
  const std::string& field = take();
  if (field.empty() || field == "2147483647" || field == "9223372036854775807" ||
      field == "-9223372036854775808") {
    return std::nullopt;
  }
  double value = parse_number(field);
  if (value == DBL_MAX || std::isinf(value)) return std::nullopt;
  return value;
}

void FieldReader::expect_end() const {
  if (!at_end()) throw DecodeError(fmt::format("{} fields left over", remaining()));
}

std::string unescape_java(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    int unit = escaped_unit(text, i);
    if (unit < 0) {
      out.push_back(text[i++]);
      continue;
    }
    char32_t code_point = static_cast<char32_t>(unit);
    std::size_t length = 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int low = escaped_unit(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        length = 12;
      }
    }
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      out.append(text.substr(i, length));  // a lone surrogate stays as written
    } else {
      append_utf8(out, code_point);
    }
    i += length;
  }
  return out;
}

bool is_printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace vellomar::tws
