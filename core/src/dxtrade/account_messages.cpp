/*
 * Decodes JSON bodies about accounts, metrics, orders, positions and instruments into message
 * structs. Tables pair each JSON member name with a small function that stores its value, and the
 * decode functions hand these tables to read_record, through read_list where the body is an array.
 * Accounts and orders are first read into wire structs and then converted, because their final
 * form needs defaults or values derived from other members; the remaining kinds are read straight
 * into their final types. A reader returns false when its value cannot be read, and a decode
 * function returns nullopt when decode_root yields nothing.
 */
#include "dxtrade/account_messages.h"

#include "dxtrade/json_values.h"

namespace vellomar::dxtrade {

namespace {

// Anything is accepted; a non-empty object gives its least member name.
bool read_first_member_name(json::value& value, OptText& out) {
  // Cleared first, so a value that is no object, or an object without members, leaves the name
  // empty.
  out.reset();
  json::json_type type;
  if (value.type().get(type)) return false;
  // Null, arrays and plain values count as success without a name, so an unexpected shape here
  // does not fail the order around it.
  if (type != json::json_type::object) return true;
  json::object object;
  if (value.get_object().get(object)) return false;
  // Members arrive in document order, so the loop has to visit them all to find the least name.
  // With {"EURUSD": …, "AUDUSD": …} it first takes "EURUSD" and then replaces it with "AUDUSD".
  // The comparison is by bytes, so upper case sorts before lower case.
  for (auto member : object) {
    json::field field;
    std::string_view name;
    if (std::move(member).get(field) || field.unescaped_key().get(name)) return false;
    // The name is a view into the parser's memory, so the kept one is copied into a string of its
    // own.
    if (!out || name < *out) out = std::string(name);
  }
  return true;
}

// A new JSON member needs one entry here: its exact name and a reader that fits the type of the
// target field. to_array takes the table's length from the list, so there is no count to keep in
// step.
const auto kAccountMembers = std::to_array<Member<DxTradeAccount>>({
    {"id", [](json::value& v, DxTradeAccount& a) { return read_id_text(v, a.id); }, true},
    {"accountCode", [](json::value& v, DxTradeAccount& a) { return read_opt_text(v, a.accountCode); }},
    {"paperMoney", [](json::value& v, DxTradeAccount& a) { return read_opt_bool(v, a.paperMoney); }},
    {"cashType", [](json::value& v, DxTradeAccount& a) { return read_opt_text(v, a.cashType); }},
    {"tradeAssetTypes", [](json::value& v, DxTradeAccount& a) { return read_opt_text_list(v, a.tradeAssetTypes); }},
    {"currency", [](json::value& v, DxTradeAccount& a) { return read_opt_text(v, a.currency); }},
});

// Gives the account table the (value, target) shape that read_list takes for its elements. The
// single current account is read through it too, so both places accept the same members.
bool read_account(json::value& value, DxTradeAccount& account) { return read_record(value, kAccountMembers, account); }

// Holds the accounts body as it arrives; decode_accounts converts both members to Account
// afterwards.
struct AccountsBody {
  std::optional<DxTradeAccount> currentAccount;
  std::vector<DxTradeAccount> availableAccounts;
};

const auto kAccountsBodyMembers = std::to_array<Member<AccountsBody>>({
    {"currentAccount",
     [](json::value& v, AccountsBody& b) {
       // The type is checked before emplace so that null leaves currentAccount empty instead of
       // creating an account with no fields set.
       json::json_type type;
       if (v.type().get(type)) return false;
       if (type == json::json_type::null) return true;
       return read_account(v, b.currentAccount.emplace());
     }},
    {"availableAccounts",
     [](json::value& v, AccountsBody& b) { return read_list(v, b.availableAccounts, read_account); }},
});

// All of these go through read_opt_number, whereas legs and orders read their prices and
// quantities through read_lenient_number. Choose the reader to match the message when adding a
// number.
const auto kMetricsMembers = std::to_array<Member<AccountMetrics>>({
    {"availableFunds", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.availableFunds); }},
    {"openPl", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.openPl); }},
    {"equity", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.equity); }},
    {"initialMargin", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.initialMargin); }},
    {"maintenanceMargin", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.maintenanceMargin); }},
    {"netLiquidation", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.netLiquidation); }},
    {"cashWithoutLoan", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.cashWithoutLoan); }},
    {"stockBuyingPower", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.stockBuyingPower); }},
    {"settledFunds", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.settledFunds); }},
    {"dayClosedPl", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.dayClosedPl); }},
    {"dayNetPl", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.dayNetPl); }},
    {"dayOpenPl", [](json::value& v, AccountMetrics& m) { return read_opt_number(v, m.dayOpenPl); }},
});

