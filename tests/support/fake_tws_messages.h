// Server-side TWS messages at server version 176, as a fake TWS sends them:
// each function returns the fields of one frame (message id first), with the
// values a real TWS writes into the fields a plain stock order or stock
// contract does not use. Non-ASCII text is written \uXXXX-escaped, as TWS does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ibkr/tws_wire.h"

namespace vellomar::testing::tws_server {

// A stock order as TWS reports it in OPEN_ORDER and ORDER_STATUS.
struct Order {
  std::int32_t order_id = 0;
  std::int32_t con_id = 0;
  std::string symbol;
  std::string action;  // BUY, SELL
  double quantity = 0;
  std::string order_type;  // LMT, MKT, ...
  std::optional<double> limit_price;  // absent is written as 0, like TWS does
  std::string tif;
  std::string account;
  std::string status = "Submitted";
  std::int64_t perm_id = 0;
  std::int32_t client_id = 0;
  std::string trading_class = "NMS";
};

struct OrderStatus {
  std::int32_t order_id = 0;
  std::string status;
  double filled = 0;
  double remaining = 0;
  double avg_fill_price = 0;
  std::int64_t perm_id = 0;
  double last_fill_price = 0;
  std::int32_t client_id = 0;
};

struct Position {
  std::string account;
  std::int32_t con_id = 0;
  std::string symbol;
  double quantity = 0;
  double avg_cost = 0;
  std::string exchange = "NASDAQ";
  std::string currency = "USD";
  std::string trading_class = "NMS";
};

struct ContractDetails {
  std::int32_t con_id = 0;
  std::string symbol;
  std::string currency = "USD";
  std::string market_name = "NMS";
  double min_tick = 0.01;
  std::string multiplier;
  std::string long_name;
  std::string primary_exchange = "NASDAQ";
  std::string trading_hours;
  std::string liquid_hours;
  std::string time_zone_id = "US/Eastern";
  std::string order_types = "LMT,MKT,STP,STPLMT,TRAIL";
  std::string valid_exchanges = "SMART,NYSE,ARCA,ISLAND";
  std::string industry;
  std::string category;
  std::string subcategory;
  std::vector<std::pair<std::string, std::string>> sec_ids;  // e.g. {"ISIN", "US0378331005"}
  std::string market_rule_ids = "26";
  std::string stock_type = "COMMON";
  double min_size = 0.0001;
  double size_increment = 0.0001;
  double suggested_size_increment = 100;
};

struct SymbolSample {
  std::int32_t con_id = 0;
  std::string symbol;
  std::string primary_exchange;
  std::string currency = "USD";
  std::vector<std::string> derivative_sec_types;
  std::string description;
};

struct AccountValue {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
};

struct PnlValues {
  std::optional<double> daily;
  std::optional<double> unrealized;
  std::optional<double> realized;
};

struct Execution {
  std::int32_t req_id = -1;  // -1: pushed without a request
  std::int32_t order_id = 0;
  std::int32_t con_id = 0;
  std::string symbol;
  std::string exchange;
  std::string currency = "USD";
  std::string trading_class = "NMS";
  std::string exec_id;
  std::string time;
  std::string account;
  std::string side;  // BOT, SLD
  double shares = 0;
  double price = 0;
  std::int64_t perm_id = 0;
  std::int32_t client_id = 0;
  double cum_qty = 0;
  double avg_price = 0;
  std::int32_t last_liquidity = 0;
};

struct CommissionReport {
  std::string exec_id;
  double commission = 0;
  std::string currency = "USD";
  std::optional<double> realized_pnl;
  std::optional<double> yield;
  std::int32_t yield_redemption_date = 0;
};

// Market data. Prices and sizes are the text TWS puts on the wire ("150.30",
// "412.5", "-1.00"), so a test can send any spelling a client has to read.
namespace tick {
inline constexpr int kBidSize = 0;
inline constexpr int kBid = 1;
inline constexpr int kAsk = 2;
inline constexpr int kAskSize = 3;
inline constexpr int kLast = 4;
inline constexpr int kLastSize = 5;
inline constexpr int kVolume = 8;
inline constexpr int kLastTimestamp = 45;
inline constexpr int kHalted = 49;
inline constexpr int kDelayedBid = 66;
inline constexpr int kDelayedAsk = 67;
inline constexpr int kDelayedLast = 68;
inline constexpr int kDelayedBidSize = 69;
inline constexpr int kDelayedAskSize = 70;
inline constexpr int kDelayedLastSize = 71;
inline constexpr int kDelayedVolume = 74;
inline constexpr int kDelayedLastTimestamp = 88;
}  // namespace tick

// Top of book; an empty figure is never sent.
struct Quote {
  std::string bid;
  std::string bid_size;
  std::string ask;
  std::string ask_size;
  std::string last;
  std::string last_size;
  std::string volume;
  std::string last_time;  // Unix seconds
};

struct DepthRow {
  int position = 0;          // 0 = best price
  std::string market_maker;  // the exchange in SMART depth
  int operation = 0;         // 0 insert, 1 update, 2 delete
  int side = 0;              // 0 ask, 1 bid
  std::string price;
  std::string size;
};

struct DepthLevel {
  std::string exchange;
  std::string price;
  std::string size;
};

struct Book {
  std::vector<DepthLevel> bids;  // best first
  std::vector<DepthLevel> asks;
};

struct Trade {
  std::int64_t time = 0;  // Unix seconds
  std::string price;
  std::string size;
  int attr_mask = 0;  // 1 pastLimit, 2 unreported
  std::string exchange;
  std::string conditions;
};

struct BidAskTick {
  std::int64_t time = 0;
  std::string bid;
  std::string ask;
  std::string bid_size;
  std::string ask_size;
  int attr_mask = 0;  // 1 bidPastLow, 2 askPastHigh
};

// The two-field first frame of the handshake.
tws::Fields version_answer(int server_version, std::string_view connection_time);
tws::Fields next_valid_id(std::int32_t order_id);
tws::Fields managed_accts(const std::vector<std::string>& accounts);
tws::Fields err_msg(std::int32_t id, std::int32_t code, std::string_view text, std::string_view advanced_json = {});
tws::Fields order_status(const OrderStatus& status);
tws::Fields open_order(const Order& order);
tws::Fields open_order_end();
tws::Fields position_data(const Position& position);
tws::Fields position_end();
tws::Fields contract_data(std::int32_t req_id, const ContractDetails& details);
tws::Fields contract_data_end(std::int32_t req_id);
tws::Fields symbol_samples(std::int32_t req_id, const std::vector<SymbolSample>& samples);
tws::Fields account_summary(std::int32_t req_id, const AccountValue& row);
tws::Fields account_summary_end(std::int32_t req_id);
// Absent values are written as Java's Double.MAX_VALUE text.
tws::Fields pnl(std::int32_t req_id, const PnlValues& values);
tws::Fields execution_data(const Execution& execution);
tws::Fields commission_report(const CommissionReport& report);

tws::Fields tick_price(std::int32_t req_id, int tick_type, std::string_view price, std::string_view size,
                       int attr_mask = 0);
tws::Fields tick_size(std::int32_t req_id, int tick_type, std::string_view size);
tws::Fields tick_string(std::int32_t req_id, int tick_type, std::string_view value);
tws::Fields tick_generic(std::int32_t req_id, int tick_type, std::string_view value);
tws::Fields market_data_type(std::int32_t req_id, int type);
tws::Fields tick_req_params(std::int32_t req_id, std::string_view min_tick, std::string_view bbo_exchange,
                            int snapshot_permissions);
// MARKET_DEPTH has no market maker; the row's is not written.
tws::Fields market_depth(std::int32_t req_id, const DepthRow& row);
tws::Fields market_depth_l2(std::int32_t req_id, const DepthRow& row, bool smart_depth);
// tick_type 1 (Last) or 2 (AllLast).
tws::Fields tick_by_tick_trade(std::int32_t req_id, int tick_type, const Trade& trade);
tws::Fields tick_by_tick_bid_ask(std::int32_t req_id, const BidAskTick& tick);
// ERR_MSG 354: live data refused, the request is over.
tws::Fields market_data_not_subscribed(std::int32_t req_id, std::string_view symbol);
// ERR_MSG 10167: delayed data follows, the request stays open.
tws::Fields delayed_market_data(std::int32_t req_id);

// Non-ASCII characters of valid UTF-8 as \uXXXX (surrogate pairs above U+FFFF).
std::string escape_java(std::string_view text);

}  // namespace vellomar::testing::tws_server
