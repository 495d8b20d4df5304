// The DXtrade market-data requests: quote, depth and time-and-sales
// subscriptions (best effort: their outcome is never reported, the data
// arrives on the push channel), the symbol search and the instrument lookup.
// Each runs on the caller's thread with the session's API headers; search
// texts and symbols are percent-encoded into the URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/session.h"
#include "error.h"
#include "records.h"

namespace vellomar::dxtrade {

// The request bodies, compact JSON with members in ascending order; none when
// a symbol is not valid UTF-8 and so cannot be written.
std::optional<std::string> quote_instruments_body(const std::vector<std::string>& symbols);
std::optional<std::string> quote_marketdata_body(const std::vector<std::string>& symbols);
std::optional<std::string> depth_body(const std::vector<std::string>& add, const std::vector<std::string>& remove);
std::optional<std::string> time_and_sales_body(const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove);

void subscribe_quotes(const Session& session, const std::vector<std::string>& symbols);
void subscribe_depth(const Session& session, const std::vector<std::string>& add,
                     const std::vector<std::string>& remove);
void subscribe_time_and_sales(const Session& session, const std::vector<std::string>& add,
                              const std::vector<std::string>& remove);

// Io error "Failed to read JSON: {}" for an answer that is not one JSON value
// of the expected shape.
Result<std::vector<SymbolMatch>> read_symbol_matches(std::string_view answer);
Result<Instrument> read_instrument(std::string_view answer);

Result<std::vector<SymbolMatch>> search_symbols(const Session& session, std::string_view query);
Result<Instrument> get_instrument(const Session& session, std::string_view symbol);

}  // namespace vellomar::dxtrade