// The target is the optional itself, so the body needs no struct of its own. It is filled only
// when allMetrics is present and not null, and decode_metrics relies on this to tell that there is
// nothing to report.
const auto kMetricsBodyMembers = std::to_array<Member<std::optional<AccountMetrics>>>({
    {"allMetrics",
     [](json::value& v, std::optional<AccountMetrics>& m) {
       json::json_type type;
       if (v.type().get(type)) return false;
       if (type == json::json_type::null) return true;
       return read_record(v, kMetricsMembers, m.emplace());
     }},
});

// Applied to each element of an order's "legs" array through read_leg.
const auto kLegMembers = std::to_array<Member<OrderLeg>>({
    {"instrument", [](json::value& v, OrderLeg& l) { return read_opt_text(v, l.instrument); }},
    {"positionEffect", [](json::value& v, OrderLeg& l) { return read_opt_text(v, l.positionEffect); }},
    {"price", [](json::value& v, OrderLeg& l) { return read_lenient_number(v, l.price); }},
    {"legRatio", [](json::value& v, OrderLeg& l) { return read_lenient_number(v, l.legRatio); }},
    {"quantity", [](json::value& v, OrderLeg& l) { return read_lenient_number(v, l.quantity); }},
    {"filledQuantity", [](json::value& v, OrderLeg& l) { return read_lenient_number(v, l.filledQuantity); }},
    {"remainingQuantity", [](json::value& v, OrderLeg& l) { return read_lenient_number(v, l.remainingQuantity); }},
    {"averagePrice", [](json::value& v, OrderLeg& l) { return read_lenient_number(v, l.averagePrice); }},
});

bool read_leg(json::value& value, OrderLeg& leg) { return read_record(value, kLegMembers, leg); }

// Most entries write into w.order, the order that is finally returned. The first instruments name
// and the created, modified and last fill times are kept beside it in the wire struct, because
// they only serve complete_order as substitutes for absent members.
const auto kOrderMembers = std::to_array<Member<OrderWire>>({
    {"account", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.account); }},
    {"orderId", [](json::value& v, OrderWire& w) { return read_id_text(v, w.order.orderId); }},
    {"orderCode", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.orderCode); }},
    {"version", [](json::value& v, OrderWire& w) { return read_opt_integer(v, w.order.version); }},
    {"clientOrderId", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.clientOrderId); }},
    {"actionCode", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.actionCode); }},
    {"legCount", [](json::value& v, OrderWire& w) { return read_opt_integer(v, w.order.legCount); }},
    {"type", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.type); }},
    {"instrument", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.instrument); }},
    {"status", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.status); }},
    {"finalStatus", [](json::value& v, OrderWire& w) { return read_opt_bool(v, w.order.finalStatus); }},
    {"side", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.side); }},
    {"tif", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.tif); }},
    {"legs",
     [](json::value& v, OrderWire& w) {
       // Null leaves legs unset, while an array makes emplace create the list before any element
       // is read. An empty array therefore stays distinguishable from null.
       json::json_type type;
       if (v.type().get(type)) return false;
       if (type == json::json_type::null) return true;
       return read_list(v, w.order.legs.emplace(), read_leg);
     }},
    {"issueTime", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.issueTime); }},
    {"transactionTime", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.transactionTime); }},
    {"orderChainId", [](json::value& v, OrderWire& w) { return read_id_text(v, w.order.orderChainId); }},
    {"quantity", [](json::value& v, OrderWire& w) { return read_lenient_number(v, w.order.quantity); }},
    {"limitPrice", [](json::value& v, OrderWire& w) { return read_lenient_number(v, w.order.limitPrice); }},
    {"averagePrice", [](json::value& v, OrderWire& w) { return read_lenient_number(v, w.order.averagePrice); }},
    {"filledQuantity", [](json::value& v, OrderWire& w) { return read_lenient_number(v, w.order.filledQuantity); }},
    {"remainingQuantity",
     [](json::value& v, OrderWire& w) { return read_lenient_number(v, w.order.remainingQuantity); }},
    {"rejectReason", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.rejectReason); }},
    {"timeInForce", [](json::value& v, OrderWire& w) { return read_opt_text(v, w.order.timeInForce); }},
    {"instruments", [](json::value& v, OrderWire& w) { return read_first_member_name(v, w.instrumentsFirstName); }},
    {"createdTime", [](json::value& v, OrderWire& w) { return read_opt_integer(v, w.createdTime); }},
    {"modifiedTime", [](json::value& v, OrderWire& w) { return read_opt_integer(v, w.modifiedTime); }},
    {"lastFillTime", [](json::value& v, OrderWire& w) { return read_opt_integer(v, w.lastFillTime); }},
});

