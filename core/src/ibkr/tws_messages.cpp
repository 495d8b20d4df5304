/*
 * Builds the field lists of client messages to TWS and turns received field lists into typed
 * Incoming values. Fields are told apart by position alone, so an encoder writes a place for
 * features it leaves off, and a decoder reads past values it then drops. On the way in,
 * decode_incoming finds the decoder for the message id in kDecoders, runs it over one FieldReader
 * and checks that nothing is left over. The read_ helpers share that reader as their cursor, so
 * the order in which they are called is the message layout. A malformed message comes back as an
 * error string, and an id without a decoder as Ignored.
 */
#include "ibkr/tws_messages.h"

#include <charconv>

#include <fmt/format.h>

#include "ibkr/tws_stock_contract.h"

namespace vellomar::tws {

// ---- Outgoing ----

namespace {

// PLACE_ORDER from `action` to `hidden`.
void write_order_head(FieldWriter& w, const PlaceOrderRequest& order) {
  // A market order carries no limit price, whatever the caller left in it.
  auto limit = order.order_type == "MKT" ? std::nullopt : order.limit_price;
  // The order matches what read_order_identity reads back: the empty field after the limit is
  // auxPrice, and those after tif are ocaGroup, account, openClose, origin (0) and orderRef.
  w.text(order.action).number(order.quantity).text(order.order_type).number(limit).empty();
  w.text(order.tif).empty().text(order.account).empty().integer(0).empty();
  // With false, TWS would hold the order without sending it on.
  w.boolean(true);                                  // transmit
  // parentId, blockOrder, sweepToFill, displaySize, triggerMethod: no parent order, and the
  // default trigger method.
  w.integer(0).boolean(false).boolean(false).integer(0).integer(0);
  w.boolean(false).boolean(false);                  // outsideRth, hidden
}

// PLACE_ORDER from sharesAllocation to randomizePrice, every feature off.
void write_order_unused_features(FieldWriter& w) {
  // sharesAllocation, discretionaryAmt, then goodAfterTime, goodTillDate, four fa fields and
  // modelCode.
  w.empty().number(0.0).empty().empty().empty().empty().empty().empty().empty();
  // The -1 is exemptCode, whose unset value in the TWS API is -1, not 0.
  w.integer(0).empty().integer(-1).integer(0).empty().empty();  // shortSaleSlot..settlingFirm
  w.boolean(false).empty().empty().boolean(false).boolean(false).empty();  // allOrNone..nbboPriceCap
  w.integer(0).empty().empty().empty().empty().empty().boolean(false);     // auctionStrategy..override
  // The third field is deltaNeutralOrderType. It has to stay empty here: a value would oblige the
  // message to carry further delta-neutral fields.
  w.empty().empty().empty().empty().boolean(false).empty();               // volatility..referencePriceType
  // The last field is the scale price increment; a positive one would likewise call for more scale
  // fields after it.
  w.empty().empty().empty().empty().empty();                               // trailStopPrice..scaleIncrement
  // The fourth field is hedgeType. Empty means that no hedgeParam follows, the same rule
  // read_routing_and_algo applies when reading.
  w.empty().empty().empty().empty().boolean(false).empty().empty();       // scaleTable..clearingIntent
  // The second boolean says that no delta-neutral contract follows, and the empty algoStrategy
  // that no parameter count follows. The last boolean is whatIf: false places the order, while
  // true would only ask for its margin and commission.
  w.boolean(false).boolean(false).empty().empty().boolean(false).empty();  // notHeld..orderMiscOptions
  w.boolean(false).boolean(false).boolean(false);                          // solicited, randomize ×2
}

// PLACE_ORDER from conditionsCount to manualOrderTime.
void write_order_tail(FieldWriter& w) {
  // The leading 0 is the number of conditions. Any other count would need that many conditions
  // plus two flags before adjustedOrderType.
  w.integer(0).empty().empty().empty().empty().empty().empty().integer(0);  // conditions, adjusted order
  w.empty().empty().empty().empty();                                        // extOperator..cashQty
  w.empty().empty().empty().empty();                                        // MiFID II
  // The three flags are followed by usePriceMgmtAlgo, duration and postToAts, where empty means
  // unset and leaves the choice to TWS.
  w.boolean(false).boolean(false).boolean(false).empty().empty().empty();
  w.boolean(false).empty().empty();  // autoCancelParent, advancedErrorOverride, manualOrderTime
}

// For requests that consist of nothing but the message id and its version.
Fields id_and_version(int id, int version) {
  return FieldWriter().integer(id).integer(version).take();
}

}  // namespace

// The 2 is the message version; the closing empty field is the optional capabilities text.
Fields start_api(std::int32_t client_id) {
  return FieldWriter().integer(out::kStartApi).integer(2).integer(client_id).empty().take();
}

// The second 1 is the count of ids asked for. The answer is a NEXT_VALID_ID message, read by
// decode_next_valid_id.
Fields req_ids() { return FieldWriter().integer(out::kReqIds).integer(1).integer(1).take(); }

Fields req_managed_accts() { return id_and_version(out::kReqManagedAccts, 1); }

Fields req_positions() { return id_and_version(out::kReqPositions, 1); }

Fields cancel_positions() { return id_and_version(out::kCancelPositions, 1); }

Fields req_all_open_orders() { return id_and_version(out::kReqAllOpenOrders, 1); }

// Unlike cancel_order, this message has no version field: the order id comes straight after the
// message id. The three write_ helpers must run in this order, since each starts at the field
// where the one before it stopped. Turning on a feature means replacing its placeholder in place,
// and adding the dependent fields where the feature has them.
Fields place_order(const PlaceOrderRequest& order) {
  FieldWriter w;
  w.integer(out::kPlaceOrder).integer(order.order_id);
  write_stock_contract(w, order.symbol);
  w.empty().empty();  // secIdType, secId
  write_order_head(w, order);
  write_order_unused_features(w);
  write_order_tail(w);
  return w.take();
}

// The 1 is the message version, and the empty last field is the manual cancel time.
Fields cancel_order(std::int32_t order_id) {
  return FieldWriter().integer(out::kCancelOrder).integer(1).integer(order_id).empty().take();
}

Fields req_matching_symbols(std::int32_t req_id, std::string_view pattern) {
  return FieldWriter().integer(out::kReqMatchingSymbols).integer(req_id).text(pattern).take();
}

// The 8 is the message version. The results arrive as CONTRACT_DATA messages carrying req_id, and
// CONTRACT_DATA_END with the same id closes them.
Fields req_contract_data(std::int32_t req_id, std::string_view symbol) {
  FieldWriter w;
  w.integer(out::kReqContractData).integer(8).integer(req_id);
  write_stock_contract(w, symbol);
  w.boolean(false).empty().empty().empty();  // includeExpired, secIdType, secId, issuerId
  return w.take();
}

// In the TWS API `tags` is one comma-separated text, so it fills a single field. The same req_id
// is later given to cancel_account_summary.
Fields req_account_summary(std::int32_t req_id, std::string_view group, std::string_view tags) {
  return FieldWriter().integer(out::kReqAccountSummary).integer(1).integer(req_id).text(group).text(tags).take();
}

Fields cancel_account_summary(std::int32_t req_id) {
  return FieldWriter().integer(out::kCancelAccountSummary).integer(1).integer(req_id).take();
}

// The empty field is the model code; this message has no version.
Fields req_pnl(std::int32_t req_id, std::string_view account) {
  return FieldWriter().integer(out::kReqPnl).integer(req_id).text(account).empty().take();
}

Fields cancel_pnl(std::int32_t req_id) { return FieldWriter().integer(out::kCancelPnl).integer(req_id).take(); }

// ---- Incoming ----

namespace {

// Splits on commas and drops empty pieces, so an empty list gives no accounts. For "A,B," the
// pieces are [0,1) and [2,3); then start is 4, equal to the size, the search finds no comma, end
// becomes 4 and the empty piece is skipped. start then becomes 5 and the loop ends.
std::vector<std::string> split_accounts(std::string_view list) {
  std::vector<std::string> accounts;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) accounts.emplace_back(list.substr(start, end - start));
    // Steps past the comma, or past the end after the last piece. As start grows on every pass,
    // the loop always finishes.
    start = end + 1;
  }
  return accounts;
}

