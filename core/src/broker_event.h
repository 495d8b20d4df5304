// What backend threads push to the application: one BrokerEvent per broker
// message, sent over the event channel in the order produced and applied to
// the trading state in arrival order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "channel.h"
#include "records.h"

namespace vellomar {

namespace events {

struct Accounts {
  std::vector<Account> accounts;
  std::optional<Account> current;
};
struct AccountSwitched {
  std::string account_id;
};
struct AccountMetrics {
  vellomar::AccountMetrics metrics;
  std::string account_id;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
// Figures the source says have no value at the moment; the state drops them.
struct QuoteGaps {
  bool bid = false;
  bool ask = false;
  bool last = false;
};
struct PriceUpdate {
  Quote quote;
  QuoteGaps cleared;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdate {
  ShortLocate locate;
};
struct OrderRejection {
  std::string code;
  std::string symbol;
  std::string reason;
};
struct Depth {
  vellomar::Depth depth;
};
struct TimeAndSale {
  TimeAndSalePrint print;
};
// account id -> instrument type -> route name
using RouteMap = std::map<std::string, std::map<std::string, std::string>>;
struct DefaultRoutes {
  RouteMap routes;
};
struct UserSettings {
  std::map<std::string, std::string> settings;
};
struct Heartbeat {};

}  // namespace events

using BrokerEvent =
    std::variant<events::Accounts, events::AccountSwitched, events::AccountMetrics, events::Orders,
                 events::Positions, events::Instruments, events::PriceUpdate,
                 events::ShortLocateDestinations, events::ShortLocateUpdate, events::OrderRejection,
                 events::Depth, events::TimeAndSale, events::DefaultRoutes, events::UserSettings,
                 events::Heartbeat>;

using EventSender = Sender<BrokerEvent>;
using EventReceiver = Receiver<BrokerEvent>;

}  // namespace vellomar
