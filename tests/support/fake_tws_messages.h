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

// Non-ASCII characters of valid UTF-8 as \uXXXX (surrogate pairs above U+FFFF).
std::string escape_java(std::string_view text);

}  // namespace vellomar::testing::tws_server
