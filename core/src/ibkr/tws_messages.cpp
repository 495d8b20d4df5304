#include "ibkr/tws_messages.h"

#include <charconv>

#include <fmt/format.h>

namespace vellomar::tws {

// ---- Outgoing ----

namespace {

// The contract block shared by the orders, contract and market data
// requests, from conId to tradingClass: a stock that TWS resolves from
// symbol, SMART and USD.
void write_stock_contract(FieldWriter& w, std::string_view symbol) {
  w.integer(0).text(symbol).text("STK").empty().number(0.0).empty().empty();
  w.text("SMART").empty().text("USD").empty().empty();
}

// PLACE_ORDER from `action` to `hidden`.
void write_order_head(FieldWriter& w, const PlaceOrderRequest& order) {
  // A market order carries no limit price, whatever the caller left in it.
  auto limit = order.order_type == "MKT" ? std::nullopt : order.limit_price;
  w.text(order.action).number(order.quantity).text(order.order_type).number(limit).empty();
  w.text(order.tif).empty().text(order.account).empty().integer(0).empty();
  w.boolean(true);                                  // transmit
  w.integer(0).boolean(false).boolean(false).integer(0).integer(0);
  w.boolean(false).boolean(false);                  // outsideRth, hidden
}

// PLACE_ORDER from sharesAllocation to randomizePrice, every feature off.
void write_order_unused_features(FieldWriter& w) {
  w.empty().number(0.0).empty().empty().empty().empty().empty().empty().empty();
  w.integer(0).empty().integer(-1).integer(0).empty().empty();  // shortSaleSlot..settlingFirm
  w.boolean(false).empty().empty().boolean(false).boolean(false).empty();  // allOrNone..nbboPriceCap
  w.integer(0).empty().empty().empty().empty().empty().boolean(false);     // auctionStrategy..override
  w.empty().empty().empty().empty().boolean(false).empty();               // volatility..referencePriceType
  w.empty().empty().empty().empty().empty();                               // trailStopPrice..scaleIncrement
  w.empty().empty().empty().empty().boolean(false).empty().empty();       // scaleTable..clearingIntent
  w.boolean(false).boolean(false).empty().empty().boolean(false).empty();  // notHeld..orderMiscOptions
  w.boolean(false).boolean(false).boolean(false);                          // solicited, randomize ×2
}

// PLACE_ORDER from conditionsCount to manualOrderTime.
void write_order_tail(FieldWriter& w) {
  w.integer(0).empty().empty().empty().empty().empty().empty().integer(0);  // conditions, adjusted order
  w.empty().empty().empty().empty();                                        // extOperator..cashQty
  w.empty().empty().empty().empty();                                        // MiFID II
  w.boolean(false).boolean(false).boolean(false).empty().empty().empty();
  w.boolean(false).empty().empty();  // autoCancelParent, advancedErrorOverride, manualOrderTime
}

Fields id_and_version(int id, int version) {
  return FieldWriter().integer(id).integer(version).take();
}

// The request names the type in words; the answers use its number.
std::string_view tick_by_tick_name(TickByTickType type) {
  switch (type) {
    case TickByTickType::Last: return "Last";
    case TickByTickType::AllLast: return "AllLast";
    case TickByTickType::BidAsk: return "BidAsk";
    case TickByTickType::MidPoint: return "MidPoint";
  }
  return "";
}

}  // namespace

Fields start_api(std::int32_t client_id) {
  return FieldWriter().integer(out::kStartApi).integer(2).integer(client_id).empty().take();
}

Fields req_ids() { return FieldWriter().integer(out::kReqIds).integer(1).integer(1).take(); }

Fields req_managed_accts() { return id_and_version(out::kReqManagedAccts, 1); }

Fields req_positions() { return id_and_version(out::kReqPositions, 1); }

Fields cancel_positions() { return id_and_version(out::kCancelPositions, 1); }

Fields req_all_open_orders() { return id_and_version(out::kReqAllOpenOrders, 1); }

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

Fields cancel_order(std::int32_t order_id) {
  return FieldWriter().integer(out::kCancelOrder).integer(1).integer(order_id).empty().take();
}

Fields req_matching_symbols(std::int32_t req_id, std::string_view pattern) {
  return FieldWriter().integer(out::kReqMatchingSymbols).integer(req_id).text(pattern).take();
}

Fields req_contract_data(std::int32_t req_id, std::string_view symbol) {
  FieldWriter w;
  w.integer(out::kReqContractData).integer(8).integer(req_id);
  write_stock_contract(w, symbol);
  w.boolean(false).empty().empty().empty();  // includeExpired, secIdType, secId, issuerId
  return w.take();
}

Fields req_account_summary(std::int32_t req_id, std::string_view group, std::string_view tags) {
  return FieldWriter().integer(out::kReqAccountSummary).integer(1).integer(req_id).text(group).text(tags).take();
}

Fields cancel_account_summary(std::int32_t req_id) {
  return FieldWriter().integer(out::kCancelAccountSummary).integer(1).integer(req_id).take();
}

Fields req_pnl(std::int32_t req_id, std::string_view account) {
  return FieldWriter().integer(out::kReqPnl).integer(req_id).text(account).empty().take();
}

Fields cancel_pnl(std::int32_t req_id) { return FieldWriter().integer(out::kCancelPnl).integer(req_id).take(); }

Fields req_market_data_type(MarketDataKind kind) {
  return FieldWriter().integer(out::kReqMarketDataType).integer(1).integer(static_cast<int>(kind)).take();
}

Fields req_mkt_data(std::int32_t req_id, std::string_view symbol) {
  FieldWriter w;
  w.integer(out::kReqMktData).integer(11).integer(req_id);
  write_stock_contract(w, symbol);
  w.boolean(false);  // deltaNeutralContractPresent
  w.empty();         // genericTickList: the default ticks
  w.boolean(false).boolean(false).empty();  // snapshot, regulatorySnapshot, mktDataOptions
  return w.take();
}

Fields cancel_mkt_data(std::int32_t req_id) {
  return FieldWriter().integer(out::kCancelMktData).integer(1).integer(req_id).take();
}

Fields req_mkt_depth(std::int32_t req_id, std::string_view symbol, std::int32_t rows) {
  FieldWriter w;
  w.integer(out::kReqMktDepth).integer(5).integer(req_id);
  write_stock_contract(w, symbol);
  w.integer(rows).boolean(true).empty();  // numRows, isSmartDepth, mktDepthOptions
  return w.take();
}

Fields cancel_mkt_depth(std::int32_t req_id) {
  return FieldWriter().integer(out::kCancelMktDepth).integer(1).integer(req_id).boolean(true).take();
}

Fields req_tick_by_tick_data(std::int32_t req_id, std::string_view symbol, TickByTickType type) {
  FieldWriter w;
  w.integer(out::kReqTickByTickData).integer(req_id);
  write_stock_contract(w, symbol);
  w.text(tick_by_tick_name(type)).integer(0).boolean(false);  // numberOfTicks, ignoreSize
  return w.take();
}

Fields cancel_tick_by_tick_data(std::int32_t req_id) {
  return FieldWriter().integer(out::kCancelTickByTickData).integer(req_id).take();
}

// ---- Incoming ----

namespace {

std::vector<std::string> split_accounts(std::string_view list) {
  std::vector<std::string> accounts;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) accounts.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return accounts;
}

Incoming decode_next_valid_id(FieldReader& r) {
  r.int32();  // version
  return NextValidId{r.int32()};
}

Incoming decode_managed_accts(FieldReader& r) {
  r.int32();  // version
  return ManagedAccounts{split_accounts(r.text())};
}

Incoming decode_err_msg(FieldReader& r) {
  r.int32();  // version
  ErrorMessage m;
  m.id = r.int32();
  m.code = r.int32();
  m.text = r.escaped_text();
  m.advanced_reject_json = r.escaped_text();
  return m;
}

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
  o.order_type = r.text();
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
  if (order_type.empty()) return;
  r.int32();    // conId
  r.skip(4);    // settlingFirm, clearingAccount, clearingIntent, openClose
  r.boolean();  // shortSale
  r.int32();    // shortSaleSlot
  r.text();     // designatedLocation
}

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
  if (!r.text().empty()) r.text();  // hedgeType, hedgeParam
  r.boolean();                      // optOutSmartRouting
  r.skip(2);                        // clearingAccount, clearingIntent
  r.boolean();                      // notHeld
  if (r.boolean()) {                // deltaNeutralContractPresent
    r.int32();
    r.number();
    r.number();
  }
  if (!r.text().empty()) {  // algoStrategy
    const int params = r.int32();
    for (int i = 0; i < params; ++i) r.skip(2);
  }
  r.boolean();  // solicited
  r.boolean();  // whatIf
}

