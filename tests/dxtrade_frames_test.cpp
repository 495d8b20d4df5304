/*
 * Checks how a frame is cut into an optional tracking id and its JSON envelopes, and where a
 * single JSON value ends. The frame tests share run_cases, which splits a frame with split_frame,
 * turns the decoded messages into short texts through describe, and compares those texts and the
 * tracking id. The tables hold to one rule: the JSON itself sets the end of an envelope, not the
 * size written before it, and a broken envelope costs only itself. The last test repeats this on
 * inputs of several megabytes.
 */
#include "dxtrade/frames.h"

#include <gtest/gtest.h>

#include "dxtrade/json_scan.h"

namespace vellomar::dxtrade {
namespace {

// Upper-case and lower-case hex digits are mixed on purpose for the tables: the id must be
// recognised in either case and come back exactly as sent.
constexpr const char* kTrackingId = "0a1b2c3d-4e5f-6A7B-8C9D-0e1f2a3b4c5d";

// "QUOTE:A,B" for quotes, "TRADE:A" for trades, "unhandled:T" for
// Unhandled, the variant's position otherwise: enough to tell which
// envelopes a frame gave.
std::string describe(const WsMessage& message) {
  // The text ends in a colon only before the first symbol is added, so the comma lands between
  // symbols: A and B give "QUOTE:A,B", and an empty list leaves "QUOTE:".
  const auto with_symbols = [](std::string text, const std::vector<Quote>& quotes) {
    for (const auto& quote : quotes) text += (text.back() == ':' ? "" : ",") + quote.symbol;
    return text;
  };
  if (const auto* quotes = std::get_if<QuotesMessage>(&message)) return with_symbols("QUOTE:", quotes->quotes);
  if (const auto* trades = std::get_if<TradesMessage>(&message)) return with_symbols("TRADE:", trades->quotes);
  if (const auto* unhandled = std::get_if<Unhandled>(&message)) return "unhandled:" + unhandled->type;
  return "variant " + std::to_string(message.index());
}

std::vector<std::string> describe(const std::vector<WsMessage>& messages) {
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(describe(message));
  return texts;
}

std::string quote(const std::string& symbol) {
  return R"({"type":"QUOTE","body":[{"symbol":")" + symbol + R"(","bid":1.5}]})";
}

// A size prefix as the server writes it, then the message.
std::string prefixed(const std::string& message) { return std::to_string(message.size()) + "|" + message; }

// An empty tracking_id means the frame must report none, and an empty messages list means that
// nothing in the frame may decode, not even to Unhandled.
struct FrameCase {
  const char* name;
  std::string frame;
  std::optional<std::string> tracking_id;
  std::vector<std::string> messages;
};

// Both checks are non-fatal, so one failing row does not hide the rows after it; the trace puts
// the row's name into the failure.
void run_cases(const std::vector<FrameCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto split = split_frame(c.frame);
    EXPECT_EQ(split.tracking_id, c.tracking_id);
    EXPECT_EQ(describe(split.messages), c.messages);
  }
}

TEST(DxtradeFramesTest, JsonValueEnd) {
  // Gives depth opening brackets and as many closing ones, so the value ends at twice the depth.
  // The table uses it to accept exactly kMaxJsonDepth levels and refuse one more.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The number is the offset just past the value, leading white space included: " [ ] x" gives 4.
  // What follows the value is not looked at, which is why "01" gives 1: the zero is a complete
  // number and the next digit is left over. No number means that no complete, valid value starts
  // there.
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"{}", 2},
      {" [ ] x", 4},
      {R"({"a":[1,-2.5e+3,0,true,false,null,"x\"\\\/\b\f\n\r\t\u00aF"],"b":{}}|)", 68},
      {"{\"a\" : 1 , \"b\"\t:\n[ {} , [] ] }", 30},
      {"12|", 2},
      {"-0.5E-2,", 7},
      {"\"|\"", 3},
      {nested(kMaxJsonDepth), 2 * kMaxJsonDepth},
      {nested(kMaxJsonDepth + 1), std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {R"({"a" 1})", std::nullopt},
      {R"({"a":})", std::nullopt},
      {R"({1:1})", std::nullopt},
      {"[1 2]", std::nullopt},
      {"[1}", std::nullopt},
      {"{]", std::nullopt},
      {"[[]", std::nullopt},
      {"01", 1},
      {"-", std::nullopt},
      {"1.", std::nullopt},
      {"1e+", std::nullopt},
      {".5", std::nullopt},
      {"+1", std::nullopt},
      {"tru", std::nullopt},
      {"nul", std::nullopt},
      {"True", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\u12g4")", std::nullopt},
      {R"("\u12)", std::nullopt},
      {"\"a\tb\"", std::nullopt},
      {"\"abc", std::nullopt},
      {"\"abc\\", std::nullopt},
      {"|", std::nullopt},
  };
  for (const auto& [text, end] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json_value_end(text, 0), end);
  }
  // Never beyond the text handed over, even when the buffer goes on.
  const std::string buffer = R"({"a":"bc"})";
  // The first eight characters are {"a":"bc, so the string is still open at the end of the view
  // even though its closing quote comes next in the buffer.
  EXPECT_EQ(json_value_end(std::string_view(buffer).substr(0, 8), 0), std::nullopt);
  // The result counts from the start of the buffer, not from the given position: the string "bc"
  // starts at 5, is four characters long and ends at 9. Position 11 lies past the ten characters
  // of the buffer and gives nothing.
  EXPECT_EQ(json_value_end(buffer, 5), std::optional<std::size_t>(9));
  EXPECT_EQ(json_value_end(buffer, 11), std::nullopt);
}