// The version is not used but has to be consumed, or it would be returned as the order id.
Incoming decode_next_valid_id(FieldReader& r) {
  r.int32();  // version
  return NextValidId{r.int32()};
}

Incoming decode_managed_accts(FieldReader& r) {
  r.int32();  // version
  return ManagedAccounts{split_accounts(r.text())};
}

// In the TWS API the id is that of the request or order concerned, or -1 for a notice about
// neither. Both texts go through escaped_text, as the long name does in decode_contract_data.
Incoming decode_err_msg(FieldReader& r) {
  r.int32();  // version
  ErrorMessage m;
  m.id = r.int32();
  m.code = r.int32();
  m.text = r.escaped_text();
  m.advanced_reject_json = r.escaped_text();
  return m;
}

// There is no version field here, so the first field is already the order id. Quantities are read
// with decimal() and prices with number().
Incoming decode_order_status(FieldReader& r) {
  OrderStatus s;
  s.order_id = r.int32();
  s.status = r.text();
  s.filled = r.decimal();
  s.remaining = r.decimal();
  s.avg_fill_price = r.number();
  r.int64();   // permId
  r.int32();   // parentId
  r.number();  // lastFillPrice
  r.int32();   // clientId
  r.text();    // whyHeld
  r.number();  // mktCapPrice
  return s;
}

