// UTF-8 as the program's texts require it: well-formed sequences, no overlong
// forms, no surrogates, nothing above U+10FFFF. The two byte-level rules are
// shared by every decoder in the program (text cells, key input).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellomar {

bool is_valid_utf8(std::string_view bytes);

// Length of the sequence that `lead` starts (1 for ASCII), or 0 when no
// sequence can start with it.
int utf8_sequence_length(unsigned char lead);

// Whether `byte` may stand at `index` (1 to 3) of a sequence led by `lead`.
bool utf8_byte_ok(unsigned char lead, std::size_t index, unsigned char byte);

// Appends the code point's UTF-8 bytes; code points UTF-8 cannot carry
// (surrogates, beyond U+10FFFF) are dropped.
void append_utf8(std::string& text, char32_t code_point);

// Removes the last code point with all of its bytes.
void erase_last_utf8_character(std::string& text);

}  // namespace vellomar
