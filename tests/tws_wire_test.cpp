/*
 * Pins down the byte and text rules beneath the messages. Going out, FieldWriter turns values into
 * Fields and encode_frame adds the terminators and the length prefix; coming in, FrameReader cuts
 * the stream into payloads, split_payload cuts those into Fields, and FieldReader converts them
 * one by one. Expected bytes are written out as literals with the s suffix, which keeps their
 * embedded NULs. Broken input shows in two ways: a Corrupt status from the frame reader and a
 * DecodeError from the field reader.
 */
#include "ibkr/tws_wire.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace vellomar::tws {
namespace {

using namespace std::string_literals;

// Builds a frame around a raw payload, without the NUL terminators encode_frame adds. The length
// goes first in four bytes, highest byte first: 40000 becomes 00 00 9C 40.
std::string frame_of(std::string_view payload) {
  std::string out;
  auto n = static_cast<std::uint32_t>(payload.size());
  out += {static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 8) & 0xFF),
          static_cast<char>(n & 0xFF)};
  out += payload;
  return out;
}

// Every payload the reader has ready, then the status that stopped it.
std::pair<std::vector<std::string>, FrameReader::Status> drain(FrameReader& reader) {
  std::vector<std::string> payloads;
  std::string payload;
  auto status = FrameReader::Status::Frame;
  while ((status = reader.next(payload)) == FrameReader::Status::Frame) payloads.push_back(payload);
  return {payloads, status};
}

TEST(TwsWireTest, HelloIsApiPrefixThenLengthPrefixedVersionWithoutNul) {
  // The length 4 covers just v176. The hex escape ends at v because that is not a hex digit.
  EXPECT_EQ(encode_hello(), "API\0\0\0\0\x04v176"s);
}

TEST(TwsWireTest, FramesEndEveryFieldWithNulAndCountThemInTheLength) {
  // The length 5 is "61" and "1" with a NUL each. The literal is split because "\01" would read as
  // one octal escape.
  EXPECT_EQ(encode_frame({"61", "1"}), "\0\0\0\x05"s "61\0" "1\0"s);
  EXPECT_EQ(encode_frame({"5", "", ""}), "\0\0\0\x04"s "5\0\0\0"s);
  // No fields still make a frame, with length 0 and no payload.
  EXPECT_EQ(encode_frame({}), "\0\0\0\0"s);
  std::string long_field(300, 'x');
  // 300 characters and the NUL make 301, which is 0x012D, so the length must spill into the next
  // byte.
  EXPECT_EQ(encode_frame({long_field}).substr(0, 4), "\0\0\x01\x2d"s);
}