// Contract fields from symbol to tradingClass in the order OPEN_ORDER,
// POSITION_DATA and EXECUTION_DATA share; conId is read by the caller.
void read_contract_body(FieldReader& r, Contract& c) {
  c.symbol = r.text();
  c.sec_type = r.text();
  r.text();    // lastTradeDateOrContractMonth
  r.number();  // strike
  r.text();    // right
  // Dropped: decode_contract_data is the one decoder here that fills in the multiplier, so
  // contracts from orders and positions keep its default.
  r.text();    // multiplier
  c.exchange = r.text();
  c.currency = r.text();
  r.text();  // localSymbol
  r.text();  // tradingClass
}

// OPEN_ORDER fields after the contract, up to permId.
void read_order_identity(FieldReader& r, OpenOrder& o) {
  o.action = r.text();
  o.total_quantity = r.decimal();
  // Kept for the caller too: decode_open_order passes it on to decide whether the PEG BENCH fields
  // are present.
  o.order_type = r.text();
  // A limit price that TWS leaves unset stays absent instead of turning into a number.
  o.limit_price = r.optional_number();
  r.optional_number();  // auxPrice
  o.tif = r.text();
  r.text();  // ocaGroup
  o.account = r.text();
  r.text();   // openClose
  r.int32();  // origin
  r.text();   // orderRef
  r.int32();  // clientId
  r.int64();  // permId
}