// These members sit in an object nested in a position and are read only from the positionKey entry
// below.
const auto kPositionKeyMembers = std::to_array<Member<PositionKey>>({
    {"instrumentId", [](json::value& v, PositionKey& k) { return read_id_text(v, k.instrumentId); }},
    {"positionCode", [](json::value& v, PositionKey& k) { return read_opt_text(v, k.positionCode); }},
});

// Positions are not completed after reading as orders are: time and modifiedTime remain integers,
// and an absent accountId stays absent. takeProfit and stopLoss go through read_opt_json rather
// than a number or text reader.
const auto kPositionMembers = std::to_array<Member<Position>>({
    {"uid", [](json::value& v, Position& p) { return read_opt_text(v, p.uid); }},
    {"accountId", [](json::value& v, Position& p) { return read_opt_text(v, p.accountId); }},
    {"positionKey",
     [](json::value& v, Position& p) {
       // As with the other nested objects, null must return before emplace, or the position would
       // appear to have a key with no fields.
       json::json_type type;
       if (v.type().get(type)) return false;
       if (type == json::json_type::null) return true;
       return read_record(v, kPositionKeyMembers, p.positionKey.emplace());
     }},
    {"quantity", [](json::value& v, Position& p) { return read_opt_number(v, p.quantity); }},
    {"cost", [](json::value& v, Position& p) { return read_opt_number(v, p.cost); }},
    {"costBasis", [](json::value& v, Position& p) { return read_opt_number(v, p.costBasis); }},
    {"openCost", [](json::value& v, Position& p) { return read_opt_number(v, p.openCost); }},
    {"marginRate", [](json::value& v, Position& p) { return read_opt_number(v, p.marginRate); }},
    {"time", [](json::value& v, Position& p) { return read_opt_integer(v, p.time); }},
    {"modifiedTime", [](json::value& v, Position& p) { return read_opt_integer(v, p.modifiedTime); }},
    {"userLogin", [](json::value& v, Position& p) { return read_opt_text(v, p.userLogin); }},
    {"takeProfit", [](json::value& v, Position& p) { return read_opt_json(v, p.takeProfit); }},
    {"stopLoss", [](json::value& v, Position& p) { return read_opt_json(v, p.stopLoss); }},
    {"symbol", [](json::value& v, Position& p) { return read_opt_text(v, p.symbol); }},
});

