// The bodies of the push messages that carry market data (quotes, trades,
// day summaries, order-book ladders, time and sales), short locates, the
// user's settings and default routes, and trade-log messages, with the
// records built from them. Decoders take the body's JSON text and give the
// decoded message, or nothing when the body is rejected (wrong JSON type,
// a member of the wrong form, a missing required member, a listed member
// given twice). The only output is the "[ws] ORDER REJECTED" line that a
// trade-log rejection writes to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "broker_event.h"
#include "dxtrade/padded_json.h"
#include "records.h"

namespace vellomar::dxtrade {

struct QuoteWire {
  OptText symbol;
  OptNumber bid;
  OptNumber ask;
  OptNumber markPrice;
  OptInt date;
};

struct TradeWire {
  OptText symbol;
  OptNumber last;
  OptInt volume;
  OptInt quantity;
  OptInt time;
  OptInt lastDirection;
};

struct LadderBookWire {
  std::string symbol;
  std::string modelFilter;
  std::vector<DepthLevel> bids;
  std::vector<DepthLevel> asks;
};

struct ShortLocateOrderWire {
  std::int64_t orderId = 0;
  std::string accountId;
  std::string accountCode;
  std::string state;
  std::string symbol;
  std::string provider;
  std::int64_t createdTime = 0;
  std::int64_t requestedQuantity = 0;
  std::int64_t offerQuantity = 0;
  std::int64_t filledQuantity = 0;
  std::int64_t expiresIn = 0;
  double offerPrice = 0;
  double fillPrice = 0;
  double totalPrice = 0;
  OptText rejectReason;
};

struct ShortLocateUpdateBody {
  OptText id;
  OptText requestId;
  OptText symbol;
  OptText destination;
  OptText status;
  OptText expiresAt;
  OptText message;
  OptInt requestedQuantity;
  OptInt quantity;
  OptInt availableQuantity;
  OptInt expirationTime;
  OptInt createdTime;
  OptNumber rate;
  OptNumber ratePerShare;
  OptNumber totalCost;
};

struct QuotesMessage {
  std::vector<Quote> quotes;
};
struct TradesMessage {
  std::vector<Quote> quotes;
};
// Day summaries are checked and then dropped.
struct SummariesMessage {};
struct LocateDestinationsMessage {
  std::vector<std::string> destinations;
};
struct LocateOrdersMessage {
  std::vector<ShortLocate> locates;
};
struct LocateUpdateMessage {
  ShortLocate locate;
};
struct DefaultRoutesMessage {
  events::RouteMap routes;
};
struct UserSettingsMessage {
  std::map<std::string, std::string> settings;
};
struct LadderMessage {
  std::vector<LadderBookWire> books;
};
// Every print of every symbol, symbols in list order.
struct TimeAndSaleMessage {
  std::vector<TimeAndSalePrint> prints;
};
struct TradeLogMessage {
  std::vector<events::OrderRejection> rejections;
};

// Nothing without a symbol.
std::optional<Quote> quote_from_quote_wire(QuoteWire wire);
std::optional<Quote> quote_from_trade_wire(TradeWire wire);
// Nothing unless the model filter is "ORDER".
std::optional<Depth> depth_from_book(LadderBookWire book);
// `now` stands in for a missing creation time.
ShortLocate locate_from_order_wire(const ShortLocateOrderWire& wire, std::chrono::system_clock::time_point now);
// Nothing when neither "id" nor "requestId" is present.
std::optional<ShortLocate> locate_from_update(const ShortLocateUpdateBody& body,
                                              std::chrono::system_clock::time_point now);
// Writes one "[ws] ORDER REJECTED" line per rejection found.
std::vector<events::OrderRejection> rejections_from_trade_log(const nlohmann::json& body);

std::optional<QuotesMessage> decode_quotes(PaddedJson body);
std::optional<TradesMessage> decode_trades(PaddedJson body);
std::optional<SummariesMessage> decode_summaries(PaddedJson body);
std::optional<LocateDestinationsMessage> decode_locate_destinations(PaddedJson body);
std::optional<LocateOrdersMessage> decode_locate_orders(PaddedJson body);
// Nothing also when the update carries neither "id" nor "requestId".
std::optional<LocateUpdateMessage> decode_locate_update(PaddedJson body);
std::optional<DefaultRoutesMessage> decode_default_routes(PaddedJson body);
std::optional<UserSettingsMessage> decode_user_settings(PaddedJson body);
std::optional<LadderMessage> decode_ladder(PaddedJson body);
std::optional<TimeAndSaleMessage> decode_time_and_sale(PaddedJson body);
// Nothing when the body is not a list or holds no rejection with a reason.
std::optional<TradeLogMessage> decode_trade_log(const nlohmann::json& body);

}  // namespace vellomar::dxtrade
