/*
 * Builds the field lists of the frames a TWS server sends, so that tests can feed a client without
 * a real TWS. A builder opens a FieldWriter, in nearly all cases through start() with the message
 * id and, where the message carries one, a version. It then appends values in wire order and hands
 * them over with take(). Fields have no names on the wire, so position alone gives a value its
 * meaning: adding, dropping or swapping one shifts everything after it. No state is kept between
 * calls, so the order of frames, such as rows before their end message, is up to the caller.
 */
#include "fake_tws_messages.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ibkr/tws_messages.h"
#include "utf8.h"

namespace vellomar::testing::tws_server {

namespace {

// Kept as text so that the exact spelling reaches the wire, whatever way number() formats a
// double.
constexpr std::string_view kMaxDouble = "1.7976931348623157E308";
// The largest signed 32-bit integer, 2^31 - 1, which open orders carry in integer fields that are
// not set.
constexpr std::string_view kMaxInt = "2147483647";

// The version TWS writes into the tick messages.
constexpr int kTickVersion = 6;

// For messages that have no version field, where the payload follows the id directly. Picking the
// wrong overload moves every later field by one place.
tws::FieldWriter start(int message_id) {
  tws::FieldWriter out;
  out.integer(message_id);
  return out;
}

tws::FieldWriter start(int message_id, int version) {
  tws::FieldWriter out = start(message_id);
  out.integer(version);
  return out;
}

// Keeps zero apart from absent: 0.0 goes out as a number, an empty optional as the maximum.
// Returns the same writer, so calls can be chained.
tws::FieldWriter& optional_or_max(tws::FieldWriter& out, std::optional<double> value) {
  return value ? out.number(*value) : out.text(kMaxDouble);
}

// conId through tradingClass of a stock, as OPEN_ORDER, POSITION_DATA and
// EXECUTION_DATA carry it.
void stock_contract(tws::FieldWriter& out, std::int32_t con_id, std::string_view symbol, std::string_view exchange,
                    std::string_view currency, std::string_view trading_class) {
  // Eleven fields in all. Expiry, strike, right and multiplier hold their unused values, and the
  // symbol is written again after the currency as the local symbol.
  out.integer(con_id).text(symbol).text("STK").empty().number(0.0).empty().empty();
  out.text(exchange).text(currency).text(symbol).text(trading_class);
}

// Continues directly after the contract fields and stops where open_order_groups() takes over. The
// fillers count as much as the real values, since the reader finds each field by counting.
void open_order_head(tws::FieldWriter& out, const Order& order) {
  out.text(order.action).number(order.quantity).text(order.order_type);
  out.number(order.limit_price.value_or(0)).number(0.0).text(order.tif);
  out.empty().text(order.account).empty().integer(0).empty();  // ocaGroup .. orderRef
  out.integer(order.client_id).integer(order.perm_id).boolean(false).boolean(false).number(0.0);
  out.empty().empty().empty().empty().empty().empty();  // goodAfterTime .. faProfile
  out.empty().empty().empty().empty().empty();          // modelCode .. settlingFirm
  out.integer(0).empty().integer(-1).integer(0);        // shortSaleSlot .. auctionStrategy
  out.empty().empty().empty().empty().empty();          // startingPrice .. stockRangeUpper
  out.text(kMaxInt).boolean(false).boolean(false).boolean(false).empty();  // displaySize .. minQty
  out.integer(3).boolean(false).boolean(false).empty();  // ocaType .. nbboPriceCap
  out.integer(0).integer(0).empty().integer(0);          // parentId .. volatilityType
}

// From deltaNeutralOrderType ("None", which brings the eight extra fields)
// to whatIf.
void open_order_groups(tws::FieldWriter& out) {
  out.text("None").empty();
  // These are the eight extra fields, so they must stay or go together with the "None" above.
  out.integer(0).empty().empty().empty().text("?").boolean(false).integer(0).empty();
  out.boolean(false).integer(0).empty().empty().empty().empty();  // continuousUpdate .. basisPointsType
  // Zero counts mean that no entries follow. A count above zero needs its entries written right
  // behind it.
  out.empty().integer(0).integer(0).integer(0);                    // comboLegsDescrip and the three counts
  out.empty().empty().empty();                                     // scale sizes and increment
  // The empty hedge type, the final false and the empty algo strategy on the next line each leave
  // out the optional fields that a set value would bring.
  out.empty().boolean(false).empty().text("IB").boolean(false).boolean(false);  // hedgeType .. deltaNeutral
  out.empty().boolean(false).boolean(false);                       // algoStrategy, solicited, whatIf
}

// Everything after the order status. The status itself is written by open_order() between the
// groups and this part.
void open_order_tail(tws::FieldWriter& out) {
  for (int i = 0; i < 9 + 3 + 2; ++i) out.empty();  // margins, commissions, currency, warning
  // With a conditions count of 0, the adjusted order type "None" comes next, without any condition
  // fields in between.
  out.boolean(false).boolean(false).integer(0);      // randomizeSize, randomizePrice, conditionsCount
  out.text("None");
  for (int i = 0; i < 6; ++i) out.text(kMaxDouble);  // triggerPrice .. adjustedTrailingAmount
  out.integer(0).empty().empty().empty().number(0.0);  // adjustableTrailingUnit .. cashQty
  out.boolean(true).boolean(false).boolean(false).boolean(false);  // dontUseAutoPriceForHedge ..
  out.text(kMaxInt).text(kMaxInt).boolean(false);    // duration, postToAts, autoCancelParent
  out.text(kMaxInt).text(kMaxInt);                   // minTradeQty, minCompeteSize
  for (int i = 0; i < 3; ++i) out.text(kMaxDouble);
}

// Expects one complete, non-empty UTF-8 sequence and does not check the continuation bytes. The
// mask strips the length bits from the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
// four. For C3 A9 the lead gives 3, and (3 << 6) | 0x29 is 0xE9.
char32_t decode_utf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  char32_t code_point = bytes.size() == 1 ? lead : lead & (0x7F >> bytes.size());
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  return code_point;
}

}  // namespace

