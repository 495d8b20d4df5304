// What the practice platform streams to a session's push clients as its
// market moves: QUOTE and TRADE for the quote subscriptions, LADDER with
// one book per depth model asked for, TIME_AND_SALE with the last trade's
// print. Each goes out for the symbols that moved and the session
// subscribed, in listing order; sessions without a push client get nothing.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform_state.h"

namespace vellomar::practice {

inline constexpr std::string_view kOrderModel = "ORDER";
inline constexpr std::string_view kRegionalModel = "COMPOSITE_REGIONAL";

// QUOTE and TRADE of those of the symbols that are listed.
void push_market(const State& state, const Session& session, std::span<const std::string_view> symbols, Mail& mail);
// LADDER of the books the session takes for those symbols.
void push_ladders(const State& state, const Session& session, std::span<const std::string_view> symbols,
                  Mail& mail);

// Every session's streams for the symbols that moved this tick.
void push_moves(const State& state, std::span<const std::string_view> moved, Mail& mail);

// Every symbol some session with a push client streams anything of.
SymbolSet streamed_symbols(const State& state);

}  // namespace vellomar::practice
