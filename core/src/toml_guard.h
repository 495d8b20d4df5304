// toml_reader_refusal: the text a TOML document must not show the TOML
// reader, found before the reader runs.
//
// toml++ 3.3.0 asks whether a character is white space wherever white space
// may stand, and for many non-ASCII characters ("é", U+FB3F, U+FEDF...) that
// question runs into __builtin_unreachable. TOML allows non-ASCII text only
// in strings and comments, so it is refused anywhere else before
// the reader sees the text. Inside strings the reader asks the question only
// in multi-line basic strings: right after a backslash (never a valid
// escape) and first on a line continued by a backslash, which is refused
// too. Strings start and end where the reader's do: where a key or a value
// starts, not inside a bare value such as 2x"é", which the reader takes up
// to the next white space, comma, bracket, brace or comment. Past any other
// syntax error the reader stops by itself, so the guard need not track it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellomar {

// The reader's kind of message for the first text it must not see
// ("... (line L, column C)"), or nothing when the whole text may be read.
std::optional<std::string> toml_reader_refusal(std::string_view text);

}  // namespace vellomar
