#include "keys.h"

namespace vellomar {

bool handle_normal_key(App& app, const term::KeyEvent& key) {
  if (key.code.key != term::Key::Char) return false;
  switch (key.code.value) {
    case U'c':
      connect(app);
      break;
    case U'd':
      if (app.broker || app.connecting) {
        disconnect(app);
      } else {
        app.status = "Not connected";
      }
      break;
    case U'r':
      refresh(app);
      break;
    case U'q':
      return true;
    default:
      break;
  }
  return false;
}

}  // namespace vellomar
