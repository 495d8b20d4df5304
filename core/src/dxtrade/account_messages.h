// The bodies of the push messages about accounts, account figures, orders,
// positions and instruments, and the records built from them. Each decoder
// takes the body's JSON text and gives the decoded message, or nothing when
// the body is rejected: a body of the wrong JSON type, an element or member
// of the wrong form, a missing required member or a listed member given
// twice. Decoding writes nothing anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/padded_json.h"
#include "records.h"

namespace vellomar::dxtrade {

struct AccountsMessage {
  std::vector<Account> accounts;
  std::optional<Account> current;
};

struct AccountSwitchedMessage {
  std::string account_id;
};

struct MetricsMessage {
  AccountMetrics metrics;
  std::string account_id;
};

struct OrdersMessage {
  std::string account_id;
  std::vector<Order> orders;
};

struct PositionsMessage {
  std::string account_id;
  std::vector<Position> positions;
};

struct InstrumentsMessage {
  std::vector<Instrument> instruments;
};

// One account as the platform describes it; `id` holds the id text (none
// for null).
struct DxTradeAccount {
  OptText id;
  OptText accountCode;
  OptBool paperMoney;
  OptText cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  OptText currency;
};

// An order as read, with the members that only the fill-in rules use. Of
// "instruments" only the name of its first member in ascending name order
// matters, so only that is kept (none unless it is a non-empty object).
struct OrderWire {
  Order order;
  OptText instrumentsFirstName;
  OptInt createdTime;
  OptInt modifiedTime;
  OptInt lastFillTime;
};

// The id turned into text (null: empty text); the rest moved over.
Account account_from_wire(DxTradeAccount account);

// Fills account, instrument, side, tif, issueTime and transactionTime where
// they are missing, from the envelope's account text and the wire-only
// members.
Order complete_order(OrderWire wire, std::string_view account_text);

std::optional<AccountsMessage> decode_accounts(PaddedJson body);
// Nothing when "allMetrics" is missing or null.
std::optional<MetricsMessage> decode_metrics(PaddedJson body, std::string_view account_text);
std::optional<OrdersMessage> decode_orders(PaddedJson body, std::string_view account_text);
std::optional<PositionsMessage> decode_positions(PaddedJson body, std::string_view account_text);
std::optional<InstrumentsMessage> decode_instruments(PaddedJson body);
// One instrument object, as the instrument lookup answers.
std::optional<Instrument> decode_instrument(PaddedJson body);

}  // namespace vellomar::dxtrade