// OPEN_ORDER from outsideRth to deltaNeutralAuxPrice; returns
// deltaNeutralOrderType.
std::string_view read_order_attributes(FieldReader& r) {
  // None of these values is kept, but each must be consumed for the next field to line up. The
  // delta-neutral type is handed back because it decides whether read_delta_neutral_extras has
  // anything to read.
  r.boolean();  // outsideRth
  r.boolean();  // hidden
  r.number();   // discretionaryAmt
  r.skip(7);    // goodAfterTime, sharesAllocation, faGroup, faMethod, faPercentage, faProfile, modelCode
  r.skip(2);    // goodTillDate, rule80A
  r.optional_number();  // percentOffset
  r.text();             // settlingFirm
  r.int32();            // shortSaleSlot
  r.text();             // designatedLocation
  r.int32();            // exemptCode
  r.int32();            // auctionStrategy
  for (int i = 0; i < 5; ++i) r.optional_number();  // startingPrice..stockRangeUpper
  r.optional_int32();   // displaySize
  r.boolean();          // blockOrder
  r.boolean();          // sweepToFill
  r.boolean();          // allOrNone
  r.optional_int32();   // minQty
  r.int32();            // ocaType
  r.boolean();          // eTradeOnly
  r.boolean();          // firmQuoteOnly
  r.optional_number();  // nbboPriceCap
  r.int32();            // parentId
  r.int32();            // triggerMethod
  r.optional_number();  // volatility
  r.int32();            // volatilityType
  const std::string_view delta_neutral_order_type = r.text();
  r.optional_number();  // deltaNeutralAuxPrice
  return delta_neutral_order_type;
}

// TWS writes "None" for ordinary orders, so any non-empty type has extras.
void read_delta_neutral_extras(FieldReader& r, std::string_view order_type) {
  // Tests for emptiness and not for "None": with "None" the eight fields below are present and are
  // read, with an empty type there are none. Treating "None" as no type would shift every later
  // field by eight.
  if (order_type.empty()) return;
  r.int32();    // conId
  r.skip(4);    // settlingFirm, clearingAccount, clearingIntent, openClose
  r.boolean();  // shortSale
  r.int32();    // shortSaleSlot
  r.text();     // designatedLocation
}

// Reads three groups, each led by a count that is present even when it is 0. A leg takes eight
// fields, a leg price one and a routing parameter two (tag and value). With 2 legs, 2 prices and 1
// parameter that makes 1 + 1 + 16 + 1 + 2 + 1 + 2 = 24 fields.
void read_combo_groups(FieldReader& r) {
  r.text();  // comboLegsDescrip
  const int legs = r.int32();
  for (int i = 0; i < legs; ++i) {
    r.int32();  // conId
    r.int32();  // ratio
    r.skip(2);  // action, exchange
    r.int32();  // openClose
    r.int32();  // shortSaleSlot
    r.text();   // designatedLocation
    r.int32();  // exemptCode
  }
  const int leg_prices = r.int32();
  for (int i = 0; i < leg_prices; ++i) r.optional_number();
  const int routing_params = r.int32();
  for (int i = 0; i < routing_params; ++i) r.skip(2);
}

void read_scale_fields(FieldReader& r) {
  r.optional_int32();  // scaleInitLevelSize
  r.optional_int32();  // scaleSubsLevelSize
  auto increment = r.optional_number();
  // The seven fields below follow only a positive increment. An increment of 0.05 gives ten scale
  // fields in all, while an absent, zero or negative one gives three. The negated comparison also
  // stops on NaN.
  if (!increment || !(*increment > 0)) return;
  r.optional_number();  // scalePriceAdjustValue
  r.optional_int32();   // scalePriceAdjustInterval
  r.optional_number();  // scaleProfitOffset
  r.boolean();          // scaleAutoReset
  r.optional_int32();   // scaleInitPosition
  r.optional_int32();   // scaleInitFillQty
  r.boolean();          // scaleRandomPercent
}

// OPEN_ORDER from hedgeType to whatIf.
void read_routing_and_algo(FieldReader& r) {
  // hedgeParam is on the wire only when hedgeType is not empty; reading it regardless would
  // swallow optOutSmartRouting.
  if (!r.text().empty()) r.text();  // hedgeType, hedgeParam
  r.boolean();                      // optOutSmartRouting
  r.skip(2);                        // clearingAccount, clearingIntent
  r.boolean();                      // notHeld
  if (r.boolean()) {                // deltaNeutralContractPresent
    // The contract's conId, delta and price, present only when the flag is set.
    r.int32();
    r.number();
    r.number();
  }
  // An empty strategy has no parameter count after it. Otherwise the count is followed by that
  // many tag and value pairs.
  if (!r.text().empty()) {  // algoStrategy
    const int params = r.int32();
    for (int i = 0; i < params; ++i) r.skip(2);
  }
  r.boolean();  // solicited
  r.boolean();  // whatIf
}

