// The journal popup (J on the main screen): the order log's orders of the
// current account (every account while disconnected), one local day at a
// time, as the journal command reads them. The log is read on a worker of
// its own when the popup opens; the newest day shows first. Left and Right
// move a day, Up and Down select a row (the table scrolls), r reads the log
// again, Esc closes.
#pragma once

#include "app.h"
#include "term/input.h"

namespace vellomar {

void open_journal(App& app);
void handle_journal_key(App& app, const term::KeyEvent& key);

}  // namespace vellomar