// Bypasses start() because this frame has no message id.
tws::Fields version_answer(int server_version, std::string_view connection_time) {
  return tws::FieldWriter().integer(server_version).text(connection_time).take();
}

tws::Fields next_valid_id(std::int32_t order_id) {
  return start(tws::in::kNextValidId, 1).integer(order_id).take();
}

tws::Fields managed_accts(const std::vector<std::string>& accounts) {
  // All accounts share one field: "DU1" and "DU2" become "DU1,DU2". An empty list still writes the
  // field, with empty text.
  return start(tws::in::kManagedAccts, 1).text(fmt::format("{}", fmt::join(accounts, ","))).take();
}

// Both texts are escaped here, so callers pass plain UTF-8. The JSON field is written even when it
// is left at its empty default, which keeps the field count constant.
tws::Fields err_msg(std::int32_t id, std::int32_t code, std::string_view text, std::string_view advanced_json) {
  tws::FieldWriter out = start(tws::in::kErrMsg, 2);
  out.integer(id).integer(code).text(escape_java(text)).text(escape_java(advanced_json));
  return out.take();
}

tws::Fields order_status(const OrderStatus& s) {
  tws::FieldWriter out = start(tws::in::kOrderStatus);
  out.integer(s.order_id).text(s.status).number(s.filled).number(s.remaining).number(s.avg_fill_price);
  // The fixed values are the parent id 0 after perm_id, then an empty whyHeld and a market cap
  // price of 0 at the end.
  out.integer(s.perm_id).integer(0).number(s.last_fill_price).integer(s.client_id).empty().number(0.0);
  return out.take();
}

// The helpers must run in exactly this order, with the status between the groups and the tail.
// Exchange and currency are fixed to SMART and USD, as Order has no fields for them.
tws::Fields open_order(const Order& order) {
  tws::FieldWriter out = start(tws::in::kOpenOrder);
  out.integer(order.order_id);
  stock_contract(out, order.con_id, order.symbol, "SMART", "USD", order.trading_class);
  open_order_head(out, order);
  open_order_groups(out);
  out.text(order.status);
  open_order_tail(out);
  return out.take();
}

tws::Fields open_order_end() { return start(tws::in::kOpenOrderEnd, 1).take(); }

tws::Fields position_data(const Position& p) {
  tws::FieldWriter out = start(tws::in::kPositionData, 3);
  out.text(p.account);
  stock_contract(out, p.con_id, p.symbol, p.exchange, p.currency, p.trading_class);
  out.number(p.quantity).number(p.avg_cost);
  return out.take();
}

