// How TWS data becomes the broker-neutral records: orders, positions, account
// figures, symbol matches and instruments. Pure functions; no field is ever
// filled with a made-up value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws_messages.h"
#include "records.h"

namespace vellomar::ibkr {

// The account-summary tags requested, joined with ",".
std::string account_summary_tags();

// "MKT" → "MARKET", "LMT" → "LIMIT", "STP" → "STOP", "STP LMT" → "STOP_LIMIT", others unchanged.
std::string order_type_name(std::string_view tws_type);
// TWS order status → the platform's status words; others unchanged.
std::string order_status_name(std::string_view tws_status);
// "GTC", "IOC", "GTD", anything else "DAY".
std::string time_in_force_name(std::string_view tws_tif);
// "STK" → "Stock", ...; other codes → Other("XYZ").
std::string security_type_name(std::string_view sec_type);

// The latest ORDER_STATUS seen for each order id.
using OrderStatuses = std::map<std::int32_t, tws::OrderStatus>;

// Takes status and fills from the order's entry in `statuses`, if it has one.
Order to_order(const tws::OpenOrder& order, const OrderStatuses& statuses);
// The account an order is filed under: its own, or `current` where TWS named none.
std::string filing_account(const Order& order, std::string_view current);
// The orders filed under `account` (see filing_account), in their order.
std::vector<Order> orders_filed_under(std::vector<Order> orders, std::string_view account);
// Empty when the position belongs to another account or its size is 0 or unset.
std::optional<Position> to_position(const tws::PositionData& position, std::string_view account);
// Rows of `account` whose value is a number; later rows of a tag win.
// Empty when no row qualified.
std::optional<AccountMetrics> to_account_metrics(const std::vector<tws::AccountSummary>& rows,
                                                 std::string_view account);
SymbolMatch to_symbol_match(const tws::SymbolSample& sample);
Instrument to_instrument(const tws::ContractDetails& details);
// A managed account id as an Account: paper exactly when it starts with "DU".
Account to_account(const std::string& account_id);

}  // namespace vellomar::ibkr
