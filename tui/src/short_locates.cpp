/*
 * The popup has two states: a list whose offers are accepted or declined, and a request form shown
 * while `requesting` is set, which then takes every key. Requests and answers become broker
 * operations, and their completions write the outcome back. Each opening has its own number,
 * carried by its operations, so a late outcome does not land in a popup opened since.
 */
#include "short_locates.h"

#include <charconv>

#include <fmt/format.h>

#include "utf8.h"

namespace vellomar {

namespace {

using term::Key;

constexpr std::size_t kMaxFieldBytes = 32;

// The outcome goes to the popup while it shows the opening that asked, and to the status line.
void show_outcome(App& app, std::uint64_t opening, std::string text) {
  // The popup's copy is taken before the text is moved into the status line.
  if (app.mode == Mode::ShortLocates && app.locates.opening == opening) app.locates.message = text;
  app.status = std::move(text);
}

// `what` is shown while the call is under way and `done` once it succeeds; a failure shows the
// broker's error instead.
void run_locate_operation(App& app, std::string what, std::string done,
                          std::move_only_function<Result<void>(Broker&)> call) {
  app.locates.message = fmt::format("{}…", what);
  // The job itself only calls the broker; App is touched by the completion it returns. The opening
  // is captured now, as the popup may be another one by then.
  run_broker_operation(app, {.what = what,
                             .job = [opening = app.locates.opening, done = std::move(done),
                                     call = std::move(call)](Broker& broker, std::stop_token) mutable -> Completion {
                               Result<void> outcome = call(broker);
                               return [opening, done, outcome](App& app) {
                                 show_outcome(app, opening,
                                              outcome ? done : fmt::format("Locate error: {}", outcome.error().display()));
                               };
                             }});
}

std::optional<std::int64_t> positive_whole(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is no digit, so "12a" fails the end test; an empty
  // text or a number beyond int64 fails with an error.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

void send_request(App& app) {
  LocateForm& form = app.locates;
  std::string symbol = form.symbol;
  const auto quantity = positive_whole(form.quantity);
  if (symbol.empty()) {
    form.message = "Enter symbol";
    return;
  }
  if (!quantity) {
    form.message = "Enter a whole quantity";
    return;
  }
  // Back to the list before the operation writes its progress message there; a failed check above
  // leaves the form open for correction.
  form.requesting = false;
  run_locate_operation(app, fmt::format("Requesting a locate for {} {}", *quantity, symbol),
                       fmt::format("Locate requested: {} {}", *quantity, symbol),
                       [symbol, quantity = *quantity](Broker& broker) {
                         return broker.request_short_locate(symbol, quantity);
                       });
}

void type_in_request(LocateForm& form, char32_t c) {
  std::string& field = form.field == 0 ? form.symbol : form.quantity;
  // Counts bytes before the append, so a multi-byte character can end past the limit: 31 bytes
  // plus a 3-byte character make 34.
  if (field.size() >= kMaxFieldBytes) return;
  // Spaces and control characters are dropped, so the symbol needs no trimming later.
  if (form.field == 0 && c > U' ') append_utf8(field, (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c);
  if (form.field == 1 && c >= U'0' && c <= U'9') field.push_back(static_cast<char>(c));
}

void handle_request_key(App& app, const term::KeyEvent& key) {
  LocateForm& form = app.locates;
  switch (key.code.key) {
    case Key::Esc: form.requesting = false; form.message.clear(); return;
    case Key::Enter: return send_request(app);
    case Key::Tab:
    case Key::BackTab:
    case Key::Up:
    // Swaps 0 and 1, which works for exactly two fields.
    case Key::Down: form.field = 1 - form.field; return;
    case Key::Backspace: erase_last_utf8_character(form.field == 0 ? form.symbol : form.quantity); return;
    case Key::Char: return type_in_request(form, key.code.value);
    default: return;
  }
}

const ShortLocate* selected_locate(const App& app) {
  const auto& selected = app.locates.selected;
  const std::vector<ShortLocate>& locates = app.state.short_locates;
  // The selection is an index into a list that can shrink, so one past the end counts as no
  // selection.
  return selected && *selected < locates.size() ? &locates[*selected] : nullptr;
}

void answer_offer(App& app, bool accept) {
  const ShortLocate* locate = selected_locate(app);
  if (locate == nullptr) {
    app.locates.message = "No locate selected — use ↑↓ to select";
    return;
  }
  if (locate->status != ShortLocateStatus::Offered) {
    app.locates.message =
        fmt::format("Locate {} is {}, not offered", locate->id, short_locate_status_name(locate->status));
    return;
  }
  // Copied because the list may change before the job runs, which would leave the pointer
  // dangling.
  const std::string id = locate->id;
  if (accept) {
    run_locate_operation(app, fmt::format("Accepting locate {}", id), fmt::format("Locate {} accepted", id),
                         [id](Broker& broker) { return broker.accept_short_locate(id); });
  } else {
    run_locate_operation(app, fmt::format("Declining locate {}", id), fmt::format("Locate {} declined", id),
                         [id](Broker& broker) { return broker.decline_short_locate(id); });
  }
}

void move_selection(App& app, bool down) {
  const std::size_t rows = app.state.short_locates.size();
  if (rows == 0) return;
  auto& selected = app.locates.selected;
  if (!selected) {
    selected = down ? 0 : rows - 1;
  } else {
    // Adding rows - 1 steps up without going below zero: with 3 rows, up from 0 gives (0 + 2) % 3
    // = 2. The remainder also brings an index left over from a longer list back into range.
    selected = down ? (*selected + 1) % rows : (*selected + rows - 1) % rows;
  }
}

void start_request(App& app) {
  LocateForm& form = app.locates;
  form.requesting = true;
  form.symbol = app.active_symbol.value_or("");
  form.quantity.clear();
  // With a known symbol the cursor goes straight to the quantity.
  form.field = form.symbol.empty() ? 0 : 1;
  form.message.clear();
}

}  // namespace

bool offers_short_locates(const App& app) { return app.broker && app.broker_name == "dxtrade"; }

void open_short_locates(App& app) {
  if (!app.broker) {
    app.status = "Not connected — press c to connect";
    return;
  }
  // The number is carried over and raised while everything else is reset; starting it afresh would
  // let an old outcome match a new popup.
  app.locates = LocateForm{.opening = app.locates.opening + 1};
  if (!offers_short_locates(app)) app.locates.message = kNoLocates;
  app.mode = Mode::ShortLocates;
}

void handle_locates_key(App& app, const term::KeyEvent& key) {
  // Goes first so that n, a and x can be typed into a symbol, and Esc leaves only the form.
  if (app.locates.requesting) return handle_request_key(app, key);
  if (key.code.key == Key::Esc) {
    app.mode = Mode::Normal;
    return;
  }
  // Comes after Esc, so the popup can be closed even when the broker offers no locates.
  if (!offers_short_locates(app)) return;
  switch (key.code.key) {
    case Key::Up: return move_selection(app, false);
    case Key::Down: return move_selection(app, true);
    case Key::Char:
      if (key.code.value == U'n') return start_request(app);
      if (key.code.value == U'a') return answer_offer(app, true);
      if (key.code.value == U'x') return answer_offer(app, false);
      return;
    default: return;
  }
}

}  // namespace vellomar
