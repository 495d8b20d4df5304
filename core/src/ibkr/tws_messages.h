// The TWS API messages the IBKR backend sends and reads, at server version
// 176: orders, account data, and market data (quotes, depth, time and
// sales). Encoders return the fields of one client message; decode_incoming
// turns one server frame into a value, reading every field in order so that
// a malformed or truncated frame fails alone without touching the stream.
// Unset numbers (TWS's sentinels) decode to absent optionals.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ibkr/tws_wire.h"

namespace vellomar::tws {

// Outgoing message ids.
namespace out {
inline constexpr int kReqMktData = 1;
inline constexpr int kCancelMktData = 2;
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqMktDepth = 10;
inline constexpr int kCancelMktDepth = 11;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqMarketDataType = 59;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
inline constexpr int kReqTickByTickData = 97;
inline constexpr int kCancelTickByTickData = 98;
}  // namespace out

// Incoming message ids.
namespace in {
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kMarketDepth = 12;
inline constexpr int kMarketDepthL2 = 13;
inline constexpr int kManagedAccts = 15;
inline constexpr int kTickGeneric = 45;
inline constexpr int kTickString = 46;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kMarketDataType = 58;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPositionData = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kTickReqParams = 81;
inline constexpr int kPnl = 94;
inline constexpr int kTickByTick = 99;
inline constexpr int kOrderBound = 100;
}  // namespace in

// A stock order as the backend places it.
struct PlaceOrderRequest {
  std::int32_t order_id = 0;
  std::string symbol;
  std::string action;      // "BUY" or "SELL"
  double quantity = 0;
  std::string order_type;  // "LMT" or "MKT"
  std::optional<double> limit_price;  // LMT only
  std::string tif;         // "DAY", "GTC" or "IOC"
  std::string account;
};

Fields start_api(std::int32_t client_id);
Fields req_ids();
Fields req_managed_accts();
Fields req_positions();
Fields cancel_positions();
Fields req_all_open_orders();
Fields place_order(const PlaceOrderRequest& order);
Fields cancel_order(std::int32_t order_id);
Fields req_matching_symbols(std::int32_t req_id, std::string_view pattern);
// A stock contract: symbol, STK, SMART, USD.
Fields req_contract_data(std::int32_t req_id, std::string_view symbol);
Fields req_account_summary(std::int32_t req_id, std::string_view group, std::string_view tags);
Fields cancel_account_summary(std::int32_t req_id);
Fields req_pnl(std::int32_t req_id, std::string_view account);
Fields cancel_pnl(std::int32_t req_id);

// Which data the quote requests sent after REQ_MARKET_DATA_TYPE stream.
enum class MarketDataKind { Live = 1, Frozen = 2, Delayed = 3, DelayedFrozen = 4 };
// Trades (Last: fewer prints, AllLast: every print), quote changes, midpoints.
enum class TickByTickType { Last = 1, AllLast = 2, BidAsk = 3, MidPoint = 4 };

// Applies to the connection, for the quote requests sent after it.
Fields req_market_data_type(MarketDataKind kind);
// Market data requests are for a stock contract, as req_contract_data.
// Streaming quotes with TWS's default ticks.
Fields req_mkt_data(std::int32_t req_id, std::string_view symbol);
Fields cancel_mkt_data(std::int32_t req_id);
// SMART depth (rows of every exchange), at most `rows` a side.
Fields req_mkt_depth(std::int32_t req_id, std::string_view symbol, std::int32_t rows);
// Repeats the request's isSmartDepth, which is always on.
Fields cancel_mkt_depth(std::int32_t req_id);
// New ticks only, no history first.
Fields req_tick_by_tick_data(std::int32_t req_id, std::string_view symbol, TickByTickType type);
Fields cancel_tick_by_tick_data(std::int32_t req_id);

// The contract fields the backend reads; unread ones stay empty.
struct Contract {
  std::int32_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string multiplier;

