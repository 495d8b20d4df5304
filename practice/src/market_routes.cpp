// The practice platform's market-data and reference calls: quote
// subscriptions (a snapshot of each symbol added goes out at once), the
// depth and time-and-sales subscriptions (accepted, nothing streamed),
// symbol search, instrument lookup and the REST way to save settings.
// Unknown symbols in a subscription are ignored.
#include <algorithm>
#include <cctype>

#include "routes.h"
#include "session_routes.h"
#include "web.h"
#include "wire.h"

namespace vellomar::practice {

namespace {

// The strings of body[key] (none when it is missing); nothing when it is
// not an array of strings.
std::optional<std::vector<std::string>> text_list(const json& body, std::string_view key) {
  const auto found = body.find(key);
  if (found == body.end()) return std::vector<std::string>{};
  if (!found->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& item : *found) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

void subscribe(Session& session, const std::vector<std::string>& symbols) {
  for (const std::string& symbol : symbols) {
    if (find_listing(symbol)) session.quotes.insert(symbol);
  }
}

HttpResponse subscribe_instruments(State&, Session& session, const HttpRequest& request, Mail&) {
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
  if (!added || !removed) return message_answer(400, "Malformed subscription");
  for (const std::string& symbol : *removed) session.quotes.erase(symbol);
  subscribe(session, *added);
  const std::vector<std::string_view> symbols(added->begin(), added->end());
  push_market(state, session, symbols, mail);
  return json_answer(200, json::object());
}

HttpResponse accept_subscription(State&, Session&, const HttpRequest&, Mail&) {
  return json_answer(200, json::object());
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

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

HttpResponse instrument_info(State&, Session&, const HttpRequest& request, Mail&) {
  const Listing* listing = find_listing(query_value(request.target, "symbol").value_or(""));
  if (listing == nullptr) return message_answer(404, "Unknown symbol");
  return json_answer(200, instrument_json(*listing));
}

HttpResponse put_settings(State&, Session& session, const HttpRequest& request, Mail& mail) {
  if (!save_settings(session, json::parse(request.body, nullptr, false), mail)) {
    return message_answer(400, "Expected {\"settings\":{key:text,...}}");
  }
  return json_answer(200, json::object());
}

constexpr ApiRoute kRoutes[] = {
    {"PUT", "/api/instruments/subscribeInstrumentSymbols", subscribe_instruments},
    {"PUT", "/api/marketdata", subscribe_market_data},
    {"PUT", "/api/marketdepth", accept_subscription},
    {"PUT", "/api/timeandsale", accept_subscription},
    {"GET", "/api/suggest/multiasset", suggest},
    {"GET", "/api/instruments/info", instrument_info},
    {"PUT", "/api/users/settings", put_settings},
};

}  // namespace

std::span<const ApiRoute> market_routes() { return kRoutes; }

void push_market(const State& state, const Session& session, std::span<const std::string_view> symbols, Mail& mail) {
  json quotes = json::array();
  json trades = json::array();
  for (const std::string_view symbol : symbols) {
    const Listing* listing = find_listing(symbol);
    if (listing == nullptr) continue;
    quotes.push_back(quote_json(*listing, state.market.quote(symbol)));
    trades.push_back(trade_json(*listing, state.market.quote(symbol)));
  }
  if (quotes.empty()) return;
  mail.add_to(session, push_message("QUOTE", quotes), quotes.size());
  mail.add_to(session, push_message("TRADE", trades));
}

}  // namespace vellomar::practice