// Every condition starts with its type and conjunction; the type then fixes how many fields
// follow: five for price, two for time and margin, three for execution, four for volume and
// percent change.
void read_condition(FieldReader& r) {
  const int type = r.int32();
  r.text();  // conjunction
  switch (type) {
    case 1:  // price
      // isMore, price, conId, exchange, triggerMethod. Volume and percent change have the same
      // start without the trigger method.
      r.boolean();
      r.text();
      r.int32();
      r.text();
      r.int32();
      return;
    case 3:  // time
    case 4:  // margin
      r.boolean();
      r.text();
      return;
    case 5:  // execution
      r.skip(3);
      return;
    case 6:  // volume
    case 7:  // percent change
      r.boolean();
      r.text();
      r.int32();
      r.text();
      return;
    default:
      // The length of an unknown condition cannot be told, so nothing after it could be located.
      // Giving up on the whole message avoids filling in values from the wrong fields.
      throw DecodeError(fmt::format("unknown order condition type {}", type));
  }
}

// OPEN_ORDER after status, from the what-if texts to randomizePrice, then
// the PEG BENCH fields and the conditions.
void read_order_state_and_conditions(FieldReader& r, std::string_view order_type) {
  // Before, change and after texts for initial margin, maintenance margin and equity with loan.
  r.skip(9);  // what-if margin texts
  for (int i = 0; i < 3; ++i) r.optional_number();  // commission, min, max
  r.skip(2);                                         // commissionCurrency, warningText
  r.boolean();                                       // randomizeSize
  r.boolean();                                       // randomizePrice
  // These five fields exist for pegged-to-benchmark orders only, under either spelling. A type
  // missed here would have its reference contract id read as the number of conditions.
  if (order_type == "PEG BENCH" || order_type == "PEGBENCH") {
    r.int32();    // referenceContractId
    r.boolean();  // isPeggedChangeAmountDecrease
    r.number();   // peggedChangeAmount
    r.number();   // referenceChangeAmount
    r.text();     // referenceExchangeId
  }
  const int conditions = r.int32();
  // The two flags are sent only if there is at least one condition. With a count of 0 the next
  // field is adjustedOrderType, which belongs to read_order_trailer. With one time condition, four
  // fields (type, conjunction, isMore, time) come before the flags.
  if (conditions > 0) {
    for (int i = 0; i < conditions; ++i) read_condition(r);
    r.boolean();  // conditionsIgnoreRth
    r.boolean();  // conditionsCancelOrder
  }
}

// OPEN_ORDER from adjustedOrderType to midOffsetAtHalf, the last field at 176.
void read_order_trailer(FieldReader& r) {
  // Must consume the message to its very end: decode_incoming rejects an OPEN_ORDER with fields
  // left over, so a newer server version with more fields needs them added here.
  r.text();                                          // adjustedOrderType
  for (int i = 0; i < 6; ++i) r.optional_number();  // triggerPrice..adjustedTrailingAmount
  r.int32();                                         // adjustableTrailingUnit
  r.skip(3);                                         // soft dollar tier
  r.optional_number();                               // cashQty
  for (int i = 0; i < 4; ++i) r.boolean();           // dontUseAutoPriceForHedge..usePriceMgmtAlgo
  r.optional_int32();                                // duration
  r.optional_int32();                                // postToAts
  r.boolean();                                       // autoCancelParent
  r.optional_int32();                                // minTradeQty
  r.optional_int32();                                // minCompeteSize
  for (int i = 0; i < 3; ++i) r.optional_number();  // competeAgainstBestOffset, midOffsetAtWhole/Half
}

