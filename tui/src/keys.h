// Keys of the main screen (mode Normal). Letter commands compare the
// character only: Ctrl+c and Alt+c are c, upper-case C is another key.
// c connects, d disconnects (when connected or connecting), r refreshes and
// q asks the loop to quit; other keys are ignored.
#pragma once

#include "app.h"
#include "term/input.h"

namespace vellomar {

// True when the user asked to quit.
bool handle_normal_key(App& app, const term::KeyEvent& key);

}  // namespace vellomar
