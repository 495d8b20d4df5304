/*
 * Turns the bodies of market push messages into typed messages. A decoder hands the body to
 * decode_root, which opens it and runs a reader; the reader walks records through the constant
 * member tables, filling either the message itself or a wire struct that a conversion function
 * then reshapes. One value of a wrong form anywhere in a listed member makes the decoder return
 * nothing, whereas an element that is well formed but lacks what its conversion needs may simply
 * be left out. The trade log is the exception: it arrives as an already parsed nlohmann document
 * and is filtered leniently, element by element.
 */
#include "dxtrade/market_messages.h"

#include <fmt/format.h>

#include "diagnostics.h"
#include "dxtrade/json_values.h"
#include "dxtrade/market_readers.h"

namespace vellomar::dxtrade {

namespace {

// No member is required, so a quote without a symbol is still a valid record;
// quote_from_quote_wire drops it afterwards. The lambdas must stay without captures, since Member
// holds a plain function pointer.
const auto kQuoteMembers = std::to_array<Member<QuoteWire>>({
    {"symbol", [](json::value& v, QuoteWire& q) { return read_opt_text(v, q.symbol); }},
    {"bid", [](json::value& v, QuoteWire& q) { return read_opt_number(v, q.bid); }},
    {"ask", [](json::value& v, QuoteWire& q) { return read_opt_number(v, q.ask); }},
    {"markPrice", [](json::value& v, QuoteWire& q) { return read_opt_number(v, q.markPrice); }},
    {"date", [](json::value& v, QuoteWire& q) { return read_opt_integer(v, q.date); }},
});

// quantity and lastDirection do not reach the Quote, but listing them has an effect: a
// lastDirection of 1.5 is no integer and rejects the whole body. Taking either out of the table
// would make the decoder accept more.
const auto kTradeMembers = std::to_array<Member<TradeWire>>({
    {"symbol", [](json::value& v, TradeWire& t) { return read_opt_text(v, t.symbol); }},
    {"last", [](json::value& v, TradeWire& t) { return read_opt_number(v, t.last); }},
    {"volume", [](json::value& v, TradeWire& t) { return read_opt_integer(v, t.volume); }},
    {"quantity", [](json::value& v, TradeWire& t) { return read_opt_integer(v, t.quantity); }},
    {"time", [](json::value& v, TradeWire& t) { return read_opt_integer(v, t.time); }},
    {"lastDirection", [](json::value& v, TradeWire& t) { return read_opt_integer(v, t.lastDirection); }},
});

// Filled only to check the form of a summary; decode_summaries throws the values away after each
// element.
struct SummaryWire {
  OptText symbol;
  OptNumber dayHigh, dayLow, dayOpen, dayClosePrice, prevDayClose;
  OptInt openInterest, quantity;
};

// The five prices may come as numbers or as numeric strings, so 1.5 and "1.5" both pass, while
// openInterest and quantity must be integers or null.
const auto kSummaryMembers = std::to_array<Member<SummaryWire>>({
    {"symbol", [](json::value& v, SummaryWire& s) { return read_opt_text(v, s.symbol); }},
    {"dayHigh", [](json::value& v, SummaryWire& s) { return read_number_or_numeric_text(v, s.dayHigh); }},
    {"dayLow", [](json::value& v, SummaryWire& s) { return read_number_or_numeric_text(v, s.dayLow); }},
    {"dayOpen", [](json::value& v, SummaryWire& s) { return read_number_or_numeric_text(v, s.dayOpen); }},
    {"dayClosePrice", [](json::value& v, SummaryWire& s) { return read_number_or_numeric_text(v, s.dayClosePrice); }},
    {"prevDayClose", [](json::value& v, SummaryWire& s) { return read_number_or_numeric_text(v, s.prevDayClose); }},
    {"openInterest", [](json::value& v, SummaryWire& s) { return read_opt_integer(v, s.openInterest); }},
    {"quantity", [](json::value& v, SummaryWire& s) { return read_opt_integer(v, s.quantity); }},
});

const auto kDestinationsMembers = std::to_array<Member<LocateDestinationsMessage>>({
    {"destinationCodes",
     [](json::value& v, LocateDestinationsMessage& m) { return read_text_list(v, m.destinations); }},
});

// Only orderId must be present. Another member left out keeps the value of a fresh
// ShortLocateOrderWire, but one that is given must have the right form, and rejectReason alone has
// a reader that takes null.
const auto kLocateOrderMembers = std::to_array<Member<ShortLocateOrderWire>>({
    {"orderId", [](json::value& v, ShortLocateOrderWire& o) { return read_integer(v, o.orderId); }, true},
    {"accountId", [](json::value& v, ShortLocateOrderWire& o) { return read_text(v, o.accountId); }},
    {"accountCode", [](json::value& v, ShortLocateOrderWire& o) { return read_text(v, o.accountCode); }},
    {"state", [](json::value& v, ShortLocateOrderWire& o) { return read_text(v, o.state); }},
    {"symbol", [](json::value& v, ShortLocateOrderWire& o) { return read_text(v, o.symbol); }},
    {"provider", [](json::value& v, ShortLocateOrderWire& o) { return read_text(v, o.provider); }},
    {"createdTime", [](json::value& v, ShortLocateOrderWire& o) { return read_integer(v, o.createdTime); }},
    {"requestedQuantity", [](json::value& v, ShortLocateOrderWire& o) { return read_integer(v, o.requestedQuantity); }},
    {"offerQuantity", [](json::value& v, ShortLocateOrderWire& o) { return read_integer(v, o.offerQuantity); }},
    {"filledQuantity", [](json::value& v, ShortLocateOrderWire& o) { return read_integer(v, o.filledQuantity); }},
    {"expiresIn", [](json::value& v, ShortLocateOrderWire& o) { return read_integer(v, o.expiresIn); }},
    {"offerPrice", [](json::value& v, ShortLocateOrderWire& o) { return read_number(v, o.offerPrice); }},
    {"fillPrice", [](json::value& v, ShortLocateOrderWire& o) { return read_number(v, o.fillPrice); }},
    {"totalPrice", [](json::value& v, ShortLocateOrderWire& o) { return read_number(v, o.totalPrice); }},
    {"rejectReason", [](json::value& v, ShortLocateOrderWire& o) { return read_opt_text(v, o.rejectReason); }},
});

// Several members are alternatives for the same figure, such as id and requestId or rate and
// ratePerShare. All are stored as given, and locate_from_update decides which one wins.
const auto kLocateUpdateMembers = std::to_array<Member<ShortLocateUpdateBody>>({
    {"id", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_text(v, b.id); }},
    {"requestId", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_text(v, b.requestId); }},
    {"symbol", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_text(v, b.symbol); }},
    {"destination", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_text(v, b.destination); }},
    {"status", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_text(v, b.status); }},
    {"expiresAt", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_text(v, b.expiresAt); }},
    {"message", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_text(v, b.message); }},
    {"requestedQuantity",
     [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_integer(v, b.requestedQuantity); }},
    {"quantity", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_integer(v, b.quantity); }},
    {"availableQuantity",
     [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_integer(v, b.availableQuantity); }},
    {"expirationTime", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_integer(v, b.expirationTime); }},
    {"createdTime", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_integer(v, b.createdTime); }},
    {"rate", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_number(v, b.rate); }},
    {"ratePerShare", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_number(v, b.ratePerShare); }},
    {"totalCost", [](json::value& v, ShortLocateUpdateBody& b) { return read_opt_number(v, b.totalCost); }},
});

