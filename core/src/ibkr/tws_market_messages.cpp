/*
 * Translates market data between typed values and TWS's flat field lists. The request builders
 * write an id from `out` and then the arguments; the decoders read an answer field by field into a
 * struct, and expect a reader already past the message's type id. Fields carry no names, so
 * position alone gives them meaning: the order of writes and reads is the format, and even an
 * unused value has to be written or read. Operation, side and tick-by-tick type codes out of range
 * raise DecodeError.
 */
#include "ibkr/tws_market_messages.h"

#include <fmt/format.h>

#include "ibkr/tws_stock_contract.h"

namespace vellomar::tws {

// ---- Outgoing ----

namespace {

// The request names the type in words; the answers use its number.
std::string_view tick_by_tick_name(TickByTickType type) {
  // With no default, the compiler can warn when an enumerator is added but not handled here.
  switch (type) {
    case TickByTickType::Last: return "Last";
    case TickByTickType::AllLast: return "AllLast";
    case TickByTickType::BidAsk: return "BidAsk";
    case TickByTickType::MidPoint: return "MidPoint";
  }
  return "";
}

}  // namespace

// Carries no request id: the setting belongs to the session, not to one subscription.
Fields req_market_data_type(MarketDataKind kind) {
  return FieldWriter().integer(out::kReqMarketDataType).integer(1).integer(static_cast<int>(kind)).take();
}

Fields req_mkt_data(std::int32_t req_id, std::string_view symbol) {
  FieldWriter w;
  w.integer(out::kReqMktData).integer(11).integer(req_id);
  write_stock_contract(w, symbol);
  // The options that are off or empty still take up their fields; leaving one out would shift
  // those after it.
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

// The closing true is the smart-depth flag again and has to match the one req_mkt_depth sends.
Fields cancel_mkt_depth(std::int32_t req_id) {
  return FieldWriter().integer(out::kCancelMktDepth).integer(1).integer(req_id).boolean(true).take();
}

// Unlike the quote and depth requests, this one has the request id directly after the message id;
// its cancel does too.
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

// TWS's "no value at the moment" is a price of -1, whatever size comes with
// it, or 0 with no size; a 0 with a size is a real price.
std::optional<double> quoted_price(std::optional<double> price, std::optional<double> size) {
  // A price of -1 with size 300 gives no value, as does 0 with size 0 or no size, while 0 with
  // size 5 stays 0. An absent price equals neither constant and is returned absent.
  if (price == -1.0 || (price == 0.0 && size.value_or(0) == 0)) return std::nullopt;
  return price;
}

DepthOperation read_depth_operation(FieldReader& r) {
  const std::int32_t operation = r.int32();
  // Checked before the cast, because static_cast would also accept a number that no enumerator
  // stands for.
  if (operation < 0 || operation > 2) throw DecodeError(fmt::format("unknown depth operation {}", operation));
  return static_cast<DepthOperation>(operation);
}

DepthSide read_depth_side(FieldReader& r) {
  const std::int32_t side = r.int32();
  if (side != 0 && side != 1) throw DecodeError(fmt::format("unknown depth side {}", side));
  return static_cast<DepthSide>(side);
}

// The flags are bits of one integer: a mask of 2 sets only `unreported`, 3 sets both, and higher
// bits are ignored. The price is kept as read, without the quoted_price() rule.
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

// Both prices come before both sizes, so the fields cannot be read as price and size pairs.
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

}  // namespace

TickPrice decode_tick_price(FieldReader& r) {
  // The value is not used, but reading it moves the reader on to the request id.
  r.int32();  // version
  TickPrice t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  // Held back until the size is read, since quoted_price() needs both to tell a real price from a
  // missing one.
  const auto price = r.optional_number();
  t.size = r.decimal();
  t.price = quoted_price(price, t.size);
  const std::int32_t mask = r.int32();
  // A mask of 5 (4 + 1) sets can_auto_execute and pre_open but not past_limit.
  t.attributes = {.can_auto_execute = (mask & 1) != 0, .past_limit = (mask & 2) != 0, .pre_open = (mask & 4) != 0};
  return t;
}

TickSize decode_tick_size(FieldReader& r) {
  r.int32();  // version
  TickSize t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  t.size = r.decimal();
  return t;
}

TickString decode_tick_string(FieldReader& r) {
  r.int32();  // version
  TickString t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  t.value = r.text();
  return t;
}

TickGeneric decode_tick_generic(FieldReader& r) {
  r.int32();  // version
  TickGeneric t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  t.value = r.optional_number();
  return t;
}

MarketDataType decode_market_data_type(FieldReader& r) {
  r.int32();  // version
  MarketDataType m;
  m.req_id = r.int32();
  // Kept as a plain integer, so a kind this client does not know is passed on instead of raising
  // DecodeError.
  m.kind = r.int32();
  return m;
}

// This message has no version field; its first field is the request id.
TickReqParams decode_tick_req_params(FieldReader& r) {
  TickReqParams p;
  p.req_id = r.int32();
  p.min_tick = r.optional_number();
  p.bbo_exchange = r.text();
  p.snapshot_permissions = r.int32();
  return p;
}

// Fills the same struct as the L2 form below. This message has no market maker or smart-depth
// field, so those two members keep their defaults.
MarketDepth decode_market_depth(FieldReader& r) {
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

MarketDepth decode_market_depth_l2(FieldReader& r) {
  r.int32();  // version
  MarketDepth d;
  d.req_id = r.int32();
  d.position = r.int32();
  // The market maker sits between position and operation, which is why the two depth messages
  // cannot share one run of reads.
  d.market_maker = r.text();
  d.operation = read_depth_operation(r);
  d.side = read_depth_side(r);
  d.price = r.optional_number();
  d.size = r.decimal();
  d.is_smart_depth = r.boolean();
  return d;
}

// The type decides the layout of everything after the time, so it is read and checked first. A
// number outside 1 to 4 throws before any later field is read.
TickByTick decode_tick_by_tick(FieldReader& r) {
  TickByTick t;
  t.req_id = r.int32();
  const std::int32_t type = r.int32();
  if (type < 1 || type > 4) throw DecodeError(fmt::format("unknown tick-by-tick type {}", type));
  t.type = static_cast<TickByTickType>(type);
  t.time = r.int64();
  // Last and AllLast share one layout; `type` still tells them apart. The alternative stored in
  // `data` always follows from `type`, so a consumer can choose by either.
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

}  // namespace vellomar::tws
