// The position and order lists the screen would show once every event the
// push channel delivered so far is applied, with the account they belong to.
// They follow the trading state's own rules: lists sent before any account
// is current wait for their account and are shown when an ACCOUNTS message
// makes it current; a change of account starts with no lists; lists of
// other accounts are dropped. The reader thread records every event before
// sending it on, so this is never older than the screen; the interface
// thread reads it to answer a refresh. Each answer takes the account and
// its list together under one lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "broker_event.h"
#include "records.h"
#include "trading_state.h"

namespace vellomar::dxtrade {

class PushedLists {
 public:
  // Starts from what the connect-time drains built.
  explicit PushedLists(const TradingState& state);

  void record(const BrokerEvent& event);

  // The shown lists and the channel's current account (empty when none).
  events::Positions positions() const;
  events::Orders orders() const;

 private:
  void on_accounts(const events::Accounts& event);
  void on_switched(const std::string& account_id);
  std::string current_id() const;

  mutable std::mutex mutex_;
  std::optional<std::string> current_;
  std::vector<std::string> accounts_;
  std::vector<Position> positions_;
  std::vector<Order> orders_;
  std::unordered_map<std::string, std::vector<Position>> buffered_positions_;
  std::unordered_map<std::string, std::vector<Order>> buffered_orders_;
};

}  // namespace vellomar::dxtrade
