#include "draw_popups.h"

#include <algorithm>
#include <limits>

#include "term/widgets.h"

namespace vellomar {

namespace {

// Clears the area and draws the frame; returns the inside for the content.
term::Rect popup_frame(term::Buffer& buffer, const term::Rect& area, const char* title) {
  term::Clear{}.render(area, buffer);
  const term::Block block{.border_style = {.fg = term::Color::Cyan}, .title = term::Line(title)};
  block.render(area, buffer);
  return term::Block::inner(area);
}

// A screen narrower than 4 gives width 0.
term::Rect order_entry_popup_area(const term::Rect& screen) {
  return term::centered_rect(std::min(std::max(screen.width - 4, 0), 86), 8, screen);
}

term::Rect account_switch_popup_area(const term::Rect& screen, std::size_t account_count) {
  const std::size_t height = std::min<std::size_t>(account_count, std::numeric_limits<int>::max() - 4) + 4;
  return term::centered_rect(50, static_cast<int>(height), screen);
}

term::Rect config_popup_area(const term::Rect& screen) { return term::centered_rect(66, 16, screen); }

}  // namespace

void draw_order_entry_popup(const App&, term::Buffer& buffer) {
  popup_frame(buffer, order_entry_popup_area(buffer.area()), " Order Entry ");
}

void draw_account_switch_popup(const App& app, term::Buffer& buffer) {
  popup_frame(buffer, account_switch_popup_area(buffer.area(), app.state.accounts.size()), " Switch Account ");
}

void draw_config_popup(const App&, term::Buffer& buffer) {
  popup_frame(buffer, config_popup_area(buffer.area()), " Configuration ");
}

void draw_popup(const App& app, term::Buffer& buffer) {
  switch (app.mode) {
    case Mode::Normal: return;
    case Mode::OrderEntry: return draw_order_entry_popup(app, buffer);
    case Mode::AccountSwitch: return draw_account_switch_popup(app, buffer);
    case Mode::ConfigScreen: return draw_config_popup(app, buffer);
  }
}

}  // namespace vellomar
