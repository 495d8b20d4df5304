/*
 * Turns a pressed key into an order or a close for the active symbol. handle_hotkey finds the
 * binding, checks that there is a broker and a symbol, and picks the operation from the binding's
 * action text. limit_order and close_half get a price through hotkey_price and meet in send_limit,
 * which hands a ticket to send_order with a callback for the outcome. close_all works out no price
 * and passes the position's id to close_position. A missing symbol, position or quote ends in a
 * status text with nothing sent.
 */
#include "hotkeys.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "debug_log.h"
#include "number_text.h"
#include "price_tick.h"
#include "trade_operations.h"

namespace vellomar {

namespace {

using term::Key;
using term::KeyCode;
using term::Modifiers;

std::optional<KeyCode> key_named(std::string_view name) {
  // One byte is a character only when it is ASCII: any other byte is part of
  // a multi-byte character, which names no key.
  if (name.size() == 1) {
    const auto byte = static_cast<unsigned char>(name.front());
    if (byte >= 0x80) return std::nullopt;
    return KeyCode::character(byte);
  }
  // The names are matched exactly, case included: "enter" names no key.
  static constexpr std::array<std::pair<std::string_view, KeyCode>, 9> kNamed{{
      {"Enter", KeyCode::named(Key::Enter)},
      {"Esc", KeyCode::named(Key::Esc)},
      {"Tab", KeyCode::named(Key::Tab)},
      {"Backspace", KeyCode::named(Key::Backspace)},
      {"Up", KeyCode::named(Key::Up)},
      {"Down", KeyCode::named(Key::Down)},
      {"Left", KeyCode::named(Key::Left)},
      {"Right", KeyCode::named(Key::Right)},
      {"Space", KeyCode::character(U' ')},
  }};
  for (const auto& [text, code] : kNamed) {
    if (name == text) return code;
  }
  return std::nullopt;
}

Modifiers modifier_named(std::string_view name) {
  if (name == "Shift") return Modifiers::Shift;
  if (name == "Alt") return Modifiers::Alt;
  if (name == "Ctrl") return Modifiers::Control;
  return Modifiers::None;
}

// The first position with the symbol; one that has no symbol never matches. The pointer goes into
// the App's positions and is good only until they change.
const Position* position_in(const App& app, std::string_view symbol) {
  for (const Position& position : app.state.positions) {
    if (position.symbol == symbol) return &position;
  }
  return nullptr;
}

std::string position_id(const Position& position) {
  if (position.uid) return *position.uid;
  if (position.positionKey && position.positionKey->positionCode) return *position.positionKey->positionCode;
  return "";
}

// A hotkey's limit price: the quote's, plus the offset, on the symbol's tick.
struct HotkeyPrice {
  double value = 0;
  // How many decimals the log and the status print, taken from the tick.
  int decimals = 2;
  bool delayed = false;
};

std::optional<HotkeyPrice> hotkey_price(const App& app, const std::string& symbol, bool buy,
                                        std::optional<double> offset) {
  const auto quoted = quote_price(app, symbol, buy, offset);
  if (!quoted) return std::nullopt;
  // The offset is already in the price when it is rounded, so the sum lands on the tick, not just
  // the quote. A symbol with no known tick gets one chosen from the price itself.
  const double tick = known_tick(app.state.instruments, symbol).value_or(default_tick(*quoted));
  // quote_price returned a value, so this symbol is in the quotes and the iterator can be used
  // unchecked.
  const auto quote = app.state.quotes.find(symbol);
  return HotkeyPrice{.value = round_to_tick(*quoted, tick),
                     .decimals = tick_decimals(tick),
                     .delayed = quote->second.delayed == true};
}

// `label` starts the status texts ("Buy", "Sell", "Close ½").
void send_limit(App& app, std::string_view action, std::string label, const std::string& symbol,
                std::string side, double quantity, const HotkeyPrice& price) {
  debug_line(fmt::format("hotkey {} {} x{} @ {:.{}f}", action, symbol, plain_decimal(quantity), price.value,
                         price.decimals));
  OrderTicket ticket{.symbol = symbol, .side = std::move(side), .order_type = "LIMIT", .quantity = quantity,
                     .limit_price = price.value, .tif = "DAY"};
  // The callback owns copies of all it prints, so it does not depend on the caller's strings when
  // it runs. The price it reports is the one sent, even if the quote has moved on.
  send_order(app, std::move(ticket),
             [label = std::move(label), symbol, quantity, price](App& app, const Result<std::string>& sent) {
               if (!sent) {
                 app.status = fmt::format("{} error: {}", label, sent.error());
                 return;
               }
               app.status = fmt::format("{} {} ×{} @ {:.{}f} → {}{}", label, symbol, whole_number(quantity),
                                        price.value, price.decimals, *sent, price.delayed ? " (delayed quote)" : "");
             });
}

void limit_order(App& app, const HotkeyBinding& binding, const std::string& symbol, bool buy) {
  const double quantity = binding.quantity.value_or(1.0);
  const auto price = hotkey_price(app, symbol, buy, binding.price_offset);
  if (!price) {
    app.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  if (buy) {
    send_limit(app, "limit_buy", "Buy", symbol, "BUY", quantity, *price);
  } else {
    send_limit(app, "limit_sell", "Sell", symbol, "SELL", quantity, *price);
  }
}

// Trades against the holding: -6 buys 3 priced from the ask, 6 sells 3 priced from the bid. The
// quote is used bare, as the binding's offset does not reach this function.
void close_half(App& app, const std::string& symbol) {
  const Position* position = position_in(app, symbol);
  if (!position) {
    app.status = fmt::format("No open position in {}", symbol);
    return;
  }
  const double held = position->quantity.value_or(0.0);
  // fmax, not std::max: a NaN holding still closes at least one.
  const double quantity = std::fmax(std::fabs(held) * 0.5, 1.0);
  const bool buy = held < 0;
  const auto price = hotkey_price(app, symbol, buy, std::nullopt);
  if (!price) {
    app.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  send_limit(app, "close_half", "Close ½", symbol, buy ? "BUY" : "SELL", quantity, *price);
}

void close_all(App& app, const std::string& symbol) {
  const Position* position = position_in(app, symbol);
  if (!position) {
    app.status = fmt::format("No open position in {}", symbol);
    return;
  }
  debug_line(fmt::format("hotkey close_position {}", symbol));
  close_position(app, position_id(*position), symbol);
}

}  // namespace

std::optional<term::KeyEvent> parse_hotkey(std::string_view text) {
  Modifiers modifiers = Modifiers::None;
  // Each pass takes one prefix off the front: "Ctrl+Shift+B" gives Ctrl, then Shift, and leaves
  // "B" as the key.
  for (auto plus = text.find('+'); plus != std::string_view::npos; plus = text.find('+')) {
    modifiers = modifiers | modifier_named(text.substr(0, plus));
    text.remove_prefix(plus + 1);
  }
  const auto code = key_named(text);
  if (!code) return std::nullopt;
  return term::KeyEvent{*code, modifiers};
}

const HotkeyBinding* match_hotkey(const std::vector<HotkeyBinding>& bindings, const term::KeyEvent& pressed) {
  for (const HotkeyBinding& binding : bindings) {
    const auto key = parse_hotkey(binding.key);
    if (!key || key->code != pressed.code) continue;
    // Shift may be in the binding but not in the press: "Shift+!" matches a "!" that arrives
    // without Shift. The reverse fails, so "!" does not match a press that reports Shift. As the
    // first match wins, a binding with Shift placed before the same key without it takes both
    // presses.
    if (key->modifiers == pressed.modifiers || key->modifiers == (pressed.modifiers | Modifiers::Shift)) {
      return &binding;
    }
  }
  return nullptr;
}

std::optional<double> quote_price(const App& app, std::string_view symbol, bool buy,
                                  std::optional<double> offset) {
  const auto quote = app.state.quotes.find(std::string(symbol));
  if (quote == app.state.quotes.end()) return std::nullopt;
  const QuoteFigures& figures = quote->second;
  auto price = buy ? figures.ask : figures.bid;
  if (!price) price = figures.last;
  // The offset is added with its own sign on both sides: a sell with bid 10.00 and offset -0.05
  // gives 9.95. With neither the side's figure nor a last price the result stays empty.
  if (price && offset) *price += *offset;
  return price;
}

void handle_hotkey(App& app, const term::KeyEvent& key) {
  const HotkeyBinding* binding = match_hotkey(app.config.hotkeys, key);
  // Neither case writes a status, so an unbound key leaves the last one standing.
  if (!binding || !app.broker) return;
  if (!app.active_symbol || app.active_symbol->empty()) {
    app.status = "No active symbol — navigate to a position or order first";
    return;
  }
  // A copy, so the symbol stays the same through the operation even if the active symbol changes.
  const std::string symbol = *app.active_symbol;
  const std::string& action = binding->action;
  if (action == "limit_buy") {
    limit_order(app, *binding, symbol, true);
  } else if (action == "limit_sell") {
    limit_order(app, *binding, symbol, false);
  } else if (action == "close_position") {
    close_all(app, symbol);
  } else if (action == "close_half") {
    close_half(app, symbol);
  } else {
    app.status = fmt::format("Unknown hotkey action: {}", action);
  }
}

}  // namespace vellomar
