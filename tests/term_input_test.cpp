/*
 * Checks how the key decoder turns raw terminal bytes into key events, and how a key event is
 * described as text. The core is a table of byte strings with the keys expected for each; one test
 * runs every row both in a single feed and byte by byte. The other decoder tests drive feed and
 * next by hand, because they are about the state kept between reads. The flag given to next tells
 * the decoder whether more bytes may still come: with true it may hold an unfinished sequence,
 * with false it must settle what it holds.
 */
#include "term/input.h"

#include <gtest/gtest.h>

#include "support/key_events.h"

#include <ostream>
#include <string>
#include <vector>

namespace vellomar::term {

namespace {

constexpr Modifiers kNone = Modifiers::None;
constexpr Modifiers kShift = Modifiers::Shift;
constexpr Modifiers kCtrl = Modifiers::Control;
constexpr Modifiers kAlt = Modifiers::Alt;

KeyEvent fn(int n, Modifiers m = kNone) { return {KeyCode::function(n), m}; }

// Drains the decoder the way the terminal does: keys while more bytes may
// come, then the rest once the input has gone quiet.
std::vector<KeyEvent> drain(Decoder& decoder, std::vector<KeyEvent> keys = {}) {
  while (auto k = decoder.next(true)) keys.push_back(*k);
  while (auto k = decoder.next(false)) keys.push_back(*k);
  return keys;
}

// Gives the decoder all bytes before the first key is asked for, so the limits of a sequence must
// come from the bytes themselves and not from where a read ended.
std::vector<KeyEvent> decode_whole(std::string_view bytes) {
  Decoder decoder;
  decoder.feed(bytes);
  return drain(decoder);
}

// The same bytes arriving one read at a time must give the same keys.
std::vector<KeyEvent> decode_bytewise(std::string_view bytes) {
  Decoder decoder;
  std::vector<KeyEvent> keys;
  for (const char b : bytes) {
    // Keys are pulled after every single byte with more input promised, so each sequence and each
    // UTF-8 character is seen cut at every possible place. For "\x1b[A" the first two rounds must
    // give nothing; an Esc reported after the first byte would not match the table.
    decoder.feed(std::string_view(&b, 1));
    while (auto k = decoder.next(true)) keys.push_back(*k);
  }
  // The quiet calls at the end settle what is still held, such as a lone Esc, which the loop above
  // could not report. The keys found so far are passed in so that the order stays as typed.
  return drain(decoder, std::move(keys));
}

struct Case {
  const char* name;
  // A std::string and not a C string, because the Ctrl+Space row is one zero byte, which a C
  // string would read as empty.
  std::string bytes;
  std::vector<KeyEvent> keys;
};

// The table is built on the first call and shared afterwards. Some literals are split, as in
// "\x1b" "b", because a hex escape swallows every hex digit after it. In the modifier parameters 1
// stands for none, and Shift adds 1, Alt 2 and Control 4, so 5 is Ctrl and 8 is all three. An
// empty key list means that the bytes must vanish. A plain letter after dropped bytes shows that
// decoding picks up again at the right place.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Plain characters: only upper-case ASCII letters carry Shift.
      {"letter", "a", {ch(U'a')}},
      {"upper-case letter", "A", {ch(U'A', kShift)}},
      {"symbol without shift", "!@", {ch(U'!'), ch(U'@')}},
      {"digit", "1", {ch(U'1')}},
      {"space", " ", {ch(U' ')}},
      {"two-byte UTF-8", "\xC3\xA9", {ch(U'\u00E9')}},
      {"three-byte UTF-8", "\xE2\x82\xAC", {ch(U'\u20AC')}},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", {ch(U'\U0001F600')}},
      {"mixed run", "ab\x1b[Ac", {ch(U'a'), ch(U'b'), named(Key::Up), ch(U'c')}},
      // Control bytes.
      {"Enter as CR", "\r", {named(Key::Enter)}},
      {"LF is Ctrl+j, not Enter", "\n", {ch(U'j', kCtrl)}},
      {"Tab", "\t", {named(Key::Tab)}},
      {"Backspace as DEL", "\x7f", {named(Key::Backspace)}},
      {"Backspace as BS", "\x08", {named(Key::Backspace)}},
      {"Ctrl+a", "\x01", {ch(U'a', kCtrl)}},
      {"Ctrl+c", "\x03", {ch(U'c', kCtrl)}},
      {"Ctrl+z", "\x1a", {ch(U'z', kCtrl)}},
      {"Ctrl+Space", std::string("\0", 1), {ch(U' ', kCtrl)}},
      {"Ctrl+backslash", "\x1c", {ch(U'\\', kCtrl)}},
      // ESC alone and ESC-prefixed Alt.
      {"lone Esc", "\x1b", {named(Key::Esc)}},
      {"Esc twice", "\x1b\x1b", {named(Key::Esc), named(Key::Esc)}},
      {"Esc then sequence", "\x1b\x1b[B", {named(Key::Esc), named(Key::Down)}},
      {"Alt+1", "\x1b" "1", {ch(U'1', kAlt)}},
      {"Alt+b", "\x1b" "b", {ch(U'b', kAlt)}},
      {"Alt+Shift+B", "\x1b" "B", {ch(U'B', kAlt | kShift)}},
      {"Alt+UTF-8", "\x1b\xC3\xA9", {ch(U'\u00E9', kAlt)}},
      {"Alt+Enter", "\x1b\r", {named(Key::Enter, kAlt)}},
      {"Ctrl+Alt+j", "\x1b\n", {ch(U'j', kCtrl | kAlt)}},
      {"Alt+Backspace", "\x1b\x7f", {named(Key::Backspace, kAlt)}},
      {"Ctrl+Alt+a", "\x1b\x01", {ch(U'a', kCtrl | kAlt)}},
      // CSI cursor keys with and without modifier parameters.
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {named(Key::Up), named(Key::Down), named(Key::Right), named(Key::Left)}},
      {"Ctrl+Up", "\x1b[1;5A", {named(Key::Up, kCtrl)}},
      {"Shift+Up", "\x1b[1;2A", {named(Key::Up, kShift)}},
      {"Alt+Down", "\x1b[1;3B", {named(Key::Down, kAlt)}},
      {"Ctrl+Alt+Shift+Left", "\x1b[1;8D", {named(Key::Left, kCtrl | kAlt | kShift)}},
      {"Home and End", "\x1b[H\x1b[F", {named(Key::Home), named(Key::End)}},
      {"Ctrl+End", "\x1b[1;5F", {named(Key::End, kCtrl)}},
      {"back-tab", "\x1b[Z", {named(Key::BackTab, kShift)}},
      // SS3 forms (application cursor mode, xterm F1-F4).
      {"SS3 arrows", "\x1b" "OA\x1b" "OD", {named(Key::Up), named(Key::Left)}},
      {"SS3 Home End", "\x1bOH\x1bOF", {named(Key::Home), named(Key::End)}},
      {"SS3 F1 F4", "\x1bOP\x1bOS", {fn(1), fn(4)}},
      {"SS3 Shift+F1", "\x1bO2P", {fn(1, kShift)}},
      // Tilde keys.
      {"Insert Delete", "\x1b[2~\x1b[3~", {named(Key::Insert), named(Key::Delete)}},
      {"PageUp PageDown", "\x1b[5~\x1b[6~", {named(Key::PageUp), named(Key::PageDown)}},
      {"Home End as tilde", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {named(Key::Home), named(Key::End), named(Key::Home), named(Key::End)}},
      {"Ctrl+Delete", "\x1b[3;5~", {named(Key::Delete, kCtrl)}},
      {"F5 F6 F12", "\x1b[15~\x1b[17~\x1b[24~", {fn(5), fn(6), fn(12)}},
      {"Shift+F5", "\x1b[15;2~", {fn(5, kShift)}},
      {"CSI F1", "\x1b[1;5P", {fn(1, kCtrl)}},
      {"Linux console F1 F5", "\x1b[[A\x1b[[E", {fn(1), fn(5)}},
      // modifyOtherKeys and CSI-u.
      {"modifyOtherKeys Shift+Enter", "\x1b[27;2;13~", {named(Key::Enter, kShift)}},
      {"modifyOtherKeys Ctrl+1", "\x1b[27;5;49~", {ch(U'1', kCtrl)}},
      {"CSI-u Shift+Enter", "\x1b[13;2u", {named(Key::Enter, kShift)}},
      {"CSI-u Ctrl+a", "\x1b[97;5u", {ch(U'a', kCtrl)}},
      {"CSI-u Shift+a is A", "\x1b[97;2u", {ch(U'A', kShift)}},
      {"CSI-u Shift+Tab", "\x1b[9;2u", {named(Key::BackTab, kShift)}},
      {"CSI-u Esc", "\x1b[27u", {named(Key::Esc)}},
      {"CSI-u explicit press", "\x1b[97;1:1u", {ch(U'a')}},
      {"CSI-u release dropped", "\x1b[97;1:3u", {}},
      {"CSI-u repeat dropped", "\x1b[97;1:2u", {}},
      {"CSI-u private-use key dropped", "\x1b[57399u", {}},
      // Truncated sequences: nothing at all, never Esc plus letters.
      {"truncated CSI", "\x1b[", {}},
      {"truncated CSI with parameters", "\x1b[1;5", {}},
      {"truncated SS3", "\x1bO", {}},
      {"truncated Linux console key", "\x1b[[", {}},
      {"truncated UTF-8", "\xE2\x82", {}},
      {"truncated Alt+UTF-8", "\x1b\xC3", {}},
      {"truncated X10 mouse", "\x1b[M !", {}},
      {"CSI cut by a new sequence", "\x1b[1;5\x1b[A", {named(Key::Up)}},
      {"CSI cut by a control byte", "\x1b[1\x01", {ch(U'a', kCtrl)}},
      // Malformed and unknown sequences are dropped whole.
      {"unknown final byte", "\x1b[1;5Xq", {ch(U'q')}},
      {"unknown tilde number", "\x1b[99~q", {ch(U'q')}},
      {"too many parameters", "\x1b[1;2;3;4;5Aq", {ch(U'q')}},
      {"intermediate byte", "\x1b[12$xq", {ch(U'q')}},
      {"parameter after intermediate", "\x1b[1 2Aq", {ch(U'q')}},
      {"huge parameter", "\x1b[99999999999Aq", {ch(U'q')}},
      {"unknown SS3", "\x1bOzq", {ch(U'q')}},
      {"cursor position report", "\x1b[?12;40Rq", {ch(U'q')}},
      {"invalid UTF-8 lead", "\xFFq", {ch(U'q')}},
      {"UTF-8 cut by ASCII", "\xC3(", {ch(U'(')}},
      {"UTF-8 surrogate", "\xED\xA0\x80q", {ch(U'q')}},
      {"UTF-8 overlong", "\xC0\xAFq", {ch(U'q')}},
      // Mouse, focus and paste reports are not keys.
      {"SGR mouse", "\x1b[<0;10;20Mx\x1b[<0;10;20m", {ch(U'x')}},
      {"X10 mouse", "\x1b[M !!x", {ch(U'x')}},
      {"focus in and out", "\x1b[I\x1b[Ox", {ch(U'x')}},
      {"bracketed paste", "\x1b[200~pasted\x1b[A\r\x1b[201~z", {ch(U'z')}},
      {"stray paste end", "\x1b[201~z", {ch(U'z')}},
  };
  return table;
}