const auto kSettingsMembers = std::to_array<Member<UserSettingsMessage>>({
    {"settings", [](json::value& v, UserSettingsMessage& m) { return read_text_map(v, m.settings); }, true},
});

// Reads an object of objects, account to a map of strings. An account whose value is not such a
// map rejects everything, including the accounts already read.
bool read_route_map(json::value& value, events::RouteMap& routes) {
  json::object object;
  // get() gives an error code that is nonzero on failure, so a true condition here means the value
  // is not an object.
  if (value.get_object().get(object)) return false;
  for (auto member : object) {
    json::field field;
    std::string_view account;
    if (std::move(member).get(field) || field.unescaped_key().get(account)) return false;
    std::map<std::string, std::string> by_type;
    if (!read_text_map(field.value(), by_type)) return false;
    // The key is a view into the reader's buffer and has to be copied to outlive the document. An
    // account given twice keeps its last map whole, without merging: {"A":{"x":"1"},"A":{"y":"2"}}
    // leaves A with y only.
    routes.insert_or_assign(std::string(account), std::move(by_type));
  }
  return true;
}

const auto kRoutesMembers = std::to_array<Member<DefaultRoutesMessage>>({
    {"defaultRoutes", [](json::value& v, DefaultRoutesMessage& m) { return read_route_map(v, m.routes); }, true},
});