TEST(TwsWireTest, SplitPayloadKeepsEmptyFieldsAndDropsOnlyTheFinalPiece) {
  struct Case {
    std::string payload;
    Fields expected;
  };
  // Each NUL ends a field, so the piece after the last one is not a field: "5\0\0\0" splits into 5
  // and three empty pieces, of which the last is dropped. An empty payload is one empty piece and
  // gives no fields.
  const Case cases[] = {
      {"5\0\0\0"s, {"5", "", ""}},
      {"a\0b\0"s, {"a", "b"}},
      {"\0"s, {""}},
      {"\0\0x\0"s, {"", "", "x"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_payload(c.payload), c.expected) << testing::PrintToString(c.payload);
}

TEST(TwsWireTest, ReaderAssemblesAFrameFedByteByByte) {
  const std::string stream = encode_frame({"9", "1", "7"}) + encode_frame({}) + encode_frame({"15", "1", "DU1"});
  FrameReader reader;
  std::vector<std::string> payloads;
  for (char byte : stream) {
    // The view points at the loop's own byte, which is gone by the next turn, so feed has to keep
    // a copy.
    reader.feed(std::string_view(&byte, 1));
    auto [ready, status] = drain(reader);
    EXPECT_EQ(status, FrameReader::Status::NeedMore);
    payloads.insert(payloads.end(), ready.begin(), ready.end());
  }
  // The empty frame in the middle must come out as an empty payload and not vanish. An octal
  // escape takes at most three digits, so \0001 is a NUL followed by the digit 1.
  EXPECT_EQ(payloads, (std::vector<std::string>{"9\0001\0007\0"s, "", "15\0001\0DU1\0"s}));
}

TEST(TwsWireTest, ReaderSplitsSeveralFramesFromOneFeed) {
  FrameReader reader;
  // The frame for "c" is 6 bytes, so taking 5 leaves out just its closing NUL, which the second
  // feed supplies.
  reader.feed(encode_frame({"a"}) + encode_frame({"b", ""}) + encode_frame({"c"}).substr(0, 5));
  auto [payloads, status] = drain(reader);
  EXPECT_EQ(payloads, (std::vector<std::string>{"a\0"s, "b\0\0"s}));
  EXPECT_EQ(status, FrameReader::Status::NeedMore);
  reader.feed("\0"s);
  std::tie(payloads, status) = drain(reader);
  EXPECT_EQ(payloads, (std::vector<std::string>{"c\0"s}));
}

TEST(TwsWireTest, ReaderWaitsForAPartialLengthPrefix) {
  FrameReader reader;
  std::string payload;
  reader.feed("\0\0"s);
  EXPECT_EQ(reader.next(payload), FrameReader::Status::NeedMore);
  reader.feed("\0\x02z\0"s);
  ASSERT_EQ(reader.next(payload), FrameReader::Status::Frame);
  EXPECT_EQ(payload, "z\0"s);
}

// Large frames make the reader drop consumed bytes while a partial frame
// still waits in its buffer.
TEST(TwsWireTest, ReaderKeepsAPartialFrameWhenItCompactsItsBuffer) {
  const std::string big1(40000, 'a'), big2(40000, 'b'), big3(40000, 'c');
  const std::string stream = frame_of(big1) + frame_of(big2) + frame_of(big3);
  FrameReader reader;
  // Each frame is 40004 bytes, so the first 100000 hold two whole frames and 19992 bytes of the
  // third.
  reader.feed(std::string_view(stream).substr(0, 100000));
  auto [payloads, status] = drain(reader);
  EXPECT_EQ(payloads, (std::vector<std::string>{big1, big2}));
  reader.feed(std::string_view(stream).substr(100000));
  std::tie(payloads, status) = drain(reader);
  EXPECT_EQ(payloads, (std::vector<std::string>{big3}));
  EXPECT_EQ(status, FrameReader::Status::NeedMore);
}

TEST(TwsWireTest, LengthAboveTheLimitIsCorrupt) {
  std::string payload;
  FrameReader at_limit;
  // 0xFFFFFF is the largest length accepted, so the reader waits for the payload. One more is
  // Corrupt at once, and the reader stays so whatever is fed later.
  at_limit.feed("\0\xFF\xFF\xFF"s);
  EXPECT_EQ(at_limit.next(payload), FrameReader::Status::NeedMore);

  FrameReader above;
  above.feed("\x01\0\0\0"s);
  EXPECT_EQ(above.next(payload), FrameReader::Status::Corrupt);
  above.feed("more"s);
  EXPECT_EQ(above.next(payload), FrameReader::Status::Corrupt);
}

template <typename T>
using Read = std::function<T(FieldReader&)>;

template <typename T>
T read_one(const std::string& text, const Read<T>& read) {
  // The Fields object must outlive the reader built on it. at_end then shows that the read
  // consumed exactly its one field.
  Fields fields{text};
  FieldReader reader(fields);
  T value = read(reader);
  EXPECT_TRUE(reader.at_end()) << text;
  return value;
}

TEST(TwsWireTest, OptionalNumbersTreatEmptyAndMaxDoubleAsUnset) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"", std::nullopt},
      {"1.7976931348623157E308", std::nullopt},
      {"1.7976931348623157e+308", std::nullopt},
      {"Infinity", inf},
      {"150.25", 150.25},
      {"1.5E-4", 0.00015},
      {"-0.5", -0.5},
      {"0", 0.0},
  };
  // Naming the type here lets read_one deduce T; a bare member pointer would need it spelled out.
  Read<std::optional<double>> read = &FieldReader::optional_number;
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_one(text, read), expected) << text;
}