TEST(TermInputTest, DecodesEveryTableCaseWhateverTheChunking) {
  for (const Case& c : cases()) {
    // Names the row in a failure message; the checks do not stop the loop, so one bad row does not
    // hide the others.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_whole(c.bytes), c.keys);
    EXPECT_EQ(decode_bytewise(c.bytes), c.keys);
  }
}

// While more input is promised, the byte may still be the start of a sequence, so next gives
// nothing and pending reports that it is held. The quiet call turns it into the Esc key exactly
// once; the one after it finds nothing.
TEST(TermInputTest, LoneEscWaitsUntilTheInputGoesQuiet) {
  Decoder decoder;
  decoder.feed("\x1b");
  EXPECT_EQ(decoder.next(true), std::nullopt);
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(decoder.next(false), named(Key::Esc));
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(decoder.next(false), std::nullopt);
}

TEST(TermInputTest, EscCompletedByALaterReadIsTheSequence) {
  Decoder decoder;
  decoder.feed("x\x1b");
  EXPECT_EQ(decoder.next(true), ch(U'x'));
  EXPECT_EQ(decoder.next(true), std::nullopt);
  // No quiet call is made between the two reads; it would settle the held byte as Esc before its
  // sequence is complete.
  decoder.feed("[1;5A");
  EXPECT_EQ(decoder.next(true), named(Key::Up, kCtrl));
  EXPECT_FALSE(decoder.pending());
}