  bool operator==(const Contract&) const = default;
};

struct NextValidId {
  std::int32_t order_id = 0;
  bool operator==(const NextValidId&) const = default;
};

struct ManagedAccounts {
  std::vector<std::string> accounts;  // split on ",", empty pieces dropped
  bool operator==(const ManagedAccounts&) const = default;
};

struct ErrorMessage {
  std::int32_t id = -1;
  std::int32_t code = 0;
  std::string text;                  // unescaped
  std::string advanced_reject_json;  // unescaped
  bool operator==(const ErrorMessage&) const = default;
};

struct OrderStatus {
  std::int32_t order_id = 0;
  std::string status;
  std::optional<double> filled;
  std::optional<double> remaining;
  double avg_fill_price = 0;
  bool operator==(const OrderStatus&) const = default;
};

struct OpenOrder {
  std::int32_t order_id = 0;
  Contract contract;  // con_id, symbol, sec_type, exchange, currency
  std::string action;
  std::optional<double> total_quantity;
  std::string order_type;
  std::optional<double> limit_price;
  std::string tif;
  std::string account;
  std::string status;
  bool operator==(const OpenOrder&) const = default;
};

struct OpenOrderEnd {
  bool operator==(const OpenOrderEnd&) const = default;
};

struct PositionData {
  std::string account;
  Contract contract;  // con_id, symbol, sec_type, exchange, currency
  std::optional<double> position;
  double average_cost = 0;
  bool operator==(const PositionData&) const = default;
};

struct PositionEnd {
  bool operator==(const PositionEnd&) const = default;
};

struct ContractDetails {
  std::int32_t req_id = 0;
  Contract contract;  // every Contract field
  std::string market_name;
  double min_tick = 0;
  std::string long_name;  // unescaped
  std::string trading_hours;  // as sent: entries separated by ";"
  bool operator==(const ContractDetails&) const = default;
};

struct ContractDataEnd {
  std::int32_t req_id = 0;
  bool operator==(const ContractDataEnd&) const = default;
};

struct SymbolSample {
  Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency
  std::string description;
  bool operator==(const SymbolSample&) const = default;
};

struct SymbolSamples {
  std::int32_t req_id = 0;
  std::vector<SymbolSample> samples;
  bool operator==(const SymbolSamples&) const = default;
};

struct AccountSummary {
  std::int32_t req_id = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
  bool operator==(const AccountSummary&) const = default;
};

struct AccountSummaryEnd {
  std::int32_t req_id = 0;
  bool operator==(const AccountSummaryEnd&) const = default;
};

struct Pnl {
  std::int32_t req_id = 0;
  std::optional<double> daily;
  std::optional<double> unrealized;
  std::optional<double> realized;
  bool operator==(const Pnl&) const = default;
};

// ---- Market data; tick types are TWS's numbers (1 bid, 2 ask, 4 last, ...) ----

// TICK_PRICE's attribute bits 1, 2 and 4.
struct TickAttributes {
  bool can_auto_execute = false;
  bool past_limit = false;  // bid below the day's low, ask above its high
  bool pre_open = false;
  bool operator==(const TickAttributes&) const = default;
};

struct TickPrice {
  std::int32_t req_id = 0;
  std::int32_t tick_type = 0;
  std::optional<double> price;  // absent: TWS has no value at the moment
  std::optional<double> size;   // the size at that price, for bid, ask and last
  TickAttributes attributes;
  bool operator==(const TickPrice&) const = default;
};

struct TickSize {
  std::int32_t req_id = 0;
  std::int32_t tick_type = 0;
  std::optional<double> size;
  bool operator==(const TickSize&) const = default;
};

struct TickString {
  std::int32_t req_id = 0;
  std::int32_t tick_type = 0;
  std::string value;  // the last-trade time as Unix seconds, for 45 and 88
  bool operator==(const TickString&) const = default;
};

struct TickGeneric {
  std::int32_t req_id = 0;
  std::int32_t tick_type = 0;
  std::optional<double> value;  // halted (49, 90): non-zero is halted or unknown
  bool operator==(const TickGeneric&) const = default;
};

// What one quote request actually streams; the latest one wins.
struct MarketDataType {
  std::int32_t req_id = 0;
  std::int32_t kind = 0;  // a MarketDataKind number
  bool operator==(const MarketDataType&) const = default;
};

struct TickReqParams {
  std::int32_t req_id = 0;
  std::optional<double> min_tick;
  std::string bbo_exchange;
  std::int32_t snapshot_permissions = 0;
  bool operator==(const TickReqParams&) const = default;
};

enum class DepthOperation { Insert = 0, Update = 1, Delete = 2 };
// TWS numbers the ask side 0 and the bid side 1.
enum class DepthSide { Ask = 0, Bid = 1 };

// One row change of a depth request, from MARKET_DEPTH or MARKET_DEPTH_L2;
// the former has no market maker and is never SMART depth.
struct MarketDepth {
  std::int32_t req_id = 0;
  std::int32_t position = 0;  // 0 is the best price
  std::string market_maker;   // the row's exchange for SMART depth
  DepthOperation operation = DepthOperation::Insert;
  DepthSide side = DepthSide::Bid;
  std::optional<double> price;
  std::optional<double> size;
  bool is_smart_depth = false;
  bool operator==(const MarketDepth&) const = default;
};

struct TickTrade {
  std::optional<double> price;
  std::optional<double> size;
  bool past_limit = false;
  bool unreported = false;
  std::string exchange;
  std::string special_conditions;
  bool operator==(const TickTrade&) const = default;
};

struct TickBidAsk {
  std::optional<double> bid_price;
  std::optional<double> ask_price;
  std::optional<double> bid_size;
  std::optional<double> ask_size;
  bool bid_past_low = false;
  bool ask_past_high = false;
  bool operator==(const TickBidAsk&) const = default;
};

struct TickMidPoint {
  std::optional<double> mid_point;
  bool operator==(const TickMidPoint&) const = default;
};

// One print (Last, AllLast), quote change (BidAsk) or midpoint.
struct TickByTick {
  std::int32_t req_id = 0;
  TickByTickType type = TickByTickType::Last;
  std::int64_t time = 0;  // Unix seconds
  std::variant<TickTrade, TickBidAsk, TickMidPoint> data;
  bool operator==(const TickByTick&) const = default;
};

// A message the backend has no use for (executions, commission reports,
// order binding, unknown ids); its fields were checked where known.
struct Ignored {
  int message_id = 0;
  bool operator==(const Ignored&) const = default;
};

using Incoming =
    std::variant<NextValidId, ManagedAccounts, ErrorMessage, OrderStatus, OpenOrder, OpenOrderEnd, PositionData,
                 PositionEnd, ContractDetails, ContractDataEnd, SymbolSamples, AccountSummary, AccountSummaryEnd,
                 Pnl, TickPrice, TickSize, TickString, TickGeneric, MarketDataType, TickReqParams, MarketDepth,
                 TickByTick, Ignored>;

// One server frame's fields (message id first). The error names the message
// and what was wrong; nothing is thrown. The value owns its texts, so the
// fields may go once it is returned.
std::expected<Incoming, std::string> decode_incoming(std::span<const std::string_view> fields);
std::expected<Incoming, std::string> decode_incoming(const Fields& fields);

}  // namespace vellomar::tws
