// Broker-neutral records shared by both backends, the trading state, the order
// log and the screens. Fields carry the platform's JSON member names; nearly
// all are optional because the platform sends partial objects, and an absent
// value is never replaced by a made-up one. Records own their data and refer
// to each other only by id text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellomar {

using OptText = std::optional<std::string>;
using OptNumber = std::optional<double>;
using OptInt = std::optional<std::int64_t>;
using OptBool = std::optional<bool>;
using OptJson = std::optional<nlohmann::json>;

struct Account {
  std::string id;
  OptText accountCode;
  OptText currency;
  OptText cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  OptBool paperMoney;

  bool operator==(const Account&) const = default;
};

struct AccountMetrics {
  OptNumber availableFunds;
  OptNumber openPl;
  OptNumber equity;
  OptNumber initialMargin;
  OptNumber maintenanceMargin;
  OptNumber netLiquidation;
  OptNumber cashWithoutLoan;
  OptNumber stockBuyingPower;
  OptNumber settledFunds;
  OptNumber dayClosedPl;
  OptNumber dayNetPl;
  OptNumber dayOpenPl;

  bool operator==(const AccountMetrics&) const = default;
};

struct OrderLeg {
  OptText instrument;
  OptText positionEffect;
  OptNumber price;
  OptNumber legRatio;
  OptNumber quantity;
  OptNumber filledQuantity;
  OptNumber remainingQuantity;
  OptNumber averagePrice;

  bool operator==(const OrderLeg&) const = default;
};

struct Order {
  OptText account;
  OptText orderId;
  OptText orderCode;
  OptInt version;
  OptText clientOrderId;
  OptText actionCode;
  OptInt legCount;
  OptText type;
  OptText instrument;
  OptText status;
  OptBool finalStatus;
  OptText side;
  OptText tif;
  std::optional<std::vector<OrderLeg>> legs;
  OptText issueTime;
  OptText transactionTime;
  OptText orderChainId;
  OptNumber quantity;
  OptNumber limitPrice;
  OptNumber averagePrice;
  OptNumber filledQuantity;
  OptNumber remainingQuantity;
  OptText rejectReason;
  OptText timeInForce;

  bool operator==(const Order&) const = default;
};

// Compact JSON of every member in declaration order, absent members as null;
// an empty text when the order cannot be written (for example invalid UTF-8).
std::string order_to_json(const Order& order);
nlohmann::ordered_json order_leg_to_json(const OrderLeg& leg);

struct PositionKey {
  OptText instrumentId;
  OptText positionCode;

  bool operator==(const PositionKey&) const = default;
};

struct Position {
  OptText uid;
  OptText accountId;
  std::optional<PositionKey> positionKey;
  OptText symbol;
  OptNumber quantity;
  OptNumber cost;
  OptNumber costBasis;
  OptNumber openCost;
  OptNumber marginRate;
  OptInt time;
  OptInt modifiedTime;
  OptText userLogin;
  OptJson takeProfit;
  OptJson stopLoss;

  bool operator==(const Position&) const = default;
};

struct Instrument {
  OptText id;
  OptText symbol;
  OptText description;
  OptText type;
  OptText subtype;
  OptText currency;
  std::optional<std::int32_t> currencyPrecision;
  std::optional<std::int32_t> precision;
  std::optional<std::int32_t> quantityPrecision;
  OptNumber pipsSize;
  OptNumber quantityIncrement;
  OptNumber priceIncrement;
  OptNumber lotSize;
  OptNumber multiplier;
  OptBool open;
  OptText tradingHours;
  std::optional<std::map<std::string, std::string>> additionalFields;

  bool operator==(const Instrument&) const = default;
};

// The five market figures kept per symbol, and whether they are delayed
// data (absent when the source does not say).
struct QuoteFigures {
  OptNumber bid;
  OptNumber ask;
  OptNumber last;
  OptInt time;
  OptInt volume;
  OptBool delayed;

  bool operator==(const QuoteFigures&) const = default;
};

struct Quote {
  std::string symbol;
  QuoteFigures figures;

  bool operator==(const Quote&) const = default;
};

enum class ShortLocateStatus { Pending, Offered, Accepted, Declined, Expired, Failed };

struct ShortLocateOffer {
  std::string expires;
  std::int64_t quantity = 0;
  double rate = 0;
  double totalCost = 0;

  bool operator==(const ShortLocateOffer&) const = default;
};

struct ShortLocate {
  std::string id;
  std::string symbol;
  std::string destination;
  std::string created;
  std::optional<ShortLocateOffer> offer;
  std::int64_t requestedQuantity = 0;
  ShortLocateStatus status = ShortLocateStatus::Pending;

  bool operator==(const ShortLocate&) const = default;
};

const char* short_locate_status_name(ShortLocateStatus status);

struct SymbolMatch {
  OptText id;
  OptText name;
  OptText description;
  OptText type;
  OptText exchange;
  OptNumber tickSize;

  bool operator==(const SymbolMatch&) const = default;
};

// One order-book level: price, size and the per-exchange sizes behind it.
struct DepthLevel {
  double price = 0;
  std::int64_t size = 0;
  std::vector<std::pair<std::string, std::int64_t>> exchanges;

  bool operator==(const DepthLevel&) const = default;
};

struct Depth {
  std::string symbol;
  std::vector<DepthLevel> bids;
  std::vector<DepthLevel> asks;

  bool operator==(const Depth&) const = default;
};

struct TimeAndSalePrint {
  std::string symbol;
  std::string exchangeCode;
  double price = 0;
  double size = 0;
  std::int64_t time = 0;

  bool operator==(const TimeAndSalePrint&) const = default;
};

}  // namespace vellomar
