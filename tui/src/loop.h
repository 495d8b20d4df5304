// The main loop: enters the terminal (raw mode, alternate screen, hidden
// cursor), then each turn updates App, draws it, waits up to refresh_ms for
// one key, dispatches it by mode and draws its effect at once; Ctrl+L
// (is_repaint_key) has the next frame drawn whole instead. A turn stops
// applying events when a key is waiting; the next one applies the rest. Returns normally once a key asks to quit,
// after disconnecting, giving the console back and waiting (at most 5 s) for
// the order log to write what it was sent. A terminal I/O error ends the loop
// with that error; the console is given back and the order log waited for on
// that path too.
#pragma once

#include "app.h"
#include "error.h"
#include "term/terminal.h"

namespace vellomar {

Result<void> run(App& app, term::Terminal& terminal);

}  // namespace vellomar