TEST(TwsWireTest, OptionalIntegersTreatEmptyAndIntMaxAsUnset) {
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"", std::nullopt}, {"2147483647", std::nullopt}, {"2147483646", 2147483646}, {"-1", -1}, {"0", 0},
  };
  Read<std::optional<std::int32_t>> read = &FieldReader::optional_int32;
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_one(text, read), expected) << text;
}

TEST(TwsWireTest, DecimalsKeepFractionsAndSignAndTreatEveryMaxTextAsUnset) {
  // Unlike the other optional readers, this one must also treat the 32-bit and 64-bit integer
  // limits as unset, even though they are valid numbers.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"", std::nullopt},
      {"2147483647", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"1.7976931348623157E308", std::nullopt},
      {"-0.5", -0.5},
      {"0.0001", 0.0001},
      {"100", 100.0},
      {"-25", -25.0},
      {"0", 0.0},
  };
  Read<std::optional<double>> read = &FieldReader::decimal;
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_one(text, read), expected) << text;
}

TEST(TwsWireTest, PlainReadersReadEmptyAsZero) {
  EXPECT_EQ(read_one<std::int32_t>("", &FieldReader::int32), 0);
  EXPECT_EQ(read_one<std::int32_t>("-1", &FieldReader::int32), -1);
  EXPECT_EQ(read_one<std::int64_t>("", &FieldReader::int64), 0);
  // A value this large would be rounded on its way through a double, so the exact result shows it
  // is read as an integer.
  EXPECT_EQ(read_one<std::int64_t>("9223372036854775806", &FieldReader::int64), 9223372036854775806);
  EXPECT_EQ(read_one<double>("", &FieldReader::number), 0.0);
  EXPECT_EQ(read_one<double>("150.2", &FieldReader::number), 150.2);
  EXPECT_TRUE(std::isinf(read_one<double>("Infinity", &FieldReader::number)));
  EXPECT_FALSE(read_one<bool>("", &FieldReader::boolean));
  EXPECT_FALSE(read_one<bool>("0", &FieldReader::boolean));
  EXPECT_TRUE(read_one<bool>("1", &FieldReader::boolean));
  // Booleans are read as integers: anything but 0 is true.
  EXPECT_TRUE(read_one<bool>("2", &FieldReader::boolean));
}

TEST(TwsWireTest, MalformedNumbersThrow) {
  // A reader must use up the whole text, so "12a" and "1.5" fail instead of giving 12 and 1.
  // 2147483648 is one above the 32-bit maximum.
  const std::pair<std::string, Read<void>> cases[] = {
      {"abc", [](FieldReader& r) { r.int32(); }},
      {"1.5", [](FieldReader& r) { r.int32(); }},
      {"12a", [](FieldReader& r) { r.int32(); }},
      {" 1", [](FieldReader& r) { r.int32(); }},
      {"2147483648", [](FieldReader& r) { r.int32(); }},
      {"1e3", [](FieldReader& r) { r.int64(); }},
      {"1,5", [](FieldReader& r) { r.number(); }},
      {"150.25x", [](FieldReader& r) { r.number(); }},
      {"-", [](FieldReader& r) { r.number(); }},
      {"yes", [](FieldReader& r) { r.boolean(); }},
      {"x", [](FieldReader& r) { r.optional_int32(); }},
      {"1.2.3", [](FieldReader& r) { r.optional_number(); }},
      {"1/2", [](FieldReader& r) { r.decimal(); }},
  };
  for (const auto& [text, read] : cases) {
    Fields fields{text};
    FieldReader reader(fields);
    EXPECT_THROW(read(reader), DecodeError) << text;
  }
}