TEST(DxtradeFramesTest, PiecesAndTrackingIds) {
  const std::string id = kTrackingId;
  // Two kinds of failure are kept apart. A sound envelope whose body is rejected still comes out
  // as Unhandled, while an envelope with no type, a repeated type or a repeated body gives
  // nothing, even when its body was already decoded. After an envelope, white space, a bar or the
  // digits of a further prefix may follow; digits that run to the end of the frame make it
  // invalid.
  run_cases({
      {"tracking id frame", "36|" + id + "|", id, {}},
      {"one message", prefixed(quote("A")), std::nullopt, {"QUOTE:A"}},
      {"tracking id and message in one frame", "36|" + id + "|" + prefixed(quote("A")), id, {"QUOTE:A"}},
      {"a second id-like piece is an envelope and dropped",
       "36|" + id + "|36|0a1b2c3d-4e5f-6a7b-8c9d-ffffffffffff|",
       id,
       {}},
      {"a g makes no tracking id", "36|0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g|", std::nullopt, {}},
      {"35 characters make no tracking id", "35|" + id.substr(1) + "|", std::nullopt, {}},
      {"36 digits are a size prefix", "36|" + std::string(36, '7') + "|", std::nullopt, {}},
      {"a piece that is not JSON", "1|X", std::nullopt, {}},
      {"empty frame", "", std::nullopt, {}},
      {"only bars and digits", "|||12||0|", std::nullopt, {}},
      {"envelope followed by a space", "5|" + quote("A") + " ", std::nullopt, {"QUOTE:A"}},
      {"envelope after white space", "5| \t\n" + quote("A"), std::nullopt, {"QUOTE:A"}},
      {"envelope followed by another character",
       "5|" + quote("A") + "x|" + prefixed(quote("B")),
       std::nullopt,
       {"QUOTE:B"}},
      {"digits at the end of the frame belong to nothing", "5|" + quote("A") + "12", std::nullopt, {}},
      {"unknown type", prefixed(R"({"type":"PING"})"), std::nullopt, {"unhandled:PING"}},
      {"body before type",
       prefixed(R"({"body":[{"symbol":"A"}],"accountId":1,"type":"QUOTE"})"),
       std::nullopt,
       {"QUOTE:A"}},
      {"type again after a decoded body",
       prefixed(R"({"type":"QUOTE","body":[{"symbol":"A"}],"type":"QUOTE"})"),
       std::nullopt,
       {}},
      {"body again after a decoded body",
       prefixed(R"({"type":"QUOTE","body":[{"symbol":"A"}],"body":[]})"),
       std::nullopt,
       {}},
      {"a rejected quote body",
       prefixed(R"({"type":"QUOTE","body":[{"symbol":"A"},{"bid":"1"}]})"),
       std::nullopt,
       {"unhandled:QUOTE"}},
      {"no type", prefixed(R"({"body":[]})"), std::nullopt, {}},
      {"not an object", prefixed(R"(["type","QUOTE"])"), std::nullopt, {}},
  });
}