// A size left out stays 0, because read_list creates the pair value-initialised before its members
// are read.
const auto kExchangeMembers = std::to_array<Member<std::pair<std::string, std::int64_t>>>({
    {"exchangeCode", [](json::value& v, std::pair<std::string, std::int64_t>& e) { return read_text(v, e.first); },
     true},
    {"size", [](json::value& v, std::pair<std::string, std::int64_t>& e) { return read_integer(v, e.second); }},
});

const auto kLevelMembers = std::to_array<Member<DepthLevel>>({
    {"price", [](json::value& v, DepthLevel& l) { return read_number(v, l.price); }, true},
    {"size", [](json::value& v, DepthLevel& l) { return read_integer(v, l.size); }, true},
    {"marketMakerTOs",
     [](json::value& v, DepthLevel& l) {
       // A refusal passes upwards: a bad exchange entry refuses its level, the level its side, the
       // side its book, and the book the whole ladder body.
       return read_list(v, l.exchanges, [](json::value& e, std::pair<std::string, std::int64_t>& exchange) {
         return read_record(e, kExchangeMembers, exchange);
       });
     }},
});

// Levels keep the order of the input; nothing here sorts them or checks that prices rise or fall.
// After a false return the vector still holds the levels read so far, the refused one included.
bool read_levels(json::value& value, std::vector<DepthLevel>& levels) {
  return read_list(value, levels,
                   [](json::value& e, DepthLevel& level) { return read_record(e, kLevelMembers, level); });
}

// Fills the same LadderBookWire as the outer table, which flattens the nested orderBookSymbol
// object. The nested read_record call tracks its own members, so duplicates are judged per object.
const auto kLadderSymbolMembers = std::to_array<Member<LadderBookWire>>({
    {"symbol", [](json::value& v, LadderBookWire& b) { return read_text(v, b.symbol); }, true},
    {"modelFilter", [](json::value& v, LadderBookWire& b) { return read_text(v, b.modelFilter); }, true},
});

// A book without bids or asks is accepted and that side stays empty.
const auto kLadderBookMembers = std::to_array<Member<LadderBookWire>>({
    {"orderBookSymbol", [](json::value& v, LadderBookWire& b) { return read_record(v, kLadderSymbolMembers, b); },
     true},
    {"bids", [](json::value& v, LadderBookWire& b) { return read_levels(v, b.bids); }},
    {"asks", [](json::value& v, LadderBookWire& b) { return read_levels(v, b.asks); }},
});

// Holds one symbol's prints until its record is complete. The symbol can follow the list in the
// input, so the prints cannot be given their symbol while they are being read.
struct TimeAndSaleSymbolWire {
  std::string symbol;
  std::vector<TimeAndSalePrint> prints;
};

const auto kPrintMembers = std::to_array<Member<TimeAndSalePrint>>({
    {"time", [](json::value& v, TimeAndSalePrint& p) { return read_integer(v, p.time); }, true},
    {"exchangeCode",
     [](json::value& v, TimeAndSalePrint& p) {
       // Goes through an optional so that a null code is accepted and becomes the same empty text
       // as a string without characters.
       OptText code;
       if (!read_opt_text(v, code)) return false;
       p.exchangeCode = std::move(code).value_or("");
       return true;
     }},
    {"price", [](json::value& v, TimeAndSalePrint& p) { return read_number(v, p.price); }, true},
    {"size", [](json::value& v, TimeAndSalePrint& p) { return read_number(v, p.size); }, true},
    {"type",
     [](json::value& v, TimeAndSalePrint&) {
       // The type is checked to be a string or null and then dropped; the print keeps nothing of
       // it.
       OptText type;
       return read_opt_text(v, type);
     }},
});

