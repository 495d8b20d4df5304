// The few styles every part of the screen shares.
#pragma once

#include "term/buffer.h"

namespace vellomar::styles {

inline const term::Style kGray{.fg = term::Color::Gray};
inline const term::Style kDarkGray{.fg = term::Color::DarkGray};
inline const term::Style kWhite{.fg = term::Color::White};
inline const term::Style kWhiteBold{.fg = term::Color::White, .bold = true};
// A popup's chosen option or selected row, and its text field with the cursor.
inline const term::Style kBlackOnCyanBold{.fg = term::Color::Black, .bg = term::Color::Cyan, .bold = true};
inline const term::Style kCursorField{.fg = term::Color::Black, .bg = term::Color::White, .bold = true};

}  // namespace vellomar::styles