// Walks the whole message to keep a handful of values, because the status lies far behind groups
// of varying length. Two values read on the way steer later steps: the delta-neutral type and the
// order type. A single wrong count in a helper misplaces everything after it.
Incoming decode_open_order(FieldReader& r) {
  OpenOrder o;
  o.order_id = r.int32();
  o.contract.con_id = r.int32();
  read_contract_body(r, o.contract);
  read_order_identity(r, o);
  // The argument is evaluated before the call, so the attributes are consumed first and the extras
  // follow on from there.
  read_delta_neutral_extras(r, read_order_attributes(r));
  r.boolean();          // continuousUpdate
  r.int32();            // referencePriceType
  r.optional_number();  // trailStopPrice
  r.optional_number();  // trailingPercent
  r.optional_number();  // basisPoints
  r.optional_int32();   // basisPointsType
  read_combo_groups(r);
  read_scale_fields(r);
  read_routing_and_algo(r);
  // The status sits between whatIf and the margin texts, so it is read here between two helpers.
  o.status = r.text();
  read_order_state_and_conditions(r, o.order_type);
  read_order_trailer(r);
  return o;
}

// End markers hold no data of their own; `value` only tells the caller which list is complete.
Incoming decode_version_only_end(FieldReader& r, Incoming value) {
  r.int32();  // version
  return value;
}

Incoming decode_open_order_end(FieldReader& r) { return decode_version_only_end(r, OpenOrderEnd{}); }

Incoming decode_position_end(FieldReader& r) { return decode_version_only_end(r, PositionEnd{}); }

// Unlike OPEN_ORDER, this message starts with a version. In the TWS API a short position is
// negative.
Incoming decode_position_data(FieldReader& r) {
  r.int32();  // version
  PositionData p;
  p.account = r.text();
  p.contract.con_id = r.int32();
  read_contract_body(r, p.contract);
  p.position = r.decimal();
  p.average_cost = r.number();
  return p;
}

// CONTRACT_DATA from secIdListCount to the end.
void read_contract_details_tail(FieldReader& r) {
  // The count is followed by tag and value pairs, such as an ISIN, and is there even when it is 0.
  const int sec_ids = r.int32();
  for (int i = 0; i < sec_ids; ++i) r.skip(2);
  r.int32();  // aggGroup
  r.skip(5);  // underSymbol, underSecType, marketRuleIds, realExpirationDate, stockType
  r.decimal();  // minSize
  r.decimal();  // sizeIncrement
  r.decimal();  // suggestedSizeIncrement
}

// Cannot use read_contract_body: here the multiplier is not between right and exchange but comes
// after the minimum tick, marketName stands before tradingClass, and conId follows the contract
// texts.
Incoming decode_contract_data(FieldReader& r) {
  ContractDetails d;
  d.req_id = r.int32();
  d.contract.symbol = r.text();
  d.contract.sec_type = r.text();
  r.text();    // lastTradeDateOrContractMonth
  r.number();  // strike
  r.text();    // right
  d.contract.exchange = r.text();
  d.contract.currency = r.text();
  r.text();  // localSymbol
  d.market_name = r.text();
  r.text();  // tradingClass
  d.contract.con_id = r.int32();
  d.min_tick = r.number();
  d.contract.multiplier = r.text();
  r.skip(2);  // orderTypes, validExchanges
  r.int32();  // priceMagnifier
  r.int32();  // underConId
  d.long_name = r.escaped_text();
  d.contract.primary_exchange = r.text();
  r.skip(5);  // contractMonth, industry, category, subcategory, timeZoneId
  d.trading_hours = r.text();
  r.skip(2);   // liquidHours, evRule
  r.number();  // evMultiplier
  read_contract_details_tail(r);
  return d;
}

Incoming decode_contract_data_end(FieldReader& r) {
  r.int32();  // version
  return ContractDataEnd{r.int32()};
}

