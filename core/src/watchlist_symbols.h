// The rules a watchlist's symbols keep, shared by reading and writing the
// configuration file: the user's order; surrounding white space trimmed;
// blank entries and repeats (compared exactly, after trimming; the first is
// kept) dropped; a symbol of at most kMaxSymbolBytes bytes without control
// characters; at most kMaxWatchlistSymbols symbols in all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar {

inline constexpr std::size_t kMaxSymbolBytes = 32;
inline constexpr std::size_t kMaxWatchlistSymbols = 200;

// Adds `entry` to `symbols` by the rules above. When it breaks one, `symbols`
// is unchanged and the answer says why, as a phrase to follow the entry's
// name ("is longer than 32 bytes").
std::optional<std::string> add_watchlist_symbol(std::vector<std::string>& symbols, std::string_view entry);

}  // namespace vellomar