// Shared by decode_instruments and decode_instrument, so a change here affects both the array body
// and the single object body. The three precision members use the small integer reader; sizes and
// increments are read as numbers.
const auto kInstrumentMembers = std::to_array<Member<Instrument>>({
    {"id", [](json::value& v, Instrument& i) { return read_id_text(v, i.id); }},
    {"symbol", [](json::value& v, Instrument& i) { return read_opt_text(v, i.symbol); }},
    {"description", [](json::value& v, Instrument& i) { return read_opt_text(v, i.description); }},
    {"type", [](json::value& v, Instrument& i) { return read_opt_text(v, i.type); }},
    {"subtype", [](json::value& v, Instrument& i) { return read_opt_text(v, i.subtype); }},
    {"currency", [](json::value& v, Instrument& i) { return read_opt_text(v, i.currency); }},
    {"currencyPrecision", [](json::value& v, Instrument& i) { return read_opt_small_integer(v, i.currencyPrecision); }},
    {"precision", [](json::value& v, Instrument& i) { return read_opt_small_integer(v, i.precision); }},
    {"quantityPrecision", [](json::value& v, Instrument& i) { return read_opt_small_integer(v, i.quantityPrecision); }},
    {"pipsSize", [](json::value& v, Instrument& i) { return read_opt_number(v, i.pipsSize); }},
    {"quantityIncrement", [](json::value& v, Instrument& i) { return read_opt_number(v, i.quantityIncrement); }},
    {"priceIncrement", [](json::value& v, Instrument& i) { return read_opt_number(v, i.priceIncrement); }},
    {"lotSize", [](json::value& v, Instrument& i) { return read_opt_number(v, i.lotSize); }},
    {"multiplier", [](json::value& v, Instrument& i) { return read_opt_number(v, i.multiplier); }},
    {"open", [](json::value& v, Instrument& i) { return read_opt_bool(v, i.open); }},
    {"tradingHours", [](json::value& v, Instrument& i) { return read_opt_text(v, i.tradingHours); }},
    {"additionalFields", [](json::value& v, Instrument& i) { return read_opt_text_map(v, i.additionalFields); }},
});

}  // namespace

// Takes the wire account by value and moves its texts out, so callers pass it with std::move to
// avoid copies. A missing id becomes an empty string, which makes it indistinguishable from an id
// sent as ""; the other fields remain optional. The designated initializers must follow the order
// in which Account declares its fields.
Account account_from_wire(DxTradeAccount account) {
  return Account{.id = std::move(account.id).value_or(""),
                 .accountCode = std::move(account.accountCode),
                 .currency = std::move(account.currency),
                 .cashType = std::move(account.cashType),
                 .tradeAssetTypes = std::move(account.tradeAssetTypes),
                 .paperMoney = account.paperMoney};
}

// Fills gaps in an order from other members of the same message and from the caller's account
// text. Each step tests only whether the field is absent, so a value that was sent is kept, even
// an empty text. The steps do not depend on one another's results.
Order complete_order(OrderWire wire, std::string_view account_text) {
  Order& order = wire.order;
  // An empty account_text is not stored, so the account stays absent rather than becoming "".
  if (!order.account && !account_text.empty()) order.account = std::string(account_text);
  if (!order.instrument && wire.instrumentsFirstName) order.instrument = std::move(wire.instrumentsFirstName);
  // The side comes from the sign of the quantity: -3 gives "SELL", while 3 and 0 give "BUY". The
  // quantity keeps its sign, and without a quantity the side stays absent.
  if (!order.side && order.quantity) order.side = *order.quantity >= 0 ? "BUY" : "SELL";
  // Copied, not moved, so timeInForce keeps its value too; if both were absent, tif stays absent.
  if (!order.tif) order.tif = order.timeInForce;
  if (!order.issueTime && wire.createdTime) order.issueTime = format_utc_millis(*wire.createdTime);
  // The last fill time wins over the modified time even when it is earlier: with lastFillTime 2000
  // and modifiedTime 3000, 2000 is formatted. The outer test guarantees that one of the two is set
  // before it is dereferenced.
  if (!order.transactionTime && (wire.lastFillTime || wire.modifiedTime)) {
    order.transactionTime = format_utc_millis(wire.lastFillTime ? *wire.lastFillTime : *wire.modifiedTime);
  }
  // order is a reference into wire, so a plain return would copy the whole order; the explicit
  // move avoids that. wire is a by-value parameter, so nothing of the caller's is emptied here.
  return std::move(order);
}