void read_condition(FieldReader& r) {
  const int type = r.int32();
  r.text();  // conjunction
  switch (type) {
    case 1:  // price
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
      throw DecodeError(fmt::format("unknown order condition type {}", type));
  }
}

// OPEN_ORDER after status, from the what-if texts to randomizePrice, then
// the PEG BENCH fields and the conditions.
void read_order_state_and_conditions(FieldReader& r, std::string_view order_type) {
  r.skip(9);  // what-if margin texts
  for (int i = 0; i < 3; ++i) r.optional_number();  // commission, min, max
  r.skip(2);                                         // commissionCurrency, warningText
  r.boolean();                                       // randomizeSize
  r.boolean();                                       // randomizePrice
  if (order_type == "PEG BENCH" || order_type == "PEGBENCH") {
    r.int32();    // referenceContractId
    r.boolean();  // isPeggedChangeAmountDecrease
    r.number();   // peggedChangeAmount
    r.number();   // referenceChangeAmount
    r.text();     // referenceExchangeId
  }
  const int conditions = r.int32();
  if (conditions > 0) {
    for (int i = 0; i < conditions; ++i) read_condition(r);
    r.boolean();  // conditionsIgnoreRth
    r.boolean();  // conditionsCancelOrder
  }
}

// OPEN_ORDER from adjustedOrderType to midOffsetAtHalf, the last field at 176.
void read_order_trailer(FieldReader& r) {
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

Incoming decode_open_order(FieldReader& r) {
  OpenOrder o;
  o.order_id = r.int32();
  o.contract.con_id = r.int32();
  read_contract_body(r, o.contract);
  read_order_identity(r, o);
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
  o.status = r.text();
  read_order_state_and_conditions(r, o.order_type);
  read_order_trailer(r);
  return o;
}

Incoming decode_version_only_end(FieldReader& r, Incoming value) {
  r.int32();  // version
  return value;
}

Incoming decode_open_order_end(FieldReader& r) { return decode_version_only_end(r, OpenOrderEnd{}); }

Incoming decode_position_end(FieldReader& r) { return decode_version_only_end(r, PositionEnd{}); }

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
  const int sec_ids = r.int32();
  for (int i = 0; i < sec_ids; ++i) r.skip(2);
  r.int32();  // aggGroup
  r.skip(5);  // underSymbol, underSecType, marketRuleIds, realExpirationDate, stockType
  r.decimal();  // minSize
  r.decimal();  // sizeIncrement
  r.decimal();  // suggestedSizeIncrement
}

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
  a.value = r.text();
  a.currency = r.text();
  return a;
}

