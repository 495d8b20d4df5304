// The journal popup: the day's orders oldest first (time, symbol, side, type,
// quantity, limit, fill, status and realized P&L in its sign colour), and a
// last line with the day's total and the keys, or the popup's message.
#pragma once

#include "app.h"
#include "term/buffer.h"

namespace vellomar {

void draw_journal_popup(App& app, term::Buffer& buffer);

}  // namespace vellomar
