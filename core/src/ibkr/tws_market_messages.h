// The TWS API market-data messages at server version 176: quotes (ticks,
// tick parameters, the market data type), depth rows, and tick-by-tick
// prints, quote changes and midpoints. Encoders return the fields of one
// client message. The decoders are the ones decode_incoming (tws_messages.h)
// dispatches to: each reads one message's fields after the message id in
// order, throws DecodeError on a malformed or truncated message, and leaves
// checking for left-over fields to its caller. Unset numbers (TWS's
// sentinels) decode to absent optionals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ibkr/tws_wire.h"

namespace vellomar::tws {

// Outgoing market-data message ids.
namespace out {
inline constexpr int kReqMktData = 1;
inline constexpr int kCancelMktData = 2;
inline constexpr int kReqMktDepth = 10;
inline constexpr int kCancelMktDepth = 11;
inline constexpr int kReqMarketDataType = 59;
inline constexpr int kReqTickByTickData = 97;
inline constexpr int kCancelTickByTickData = 98;
}  // namespace out

// Incoming market-data message ids.
namespace in {
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kMarketDepth = 12;
inline constexpr int kMarketDepthL2 = 13;
inline constexpr int kTickGeneric = 45;
inline constexpr int kTickString = 46;
inline constexpr int kMarketDataType = 58;
inline constexpr int kTickReqParams = 81;
inline constexpr int kTickByTick = 99;
}  // namespace in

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

// ---- Incoming; tick types are TWS's numbers (1 bid, 2 ask, 4 last, ...) ----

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

// Readers of one message each, for decode_incoming.
TickPrice decode_tick_price(FieldReader& r);
TickSize decode_tick_size(FieldReader& r);
TickString decode_tick_string(FieldReader& r);
TickGeneric decode_tick_generic(FieldReader& r);
MarketDataType decode_market_data_type(FieldReader& r);
TickReqParams decode_tick_req_params(FieldReader& r);
MarketDepth decode_market_depth(FieldReader& r);
MarketDepth decode_market_depth_l2(FieldReader& r);
// The fields after `time` depend on the type, so an unknown type cannot be
// read at all.
TickByTick decode_tick_by_tick(FieldReader& r);

}  // namespace vellomar::tws
