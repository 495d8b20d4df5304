/*
 * Turns typed values into length-prefixed frames and received bytes back into fields. Outgoing,
 * FieldWriter gathers the texts and encode_frame lays them out. Incoming, FrameReader buffers
 * bytes from feed() until next() can hand out a whole payload, split_fields cuts it into views,
 * and FieldReader converts them strictly in order. Malformed numbers and missing fields surface as
 * DecodeError, while a bad length prefix is reported as a status.
 */
#include "ibkr/tws_wire.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <cfloat>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "utf8.h"

namespace vellomar::tws {

namespace {

// Shifting out the high byte first gives the same bytes on any host: 300 (0x12C) becomes 00 00 01
// 2C.
void append_length(std::string& out, std::uint32_t length) {
  out.push_back(static_cast<char>((length >> 24) & 0xFF));
  out.push_back(static_cast<char>((length >> 16) & 0xFF));
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  out.push_back(static_cast<char>(length & 0xFF));
}

template <typename T>
T parse_integer(std::string_view text) {
  if (text.empty()) return 0;
  // Flags, counts and versions: most integer fields are one digit.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return static_cast<T>(text[0] - '0');
  T value{};
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over.
  if (*first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  // Both tests are needed: the error code catches values outside T, such as 2147483648 for int32,
  // and the end pointer catches trailing characters, as in "12a".
  if (error != std::errc() || end != last) throw DecodeError(fmt::format("not an integer: \"{}\"", text));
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
  // The length test comes first, so callers may pass a position at or past the end of the text.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// How TWS writes an unset double (Double.MAX_VALUE); common enough in order
// messages to skip the general parse.
constexpr std::string_view kMaxDoubleText = "1.7976931348623157E308";

// Bit 7 of each byte of the result is set where `word` holds a NUL byte. The
// sums stay within their byte, so unlike the usual zero-byte test no borrow
// marks a neighbour.
std::uint64_t nul_bytes(std::uint64_t word) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  // Per byte: 0x00 sums to 0x7F, so bit 7 stays clear and the inversion sets it. 0x41 sums to
  // 0xC0, which has bit 7 set, and 0x80 gets it from OR-ing in `word`; both end up as 0.
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

}  // namespace

std::string encode_hello() {
  // The explicit 4 takes in the literal's terminating NUL, which a plain conversion from "API"
  // would drop.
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
  FieldViews views;
  split_fields(payload, views);
  return Fields(views.begin(), views.end());
}

// Fields are mostly a few bytes long, so a search call per field, or a branch
// per byte that mispredicts at every NUL, costs more than finding the NULs of
// eight bytes at once.
void split_fields(std::string_view payload, FieldViews& fields) {
  const char* const data = payload.data();
  const std::size_t size = payload.size();
  fields.clear();
  std::size_t start = 0;
  const auto cut_at = [&](std::size_t nul) {
    fields.emplace_back(data + start, nul - start);
    start = nul + 1;
  };
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    // The first byte in memory must be the lowest of the word, because the loop below takes the
    // lowest marks first and cut_at needs rising positions.
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    for (std::uint64_t nuls = nul_bytes(word); nuls != 0; nuls &= nuls - 1) {
      // A NUL in byte 2 sets bit 23, and 23 / 8 gives 2. Clearing the lowest set bit then moves on
      // to the next NUL.
      cut_at(at + static_cast<std::size_t>(std::countr_zero(nuls)) / 8);
    }
  }
  for (; at < size; ++at) {
    if (data[at] == '\0') cut_at(at);
  }
  // An unterminated last field is kept: "a\0\0b" gives "a", "" and "b".
  if (start < size) fields.emplace_back(data + start, size - start);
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
  // Without the unsigned char cast, a byte of 0x80 or more could sign-extend and overwrite the
  // higher bits of the length.
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  if (length > kMaxPayload) return Status::Corrupt;
  // The prefix is not consumed yet, so a later call reads it again once more bytes are in. The
  // subtraction cannot wrap, as at least 4 bytes are known to be there.
  if (buffer_.size() - start_ - 4 < length) return Status::NeedMore;
  payload.assign(buffer_, start_ + 4, length);
  start_ += 4 + length;
  // Erasing only when the consumed part outweighs the rest means fewer bytes are moved than were
  // read, so many small frames in one buffer don't each shift the tail.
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
  // Fixed notation can need 309 digits for the largest doubles and well over 300 characters for
  // the tiniest, which 400 bytes hold.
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
  // An empty field still takes its place on the wire as a lone NUL, so the fields after it keep
  // their positions.
  fields_.emplace_back();
  return *this;
}

std::int32_t parse_field_int32(std::string_view text) { return parse_integer<std::int32_t>(text); }

std::int64_t parse_field_int64(std::string_view text) { return parse_integer<std::int64_t>(text); }

double parse_field_number(std::string_view text) {
  if (text.empty()) return 0;
  if (text == kMaxDoubleText) return DBL_MAX;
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

FieldReader::FieldReader(const Fields& fields)
    : owned_views_(fields.begin(), fields.end()), fields_(owned_views_) {}

void FieldReader::throw_ended() const {
  throw DecodeError(fmt::format("message ends after {} fields", fields_.size()));
}

std::string FieldReader::escaped_text() { return unescape_java(take()); }

std::optional<double> FieldReader::decimal() {
  const std::string_view field = take();
  // The integer sentinels are matched as text because a double cannot hold 9223372036854775807
  // exactly; nearby values would round to the same number.
  if (field.empty() || field == "2147483647" || field == "9223372036854775807" ||
      field == "-9223372036854775808") {
    return std::nullopt;
  }
  const double value = parse_field_number(field);
  if (value == DBL_MAX || std::isinf(value)) return std::nullopt;
  return value;
}

void FieldReader::expect_end() const {
  if (!at_end()) throw DecodeError(fmt::format("{} fields left over", remaining()));
}

std::string unescape_java(std::string_view text) {
  std::string out;
  // Enough for the whole result: an escape of 6 characters yields at most 3 bytes of UTF-8, and a
  // pair of 12 yields 4.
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
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace vellomar::tws