Incoming decode_account_summary_end(FieldReader& r) {
  r.int32();  // version
  return AccountSummaryEnd{r.int32()};
}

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

// ---- Market data ----

// TWS's "no value at the moment" is a price of -1, whatever size comes with
// it, or 0 with no size; a 0 with a size is a real price.
std::optional<double> quoted_price(std::optional<double> price, std::optional<double> size) {
  if (price == -1.0 || (price == 0.0 && size.value_or(0) == 0)) return std::nullopt;
  return price;
}

Incoming decode_tick_price(FieldReader& r) {
  r.int32();  // version
  TickPrice t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  const auto price = r.optional_number();
  t.size = r.decimal();
  t.price = quoted_price(price, t.size);
  const std::int32_t mask = r.int32();
  t.attributes = {.can_auto_execute = (mask & 1) != 0, .past_limit = (mask & 2) != 0, .pre_open = (mask & 4) != 0};
  return t;
}

Incoming decode_tick_size(FieldReader& r) {
  r.int32();  // version
  TickSize t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  t.size = r.decimal();
  return t;
}

Incoming decode_tick_string(FieldReader& r) {
  r.int32();  // version
  TickString t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  t.value = r.text();
  return t;
}

Incoming decode_tick_generic(FieldReader& r) {
  r.int32();  // version
  TickGeneric t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  t.value = r.optional_number();
  return t;
}

Incoming decode_market_data_type(FieldReader& r) {
  r.int32();  // version
  MarketDataType m;
  m.req_id = r.int32();
  m.kind = r.int32();
  return m;
}

Incoming decode_tick_req_params(FieldReader& r) {
  TickReqParams p;
  p.req_id = r.int32();
  p.min_tick = r.optional_number();
  p.bbo_exchange = r.text();
  p.snapshot_permissions = r.int32();
  return p;
}

DepthOperation read_depth_operation(FieldReader& r) {
  const std::int32_t operation = r.int32();
  if (operation < 0 || operation > 2) throw DecodeError(fmt::format("unknown depth operation {}", operation));
  return static_cast<DepthOperation>(operation);
}

DepthSide read_depth_side(FieldReader& r) {
  const std::int32_t side = r.int32();
  if (side != 0 && side != 1) throw DecodeError(fmt::format("unknown depth side {}", side));
  return static_cast<DepthSide>(side);
}

Incoming decode_market_depth(FieldReader& r) {
  r.int32();  // version
  MarketDepth d;
  d.req_id = r.int32();
  d.position = r.int32();
  d.operation = read_depth_operation(r);
  d.side = read_depth_side(r);
  d.price = r.optional_number();
  d.size = r.decimal();
  return d;
}

