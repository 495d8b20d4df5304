/*
 * Keys edit one form, and Enter checks it field by field and builds an order ticket from it. The
 * text fields keep what was typed and are parsed only then. Each opening of the popup replaces the
 * form and takes a new number; an order carries the number it was sent from, which holds back a
 * second Enter and keeps a late outcome out of a popup opened since.
 */
#include "order_entry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "hotkeys.h"
#include "number_text.h"
#include "symbol_search.h"
#include "trade_operations.h"
#include "trim.h"
#include "utf8.h"

namespace vellomar {

namespace {

using term::Key;

// The values are the Tab order, and move_focus wraps at kFieldCount, so that must stay the last
// entry.
enum Field { kSymbol = 0, kQty = 1, kPrice = 2, kSide = 3, kType = 4, kTif = 5, kFieldCount = 6 };

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Digits with at most one ".", read whole; nothing unless finite and above 0.
std::optional<double> positive_decimal(std::string_view text) {
  text = trimmed(text);
  const bool digits_and_point = std::ranges::all_of(text, [](char c) { return is_digit(c) || c == '.'; });
  // Refuses signs, exponents, an empty text and a lone point: ".5" goes on to be read as 0.5,
  // "1.2.3" and "1e3" do not.
  if (!digits_and_point || std::ranges::count(text, '.') > 1 || !std::ranges::any_of(text, is_digit)) {
    return std::nullopt;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // A number too large for a double comes back as an error here, and "0.00" fails the last test.
  if (error != std::errc() || stop != end || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

void toggle_field(OrderEntryForm& form) {
  switch (form.field) {
    case kSide: form.side = form.side == Side::Buy ? Side::Sell : Side::Buy; break;
    case kType: form.order_type = form.order_type == OrderType::Limit ? OrderType::Market : OrderType::Limit; break;
    case kTif: form.tif = form.tif == TimeInForce::Day ? TimeInForce::Gtc : TimeInForce::Day; break;
    default: break;
  }
}

void type_character(OrderEntryForm& form, char32_t c) {
  switch (form.field) {
    // Only a to z change case; other characters are stored as typed, in UTF-8.
    case kSymbol: append_utf8(form.symbol, (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c); break;
    case kQty:
      // The cast is lossless because only ASCII passes. A second point can be typed;
      // positive_decimal refuses it on submit.
      if (is_digit(c) || c == U'.') form.quantity += static_cast<char>(c);
      break;
    case kPrice:
      if (is_digit(c) || c == U'.') form.price += static_cast<char>(c);
      break;
    default:
      if (c == U' ') toggle_field(form);
      break;
  }
}

void erase_in_field(OrderEntryForm& form) {
  switch (form.field) {
    case kSymbol: erase_last_utf8_character(form.symbol); break;
    case kQty: erase_last_utf8_character(form.quantity); break;
    case kPrice: erase_last_utf8_character(form.price); break;
    default: break;
  }
}

// Leaving Symbol subscribes its quote so the price prefill can find it.
void move_focus(App& app, bool backwards) {
  OrderEntryForm& form = app.entry;
  if (form.field == kSymbol && !form.symbol.empty()) subscribe_quote(app, form.symbol);
  // Going back adds one less than the count, so the value never turns negative: from Symbol, (0 +
  // 5) % 6 = 5, which is TIF.
  form.field = (form.field + (backwards ? kFieldCount - 1 : 1)) % kFieldCount;
}

// Leaves Price unchanged when the quote has no usable figure.
void prefill_price(App& app) {
  OrderEntryForm& form = app.entry;
  if (auto price = quote_price(app, form.symbol, form.side == Side::Buy, std::nullopt)) {
    form.price = fixed_text(*price, kPriceDecimals);
  }
}

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The outcome goes to the popup while it shows the entry that sent the
// order, and to the status line, which said the order was on its way.
void show_outcome(App& app, std::uint64_t opening, const std::string& text) {
  // A newer opening may have an order of its own on the way. If opening 3 reports after opening 4
  // has sent, the mark holds 4 and must stay.
  if (app.entry_sending == opening) app.entry_sending.reset();
  if (app.mode == Mode::OrderEntry && app.entry_openings == opening) app.entry.message = text;
  app.status = text;
}

// One order at a time from one opening of the entry: a second Enter while
// the first is on its way sends nothing.
void submit(App& app) {
  OrderEntryForm& form = app.entry;
  if (app.entry_sending == app.entry_openings) return;
  if (!app.broker) {
    form.message = "Not connected";
    return;
  }
  // Typed letters are upper case already; this also covers a symbol put in by fill_entry_symbol.
  const std::string symbol = upper_ascii(trimmed(form.symbol));
  if (symbol.empty()) {
    form.message = "Enter symbol";
    return;
  }
  const std::optional<double> quantity = positive_decimal(form.quantity);
  if (!quantity) {
    form.message = "Enter valid quantity";
    return;
  }
  const bool limit = form.order_type == OrderType::Limit;
  // A market order ignores the Price text, even an unreadable one, and its ticket carries no limit
  // price.
  const std::optional<double> price = limit ? positive_decimal(form.price) : std::nullopt;
  if (limit && !price) {
    form.message = "Enter valid price";
    return;
  }
  OrderTicket ticket{.symbol = symbol,
                     .side = form.side == Side::Buy ? "BUY" : "SELL",
                     .order_type = limit ? "LIMIT" : "MARKET",
                     .quantity = *quantity,
                     .limit_price = price,
                     .tif = form.tif == TimeInForce::Day ? "DAY" : "GTC"};
  // Marked before the call, so the outcome finds the mark to clear however soon it comes.
  app.entry_sending = app.entry_openings;
  // The number is captured by value, since the counter may have moved on when the outcome arrives.
  send_order(app, std::move(ticket), [opening = app.entry_openings](App& app, const Result<std::string>& sent) {
    show_outcome(app, opening, sent ? fmt::format("Sent: {}", *sent) : fmt::format("Error: {}", sent.error()));
  });
  form.message = app.status;
}

}  // namespace

void open_order_entry(App& app, Side side) {
  // A selected row with an empty symbol falls back to the active symbol, as no selection does.
  std::string symbol = selected_row_symbol(app).value_or("");
  if (symbol.empty()) symbol = app.active_symbol.value_or("");
  open_order_entry_for(app, side, std::move(symbol));
}

void open_order_entry_for(App& app, Side side, std::string symbol) {
  if (!app.broker) {
    app.status = "Not connected — press c to connect";
    return;
  }
  app.entry = OrderEntryForm{.side = side};
  ++app.entry_openings;
  app.mode = Mode::OrderEntry;
  if (!symbol.empty()) fill_entry_symbol(app, std::move(symbol));
}

void fill_entry_symbol(App& app, std::string symbol) {
  app.entry.symbol = std::move(symbol);
  app.entry.field = kQty;
  // The old price belonged to the previous symbol. prefill_price leaves the field alone without a
  // quote, and an empty field is what makes handle_entry_key try again on later keys.
  app.entry.price.clear();
  prefill_price(app);
  subscribe_quote(app, app.entry.symbol);
}

void handle_entry_key(App& app, const term::KeyEvent& key) {
  OrderEntryForm& form = app.entry;
  // Tested before the switch, which would type the "f" into Symbol.
  if (form.field == kSymbol && key == term::KeyEvent{term::KeyCode::character(U'f'), term::Modifiers::Control}) {
    return open_symbol_search(app, SearchPurpose::OrderEntry);
  }
  switch (key.code.key) {
    // Enter and Esc return before the prefill below, so an order is never sent with a price that
    // the same key filled in.
    case Key::Enter: submit(app); return;
    case Key::Esc: app.mode = Mode::Normal; return;
    case Key::Char: type_character(form, key.code.value); break;
    case Key::Backspace: erase_in_field(form); break;
    case Key::Left:
    case Key::Right: toggle_field(form); break;
    case Key::Tab: move_focus(app, term::has(key.modifiers, term::Modifiers::Shift)); break;
    case Key::BackTab: move_focus(app, true); break;
    default: break;
  }
  // Erasing the last character of Price therefore brings the quote's price back at once, if there
  // is one.
  if (form.price.empty() && !form.symbol.empty()) prefill_price(app);
}

}  // namespace vellomar