tws::Fields position_end() { return start(tws::in::kPositionEnd, 1).take(); }

tws::Fields contract_data(std::int32_t req_id, const ContractDetails& d) {
  tws::FieldWriter out = start(tws::in::kContractData);
  // stock_contract() does not fit here: in this message the contract id comes only after the
  // market name and trading class.
  out.integer(req_id).text(d.symbol).text("STK").empty().number(0.0).empty().text("SMART").text(d.currency);
  // market_name fills two fields, the market name and the trading class.
  out.text(d.symbol).text(d.market_name).text(d.market_name).integer(d.con_id).number(d.min_tick);
  out.text(d.multiplier).text(d.order_types).text(d.valid_exchanges).integer(1).integer(0);
  out.text(escape_java(d.long_name)).text(d.primary_exchange).empty();
  out.text(d.industry).text(d.category).text(d.subcategory).text(d.time_zone_id);
  out.text(d.trading_hours).text(d.liquid_hours).empty().number(0.0);
  // The count tells the reader how many tag and value pairs follow: one ISIN entry gives 1 and
  // then two fields, an empty list gives 0 and none.
  out.integer(static_cast<std::int64_t>(d.sec_ids.size()));
  for (const auto& [tag, value] : d.sec_ids) out.text(tag).text(value);
  out.integer(1).empty().empty().text(d.market_rule_ids).empty().text(d.stock_type);
  out.number(d.min_size).number(d.size_increment).number(d.suggested_size_increment);
  return out.take();
}

tws::Fields contract_data_end(std::int32_t req_id) {
  return start(tws::in::kContractDataEnd, 1).integer(req_id).take();
}

tws::Fields symbol_samples(std::int32_t req_id, const std::vector<SymbolSample>& samples) {
  tws::FieldWriter out = start(tws::in::kSymbolSamples);
  out.integer(req_id).integer(static_cast<std::int64_t>(samples.size()));
  for (const auto& s : samples) {
    out.integer(s.con_id).text(s.symbol).text("STK").text(s.primary_exchange).text(s.currency);
    // A second count nested inside each sample. With two derivative types it is 2, followed by
    // both names, and only then the description.
    out.integer(static_cast<std::int64_t>(s.derivative_sec_types.size()));
    for (const auto& type : s.derivative_sec_types) out.text(type);
    out.text(escape_java(s.description)).empty();
  }
  return out.take();
}

// One frame carries one tag of one account. A full summary is several of these, closed by
// account_summary_end() with the same req_id.
tws::Fields account_summary(std::int32_t req_id, const AccountValue& row) {
  return start(tws::in::kAccountSummary, 1).integer(req_id).text(row.account).text(row.tag).text(row.value)
      .text(row.currency).take();
}

tws::Fields account_summary_end(std::int32_t req_id) {
  return start(tws::in::kAccountSummaryEnd, 1).integer(req_id).take();
}

tws::Fields pnl(std::int32_t req_id, const PnlValues& values) {
  tws::FieldWriter out = start(tws::in::kPnl);
  out.integer(req_id);
  optional_or_max(out, values.daily);
  optional_or_max(out, values.unrealized);
  optional_or_max(out, values.realized);
  return out.take();
}

tws::Fields execution_data(const Execution& e) {
  tws::FieldWriter out = start(tws::in::kExecutionData);
  out.integer(e.req_id).integer(e.order_id);
  // The exchange goes out twice, here as part of the contract and below as the place of execution.
  stock_contract(out, e.con_id, e.symbol, e.exchange, e.currency, e.trading_class);
  out.text(e.exec_id).text(e.time).text(e.account).text(e.exchange).text(e.side).number(e.shares).number(e.price);
  out.integer(e.perm_id).integer(e.client_id).integer(0).number(e.cum_qty).number(e.avg_price);
  out.empty().empty().number(0.0).empty().integer(e.last_liquidity);  // orderRef .. lastLiquidity
  return out.take();
}

tws::Fields commission_report(const CommissionReport& r) {
  tws::FieldWriter out = start(tws::in::kCommissionReport, 1);
  out.text(r.exec_id).number(r.commission).text(r.currency);
  // An absent profit or yield becomes the maximum double, so a real 0 stays distinguishable.
  optional_or_max(out, r.realized_pnl);
  optional_or_max(out, r.yield);
  out.integer(r.yield_redemption_date);
  return out.take();
}