Incoming decode_market_depth_l2(FieldReader& r) {
  r.int32();  // version
  MarketDepth d;
  d.req_id = r.int32();
  d.position = r.int32();
  d.market_maker = r.text();
  d.operation = read_depth_operation(r);
  d.side = read_depth_side(r);
  d.price = r.optional_number();
  d.size = r.decimal();
  d.is_smart_depth = r.boolean();
  return d;
}

TickTrade read_tick_trade(FieldReader& r) {
  TickTrade t;
  t.price = r.optional_number();
  t.size = r.decimal();
  const std::int32_t mask = r.int32();
  t.past_limit = (mask & 1) != 0;
  t.unreported = (mask & 2) != 0;
  t.exchange = r.text();
  t.special_conditions = r.text();
  return t;
}

TickBidAsk read_tick_bid_ask(FieldReader& r) {
  TickBidAsk q;
  q.bid_price = r.optional_number();
  q.ask_price = r.optional_number();
  q.bid_size = r.decimal();
  q.ask_size = r.decimal();
  const std::int32_t mask = r.int32();
  q.bid_past_low = (mask & 1) != 0;
  q.ask_past_high = (mask & 2) != 0;
  return q;
}

// The fields after `time` depend on the type, so an unknown type cannot be
// read at all.
Incoming decode_tick_by_tick(FieldReader& r) {
  TickByTick t;
  t.req_id = r.int32();
  const std::int32_t type = r.int32();
  if (type < 1 || type > 4) throw DecodeError(fmt::format("unknown tick-by-tick type {}", type));
  t.type = static_cast<TickByTickType>(type);
  t.time = r.int64();
  switch (t.type) {
    case TickByTickType::Last:
    case TickByTickType::AllLast:
      t.data = read_tick_trade(r);
      break;
    case TickByTickType::BidAsk:
      t.data = read_tick_bid_ask(r);
      break;
    case TickByTickType::MidPoint:
      t.data = TickMidPoint{r.optional_number()};
      break;
  }
  return t;
}

struct Decoder {
  int id;
  const char* name;
  Incoming (*decode)(FieldReader&);
};

constexpr Decoder kDecoders[] = {
    {in::kTickPrice, "TICK_PRICE", decode_tick_price},
    {in::kTickSize, "TICK_SIZE", decode_tick_size},
    {in::kOrderStatus, "ORDER_STATUS", decode_order_status},
    {in::kErrMsg, "ERR_MSG", decode_err_msg},
    {in::kOpenOrder, "OPEN_ORDER", decode_open_order},
    {in::kNextValidId, "NEXT_VALID_ID", decode_next_valid_id},
    {in::kContractData, "CONTRACT_DATA", decode_contract_data},
    {in::kExecutionData, "EXECUTION_DATA", decode_execution_data},
    {in::kMarketDepth, "MARKET_DEPTH", decode_market_depth},
    {in::kMarketDepthL2, "MARKET_DEPTH_L2", decode_market_depth_l2},
    {in::kManagedAccts, "MANAGED_ACCTS", decode_managed_accts},
    {in::kTickGeneric, "TICK_GENERIC", decode_tick_generic},
    {in::kTickString, "TICK_STRING", decode_tick_string},
    {in::kContractDataEnd, "CONTRACT_DATA_END", decode_contract_data_end},
    {in::kOpenOrderEnd, "OPEN_ORDER_END", decode_open_order_end},
    {in::kMarketDataType, "MARKET_DATA_TYPE", decode_market_data_type},
    {in::kCommissionReport, "COMMISSION_REPORT", decode_commission_report},
    {in::kPositionData, "POSITION_DATA", decode_position_data},
    {in::kPositionEnd, "POSITION_END", decode_position_end},
    {in::kAccountSummary, "ACCOUNT_SUMMARY", decode_account_summary},
    {in::kAccountSummaryEnd, "ACCOUNT_SUMMARY_END", decode_account_summary_end},
    {in::kSymbolSamples, "SYMBOL_SAMPLES", decode_symbol_samples},
    {in::kTickReqParams, "TICK_REQ_PARAMS", decode_tick_req_params},
    {in::kPnl, "PNL", decode_pnl},
    {in::kTickByTick, "TICK_BY_TICK", decode_tick_by_tick},
    {in::kOrderBound, "ORDER_BOUND", decode_order_bound},
};

std::optional<int> parse_message_id(std::string_view text) {
  int id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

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
      r.expect_end();
      return value;
    } catch (const DecodeError& e) {
      return std::unexpected(fmt::format("{}: {}", decoder.name, e.what()));
    }
  }
  return Ignored{*id};
}

std::expected<Incoming, std::string> decode_incoming(const Fields& fields) {
  const FieldViews views(fields.begin(), fields.end());
  return decode_incoming(views);
}

}  // namespace vellomar::tws
