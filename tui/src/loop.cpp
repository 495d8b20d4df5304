#include "loop.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "account_switch.h"
#include "config_screen.h"
#include "draw.h"
#include "keys.h"
#include "market_keys.h"
#include "journal_view.h"
#include "order_entry.h"
#include "short_locates.h"
#include "symbol_search.h"
#include "term/buffer.h"

namespace vellomar {

namespace {

// Draws one frame, first matching the buffer to the console when its size
// changed. draw() blanks the buffer itself, so last frame's cells may stay.
Result<void> draw_frame(App& app, term::Terminal& terminal, term::Buffer& frame) {
  auto size = terminal.size();
  if (!size) return fail(size.error());
  if (size->width != frame.width() || size->height != frame.height()) {
    frame = term::Buffer(size->width, size->height);
  }
  draw(app, frame);
  return terminal.draw(frame);
}

// True when the key asks to quit.
bool dispatch_key(App& app, const term::KeyEvent& key) {
  switch (app.mode) {
    case Mode::Normal: return handle_normal_key(app, key);
    case Mode::OrderEntry: handle_entry_key(app, key); break;
    case Mode::AccountSwitch: handle_switch_key(app, key); break;
    case Mode::ConfigScreen: handle_config_key(app, key); break;
    case Mode::Chart: handle_chart_key(app, key); break;
    case Mode::SymbolSearch: handle_search_key(app, key); break;
    case Mode::ShortLocates: handle_locates_key(app, key); break;
    case Mode::Journal: handle_journal_key(app, key); break;
  }
  return false;
}

int wait_ms(std::uint64_t refresh_ms) {
  return static_cast<int>(std::min<std::uint64_t>(refresh_ms, INT_MAX));
}

// A turn stops applying events as soon as a key is waiting: the key is
// answered and drawn first, and the turns that follow, without a wait,
// apply the rest.
Result<void> loop(App& app, term::Terminal& terminal) {
  term::Buffer frame;
  const StopApplying key_waiting = [&terminal] { return terminal.input_waiting(); };
  while (true) {
    update(app, key_waiting);
    const bool behind = !app.unapplied.empty();
    if (!behind) {
      if (auto drawn = draw_frame(app, terminal, frame); !drawn) return drawn;
    }
    auto key = terminal.wait_for_key(behind ? 0 : wait_ms(app.refresh_ms));
    if (!key) return fail(key.error());
    if (!*key) continue;
    if (is_repaint_key(app, **key)) {
      terminal.invalidate();
      continue;
    }
    if (dispatch_key(app, **key)) return {};
    // The key's effect goes on screen before the turn applies what arrived
    // meanwhile: under a quote storm that can take most of a frame.
    if (auto drawn = draw_frame(app, terminal, frame); !drawn) return drawn;
  }
}

}  // namespace

Result<void> run(App& app, term::Terminal& terminal) {
  auto result = terminal.enter();
  if (result) result = loop(app, terminal);
  if (!result) {
    (void)terminal.leave();
    finish_order_logs(app);
    return result;
  }
  disconnect(app);
  // The console goes back first: the order log may take seconds to finish.
  auto left = terminal.leave();
  finish_order_logs(app);
  return left;
}

}  // namespace vellomar
