/*
 * Turns the raw bytes a terminal sends into key events. Decoder::feed appends bytes to a buffer,
 * and Decoder::next repeatedly asks decode_one for a Step from the current position, then
 * advances, returns a key, waits, or enters a skipping mode. decode_one splits on ESC: plain bytes
 * and UTF-8 go one way, while CSI, SS3 and Alt-prefixed keys go through decode_escape. The
 * decoding functions keep no state; what must survive between reads lives in the Decoder's
 * buffer_, pos_ and skip_. Callers feed bytes and then call next until it returns nothing.
 */
#include "term/input.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "utf8.h"

namespace vellomar::term {

namespace {

constexpr unsigned char kEsc = 0x1B;
// Longest CSI accepted before it is treated as garbage and skipped.
constexpr std::size_t kMaxSequence = 64;
constexpr std::string_view kPasteEnd = "\x1b[201~";

// The outcome of decoding at one position. length is the number of bytes to consume; it stays 0
// for Incomplete, so the same bytes are tried again once more arrive. key has meaning for the Key
// kind alone.
struct Step {
  enum Kind : std::uint8_t { Key, Drop, Incomplete, PasteStart, LongCsi };
  Kind kind;
  std::size_t length = 0;
  KeyEvent key{};
};

Step key_step(std::size_t length, KeyEvent key) { return {Step::Key, length, key}; }
Step drop(std::size_t length) { return {Step::Drop, length}; }
// An unfinished sequence waits for more bytes, or is dropped when none will come.
Step unfinished(bool more_may_follow, std::size_t available) {
  return more_may_follow ? Step{Step::Incomplete} : drop(available);
}

// char may be signed, so without the cast bytes from 0x80 up would be negative and fail the range
// tests.
unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

KeyEvent named(Key key, Modifiers modifiers = Modifiers::None) { return {KeyCode::named(key), modifiers}; }

// Upper-case ASCII letters carry Shift, as the hotkey bindings "Shift+C" expect.
KeyEvent character(char32_t c, Modifiers modifiers = Modifiers::None) {
  if (c >= U'A' && c <= U'Z') modifiers = modifiers | Modifiers::Shift;
  return {KeyCode::character(c), modifiers};
}

// ---- UTF-8 and single bytes ------------------------------------------------

Step decode_utf8(std::string_view s, bool more_may_follow) {
  const unsigned char lead = byte_at(s, 0);
  const int length = utf8_sequence_length(lead);
  // A byte that cannot start a multi-byte sequence, such as a stray continuation byte, is dropped
  // by itself so that decoding resumes at the next one.
  if (length < 2) return drop(1);
  // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 82
  // AC the code goes 0x2, 0x82, 0x20AC, the euro sign.
  char32_t code = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if (static_cast<std::size_t>(k) == s.size()) return unfinished(more_may_follow, s.size());
    const unsigned char b = byte_at(s, k);
    // Drops the k good bytes but not the offending one, so in C3 'A' the 'A' still arrives as a
    // key.
    if (!utf8_byte_ok(lead, k, b)) return drop(k);
    code = (code << 6) | (b & 0x3F);
  }
  return key_step(length, character(code));
}

// One key that does not start with ESC.
Step decode_plain(std::string_view s, bool more_may_follow) {
  const unsigned char b = byte_at(s, 0);
  switch (b) {
    case 0x00: return key_step(1, character(U' ', Modifiers::Control));
    case 0x08:
    case 0x7F: return key_step(1, named(Key::Backspace));
    case 0x09: return key_step(1, named(Key::Tab));
    // Raw mode delivers Enter as CR; LF is what Ctrl+J sends.
    case 0x0D: return key_step(1, named(Key::Enter));
    default: break;
  }
  if (b <= 0x1A) return key_step(1, character(U'a' + (b - 1), Modifiers::Control));
  // 0x1C..0x1F are Ctrl with \ ] ^ _.
  if (b < 0x20) return key_step(1, character(b | 0x40, Modifiers::Control));
  if (b < 0x80) return key_step(1, character(b));
  return decode_utf8(s, more_may_follow);
}

// ---- CSI and SS3 -----------------------------------------------------------

// Up to four ';'-separated parameters with up to three ':'-separated parts; -1 = absent.
struct Params {
  std::array<std::array<int, 3>, 4> values{};
  std::size_t count = 0;

