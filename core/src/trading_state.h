// TradingState is the one in-memory picture of the account that the screens
// draw: accounts, the current account with its figures, positions and orders,
// instruments, quotes, short locates and broker settings. It changes only
// through apply(event), one BrokerEvent at a time in arrival order. Data for
// an account that arrives before any account is current is buffered and
// shown once that account becomes current; quotes merge field by field. One
// thread owns it at a time; it has no locks. With diagnostics on, apply
// writes "[state]" lines to standard error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "broker_event.h"
#include "records.h"

namespace vellomar {

struct TradingState {
  std::optional<AccountMetrics> metrics;
  std::vector<Account> accounts;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;
  std::string status = "Disconnected";
  std::vector<std::string> short_locate_destinations;
  std::vector<ShortLocate> short_locates;
  std::optional<Account> current_account;
  std::unordered_map<std::string, QuoteFigures> quotes;
  std::unordered_map<std::string, AccountMetrics> metrics_cache;
  events::RouteMap default_routes;
  std::map<std::string, std::string> user_settings;
  std::unordered_map<std::string, std::vector<Position>> buffered_positions;
  std::unordered_map<std::string, std::vector<Order>> buffered_orders;

  void apply(BrokerEvent event);
};

}  // namespace vellomar
