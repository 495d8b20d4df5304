/*
 * Builds the JSON bodies of the market-data subscriptions, sends them, and runs the symbol search
 * and instrument lookup. A subscription passes from a body builder through put_ignoring_outcome to
 * the session, and nothing comes back to the caller. A lookup does report back: success_body
 * yields the answer text or an error, one_json_value checks and pads that text, and a decoder
 * turns it into records. The search decoder descends through three member tables, one for each
 * level of nesting in the answer.
 */
#include "dxtrade/market_requests.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dxtrade/account_messages.h"
#include "dxtrade/json_scan.h"
#include "dxtrade/json_values.h"
#include "dxtrade/url_query.h"

namespace vellomar::dxtrade {

namespace {

// dump() throws type_error on text that is not valid UTF-8. One such symbol therefore drops the
// whole body, not just its own entry.
std::optional<std::string> compact(const nlohmann::json& json) {
  try {
    return json.dump();
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

// Starts from an explicit array so that an empty symbol list is written as [] and not as null.
// Each symbol yields two entries, one per model filter, so two symbols give four entries.
nlohmann::json depth_entries(const std::vector<std::string>& symbols) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& symbol : symbols) {
    entries.push_back({{"modelFilter", "ORDER"}, {"symbol", symbol}});
    entries.push_back({{"modelFilter", "COMPOSITE_REGIONAL"}, {"symbol", symbol}});
  }
  return entries;
}

void put_ignoring_outcome(const Session& session, std::string_view path, const std::optional<std::string>& body) {
  // A body that could not be written means no request at all.
  if (!body) return;
  (void)session.send("PUT", session.url(path), *body);
}

// Pairs each JSON member with the reader that fills its field. A further member needs a row here
// and a field in SymbolMatch.
const auto kSuggestMembers = std::to_array<Member<SymbolMatch>>({
    {"id", [](json::value& v, SymbolMatch& m) { return read_id_text(v, m.id); }},
    {"name", [](json::value& v, SymbolMatch& m) { return read_opt_text(v, m.name); }},
    {"description", [](json::value& v, SymbolMatch& m) { return read_opt_text(v, m.description); }},
    {"type", [](json::value& v, SymbolMatch& m) { return read_opt_text(v, m.type); }},
    {"exchange", [](json::value& v, SymbolMatch& m) { return read_opt_text(v, m.exchange); }},
    {"tickSize", [](json::value& v, SymbolMatch& m) { return read_opt_number(v, m.tickSize); }},
});

// A null list counts as a successful read and leaves matches as it was, so
// {"root":{"suggests":null}} is not an error.
bool read_suggests(json::value& value, std::vector<SymbolMatch>& matches) {
  if (is_null(value)) return true;
  return read_list(value, matches, [](json::value& e, SymbolMatch& m) { return read_record(e, kSuggestMembers, m); });
}

const auto kRootMembers = std::to_array<Member<std::vector<SymbolMatch>>>({
    {"suggests", read_suggests},
});

// The same leniency one level up: {"root":null} is accepted and adds no matches.
bool read_root(json::value& value, std::vector<SymbolMatch>& matches) {
  if (is_null(value)) return true;
  return read_record(value, kRootMembers, matches);
}

const auto kSuggestResponseMembers = std::to_array<Member<std::vector<SymbolMatch>>>({
    {"root", read_root},
});

Error json_error(std::string_view what) { return Error::io(fmt::format("Failed to read JSON: {}", what)); }

// The answer padded for the reader, once it is known to be exactly one JSON value.
Result<PaddedJson> one_json_value(std::string_view answer, PaddedCopy& buffer) {
  // The first value must end where the text ends, apart from white space. For "{} {}" the value
  // ends at 2 and the skip stops at 3, short of the size 5, so the answer is rejected.
  const auto end = json_value_end(answer, 0);
  if (!end || skip_json_space(answer, *end) != answer.size()) return fail(json_error("the answer is not valid JSON"));
  // The caller owns the buffer and keeps it in its own frame until decoding is done.
  return buffer.hold(answer);
}

}  // namespace

std::optional<std::string> quote_instruments_body(const std::vector<std::string>& symbols) {
  return compact({{"instruments", symbols}});
}

std::optional<std::string> quote_marketdata_body(const std::vector<std::string>& symbols) {
  // The removal list is sent as an explicit empty array, since an empty pair of braces here would
  // become null.
  return compact({{"symbolsToAdd", symbols}, {"symbolsToRemove", nlohmann::json::array()}});
}

std::optional<std::string> depth_body(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  // Removals go through the same expansion as additions, so a symbol is dropped under both model
  // filters it was added with.
  return compact({{"symbolsToAdd", depth_entries(add)}, {"symbolsToRemove", depth_entries(remove)}});
}

std::optional<std::string> time_and_sales_body(const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove) {
  return compact({{"symbolsToAdd", add}, {"symbolsToRemove", remove}});
}

// Sends two independent requests in this order; the second goes out even when the first one fails.
void subscribe_quotes(const Session& session, const std::vector<std::string>& symbols) {
  put_ignoring_outcome(session, "/api/instruments/subscribeInstrumentSymbols", quote_instruments_body(symbols));
  put_ignoring_outcome(session, "/api/marketdata", quote_marketdata_body(symbols));
}

void subscribe_depth(const Session& session, const std::vector<std::string>& add,
                     const std::vector<std::string>& remove) {
  put_ignoring_outcome(session, "/api/marketdepth", depth_body(add, remove));
}

void subscribe_time_and_sales(const Session& session, const std::vector<std::string>& add,
                              const std::vector<std::string>& remove) {
  put_ignoring_outcome(session, "/api/timeandsale", time_and_sales_body(add, remove));
}

Result<std::vector<SymbolMatch>> read_symbol_matches(std::string_view answer) {
  PaddedCopy buffer;
  auto padded = one_json_value(answer, buffer);
  if (!padded) return fail(padded.error());
  auto matches = decode_root<std::vector<SymbolMatch>>(*padded, [](json::value& v, std::vector<SymbolMatch>& m) {
    return read_record(v, kSuggestResponseMembers, m);
  });
  if (!matches) return fail(json_error("the answer is not a symbol-search response"));
  // The move hands the list to the Result without copying the matches.
  return std::move(*matches);
}

Result<Instrument> read_instrument(std::string_view answer) {
  PaddedCopy buffer;
  auto padded = one_json_value(answer, buffer);
  if (!padded) return fail(padded.error());
  auto instrument = decode_instrument(*padded);
  if (!instrument) return fail(json_error("the answer is not an instrument"));
  return std::move(*instrument);
}

Result<std::vector<SymbolMatch>> search_symbols(const Session& session, std::string_view query) {
  // The encoding keeps a "&" in the search text from starting a new parameter: "A&B" goes out as
  // "A%26B".
  auto answer = success_body(session.send(
      "GET", session.url(fmt::format("/api/suggest/multiasset?text={}&instrumentTypes=STOCK&instrumentTypes=ETF"
                                     "&groupBy=NONE",
                                     query_value(query)))));
  if (!answer) return fail(answer.error());
  return read_symbol_matches(*answer);
}

Result<Instrument> get_instrument(const Session& session, std::string_view symbol) {
  auto answer = success_body(session.send(
      "GET", session.url(fmt::format("/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                                     query_value(symbol)))));
  // A failed request or error status ends here, so the reader below sees only the body of a
  // successful answer.
  if (!answer) return fail(answer.error());
  return read_instrument(*answer);
}

}  // namespace vellomar::dxtrade