TEST(DxtradeFramesTest, EnvelopesAreDelimitedByTheirJson) {
  // The prefixes 3 and 999 do not fit the 50 characters of quote("A"), and both envelopes still
  // decode. In the row with the cut string, the open text runs on through the next prefix to the
  // first quote of the following envelope, where the grammar breaks; the search must then resume
  // early enough to find B.
  run_cases({
      {"a bar inside a string", prefixed(quote("A|B")), std::nullopt, {"QUOTE:A|B"}},
      {"bars, braces and escaped quotes inside strings",
       prefixed(quote(R"(A|\"}|{\\)")),
       std::nullopt,
       {R"(QUOTE:A|"}|{\)"}},
      {"two size-prefixed messages",
       prefixed(quote("A")) + prefixed(quote("B")) + prefixed(quote("C")),
       std::nullopt,
       {"QUOTE:A", "QUOTE:B", "QUOTE:C"}},
      {"two messages, one with a bar, and a tracking id",
       "36|" + std::string(kTrackingId) + "|" + prefixed(quote("A|1")) + prefixed(quote("B")),
       kTrackingId,
       {"QUOTE:A|1", "QUOTE:B"}},
      {"a size prefix that lies is ignored",
       "3|" + quote("A") + "999|" + quote("B"),
       std::nullopt,
       {"QUOTE:A", "QUOTE:B"}},
      {"a string cut short loses only its own envelope",
       R"(40|{"type":"QUOTE","body":[{"symbol":"A|)" + prefixed(quote("B")),
       std::nullopt,
       {"QUOTE:B"}},
      {"unbalanced brackets", R"(30|{"type":"QUOTE","body":[}|)" + prefixed(quote("B")), std::nullopt, {"QUOTE:B"}},
      {"a grammar error drops the envelope",
       R"(30|{"type":"QUOTE","x":[1,,2]}|)" + prefixed(quote("B")),
       std::nullopt,
       {"QUOTE:B"}},
      {"an unterminated envelope at the end", prefixed(quote("A")) + R"(9|{"type":"QU)", std::nullopt, {"QUOTE:A"}},
  });
}

// The envelopes of a frame are decoded together, yet each must give what it
// gives alone: when one is rejected partway, when a body decoded on the way
// needs the JSON reader, and when the reader refuses them all for one
// envelope's invalid UTF-8.
TEST(DxtradeFramesTest, EachEnvelopeDecodesAsItWouldAlone) {
  const std::vector<std::string> mixed = {
      quote("A"),
      R"({"type":"QUOTE","body":[{"symbol":"B"},{"bid":"1"}]})",
      R"({"type":"QUOTE","body":[{"symbol":"C"}],"type":"QUOTE"})",
      R"({"body":[{"symbol":"D"}],"type":"QUOTE"})",
      R"({"type":"TRADE","body":[{"symbol":"E","last":1.5}]})",
      R"({"type":"ORDERS","accountId":"ACC-1","body":[]})",
      R"({"type":"PING","body":{"x":[1,2]}})",
      R"({"type":5})",
      quote("F"),
  };
  // Seven texts for nine envelopes: the one with symbol C repeats its type and the one with type 5
  // has no text as its type, so neither leaves a trace. The order of the others is the order in
  // the frame.
  const std::vector<std::string> expected = {"QUOTE:A",   "unhandled:QUOTE", "QUOTE:D", "TRADE:E",
                                             "variant 3", "unhandled:PING",  "QUOTE:F"};
  const auto frame = [](const std::vector<std::string>& envelopes) {
    std::string text;
    for (const auto& envelope : envelopes) text += prefixed(envelope);
    return text;
  };
  auto with_bad_utf8 = mixed;
  // Index 4 puts the bad envelope between D and the trade. The byte 0xff cannot occur in UTF-8, so
  // this envelope gives nothing and the expected list stays the same.
  with_bad_utf8.insert(with_bad_utf8.begin() + 4, "{\"type\":\"QUOTE\",\"body\":[{\"symbol\":\"\xff\"}]}");
  run_cases({
      {"rejected and invalid envelopes among valid ones", frame(mixed), std::nullopt, expected},
      {"and one of invalid UTF-8", frame(with_bad_utf8), std::nullopt, expected},
  });
}

