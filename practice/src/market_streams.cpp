/*
 * Builds the market messages for one session or for all of them. After a tick, push_moves narrows
 * the moved symbols to each subscription set and hands them to one push function per stream; the
 * subscription calls use the same functions for their snapshots. The functions read the state and
 * write to the mail alone, and add no message when there is nothing to report.
 */
#include "market_streams.h"

#include <algorithm>
#include <iterator>

#include "wire.h"

namespace vellomar::practice {

namespace {

// Keeps the order of the input. The second argument may be a set or a map, as long as contains()
// accepts a string view.
std::vector<std::string_view> taken(std::span<const std::string_view> symbols, const auto& subscribed) {
  std::vector<std::string_view> out;
  std::ranges::copy_if(symbols, std::back_inserter(out),
                       [&](std::string_view symbol) { return subscribed.contains(symbol); });
  return out;
}

void push_prints(const State& state, const Session& session, std::span<const std::string_view> symbols,
                 Mail& mail) {
  json prints = json::array();
  for (const std::string_view symbol : symbols) {
    const Listing* listing = find_listing(symbol);
    if (listing != nullptr) prints.push_back(time_and_sale_json(*listing, state.market.quote(symbol)));
  }
  if (!prints.empty()) mail.add_to(session, push_message("TIME_AND_SALE", prints));
}

}  // namespace

void push_market(const State& state, const Session& session, std::span<const std::string_view> symbols, Mail& mail) {
  json quotes = json::array();
  json trades = json::array();
  for (const std::string_view symbol : symbols) {
    const Listing* listing = find_listing(symbol);
    if (listing == nullptr) continue;
    quotes.push_back(quote_json(*listing, state.market.quote(symbol)));
    trades.push_back(trade_json(*listing, state.market.quote(symbol)));
  }
  // Quotes and trades are filled in step, so this one test covers both messages.
  if (quotes.empty()) return;
  mail.add_to(session, push_message("QUOTE", quotes), quotes.size());
  mail.add_to(session, push_message("TRADE", trades));
}

void push_ladders(const State& state, const Session& session, std::span<const std::string_view> symbols,
                  Mail& mail) {
  json books = json::array();
  for (const std::string_view symbol : symbols) {
    const Listing* listing = find_listing(symbol);
    const auto models = session.depth.find(symbol);
    // A symbol without a depth entry is skipped, so the session's own subscriptions decide which
    // books go out.
    if (listing == nullptr || models == session.depth.end()) continue;
    const MarketQuote& quote = state.market.quote(symbol);
    // The order view first, as the client asks for it first.
    for (const std::string_view model : {kOrderModel, kRegionalModel}) {
      if (models->second.contains(model)) {
        // Both models start from the same quote and seed, so they agree on prices and sizes; the
        // regional one adds the split by venue.
        books.push_back(ladder_json(*listing, model, order_book(*listing, quote, model == kRegionalModel)));
      }
    }
  }
  if (!books.empty()) mail.add_to(session, push_message("LADDER", books));
}

void push_moves(const State& state, std::span<const std::string_view> moved, Mail& mail) {
  for (const auto& [cookie, session] : state.sessions.all()) {
    // Subscriptions of a session without a push client are kept, but nothing is built for it.
    if (session.clients.empty()) continue;
    push_market(state, session, taken(moved, session.quotes), mail);
    push_ladders(state, session, taken(moved, session.depth), mail);
    push_prints(state, session, taken(moved, session.prints), mail);
  }
}

// The union over the three kinds of subscription; the set removes symbols shared by several
// sessions.
SymbolSet streamed_symbols(const State& state) {
  SymbolSet symbols;
  for (const auto& [cookie, session] : state.sessions.all()) {
    if (session.clients.empty()) continue;
    symbols.insert(session.quotes.begin(), session.quotes.end());
    for (const auto& [symbol, models] : session.depth) symbols.insert(symbol);
    symbols.insert(session.prints.begin(), session.prints.end());
  }
  return symbols;
}

}  // namespace vellomar::practice
