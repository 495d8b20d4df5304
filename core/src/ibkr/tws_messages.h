// The TWS API messages the IBKR backend sends and reads, at server version
// 176: orders and account data here, market data in tws_market_messages.h.
// Encoders return the fields of one client message; decode_incoming turns
// one server frame of either kind into a value, reading every field in
// order so that a malformed or truncated frame fails alone without touching
// the stream. Unset numbers (TWS's sentinels) decode to absent optionals.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ibkr/tws_market_messages.h"
#include "ibkr/tws_wire.h"

namespace vellomar::tws {

// Outgoing order and account message ids.
namespace out {
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
}  // namespace out

// Incoming order and account message ids.
namespace in {
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccts = 15;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPositionData = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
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