const auto kTimeAndSaleSymbolMembers = std::to_array<Member<TimeAndSaleSymbolWire>>({
    {"symbol", [](json::value& v, TimeAndSaleSymbolWire& s) { return read_text(v, s.symbol); }, true},
    {"list",
     [](json::value& v, TimeAndSaleSymbolWire& s) {
       return read_list(v, s.prints,
                        [](json::value& e, TimeAndSalePrint& p) { return read_record(e, kPrintMembers, p); });
     }},
});

// The comparison is exact and case-sensitive, and a missing or unknown status counts as Pending.
// REJECTED means Failed here, while REJECTED_BY_USER means Declined.
ShortLocateStatus status_from_update(const OptText& status) {
  using enum ShortLocateStatus;
  if (!status) return Pending;
  const std::string& s = *status;
  if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") return Offered;
  if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") return Accepted;
  if (s == "DECLINED" || s == "REJECTED_BY_USER") return Declined;
  if (s == "EXPIRED" || s == "TIMEOUT") return Expired;
  if (s == "FAILED" || s == "REJECTED" || s == "ERROR") return Failed;
  return Pending;
}

// Order records use other words than updates, hence a mapping of their own: plain FILLED is
// Accepted in an update but would be Pending here, where the word is LOCATE_FILLED. Declined is
// never the result.
ShortLocateStatus status_from_state(const std::string& state) {
  using enum ShortLocateStatus;
  if (state == "LOCATE_OFFER_RECEIVED") return Offered;
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") return Accepted;
  if (state == "EXPIRED") return Expired;
  if (state == "REJECTED") return Failed;
  return Pending;
}