  // An index past count reads as absent, so callers can ask for a parameter without checking how
  // many came. part must stay below 3.
  int get(std::size_t index, std::size_t part = 0) const { return index < count ? values[index][part] : -1; }
};

std::optional<Params> parse_params(std::string_view text) {
  Params p;
  // Filling with -1 tells a missing number from a typed 0; in ";5" the first parameter stays -1
  // and the second is 5.
  for (auto& v : p.values) v.fill(-1);
  if (text.empty()) return p;
  p.count = 1;
  std::size_t part = 0;
  for (const char c : text) {
    if (c == ';') {
      // The count is tested before any digit is stored, so a fifth parameter rejects the text
      // instead of indexing past the array.
      if (++p.count > p.values.size()) return std::nullopt;
      part = 0;
    } else if (c == ':') {
      if (++part >= p.values[0].size()) return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      int& v = p.values[p.count - 1][part];
      // Checked before multiplying: the largest value let through, 9,999,999, grows to at most
      // 99,999,999, which fits an int.
      if (v > 9'999'999) return std::nullopt;
      v = (v < 0 ? 0 : v * 10) + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return p;
}

// xterm's modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4); higher bits are ignored.
Modifiers modifiers_from(int param) {
  // Absent (-1), 0 and 1 all mean no modifiers. A parameter of 6 leaves bits 5, which is Shift and
  // Ctrl.
  if (param <= 1) return Modifiers::None;
  const int bits = param - 1;
  Modifiers m = Modifiers::None;
  if (bits & 1) m = m | Modifiers::Shift;
  if (bits & 2) m = m | Modifiers::Alt;
  if (bits & 4) m = m | Modifiers::Control;
  return m;
}

// A key given by its code point (CSI-u and modifyOtherKeys forms).
std::optional<KeyEvent> key_from_code(int code, Modifiers modifiers) {
  switch (code) {
    case 13: return named(Key::Enter, modifiers);
    case 9: return has(modifiers, Modifiers::Shift) ? named(Key::BackTab, modifiers) : named(Key::Tab, modifiers);
    case 27: return named(Key::Esc, modifiers);
    case 8:
    case 127: return named(Key::Backspace, modifiers);
    default: break;
  }
  const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // The private-use plane is where extended keyboard protocols put keys we do not know.
  const bool private_use = code >= 0xE000 && code <= 0xF8FF;
  // A missing code arrives as -1 and is refused here, before the cast to char32_t could turn it
  // into a huge value.
  if (code < 0 || control || surrogate || private_use || code > 0x10FFFF) return std::nullopt;
  // These forms may give the unshifted letter: code 97 with Shift becomes 65, so it equals the 'A'
  // that a plain keypress yields.
  if (code >= 'a' && code <= 'z' && has(modifiers, Modifiers::Shift)) code -= 'a' - 'A';
  return character(static_cast<char32_t>(code), modifiers);
}

// Home and End are each accepted under two numbers, since terminals differ in which they send.
std::optional<Key> tilde_key(int number) {
  switch (number) {
    case 1:
    case 7: return Key::Home;
    case 2: return Key::Insert;
    case 3: return Key::Delete;
    case 4:
    case 8: return Key::End;
    case 5: return Key::PageUp;
    case 6: return Key::PageDown;
    default: return std::nullopt;
  }
}

// The numbering has gaps at 16 and 22, hence the three offsets: 15 is F5, 17 is F6, 21 is F10, 23
// is F11 and 24 is F12.
std::optional<int> tilde_function_number(int number) {
  if (number >= 11 && number <= 15) return number - 10;
  if (number >= 17 && number <= 21) return number - 11;
  if (number == 23 || number == 24) return number - 12;
  return std::nullopt;
}

std::optional<KeyEvent> tilde_event(const Params& p, Modifiers modifiers) {
  const int number = p.get(0);
  // modifyOtherKeys: CSI 27 ; modifiers ; code ~
  if (number == 27) return key_from_code(p.get(2), modifiers);
  if (auto key = tilde_key(number)) return named(*key, modifiers);
  if (auto f = tilde_function_number(number)) return KeyEvent{KeyCode::function(*f), modifiers};
  return std::nullopt;
}

std::optional<KeyEvent> csi_event(const Params& p, char final_byte) {
  // A third ':' part of the modifiers is an event type; only presses (1) are keys.
  const int event_type = p.get(1, 1);
  // An absent type reads as -1 and passes, so a bare "ESC [ A" is a press, while "ESC [ 1;1:3A"
  // yields no key.
  if (event_type > 1) return std::nullopt;
  const Modifiers modifiers = modifiers_from(p.get(1));
  switch (final_byte) {
    case 'A': return named(Key::Up, modifiers);
    case 'B': return named(Key::Down, modifiers);
    case 'C': return named(Key::Right, modifiers);
    case 'D': return named(Key::Left, modifiers);
    case 'H': return named(Key::Home, modifiers);
    case 'F': return named(Key::End, modifiers);
    case 'P': return KeyEvent{KeyCode::function(1), modifiers};
    case 'Q': return KeyEvent{KeyCode::function(2), modifiers};
    case 'R': return KeyEvent{KeyCode::function(3), modifiers};
    case 'S': return KeyEvent{KeyCode::function(4), modifiers};
    // Shift is added even without a parameter, so this matches the BackTab that key_from_code
    // builds from code 9 with Shift.
    case 'Z': return named(Key::BackTab, modifiers | Modifiers::Shift);
    case 'u': return key_from_code(p.get(0), modifiers);
    case '~': return tilde_event(p, modifiers);
    default: return std::nullopt;
  }
}

bool is_final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// The Linux console's F1-F5: ESC [ [ A..E.
Step decode_linux_function(std::string_view s, bool more_may_follow) {
  if (s.size() < 4) return unfinished(more_may_follow, s.size());
  const unsigned char b = byte_at(s, 3);
  if (b >= 'A' && b <= 'E') return key_step(4, {KeyCode::function(b - 'A' + 1)});
  // A fourth byte that could not end a sequence is left in place and decoded afresh.
  return drop(is_final(b) ? 4 : 3);
}

// s starts with ESC [.
Step decode_csi(std::string_view s, bool more_may_follow) {
  if (s.size() > 2 && s[2] == '[') return decode_linux_function(s, more_may_follow);
  // Parameter (0x30-0x3F) and intermediate (0x20-0x2F) bytes run up to the final byte.
  std::size_t i = 2;
  while (i < s.size() && byte_at(s, i) >= 0x20 && byte_at(s, i) <= 0x3F) ++i;
  // Comes before the end-of-buffer test, so an endless run of parameters is consumed rather than
  // buffered while waiting for its final byte.
  if (i >= kMaxSequence) return {Step::LongCsi, i};
  if (i == s.size()) return unfinished(more_may_follow, s.size());
  // The byte that broke the sequence is not consumed: after "ESC [ 1" another ESC starts a new key
  // of its own.
  if (!is_final(byte_at(s, i))) return drop(i);
  const std::size_t length = i + 1;
  const char final_byte = s[i];
  // X10 mouse report: three raw bytes follow "ESC [ M".
  if (final_byte == 'M' && i == 2) return s.size() < 6 ? unfinished(more_may_follow, s.size()) : drop(6);
  const std::string_view params_text = s.substr(2, i - 2);
  // No key sequence uses intermediate bytes.
  if (std::ranges::any_of(params_text, [](char c) { return c < 0x30; })) return drop(length);
  // Consumes the start marker alone; the pasted text behind it is left to skip_paste.
  if (params_text == "200" && final_byte == '~') return {Step::PasteStart, length};
  const auto params = parse_params(params_text);
  if (!params) return drop(length);
  const auto event = csi_event(*params, final_byte);
  // A well-formed sequence with no known key is still consumed whole, so its tail does not show up
  // as typed characters.
  return event ? key_step(length, *event) : drop(length);
}

// s starts with ESC O; an optional modifier digit may precede the final byte.
Step decode_ss3(std::string_view s, bool more_may_follow) {
  // Reads at most three digits, so "ESC O 5 P" gives modifier 5 and 'P', which is Ctrl+F1.
  std::size_t i = 2;
  while (i < s.size() && i < 5 && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == s.size()) return unfinished(more_may_follow, s.size());
  const unsigned char b = byte_at(s, i);
  const auto params = parse_params(s.substr(2, i - 2));
  const Modifiers modifiers = params ? modifiers_from(params->get(0)) : Modifiers::None;
  std::optional<KeyEvent> event;
  switch (b) {
    case 'A': event = named(Key::Up, modifiers); break;
    case 'B': event = named(Key::Down, modifiers); break;
    case 'C': event = named(Key::Right, modifiers); break;
    case 'D': event = named(Key::Left, modifiers); break;
    case 'H': event = named(Key::Home, modifiers); break;
    case 'F': event = named(Key::End, modifiers); break;
    case 'P':
    case 'Q':
    case 'R':
    // P to S are consecutive letters, so 'R' - 'P' + 1 gives F3.
    case 'S': event = KeyEvent{KeyCode::function(b - 'P' + 1), modifiers}; break;
    default: break;
  }
  if (event) return key_step(i + 1, *event);
  return drop(is_final(b) ? i + 1 : i);
}

// s starts with ESC.
Step decode_escape(std::string_view s, bool more_may_follow) {
  // A lone ESC may be the Esc key or the start of a sequence; it counts as the key once the caller
  // says nothing more will follow.
  if (s.size() == 1) return more_may_follow ? Step{Step::Incomplete} : key_step(1, named(Key::Esc));
  switch (s[1]) {
    case '[': return decode_csi(s, more_may_follow);
    case 'O': return decode_ss3(s, more_may_follow);
    // Consumes the first ESC alone, so Esc followed quickly by an arrow key comes out as two keys.
    case '\x1b': return key_step(1, named(Key::Esc));
    default: break;
  }
  // ESC before an ordinary key means Alt: "ESC x" decodes 'x', adds one byte for the ESC and sets
  // the modifier. An incomplete inner key is returned unchanged, so the ESC stays buffered with
  // it.
  Step inner = decode_plain(s.substr(1), more_may_follow);
  if (inner.kind == Step::Incomplete) return inner;
  inner.length += 1;
  if (inner.kind == Step::Key) inner.key.modifiers = inner.key.modifiers | Modifiers::Alt;
  return inner;
}

Step decode_one(std::string_view s, bool more_may_follow) {
  if (byte_at(s, 0) == kEsc) return decode_escape(s, more_may_follow);
  return decode_plain(s, more_may_follow);
}

std::string key_name(const KeyCode& code) {
  switch (code.key) {
    case Key::Char:
      if (code.value >= 0x20 && code.value < 0x7F) return fmt::format("'{}'", static_cast<char>(code.value));
      return fmt::format("U+{:04X}", static_cast<std::uint32_t>(code.value));
    case Key::Enter: return "Enter";
    case Key::Tab: return "Tab";
    case Key::BackTab: return "BackTab";
    case Key::Backspace: return "Backspace";
    case Key::Esc: return "Esc";
    case Key::Up: return "Up";
    case Key::Down: return "Down";
    case Key::Left: return "Left";
    case Key::Right: return "Right";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::PageUp: return "PageUp";
    case Key::PageDown: return "PageDown";
    case Key::Insert: return "Insert";
    case Key::Delete: return "Delete";
    case Key::F: return fmt::format("F{}", static_cast<std::uint32_t>(code.value));
  }
  return "?";
}

}  // namespace

// Modifiers come in the fixed order Ctrl, Alt, Shift and printable characters are quoted, so a
// typed capital C reads Shift+'C'.
std::string describe(const KeyEvent& event) {
  std::string text;
  if (has(event.modifiers, Modifiers::Control)) text += "Ctrl+";
  if (has(event.modifiers, Modifiers::Alt)) text += "Alt+";
  if (has(event.modifiers, Modifiers::Shift)) text += "Shift+";
  return text + key_name(event.code);
}

void Decoder::feed(std::string_view bytes) {
  compact();
  buffer_.append(bytes);
}

// Returns one key per call and steps over whatever yields none. Each kind except Incomplete
// consumes at least one byte, so the loop ends. Pass false for more_may_follow once input has
// paused, to settle a lone ESC or a cut-off sequence.
std::optional<KeyEvent> Decoder::next(bool more_may_follow) {
  while (pos_ < buffer_.size()) {
    if (skip_ == Skip::CsiTail) {
      skip_csi_tail();
      continue;
    }
    if (skip_ == Skip::Paste) {
      skip_paste();
      // Still in the paste means the end marker has not come, so the kept tail waits for the next
      // feed whatever more_may_follow says.
      if (skip_ == Skip::Paste) break;
      continue;
    }
    const Step step = decode_one(std::string_view(buffer_).substr(pos_), more_may_follow);
    if (step.kind == Step::Incomplete) break;
    pos_ += step.length;
    if (step.kind == Step::Key) return step.key;
    if (step.kind == Step::PasteStart) skip_ = Skip::Paste;
    if (step.kind == Step::LongCsi) skip_ = Skip::CsiTail;
  }
  compact();
  return std::nullopt;
}

// The rest of an over-long CSI: parameter and intermediate bytes up to its final byte.
void Decoder::skip_csi_tail() {
  while (pos_ < buffer_.size() && byte_at(buffer_, pos_) >= 0x20 && byte_at(buffer_, pos_) <= 0x3F) ++pos_;
  // Out of bytes before the final one: skip_ stays CsiTail and the skipping goes on after the next
  // feed.
  if (pos_ == buffer_.size()) return;
  if (is_final(byte_at(buffer_, pos_))) ++pos_;
  skip_ = Skip::None;
}

// Pasted text is not typed keys: everything up to the paste end marker goes.
// Only a tail that may be the start of a split marker is kept.
void Decoder::skip_paste() {
  const std::size_t end = buffer_.find(kPasteEnd, pos_);
  if (end != std::string::npos) {
    pos_ = end + kPasteEnd.size();
    skip_ = Skip::None;
    return;
  }
  const std::string_view rest = std::string_view(buffer_).substr(pos_);
  // The marker has six bytes, so at most five can be a split start. The loop shortens the tail
  // until it matches: a buffer ending in "abc", ESC, "[2" keeps the last three bytes.
  std::size_t keep = std::min(rest.size(), kPasteEnd.size() - 1);
  while (keep > 0 && !kPasteEnd.starts_with(rest.substr(rest.size() - keep))) --keep;
  pos_ = buffer_.size() - keep;
}

// Drops the consumed bytes and rewinds pos_ with them; the two must change together, or decoding
// would skip unread input.
void Decoder::compact() {
  buffer_.erase(0, pos_);
  pos_ = 0;
}

}  // namespace vellomar::term
