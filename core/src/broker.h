// The broker-neutral interface between the terminal application and a backend.
// The application calls these operations from one thread of its own, one at
// a time, and waits there for each result; disconnect() may come from another
// thread while an operation is still running and must not wait for it (the
// operation may then fail). Each backend makes the operations safe against
// its own background threads. Seventeen operations, in a fixed order, and two hints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker_event.h"
#include "error.h"
#include "records.h"

namespace vellomar {

class Broker {
 public:
  virtual ~Broker() = default;

  virtual Result<std::string> place_order(std::string_view symbol, std::string_view side,
                                          std::string_view order_type, double quantity,
                                          std::optional<double> limit_price,
                                          std::optional<double> stop_price, std::string_view tif,
                                          std::optional<std::string_view> position_effect,
                                          std::optional<std::string_view> instrument_id) = 0;
  // order_key: the order's orderChainId, else its orderId.
  virtual Result<std::string> cancel_order(std::string_view account_id, std::string_view order_key) = 0;
  virtual Result<std::string> close_position(std::string_view position_id, std::string_view symbol) = 0;
  virtual Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) = 0;
  virtual Result<Instrument> get_instrument(std::string_view symbol) = 0;
  virtual Result<void> switch_account(std::string_view account_id) = 0;
  virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols) = 0;
  virtual Result<void> subscribe_depth(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) = 0;
  virtual Result<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                                const std::vector<std::string>& remove) = 0;
  // A refresh's lists, each with the id of the account it belongs to (empty
  // when the backend has none current), for the caller to apply as they come.
  virtual Result<events::Positions> fetch_positions() = 0;
  virtual Result<events::Orders> fetch_orders() = 0;
  // "dxtrade" or "ibkr".
  virtual std::string_view name() const = 0;
  // Unix milliseconds; the history arrives later as an Orders event.
  virtual Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) = 0;
  virtual Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity) = 0;
  virtual Result<void> accept_short_locate(std::string_view short_locate_order_id) = 0;
  virtual Result<void> decline_short_locate(std::string_view locate_id) = 0;
  virtual void disconnect() = 0;

  // The symbol the screen follows; a backend with few quote lines keeps its
  // quotes when it has to drop others.
  virtual void set_active_symbol(std::string_view) {}
  // How many symbols can stream quotes at once; none when there is no limit.
  virtual std::optional<std::size_t> quote_line_limit() const { return std::nullopt; }
};

}  // namespace vellomar
