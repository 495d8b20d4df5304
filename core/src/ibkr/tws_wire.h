// The TWS API wire format at the one server version we speak (176): frames
// are a 4-byte big-endian payload length followed by NUL-terminated text
// fields. FieldWriter and FieldReader give the typed field encodings with the
// unset sentinels; a reader that runs out of fields or meets a malformed
// number throws DecodeError, which fails that one frame only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar::tws {

inline constexpr int kServerVersion = 176;
// Longer frames mean a corrupt stream.
inline constexpr std::uint32_t kMaxPayload = 0xFFFFFF;

using Fields = std::vector<std::string>;

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "API\0", then the length-prefixed version text "v176" (no NUL).
std::string encode_hello();
// Length prefix plus every field followed by NUL.
std::string encode_frame(const Fields& fields);
// Splits a payload at NUL bytes, keeping empty fields; the empty piece after
// the final NUL is dropped.
Fields split_payload(std::string_view payload);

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

class FieldReader {
 public:
  explicit FieldReader(const Fields& fields) : fields_(fields) {}

  bool at_end() const { return next_ == fields_.size(); }
  std::size_t remaining() const { return fields_.size() - next_; }
  void skip(std::size_t count = 1);

  std::string text();
  // Free text with Java-style \uXXXX escapes undone (surrogate pairs joined).
  std::string escaped_text();
  // Plain readers: empty means 0.
  std::int32_t int32();
  std::int64_t int64();
  double number();  // "Infinity" is +inf
  bool boolean();   // non-zero is true
  // Optional readers: empty or the maximum value means unset.
  std::optional<std::int32_t> optional_int32();
  std::optional<double> optional_number();
  // Decimal quantities; empty and the integer/double maximum texts are unset.
  std::optional<double> decimal();

  // Throws when fields are left over.
  void expect_end() const;

 private:
  const std::string& take();

  const Fields& fields_;
  std::size_t next_ = 0;
};

// Undoes \uXXXX escapes; malformed escapes are kept as they are.
std::string unescape_java(std::string_view text);

// Outgoing text must be printable 7-bit ASCII.
bool is_printable_ascii(std::string_view text);

}  // namespace vellomar::tws
