// The JSON the practice platform pushes and answers: the push-channel frame
// ("<length>|<json>", the length in bytes of ASCII JSON), the message
// envelope, and the bodies for accounts, figures, positions, orders,
// instruments, quotes, trades, order books, time-and-sale prints and
// rejected-order trade-log messages, in the
// member names and forms the DXtrade client reads. Prices leave as
// two-decimal dollars from whole cents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "ledger.h"
#include "market.h"
#include "order_book.h"
#include "orders.h"

namespace vellomar::practice {

using nlohmann::json;

std::string framed(std::string_view message);
// A framed envelope; `account` becomes its accountId when not empty.
std::string push_message(std::string_view type, const json& body, std::string_view account = {});

json accounts_body(const std::vector<AccountBook>& books, std::string_view current);
json metrics_body(const Figures& figures);
json positions_body(const AccountBook& book, std::string_view user);
json orders_body(const AccountBook& book);
json order_json(const OrderRecord& order);
// A trade-log message for a rejected order.
json rejection_body(const OrderRecord& order);

json instrument_json(const Listing& listing);
json instruments_body();
// Element of the symbol search's "suggests".
json suggestion_json(const Listing& listing);

json quote_json(const Listing& listing, const MarketQuote& quote);
json trade_json(const Listing& listing, const MarketQuote& quote);
// Element of a LADDER body: the book under the depth model it was asked for.
json ladder_json(const Listing& listing, std::string_view model, const OrderBook& book);
// Element of a TIME_AND_SALE body: the quote's last trade as one print.
json time_and_sale_json(const Listing& listing, const MarketQuote& quote);

double dollars(std::int64_t cents);

}  // namespace vellomar::practice
