// Orders on the practice platform: the request a client sends, the checks
// that refuse one, and the record the platform keeps and shows. A record
// starts WORKING or REJECTED; a working order ends COMPLETED (filled whole,
// at once) or CANCELED. Every change raises its version by one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "market.h"

namespace vellomar::practice {

// A single-leg order as the client writes it.
struct OrderRequest {
  std::string account;
  std::string symbol;
  std::string position_effect;  // "OPENING" when the leg names none
  std::string side;
  std::string type;
  std::string time_in_force;
  std::string request_id;
  double quantity = 0;  // signed: negative for SELL
  std::optional<double> limit_price;
  std::optional<std::string> route;
};

// Nothing unless the body has the order's shape and member types; the
// values themselves are checked by order_refusal.
std::optional<OrderRequest> read_order_request(std::string_view body);

// The signed shares of a request that order_refusal let through.
std::int64_t signed_shares(const OrderRequest& request);

// Nothing unless the price is a positive whole number of cents, allowing
// for the float noise of a decimal price.
std::optional<std::int64_t> price_cents(double price);

// Why the platform refuses the order before looking at the account, or
// nothing: an unknown symbol or route, a side, type or time in force it does
// not take, a quantity that is not a whole number of shares from 1 to a
// billion with the side's sign, a limit order without a price on the tick.
std::optional<std::string> order_refusal(const OrderRequest& request);

enum class OrderStatus { Working, Completed, Canceled, Rejected };
std::string_view status_name(OrderStatus status);

struct OrderRecord {
  std::int64_t id = 0;  // also its chain id
  OrderRequest request;
  OrderStatus status = OrderStatus::Working;
  std::string reject_reason;
  std::int64_t version = 1;
  std::int64_t created_ms = 0;
  std::int64_t modified_ms = 0;
  std::optional<std::int64_t> fill_cents;
  std::int64_t filled_ms = 0;
};

// The price a working order trades at against this quote, or nothing:
// market orders at the quote (buy at the ask, sell at the bid), limit
// orders at the quote when it crosses on arrival, later at their limit.
std::optional<std::int64_t> arrival_fill(const OrderRecord& order, const MarketQuote& quote);
std::optional<std::int64_t> resting_fill(const OrderRecord& order, const MarketQuote& quote);

}  // namespace vellomar::practice