// Reads every field although the result is Ignored, so that a malformed or overlong message is
// still reported as an error instead of passing unnoticed. The contract is filled only to move the
// reader along.
Incoming decode_execution_data(FieldReader& r) {
  r.int32();  // reqId
  r.int32();  // orderId
  r.int32();  // conId
  Contract unused;
  read_contract_body(r, unused);
  r.skip(5);    // execId, time, acctNumber, exchange, side
  r.decimal();  // shares
  r.number();   // price
  r.int64();    // permId
  r.int32();    // clientId
  r.int32();    // liquidation
  r.decimal();  // cumQty
  r.number();   // avgPrice
  r.skip(2);    // orderRef, evRule
  r.number();   // evMultiplier
  r.text();     // modelCode
  r.int32();    // lastLiquidity
  return Ignored{in::kExecutionData};
}

// Checked and dropped like EXECUTION_DATA. Realized profit and yield are optional, as TWS sends
// them unset when they do not apply.
Incoming decode_commission_report(FieldReader& r) {
  r.int32();            // version
  r.text();             // execId
  r.number();           // commission
  r.text();             // currency
  r.optional_number();  // realizedPNL
  r.optional_number();  // yield
  r.int32();            // yieldRedemptionDate
  return Ignored{in::kCommissionReport};
}

// A count of 0 gives an empty sample list, which is a valid answer to a search without matches.
Incoming decode_symbol_samples(FieldReader& r) {
  SymbolSamples s;
  s.req_id = r.int32();
  const int count = r.int32();
  for (int i = 0; i < count; ++i) {
    SymbolSample sample;
    sample.contract.con_id = r.int32();
    sample.contract.symbol = r.text();
    sample.contract.sec_type = r.text();
    sample.contract.primary_exchange = r.text();
    sample.contract.currency = r.text();
    // Each sample has its own list of derivative types. The list is not kept, but its count is
    // needed to find the description.
    const int derivative_types = r.int32();
    for (int j = 0; j < derivative_types; ++j) r.text();
    sample.description = r.text();
    r.text();  // issuerId
    s.samples.push_back(std::move(sample));
  }
  return s;
}

Incoming decode_account_summary(FieldReader& r) {
  r.int32();  // version
  AccountSummary a;
  a.req_id = r.int32();
  a.account = r.text();
  a.tag = r.text();
  // Stays text, since some account summary tags, such as AccountType, are not numbers.
  a.value = r.text();
  a.currency = r.text();
  return a;
}

Incoming decode_account_summary_end(FieldReader& r) {
  r.int32();  // version
  return AccountSummaryEnd{r.int32()};
}

// Each figure may be absent on its own, which is not the same as a profit of 0.
Incoming decode_pnl(FieldReader& r) {
  Pnl p;
  p.req_id = r.int32();
  p.daily = r.optional_number();
  p.unrealized = r.optional_number();
  p.realized = r.optional_number();
  return p;
}

Incoming decode_order_bound(FieldReader& r) {
  r.int64();  // permId
  r.int32();  // clientId
  r.int32();  // orderId
  return Ignored{in::kOrderBound};
}

// The market-data decoders give their own types.
template <auto decode>
Incoming as_incoming(FieldReader& r) {
  // The return converts the decoder's own type to Incoming. The wrapper is needed because a
  // pointer to a function returning, say, TickPrice cannot be stored as one returning Incoming.
  return decode(r);
}

// One row of the dispatch table. The name serves only as the prefix of error texts.
struct Decoder {
  int id;
  const char* name;
  Incoming (*decode)(FieldReader&);
};

