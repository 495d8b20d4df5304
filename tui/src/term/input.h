// Key events and the decoder that turns a terminal's input bytes into them.
// The decoder is fed raw bytes in any chunking and hands out key presses:
// control bytes (CR is Enter; LF is Ctrl+J like every other Ctrl+letter
// byte), UTF-8 characters, ESC-prefixed Alt, and CSI/SS3 sequences
// with modifier parameters (xterm, modifyOtherKeys and CSI-u forms). Bytes it
// does not understand (unknown or malformed sequences, mouse and focus
// reports, bracketed paste) are dropped whole and never show up as Esc plus
// letters. A lone ESC at the end of the input is held back until the caller
// says that no more bytes came (next(false)); only then is it Esc.
// Representation: an upper-case ASCII letter carries Shift; every other
// character (digits, symbols such as "!") carries no Shift of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellomar::term {

enum class Key : std::uint8_t {
  Char,
  Enter,
  Tab,
  BackTab,
  Backspace,
  Esc,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F,
};

// A character (its code point) or a named key; function keys carry their number.
struct KeyCode {
  Key key = Key::Char;
  char32_t value = 0;  // code point for Char, number for F, 0 otherwise

  static constexpr KeyCode character(char32_t c) { return {Key::Char, c}; }
  static constexpr KeyCode named(Key k) { return {k, 0}; }
  static constexpr KeyCode function(int n) { return {Key::F, static_cast<char32_t>(n)}; }

  bool operator==(const KeyCode&) const = default;
};

enum class Modifiers : std::uint8_t { None = 0, Shift = 1, Control = 2, Alt = 4 };

constexpr Modifiers operator|(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(Modifiers set, Modifiers m) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(m)) == static_cast<std::uint8_t>(m);
}

struct KeyEvent {
  KeyCode code;
  Modifiers modifiers = Modifiers::None;

  bool operator==(const KeyEvent&) const = default;
};

// Short readable form such as "Ctrl+Up" or "Shift+'A'", for logs and test output.
std::string describe(const KeyEvent& event);

class Decoder {
 public:
  // Appends bytes read from the terminal. Memory stays bounded as long as the
  // caller drains next() before feeding more: only an unfinished sequence
  // (a few dozen bytes at most) is kept between calls.
  void feed(std::string_view bytes);

  // The next key press, or nothing when the fed bytes hold no further key.
  // With more_may_follow, an unfinished sequence at the end is kept for the
  // next feed(); without it, a lone ESC becomes Esc and a truncated sequence
  // is dropped.
  std::optional<KeyEvent> next(bool more_may_follow);

  // True when bytes of an unfinished sequence are held back.
  bool pending() const { return pos_ < buffer_.size(); }

 private:
  enum class Skip : std::uint8_t { None, CsiTail, Paste };

  void skip_csi_tail();
  void skip_paste();
  void compact();

  std::string buffer_;
  std::size_t pos_ = 0;
  Skip skip_ = Skip::None;
};

}  // namespace vellomar::term