TEST(TwsWireTest, RunningOutOfFieldsOrLeavingSomeThrows) {
  Fields fields{"1", "2"};
  FieldReader reader(fields);
  // skip takes "1" and leaves one field, so expect_end throws; once text takes "2", the same call
  // passes.
  reader.skip();
  EXPECT_THROW(reader.expect_end(), DecodeError);
  reader.text();
  EXPECT_NO_THROW(reader.expect_end());
  try {
    reader.int32();
    FAIL() << "read past the end";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "message ends after 2 fields");
  }
}

TEST(TwsWireTest, UnescapeUndoesJavaEscapesAndKeepsMalformedOnes) {
  // An escape needs four hex digits in either case. The pair d83d and de00 joins into one code
  // point, 0x1F600, which is four bytes in UTF-8; half a pair has no character of its own and
  // stays as written, as do incomplete escapes.
  const std::pair<std::string, std::string> cases[] = {
      {R"(Annul\u00e9)", "Annulé"},
      {R"(Annul\u00E9)", "Annulé"},
      {R"(\u0041\u20ac)", "A€"},
      {R"(smile \ud83d\ude00!)", "smile \xF0\x9F\x98\x80!"},
      {R"(\u00zz)", R"(\u00zz)"},
      {R"(cut \u00e)", R"(cut \u00e)"},
      {R"(\x41 \\ \u)", R"(\x41 \\ \u)"},
      {R"(lone \ud83d here)", R"(lone \ud83d here)"},
      {R"(\ude00)", R"(\ude00)"},
      {"plain", "plain"},
  };
  for (const auto& [escaped, expected] : cases) EXPECT_EQ(unescape_java(escaped), expected) << escaped;

  Fields fields{R"(Soci\u00e9t\u00e9)"};
  FieldReader reader(fields);
  EXPECT_EQ(reader.escaped_text(), "Société");
}

TEST(TwsWireTest, WriterFormatsNumbersAsShortestPlainDecimals) {
  // Exponents must not appear, even for 1e20 or 0.0001, and 0.1 must not show its binary rounding.
  const std::pair<double, std::string> cases[] = {
      {150.25, "150.25"}, {0.0, "0"},    {0.5, "0.5"},   {151.0, "151"},
      {0.1, "0.1"},       {-2.5, "-2.5"}, {1e20, "100000000000000000000"}, {0.0001, "0.0001"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(FieldWriter().number(value).take(), Fields{expected});
}

TEST(TwsWireTest, WriterWritesEveryKindInOrder) {
  Fields fields = FieldWriter()
                      .text("AAPL")
                      .integer(-1)
                      .integer(2001)
                      .number(std::optional<double>())
                      .number(std::optional<double>(0.5))
                      .boolean(true)
                      .boolean(false)
                      .empty()
                      .take();
  EXPECT_EQ(fields, (Fields{"AAPL", "-1", "2001", "", "0.5", "1", "0", ""}));
}

// The range runs from space to ~. A NUL would end the field early on the wire.
TEST(TwsWireTest, OnlyPrintableAsciiMayBeSent) {
  EXPECT_TRUE(is_printable_ascii("AAPL BRK.B ~"));
  EXPECT_TRUE(is_printable_ascii(""));
  EXPECT_FALSE(is_printable_ascii("Soci\xC3\xA9t\xC3\xA9"));
  EXPECT_FALSE(is_printable_ascii("a\tb"));
  EXPECT_FALSE(is_printable_ascii("a\0b"s));
  EXPECT_FALSE(is_printable_ascii("\x7F"));
}

}  // namespace
}  // namespace vellomar::tws
