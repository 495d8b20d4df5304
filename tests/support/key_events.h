// Test helpers: key events built by hand, and their readable form in
// failure messages.
#pragma once

#include <ostream>

#include "term/input.h"

namespace vellomar::term {

inline void PrintTo(const KeyEvent& event, std::ostream* os) { *os << describe(event); }

inline KeyEvent ch(char32_t c, Modifiers m = Modifiers::None) { return {KeyCode::character(c), m}; }
inline KeyEvent named(Key k, Modifiers m = Modifiers::None) { return {KeyCode::named(k), m}; }

}  // namespace vellomar::term
