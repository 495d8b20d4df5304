/*
 * Admits one entry at a time to a watchlist: the entry is trimmed, checked and then appended.
 * Blank entries and repeats return nothing, just as an added symbol does.
 */
#include "watchlist_symbols.h"

#include <algorithm>

#include <fmt/format.h>

#include "trim.h"

namespace vellomar {

namespace {

// C0 controls, DEL, and the C1 controls U+0080 to U+009F (bytes C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // C2 also leads printable characters, so the next byte decides: C2 85 is a control, C2 A9 is
    // not.
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> add_watchlist_symbol(std::vector<std::string>& symbols, std::string_view entry) {
  const std::string_view symbol = trimmed(entry);
  if (symbol.empty()) return std::nullopt;
  if (symbol.size() > kMaxSymbolBytes) return fmt::format("is longer than {} bytes", kMaxSymbolBytes);
  if (has_control_character(symbol)) return std::string("contains a control character");
  // Tested before the count, so repeating a symbol in a full list is no error.
  if (std::ranges::find(symbols, symbol) != symbols.end()) return std::nullopt;
  if (symbols.size() >= kMaxWatchlistSymbols) {
    return fmt::format("is one symbol more than the {} a watchlist may hold", kMaxWatchlistSymbols);
  }
  symbols.emplace_back(symbol);
  return std::nullopt;
}

}  // namespace vellomar
