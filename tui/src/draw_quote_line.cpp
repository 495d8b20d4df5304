/*
 * Builds one styled line of text from the App's active symbol, its quote and the configured
 * hotkeys. quote_line collects spans from left to right: a hint when no symbol is active, else the
 * symbol followed by its figures or "no quote". The hotkey legend comes last in either case.
 * Nothing here draws or changes the App; the caller gets the finished line.
 */
#include "draw_quote_line.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "number_text.h"
#include "styles.h"

namespace vellomar {

namespace {

using term::Color;
using term::Span;
using term::Style;
using styles::kDarkGray;

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, as an empty text is found everywhere and the loop would not
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void append_quote(std::vector<Span>& spans, const QuoteFigures& quote) {
  const auto figure = [&](const char* label, const OptNumber& value, Style style) {
    // A figure the quote lacks drops its label too, so no bare "Bid " is left standing.
    if (!value) return;
    spans.push_back({label, kDarkGray});
    spans.push_back({price_text(value), style});
    spans.push_back({"  ", {}});
  };
  figure("Bid ", quote.bid, {.fg = Color::Green, .bold = true});
  figure("Ask ", quote.ask, {.fg = Color::Red, .bold = true});
  figure("Last ", quote.last, {.fg = Color::White});
  // Delayed data must never pass for live prices.
  if (quote.delayed == true) spans.insert(spans.end(), {{"delayed", kDarkGray}, {"  ", {}}});
}

void append_legend(std::vector<Span>& spans, const std::vector<HotkeyBinding>& hotkeys) {
  if (hotkeys.empty()) return;
  spans.push_back({"│  ", kDarkGray});
  for (std::size_t i = 0; i < hotkeys.size(); ++i) {
    if (i > 0) spans.push_back({"  ", kDarkGray});
    const std::string item = fmt::format("{}:{}", shortened_key_text(hotkeys[i].key), hotkey_action_label(hotkeys[i]));
    spans.push_back({item, {.fg = Color::Cyan}});
  }
}

}  // namespace

// For display only: parse_hotkey reads the long names. "Ctrl+Shift+B" becomes "Ctrl+S-B", then
// "C-S-B".
std::string shortened_key_text(const std::string& key) {
  std::string text = key;
  replace_all(text, "Shift+", "S-");
  replace_all(text, "Alt+", "M-");
  replace_all(text, "Ctrl+", "C-");
  return text;
}

std::string hotkey_action_label(const HotkeyBinding& binding) {
  // A binding without a quantity shows 1, the same default limit_order sends.
  const std::int64_t quantity = binding.quantity ? whole_number(*binding.quantity) : 1;
  if (binding.action == "limit_buy") return fmt::format("buy×{}", quantity);
  if (binding.action == "limit_sell") return fmt::format("sell×{}", quantity);
  if (binding.action == "close_half") return "½close";
  if (binding.action == "close_position") return "close";
  return binding.action;
}

term::Line quote_line(const App& app) {
  std::vector<Span> spans;
  if (!app.active_symbol) {
    spans.push_back({"  navigate to a position or order — that symbol becomes active for hotkeys", kDarkGray});
  } else {
    const std::string& symbol = *app.active_symbol;
    spans.push_back({"  ", {}});
    spans.push_back({symbol, {.fg = Color::White, .bold = true}});
    spans.push_back({"  ", {}});
    const auto quote = app.state.quotes.find(symbol);
    if (quote != app.state.quotes.end()) {
      append_quote(spans, quote->second);
    } else {
      spans.push_back({"no quote", kDarkGray});
      spans.push_back({"  ", {}});
    }
  }
  append_legend(spans, app.config.hotkeys);
  return term::Line(std::move(spans));
}

}  // namespace vellomar