tws::Fields tick_price(std::int32_t req_id, int tick_type, std::string_view price, std::string_view size,
                       int attr_mask) {
  return start(tws::in::kTickPrice, kTickVersion).integer(req_id).integer(tick_type).text(price).text(size)
      .integer(attr_mask).take();
}

tws::Fields tick_size(std::int32_t req_id, int tick_type, std::string_view size) {
  return start(tws::in::kTickSize, kTickVersion).integer(req_id).integer(tick_type).text(size).take();
}

tws::Fields tick_string(std::int32_t req_id, int tick_type, std::string_view value) {
  return start(tws::in::kTickString, kTickVersion).integer(req_id).integer(tick_type).text(value).take();
}

tws::Fields tick_generic(std::int32_t req_id, int tick_type, std::string_view value) {
  return start(tws::in::kTickGeneric, kTickVersion).integer(req_id).integer(tick_type).text(value).take();
}

tws::Fields market_data_type(std::int32_t req_id, int type) {
  return start(tws::in::kMarketDataType, 1).integer(req_id).integer(type).take();
}

tws::Fields tick_req_params(std::int32_t req_id, std::string_view min_tick, std::string_view bbo_exchange,
                            int snapshot_permissions) {
  return start(tws::in::kTickReqParams).integer(req_id).text(min_tick).text(bbo_exchange).integer(snapshot_permissions)
      .take();
}

tws::Fields market_depth(std::int32_t req_id, const DepthRow& row) {
  return start(tws::in::kMarketDepth, 1).integer(req_id).integer(row.position).integer(row.operation).integer(row.side)
      .text(row.price).text(row.size).take();
}

// Unlike market_depth(), this puts the market maker between position and operation and adds the
// smart depth flag at the end.
tws::Fields market_depth_l2(std::int32_t req_id, const DepthRow& row, bool smart_depth) {
  tws::FieldWriter out = start(tws::in::kMarketDepthL2, 1);
  out.integer(req_id).integer(row.position).text(row.market_maker).integer(row.operation).integer(row.side);
  out.text(row.price).text(row.size).boolean(smart_depth);
  return out.take();
}

tws::Fields tick_by_tick_trade(std::int32_t req_id, int tick_type, const Trade& trade) {
  tws::FieldWriter out = start(tws::in::kTickByTick);
  out.integer(req_id).integer(tick_type).integer(trade.time).text(trade.price).text(trade.size);
  out.integer(trade.attr_mask).text(trade.exchange).text(trade.conditions);
  return out.take();
}

tws::Fields tick_by_tick_bid_ask(std::int32_t req_id, const BidAskTick& tick) {
  tws::FieldWriter out = start(tws::in::kTickByTick);
  // 3 marks a bid/ask tick. Trades use the same message id with 1 or 2, so this field tells the
  // reader which layout follows.
  out.integer(req_id).integer(3).integer(tick.time).text(tick.bid).text(tick.ask);
  out.text(tick.bid_size).text(tick.ask_size).integer(tick.attr_mask);
  return out.take();
}

tws::Fields market_data_not_subscribed(std::int32_t req_id, std::string_view symbol) {
  return err_msg(req_id, 354,
                 fmt::format("Requested market data is not subscribed. Check API status by selecting the Account "
                             "menu then under Management choose Market Data Subscription Manager and/or review "
                             "the list of market data subscriptions.Delayed market data is available.{} "
                             "NASDAQ.NMS/TOP/ALL",
                             symbol));
}

tws::Fields delayed_market_data(std::int32_t req_id) {
  return err_msg(req_id, 10167, "Requested market data is not subscribed. Displaying delayed market data.");
}

std::string escape_java(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const int length = utf8_sequence_length(static_cast<unsigned char>(text[i]));
    // Single bytes, and a sequence cut off by the end of the text, are copied one byte at a time.
    // This keeps substr() from handing over a short sequence and moves the loop forward.
    if (length <= 1 || i + static_cast<std::size_t>(length) > text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    char32_t code_point = decode_utf8(text.substr(i, static_cast<std::size_t>(length)));
    i += static_cast<std::size_t>(length);
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (code_point >> 10), 0xDC00 + (code_point & 0x3FF));
    } else {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code_point));
    }
  }
  return out;
}

}  // namespace vellomar::testing::tws_server