// The current account and the list are converted independently: the current one is not added to
// the list or compared with it. Without a current account message.current keeps its default, and
// the list keeps the order of the body.
std::optional<AccountsMessage> decode_accounts(PaddedJson body) {
  auto wire = decode_root<AccountsBody>(
      body, [](json::value& v, AccountsBody& b) { return read_record(v, kAccountsBodyMembers, b); });
  if (!wire) return std::nullopt;
  AccountsMessage message;
  if (wire->currentAccount) message.current = account_from_wire(std::move(*wire->currentAccount));
  for (auto& account : wire->availableAccounts) message.accounts.push_back(account_from_wire(std::move(account)));
  return message;
}

// Unlike the list decoders, this one also returns nullopt for a body that was read but carried no
// metrics.
std::optional<MetricsMessage> decode_metrics(PaddedJson body, std::string_view account_text) {
  auto metrics = decode_root<std::optional<AccountMetrics>>(
      body, [](json::value& v, std::optional<AccountMetrics>& m) { return read_record(v, kMetricsBodyMembers, m); });
  // Two levels of optional meet here: the outer one is empty when decoding gave no result, the
  // inner one when allMetrics was null or not there. Both must be checked before the double
  // dereference below.
  if (!metrics || !*metrics) return std::nullopt;
  return MetricsMessage{.metrics = **metrics, .account_id = std::string(account_text)};
}

// account_text has two uses: it becomes the message's account_id in every case, and it fills the
// account of each order that named none.
std::optional<OrdersMessage> decode_orders(PaddedJson body, std::string_view account_text) {
  // Read as OrderWire rather than Order, since complete_order needs the extra members that Order
  // does not hold.
  auto wires = decode_root<std::vector<OrderWire>>(body, [](json::value& v, std::vector<OrderWire>& list) {
    return read_list(v, list, [](json::value& e, OrderWire& w) { return read_record(e, kOrderMembers, w); });
  });
  if (!wires) return std::nullopt;
  OrdersMessage message{.account_id = std::string(account_text)};
  message.orders.reserve(wires->size());
  // Each wire order gives exactly one order, in the same sequence, so the reserve above covers the
  // loop. The wires are emptied by the move and must not be read afterwards.
  for (auto& wire : *wires) message.orders.push_back(complete_order(std::move(wire), account_text));
  return message;
}

// account_text labels the message only and is not copied into positions that lack an accountId. It
// is stored as a string, so the message does not depend on the caller's buffer.
std::optional<PositionsMessage> decode_positions(PaddedJson body, std::string_view account_text) {
  auto positions = decode_root<std::vector<Position>>(body, [](json::value& v, std::vector<Position>& list) {
    return read_list(v, list, [](json::value& e, Position& p) { return read_record(e, kPositionMembers, p); });
  });
  if (!positions) return std::nullopt;
  return PositionsMessage{.account_id = std::string(account_text), .positions = std::move(*positions)};
}

// The body is an array at its root, and the list is moved into the message without a conversion
// step.
std::optional<InstrumentsMessage> decode_instruments(PaddedJson body) {
  auto instruments = decode_root<std::vector<Instrument>>(body, [](json::value& v, std::vector<Instrument>& list) {
    return read_list(v, list, [](json::value& e, Instrument& i) { return read_record(e, kInstrumentMembers, i); });
  });
  if (!instruments) return std::nullopt;
  return InstrumentsMessage{.instruments = std::move(*instruments)};
}

// Here the root is one instrument object rather than an array, so the table is applied directly
// and the result of decode_root is returned as it is.
std::optional<Instrument> decode_instrument(PaddedJson body) {
  return decode_root<Instrument>(body, [](json::value& v, Instrument& i) { return read_record(v, kInstrumentMembers, i); });
}

}  // namespace vellomar::dxtrade
