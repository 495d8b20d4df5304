// The position and order lists the screen would show once every event the
// push channel delivered so far is applied: the account the channel made
// current and the lists it sent for it, kept by the same rules as the
// trading state (lists sent before any account is current wait for theirs;
// a change of account starts it with no lists; other accounts' lists are
// dropped). The reader thread records every event before sending it on, so
// this is never older than the screen; the interface thread reads it to
// answer a refresh.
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

  // The lists of the channel's current account; empty before any arrived.
  std::vector<Position> positions() const;
  std::vector<Order> orders() const;

 private:
  mutable std::mutex mutex_;
  void make_current(const std::string& account_id);
  template <typename List>
  void keep(std::unordered_map<std::string, List>& lists, const std::string& account_id, const List& list);

  std::optional<std::string> current_;
  std::vector<std::string> accounts_;
  std::unordered_map<std::string, std::vector<Position>> positions_;
  std::unordered_map<std::string, std::vector<Order>> orders_;
};

}  // namespace vellomar::dxtrade