TEST(DxtradeFramesTest, FramesOfSeveralMegabytes) {
  constexpr std::size_t kSize = 4 << 20;
  // Appends whole parts until the text has at least 4194304 bytes, so the result can be longer
  // than that by less than one part.
  const auto repeat = [](const std::string& part) {
    std::string text;
    while (text.size() < kSize) text += part;
    return text;
  };
  std::string quotes = R"({"type":"QUOTE","body":[)";
  // At about 42 characters a quote this makes a single envelope of roughly 2.5 million bytes, with
  // a bar inside the symbol of each quote.
  constexpr int kQuotes = 60000;
  for (int i = 0; i < kQuotes; ++i)
    quotes += (i ? "," : "") + std::string(R"({"symbol":"S|)") + std::to_string(i) + R"(","bid":1.25,"ask":1.5})";
  quotes += "]}";
  const auto split = split_frame(prefixed(quotes) + prefixed(quote("LAST")));
  // Fatal, because the lines below index both messages and take the first as quotes.
  ASSERT_EQ(split.messages.size(), 2u);
  const auto& decoded = std::get<QuotesMessage>(split.messages[0]).quotes;
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(kQuotes));
  EXPECT_EQ(decoded.back().symbol, "S|" + std::to_string(kQuotes - 1));
  EXPECT_EQ(describe(split.messages[1]), "QUOTE:LAST");

  // Garbage ends cleanly, and a valid envelope after it still comes through.
  const std::string tail = "|" + prefixed(quote("AFTER"));
  // The tail begins with a bar, so the garbage is closed off before the size prefix of the valid
  // envelope. A reader that gave up at the garbage, or took the tail as part of it, would lose
  // AFTER.
  run_cases({
      {"open braces", repeat("{") + tail, std::nullopt, {"QUOTE:AFTER"}},
      {"nesting deeper than the limit",
       R"({"type":"QUOTE","body":)" + repeat("[") + tail,
       std::nullopt,
       {"QUOTE:AFTER"}},
      {"a string that never ends", R"({"type":"QUOTE","body":")" + repeat("a|") + tail, std::nullopt, {"QUOTE:AFTER"}},
      {"keys with bars nesting on and on", repeat(R"({"|":)") + tail, std::nullopt, {"QUOTE:AFTER"}},
      {"arrays of bar strings", repeat(R"(["|",)") + tail, std::nullopt, {"QUOTE:AFTER"}},
      {"quotes and bars", repeat(R"("|)") + tail, std::nullopt, {"QUOTE:AFTER"}},
      {"backslashes", repeat(R"({"\)") + tail, std::nullopt, {"QUOTE:AFTER"}},
      {"digits", repeat("1234567890") + tail, std::nullopt, {"QUOTE:AFTER"}},
      {"bars", repeat("|") + tail, std::nullopt, {"QUOTE:AFTER"}},
      {"bytes of every value",
       [] {
         std::string text;
         // 7919 is odd and so shares no factor with 256, which makes each run of 256 bytes contain
         // every byte value once, in a scattered order: 0, 239, 222 and so on.
         for (std::size_t i = 0; text.size() < kSize; ++i) text += static_cast<char>((i * 7919) % 256);
         return text;
       }() +
           tail,
       std::nullopt,
       {"QUOTE:AFTER"}},
  });
}

}  // namespace
}  // namespace vellomar::dxtrade
