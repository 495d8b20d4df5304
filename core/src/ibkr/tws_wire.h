// The TWS API wire format at the one server version we speak (176): frames
// are a 4-byte big-endian payload length followed by NUL-terminated text
// fields. FieldWriter and FieldReader give the typed field encodings with the
// unset sentinels; a reader that runs out of fields or meets a malformed
// number throws DecodeError, which fails that one frame only. Decoding reads
// views into the payload (split_fields), so the payload must outlive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar::tws {

inline constexpr int kServerVersion = 176;
// Longer frames mean a corrupt stream.
inline constexpr std::uint32_t kMaxPayload = 0xFFFFFF;

using Fields = std::vector<std::string>;
// Views into one payload, in field order.
using FieldViews = std::vector<std::string_view>;

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "API\0", then the length-prefixed version text "v176" (no NUL).
std::string encode_hello();
// Length prefix plus every field followed by NUL.
std::string encode_frame(const Fields& fields);
// Splits a payload at NUL bytes, keeping empty fields; the empty piece after
// the final NUL is dropped. split_fields cuts the same fields as views into
// `fields`, replacing its contents; a reader reuses one vector across frames
// so that splitting allocates nothing.
Fields split_payload(std::string_view payload);
void split_fields(std::string_view payload, FieldViews& fields);

// Cuts a byte stream into frame payloads; bytes may arrive in any pieces.
class FrameReader {
 public:
  enum class Status { Frame, NeedMore, Corrupt };

  void feed(std::string_view bytes);
  // Frame: `payload` holds the next payload. Corrupt: the length prefix is
  // above kMaxPayload; the stream cannot be trusted any more.
  Status next(std::string& payload);

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

class FieldWriter {
 public:
  FieldWriter& text(std::string_view value);
  FieldWriter& integer(std::int64_t value);
  // Shortest round-trip decimal, never in exponent form ("150.25", "0").
  FieldWriter& number(double value);
  // Absent is written as an empty field.
  FieldWriter& number(std::optional<double> value);
  FieldWriter& boolean(bool value);
  FieldWriter& empty();

  Fields take() { return std::move(fields_); }

 private:
  Fields fields_;
};

// One field's text as a number: empty means 0, anything malformed throws
// DecodeError. The readers below use them.
std::int32_t parse_field_int32(std::string_view text);
std::int64_t parse_field_int64(std::string_view text);
double parse_field_number(std::string_view text);  // "Infinity" is +inf

// The readers are defined here so that they inline into the decoders: a
// frame has a hundred fields or more, and an optional returned from a call
// costs more than reading the field.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::string_view> fields) : fields_(fields) {}
  // Views of `fields`, which must outlive the reader.
  explicit FieldReader(const Fields& fields);
  // A copy would view the original's views; a move takes them along.
  FieldReader(const FieldReader&) = delete;
  FieldReader& operator=(const FieldReader&) = delete;
  FieldReader(FieldReader&&) = default;

  bool at_end() const { return next_ == fields_.size(); }
  std::size_t remaining() const { return fields_.size() - next_; }
  void skip(std::size_t count = 1) {
    for (std::size_t i = 0; i < count; ++i) take();
  }

  std::string_view text() { return take(); }
  // Free text with Java-style \uXXXX escapes undone (surrogate pairs joined).
  std::string escaped_text();
  // Plain readers: empty means 0.
  std::int32_t int32() { return parse_field_int32(take()); }
  std::int64_t int64() { return parse_field_int64(take()); }
  double number() { return parse_field_number(take()); }
  bool boolean() { return parse_field_int64(take()) != 0; }  // non-zero is true
  // Optional readers: empty or the maximum value means unset.
  std::optional<std::int32_t> optional_int32() {
    const std::string_view field = take();
    if (field.empty()) return std::nullopt;
    const std::int32_t value = parse_field_int32(field);
    if (value == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return value;
  }
  std::optional<double> optional_number() {
    const std::string_view field = take();
    if (field.empty()) return std::nullopt;
    const double value = parse_field_number(field);
    if (value == std::numeric_limits<double>::max()) return std::nullopt;
    return value;
  }
  // Decimal quantities; empty and the integer/double maximum texts are unset.
  std::optional<double> decimal();

  // Throws when fields are left over.
  void expect_end() const;

 private:
  std::string_view take() {
    if (next_ >= fields_.size()) throw_ended();
    return fields_[next_++];
  }
  [[noreturn]] void throw_ended() const;

  FieldViews owned_views_;
  std::span<const std::string_view> fields_;
  std::size_t next_ = 0;
};

// Undoes \uXXXX escapes; malformed escapes are kept as they are.
std::string unescape_java(std::string_view text);

// Outgoing text must be printable 7-bit ASCII.
bool is_printable_ascii(std::string_view text);

}  // namespace vellomar::tws