std::string format_time_point(std::chrono::system_clock::time_point when) {
  return format_utc_millis(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

// Gives empty text for a missing member and for one that is not a string, so callers can compare
// the result directly but cannot tell those cases from a real empty string.
std::string text_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Each element of a list body through `read`; elements whose `convert`
// gives nothing are left out.
template <typename Wire, typename Out, std::size_t N, typename Convert>
bool read_converted(json::value& value, const std::array<Member<Wire>, N>& members, std::vector<Out>& out,
                    Convert convert) {
  return read_each(value, [&](json::value& element) {
    // A new wire for each element keeps members of the previous one from showing through where
    // this one leaves them out.
    Wire wire;
    // Refusing and leaving out differ: [{"symbol":"A"},{"bid":2}] gives one quote, since the
    // second is valid but has no symbol, whereas [{"symbol":"A"},{"bid":true}] fails the whole
    // body.
    if (!read_record(element, members, wire)) return false;
    if (auto converted = convert(std::move(wire))) out.push_back(std::move(*converted));
    return true;
  });
}

}  // namespace

std::optional<Quote> quote_from_quote_wire(QuoteWire wire) {
  if (!wire.symbol) return std::nullopt;
  // The mark price takes the place of the last price, as a quote record has no last price of its
  // own.
  return Quote{.symbol = std::move(*wire.symbol),
               .figures = {.bid = wire.bid, .ask = wire.ask, .last = wire.markPrice, .time = wire.date}};
}

std::optional<Quote> quote_from_trade_wire(TradeWire wire) {
  if (!wire.symbol) return std::nullopt;
  return Quote{.symbol = std::move(*wire.symbol),
               .figures = {.last = wire.last, .time = wire.time, .volume = wire.volume}};
}

std::optional<Depth> depth_from_book(LadderBookWire book) {
  // Books with another filter give no depth. decode_ladder does not apply this rule; it passes on
  // each book with its modelFilter, so the choice is made by whoever calls this function.
  if (book.modelFilter != "ORDER") return std::nullopt;
  return Depth{.symbol = std::move(book.symbol), .bids = std::move(book.bids), .asks = std::move(book.asks)};
}

// `now` stands in for a creation time below 1, which includes a time of 0. The caller passes it
// in, so the result depends on the arguments alone.
ShortLocate locate_from_order_wire(const ShortLocateOrderWire& wire, std::chrono::system_clock::time_point now) {
  ShortLocate locate{.id = std::to_string(wire.orderId),
                     .symbol = wire.symbol,
                     .destination = wire.provider,
                     .created = wire.createdTime >= 1 ? format_utc_millis(wire.createdTime) : format_time_point(now),
                     .requestedQuantity = wire.requestedQuantity,
                     .status = status_from_state(wire.state)};
  // Without a positive offered quantity the locate has no offer, whatever prices the record
  // carries. expiresIn is formatted as a point in time, not a duration: 1700000000000 gives
  // 2023-11-14T22:13:20Z, and a value below 1 gives empty text.
  if (wire.offerQuantity > 0) {
    locate.offer = ShortLocateOffer{.expires = wire.expiresIn >= 1 ? format_utc_millis(wire.expiresIn) : "",
                                    .quantity = wire.offerQuantity,
                                    .rate = wire.offerPrice,
                                    .totalCost = wire.totalPrice};
  }
  return locate;
}

std::optional<ShortLocate> locate_from_update(const ShortLocateUpdateBody& body,
                                              std::chrono::system_clock::time_point now) {
  // id wins over requestId when both are given. Without either the update cannot be tied to a
  // locate and gives nothing.
  const OptText& id = body.id ? body.id : body.requestId;
  if (!id) return std::nullopt;
  ShortLocate locate{.id = *id,
                     .symbol = body.symbol.value_or(""),
                     .destination = body.destination.value_or(""),
                     .created = body.createdTime ? format_utc_millis(*body.createdTime) : format_time_point(now),
                     .requestedQuantity = body.requestedQuantity.value_or(body.quantity.value_or(0)),
                     .status = status_from_update(body.status)};
  // Any one of these three makes an offer. A total cost or an expiry alone does not, and is then
  // ignored.
  if (body.availableQuantity || body.rate || body.ratePerShare) {
    // The available quantity falls back to the requested one, and ratePerShare goes before rate.
    // With 200 requested, a ratePerShare of 0.25 and nothing else, the offer is 200 at 0.25 and
    // the total cost below becomes 50.
    ShortLocateOffer offer{.quantity = body.availableQuantity.value_or(locate.requestedQuantity),
                           .rate = body.ratePerShare.value_or(body.rate.value_or(0))};
    offer.totalCost = body.totalCost.value_or(static_cast<double>(offer.quantity) * offer.rate);
    // expiresAt is taken over as text without a check of its format, and it goes before
    // expirationTime, which is formatted from Unix milliseconds.
    if (body.expiresAt) {
      offer.expires = *body.expiresAt;
    } else if (body.expirationTime) {
      offer.expires = format_utc_millis(*body.expirationTime);
    }
    locate.offer = std::move(offer);
  }
  return locate;
}

// Elements that do not match are skipped one by one, so an odd entry does not cost the rejections
// around it. A body that is not an array gives an empty list.
std::vector<events::OrderRejection> rejections_from_trade_log(const nlohmann::json& body) {
  std::vector<events::OrderRejection> rejections;
  if (!body.is_array()) return rejections;
  for (const auto& element : body) {
    if (!element.is_object() || text_member(element, "messageCategory") != "TRADE_LOG") continue;
    const auto parameters = element.find("parametersTO");
    if (parameters == element.end() || !parameters->is_object()) continue;
    if (text_member(*parameters, "orderStatus") != "REJECTED") continue;
    std::string reason = text_member(*parameters, "rejectReason");
    // A rejection without a reason in text form is not reported at all.
    if (reason.empty()) continue;
    const auto key = parameters->find("orderKey");
    // orderKey counts only as a string; when it is missing or has another type, orderCode is used,
    // and the code may end up empty.
    std::string code =
        key != parameters->end() && key->is_string() ? key->get<std::string>() : text_member(*parameters, "orderCode");
    std::string symbol = text_member(*parameters, "symbol");
    // Has to precede the push_back, which moves symbol and reason away.
    log_plain(fmt::format("[ws] ORDER REJECTED: symbol={} reason={}", symbol, reason));
    rejections.push_back({.code = std::move(code), .symbol = std::move(symbol), .reason = std::move(reason)});
  }
  return rejections;
}

// Works on a value the caller has already opened. On false, message may hold the quotes read
// before the bad element and should be discarded, as decode_root does.
bool read_quotes(json::value& body, QuotesMessage& message) {
  return read_converted(body, kQuoteMembers, message.quotes, quote_from_quote_wire);
}

bool read_trades(json::value& body, TradesMessage& message) {
  return read_converted(body, kTradeMembers, message.quotes, quote_from_trade_wire);
}

std::optional<QuotesMessage> decode_quotes(PaddedJson body) { return decode_root<QuotesMessage>(body, read_quotes); }

std::optional<TradesMessage> decode_trades(PaddedJson body) { return decode_root<TradesMessage>(body, read_trades); }

std::optional<SummariesMessage> decode_summaries(PaddedJson body) {
  // The message parameter stays unused: an accepted body gives a default SummariesMessage, which
  // tells the caller only that the array was well formed.
  return decode_root<SummariesMessage>(body, [](json::value& v, SummariesMessage&) {
    return read_each(v, [](json::value& e) {
      SummaryWire summary;
      return read_record(e, kSummaryMembers, summary);
    });
  });
}

std::optional<LocateDestinationsMessage> decode_locate_destinations(PaddedJson body) {
  return decode_root<LocateDestinationsMessage>(
      body, [](json::value& v, LocateDestinationsMessage& m) { return read_record(v, kDestinationsMembers, m); });
}

std::optional<LocateOrdersMessage> decode_locate_orders(PaddedJson body) {
  // Taken once, so that all locates of one body that lack a creation time get the same one.
  const auto now = std::chrono::system_clock::now();
  return decode_root<LocateOrdersMessage>(body, [now](json::value& v, LocateOrdersMessage& m) {
    return read_converted(v, kLocateOrderMembers, m.locates, [now](ShortLocateOrderWire wire) {
      // Always holds a value, so no order is left out; the optional is there because
      // read_converted tests the result of its conversion.
      return std::optional(locate_from_order_wire(wire, now));
    });
  });
}

std::optional<LocateUpdateMessage> decode_locate_update(PaddedJson body) {
  const auto wire = decode_root<ShortLocateUpdateBody>(
      body, [](json::value& v, ShortLocateUpdateBody& b) { return read_record(v, kLocateUpdateMembers, b); });
  // Nothing is returned for a body of the wrong form and, further down, for a valid one without
  // any id; the caller cannot tell the two apart.
  if (!wire) return std::nullopt;
  auto locate = locate_from_update(*wire, std::chrono::system_clock::now());
  if (!locate) return std::nullopt;
  return LocateUpdateMessage{std::move(*locate)};
}

std::optional<DefaultRoutesMessage> decode_default_routes(PaddedJson body) {
  return decode_root<DefaultRoutesMessage>(
      body, [](json::value& v, DefaultRoutesMessage& m) { return read_record(v, kRoutesMembers, m); });
}

std::optional<UserSettingsMessage> decode_user_settings(PaddedJson body) {
  return decode_root<UserSettingsMessage>(
      body, [](json::value& v, UserSettingsMessage& m) { return read_record(v, kSettingsMembers, m); });
}

std::optional<LadderMessage> decode_ladder(PaddedJson body) {
  return decode_root<LadderMessage>(body, [](json::value& v, LadderMessage& m) {
    return read_list(v, m.books,
                     [](json::value& e, LadderBookWire& b) { return read_record(e, kLadderBookMembers, b); });
  });
}

std::optional<TimeAndSaleMessage> decode_time_and_sale(PaddedJson body) {
  return decode_root<TimeAndSaleMessage>(body, [](json::value& v, TimeAndSaleMessage& m) {
    return read_each(v, [&m](json::value& e) {
      TimeAndSaleSymbolWire symbol;
      // Only a complete record gets past this point, so symbol.symbol is set when it is copied
      // into the prints. Prints of all symbols then land in one list, grouped in the order of the
      // input.
      if (!read_record(e, kTimeAndSaleSymbolMembers, symbol)) return false;
      for (auto& print : symbol.prints) {
        print.symbol = symbol.symbol;
        m.prints.push_back(std::move(print));
      }
      return true;
    });
  });
}

std::optional<TradeLogMessage> decode_trade_log(const nlohmann::json& body) {
  auto rejections = rejections_from_trade_log(body);
  // A log without reportable rejections gives no message instead of an empty one, so a returned
  // TradeLogMessage holds at least one rejection.
  if (rejections.empty()) return std::nullopt;
  return TradeLogMessage{std::move(rejections)};
}

}  // namespace vellomar::dxtrade