TEST(TermInputTest, EndlessCsiIsSkippedWithoutHoldingItsBytes) {
  Decoder decoder;
  decoder.feed("\x1b[");
  // Semicolons are parameter bytes, so no chunk ends the sequence, and 1000 chunks make 100,000
  // bytes of it. The bytes must be gone after each chunk although the skipping goes on.
  const std::string chunk(100, ';');
  for (int i = 0; i < 1000; ++i) {
    decoder.feed(chunk);
    EXPECT_EQ(decoder.next(true), std::nullopt);
    ASSERT_FALSE(decoder.pending()) << "garbage held after chunk " << i;
  }
  // The garbage's final byte ends it; what follows is typed again.
  decoder.feed("Aq");
  // The A closes the garbage and is dropped with it, not read as Up, so only q remains.
  EXPECT_EQ(drain(decoder), std::vector<KeyEvent>{ch(U'q')});
}

TEST(TermInputTest, LongPasteIsSkippedWithoutHoldingItsBytes) {
  Decoder decoder;
  decoder.feed("\x1b[200~");
  // 256 chunks of 4096 bytes make 1 MiB of pasted text, which has to be dropped as it arrives.
  const std::string chunk(4096, 'p');
  for (int i = 0; i < 256; ++i) {
    decoder.feed(chunk);
    EXPECT_EQ(decoder.next(true), std::nullopt);
    ASSERT_FALSE(decoder.pending()) << "paste held after chunk " << i;
  }
  // A paste stays a paste across a quiet spell, even with its end marker split.
  decoder.feed("typed?\x1b[20");
  // The feed ends in what may be the start of the end marker. Even the quiet call must neither end
  // the paste nor release "typed?" as keys; the next feed completes the marker, and k is the first
  // typed key.
  EXPECT_EQ(decoder.next(true), std::nullopt);
  EXPECT_EQ(decoder.next(false), std::nullopt);
  decoder.feed("1~k");
  EXPECT_EQ(drain(decoder), std::vector<KeyEvent>{ch(U'k')});
}

// Modifiers print in a set order: Shift and Alt combined come out as Alt+Shift. The ASCII letter
// is quoted, while the accented one appears as its code point in hex, padded to four digits.
TEST(TermInputTest, DescribeNamesModifiersAndKey) {
  EXPECT_EQ(describe(named(Key::Up, kCtrl)), "Ctrl+Up");
  EXPECT_EQ(describe(ch(U'A', kShift | kAlt)), "Alt+Shift+'A'");
  EXPECT_EQ(describe(fn(12)), "F12");
  EXPECT_EQ(describe(ch(U'\u00E9')), "U+00E9");
}

}  // namespace
}  // namespace vellomar::term