// Searched from the top for the first matching id, so ids must be distinct while the order of rows
// does not matter. A decoder without a row is never reached, and its messages come out as Ignored.
constexpr Decoder kDecoders[] = {
    {in::kTickPrice, "TICK_PRICE", as_incoming<decode_tick_price>},
    {in::kTickSize, "TICK_SIZE", as_incoming<decode_tick_size>},
    {in::kOrderStatus, "ORDER_STATUS", decode_order_status},
    {in::kErrMsg, "ERR_MSG", decode_err_msg},
    {in::kOpenOrder, "OPEN_ORDER", decode_open_order},
    {in::kNextValidId, "NEXT_VALID_ID", decode_next_valid_id},
    {in::kContractData, "CONTRACT_DATA", decode_contract_data},
    {in::kExecutionData, "EXECUTION_DATA", decode_execution_data},
    {in::kMarketDepth, "MARKET_DEPTH", as_incoming<decode_market_depth>},
    {in::kMarketDepthL2, "MARKET_DEPTH_L2", as_incoming<decode_market_depth_l2>},
    {in::kManagedAccts, "MANAGED_ACCTS", decode_managed_accts},
    {in::kTickGeneric, "TICK_GENERIC", as_incoming<decode_tick_generic>},
    {in::kTickString, "TICK_STRING", as_incoming<decode_tick_string>},
    {in::kContractDataEnd, "CONTRACT_DATA_END", decode_contract_data_end},
    {in::kOpenOrderEnd, "OPEN_ORDER_END", decode_open_order_end},
    {in::kMarketDataType, "MARKET_DATA_TYPE", as_incoming<decode_market_data_type>},
    {in::kCommissionReport, "COMMISSION_REPORT", decode_commission_report},
    {in::kPositionData, "POSITION_DATA", decode_position_data},
    {in::kPositionEnd, "POSITION_END", decode_position_end},
    {in::kAccountSummary, "ACCOUNT_SUMMARY", decode_account_summary},
    {in::kAccountSummaryEnd, "ACCOUNT_SUMMARY_END", decode_account_summary_end},
    {in::kSymbolSamples, "SYMBOL_SAMPLES", decode_symbol_samples},
    {in::kTickReqParams, "TICK_REQ_PARAMS", as_incoming<decode_tick_req_params>},
    {in::kPnl, "PNL", decode_pnl},
    {in::kTickByTick, "TICK_BY_TICK", as_incoming<decode_tick_by_tick>},
    {in::kOrderBound, "ORDER_BOUND", decode_order_bound},
};

// Accepts the text only if all of it is one number that fits an int. "12" gives 12, while "",
// "12x", " 12" and "+12" give nothing, as from_chars skips no blanks and takes no plus sign.
std::optional<int> parse_message_id(std::string_view text) {
  int id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

// Expects one complete message with its id in the first field. Only DecodeError is turned into an
// error result; any other exception passes through to the caller.
std::expected<Incoming, std::string> decode_incoming(std::span<const std::string_view> fields) {
  if (fields.empty()) return std::unexpected(std::string("empty message: no message id"));
  auto id = parse_message_id(fields[0]);
  if (!id) return std::unexpected(fmt::format("message id is not a number: \"{}\"", fields[0]));
  for (const auto& decoder : kDecoders) {
    if (decoder.id != *id) continue;
    try {
      FieldReader r(fields);
      r.skip();  // message id
      Incoming value = decoder.decode(r);
      // The one check for left-over fields, made here for all decoders. It catches a decoder that
      // reads too little, which would otherwise return plausible values.
      r.expect_end();
      return value;
    } catch (const DecodeError& e) {
      // An order condition of type 9, for example, gives "OPEN_ORDER: unknown order condition type
      // 9".
      return std::unexpected(fmt::format("{}: {}", decoder.name, e.what()));
    }
  }
  // A numeric id without a row is not an error: its other fields are not looked at, and the caller
  // learns just the id.
  return Ignored{*id};
}

// The views refer to the strings in `fields` without copying them, and are needed only until the
// inner call returns.
std::expected<Incoming, std::string> decode_incoming(const Fields& fields) {
  const FieldViews views(fields.begin(), fields.end());
  return decode_incoming(views);
}

}  // namespace vellomar::tws
