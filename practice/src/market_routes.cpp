// The practice platform's market-data and reference calls: quote and
// order-book subscriptions (a snapshot of each symbol added goes out at
// once), time-and-sales subscriptions (prints follow the next trades),
// symbol search, instrument lookup and the REST way to save settings.
// Removals come before additions; unknown symbols and depth models in a
// subscription are ignored, a body of the wrong shape is answered 400.
#include <algorithm>
#include <cctype>

#include "market_streams.h"
#include "routes.h"
#include "session_routes.h"
#include "web.h"
#include "wire.h"

namespace vellomar::practice {

namespace {

// The strings of body[key] (none when it is missing); nothing when it is
// not an array of strings.
std::optional<std::vector<std::string>> text_list(const json& body, std::string_view key) {
  // The body must be an object already: find() on another JSON type reports nothing found, and the
  // body would pass as an empty list.
  const auto found = body.find(key);
  if (found == body.end()) return std::vector<std::string>{};
  if (!found->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& item : *found) {
    // One wrong item rejects the whole list, so no part of it is applied.
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// Adds to the quote set, where a symbol already subscribed changes nothing.
void subscribe(Session& session, const std::vector<std::string>& symbols) {
  for (const std::string& symbol : symbols) {
    if (find_listing(symbol)) session.quotes.insert(symbol);
  }
}

// Only adds subscriptions and sends no snapshot; quotes follow with the next move of each symbol.
HttpResponse subscribe_instruments(State&, Session& session, const HttpRequest& request, Mail&) {
  // With exceptions turned off, text that does not parse becomes a discarded value, which is not
  // an object and so ends in the 400 below.
  const json body = json::parse(request.body, nullptr, false);
  const auto symbols = body.is_object() ? text_list(body, "instruments") : std::nullopt;
  if (!symbols) return message_answer(400, "Malformed subscription");
  subscribe(session, *symbols);
  return json_answer(200, json::object());
}

HttpResponse subscribe_market_data(State& state, Session& session, const HttpRequest& request, Mail& mail) {
  const json body = json::parse(request.body, nullptr, false);
  const auto added = body.is_object() ? text_list(body, "symbolsToAdd") : std::nullopt;
  const auto removed = body.is_object() ? text_list(body, "symbolsToRemove") : std::nullopt;
  // Both lists are checked before either is applied, so a malformed request leaves the session as
  // it was.
  if (!added || !removed) return message_answer(400, "Malformed subscription");
  // A symbol in both lists ends up subscribed, because it is removed first and then added.
  for (const std::string& symbol : *removed) session.quotes.erase(symbol);
  subscribe(session, *added);
  // These views point into the strings of added, which must live until the push is done.
  const std::vector<std::string_view> symbols(added->begin(), added->end());
  // Covers each listed symbol of the request, so adding one that was already subscribed brings a
  // fresh snapshot.
  push_market(state, session, symbols, mail);
  return json_answer(200, json::object());
}

// One requested book: a symbol together with the depth model to show it in, read from modelFilter.
struct BookEntry {
  std::string symbol;
  std::string model;
};

// The {modelFilter, symbol} entries of body[key] (none when it is missing);
// nothing when one is of another shape.
std::optional<std::vector<BookEntry>> book_list(const json& body, std::string_view key) {
  const auto found = body.find(key);
  if (found == body.end()) return std::vector<BookEntry>{};
  if (!found->is_array()) return std::nullopt;
  std::vector<BookEntry> entries;
  for (const json& item : *found) {
    // The order of the tests matters: the members are looked up only once the item is known to be
    // an object that has them.
    const bool shaped = item.is_object() && item.contains("symbol") && item["symbol"].is_string() &&
                        item.contains("modelFilter") && item["modelFilter"].is_string();
    if (!shaped) return std::nullopt;
    entries.push_back({item["symbol"].get<std::string>(), item["modelFilter"].get<std::string>()});
  }
  return entries;
}

// Takes one model away and leaves the symbol's other model subscribed.
void drop_book(Session& session, const BookEntry& entry) {
  const auto found = session.depth.find(entry.symbol);
  if (found == session.depth.end()) return;
  found->second.erase(entry.model);
  // streamed_symbols counts each key in depth, so an empty set left here would keep the symbol
  // streaming with no book to send.
  if (found->second.empty()) session.depth.erase(found);
}

// Follows the same order as the quote subscription: check both lists, remove, add, then send the
// snapshot.
HttpResponse subscribe_depth(State& state, Session& session, const HttpRequest& request, Mail& mail) {
  const json body = json::parse(request.body, nullptr, false);
  const auto added = body.is_object() ? book_list(body, "symbolsToAdd") : std::nullopt;
  const auto removed = body.is_object() ? book_list(body, "symbolsToRemove") : std::nullopt;
  if (!added || !removed) return message_answer(400, "Malformed subscription");
  for (const BookEntry& entry : *removed) drop_book(session, entry);
  std::vector<std::string_view> symbols;
  for (const BookEntry& entry : *added) {
    const Listing* listing = find_listing(entry.symbol);
    const bool known_model = entry.model == kOrderModel || entry.model == kRegionalModel;
    // Skips the single entry and goes on, so the rest of the request still takes effect.
    if (listing == nullptr || !known_model) continue;
    session.depth[entry.symbol].insert(entry.model);
    // A symbol may come twice, once per model. It is listed once, because push_ladders sends each
    // book the session holds for it; a second mention would repeat them. For the same reason,
    // adding a second model resends the first one's book.
    if (std::ranges::find(symbols, listing->symbol) == symbols.end()) symbols.push_back(listing->symbol);
  }
  push_ladders(state, session, symbols, mail);
  return json_answer(200, json::object());
}

// Sends nothing by itself, as a print stands for a trade; the first one comes with the symbol's
// next move.
HttpResponse subscribe_time_and_sales(State&, Session& session, const HttpRequest& request, Mail&) {
  const json body = json::parse(request.body, nullptr, false);
  const auto added = body.is_object() ? text_list(body, "symbolsToAdd") : std::nullopt;
  const auto removed = body.is_object() ? text_list(body, "symbolsToRemove") : std::nullopt;
  if (!added || !removed) return message_answer(400, "Malformed subscription");
  for (const std::string& symbol : *removed) session.prints.erase(symbol);
  for (const std::string& symbol : *added) {
    if (find_listing(symbol)) session.prints.insert(symbol);
  }
  return json_answer(200, json::object());
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Finds the text anywhere in the symbol or the description, whatever its case: "etf" finds SPY
// through its description. Results keep the listing order.
HttpResponse suggest(State&, Session&, const HttpRequest& request, Mail&) {
  const std::string text = lower(query_value(request.target, "text").value_or(""));
  json suggests = json::array();
  for (const Listing& listing : listings()) {
    if (lower(listing.symbol).contains(text) || lower(listing.description).contains(text)) {
      suggests.push_back(suggestion_json(listing));
    }
  }
  return json_answer(200, {{"root", {{"suggests", std::move(suggests)}}}});
}

// Needs the exact symbol, unlike the search above, and answers 404 for one that is not listed.
HttpResponse instrument_info(State&, Session&, const HttpRequest& request, Mail&) {
  const Listing* listing = find_listing(query_value(request.target, "symbol").value_or(""));
  if (listing == nullptr) return message_answer(404, "Unknown symbol");
  return json_answer(200, instrument_json(*listing));
}

HttpResponse put_settings(State&, Session& session, const HttpRequest& request, Mail& mail) {
  // The parse result goes on unchecked, even when the text was not JSON; save_settings decides
  // whether the shape will do.
  if (!save_settings(session, json::parse(request.body, nullptr, false), mail)) {
    return message_answer(400, "Expected {\"settings\":{key:text,...}}");
  }
  return json_answer(200, json::object());
}

// All of these calls read the session, the body or the query string through the one handler
// signature.
constexpr ApiRoute kRoutes[] = {
    {"PUT", "/api/instruments/subscribeInstrumentSymbols", subscribe_instruments},
    {"PUT", "/api/marketdata", subscribe_market_data},
    {"PUT", "/api/marketdepth", subscribe_depth},
    {"PUT", "/api/timeandsale", subscribe_time_and_sales},
    {"GET", "/api/suggest/multiasset", suggest},
    {"GET", "/api/instruments/info", instrument_info},
    {"PUT", "/api/users/settings", put_settings},
};

}  // namespace

std::span<const ApiRoute> market_routes() { return kRoutes; }

}  // namespace vellomar::practice
