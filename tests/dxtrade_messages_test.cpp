/*
 * Checks what each kind of DXtrade envelope turns into, from the raw JSON text to the broker
 * events it yields. A table row goes through run_cases to events_of, which decodes the envelope
 * once directly and once inside a frame and requires the same events from both. Locates that were
 * given no creation time carry the time of decoding, so settle_now checks and fills that in before
 * the final comparison. Tests that need more than events, such as the envelope rules and the
 * summaries, call decode_envelope or dispatch_message themselves.
 */
#include "dxtrade/envelope.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "dxtrade/frames.h"
#include "dxtrade/json_values.h"
#include "support/stderr_capture.h"

// The events carry no comparison of their own; field by field through the
// records' operator== is what these tests need.
namespace vellomar::events {
// These operators have to stand in the namespace of the events, because comparing vectors and
// variants of events finds them by argument-dependent lookup. A member added to an event must be
// added to its operator too, or the tests will not notice when it differs.
bool operator==(const Accounts& a, const Accounts& b) { return a.accounts == b.accounts && a.current == b.current; }
bool operator==(const AccountSwitched& a, const AccountSwitched& b) { return a.account_id == b.account_id; }
bool operator==(const AccountMetrics& a, const AccountMetrics& b) {
  return a.metrics == b.metrics && a.account_id == b.account_id;
}
// The lists are compared element by element, so the order of the orders counts as well as their
// content.
bool operator==(const Orders& a, const Orders& b) { return a.account_id == b.account_id && a.orders == b.orders; }
bool operator==(const Positions& a, const Positions& b) {
  return a.account_id == b.account_id && a.positions == b.positions;
}
bool operator==(const Instruments& a, const Instruments& b) { return a.instruments == b.instruments; }
bool operator==(const PriceUpdate& a, const PriceUpdate& b) { return a.quote == b.quote; }
bool operator==(const ShortLocateDestinations& a, const ShortLocateDestinations& b) {
  return a.destinations == b.destinations;
}
bool operator==(const ShortLocateUpdate& a, const ShortLocateUpdate& b) { return a.locate == b.locate; }
bool operator==(const OrderRejection& a, const OrderRejection& b) {
  return a.code == b.code && a.symbol == b.symbol && a.reason == b.reason;
}
bool operator==(const Depth& a, const Depth& b) { return a.depth == b.depth; }
bool operator==(const TimeAndSale& a, const TimeAndSale& b) { return a.print == b.print; }
bool operator==(const DefaultRoutes& a, const DefaultRoutes& b) { return a.routes == b.routes; }
bool operator==(const UserSettings& a, const UserSettings& b) { return a.settings == b.settings; }
// Nothing is compared, yet the operator is needed: a variant can be compared only if each of its
// alternatives can.
bool operator==(const Heartbeat&, const Heartbeat&) { return true; }

// The names are picked by the variant's index, so they must stay in the order of its alternatives.
// A new alternative needs its name at the same position, or events print under a wrong name or the
// index runs past the array.
void PrintTo(const BrokerEvent& event, std::ostream* os) {
  static const char* const kNames[] = {
      "Accounts",          "AccountSwitched", "AccountMetrics", "Orders",
      "Positions",         "Instruments",     "PriceUpdate",    "ShortLocateDestinations",
      "ShortLocateUpdate", "OrderRejection",  "Depth",          "TimeAndSale",
      "DefaultRoutes",     "UserSettings",    "Heartbeat"};
  *os << kNames[event.index()];
  // Orders, prices and locates also show their content; the other events print their name alone.
  if (const auto* o = std::get_if<Orders>(&event)) {
    *os << "(" << o->account_id;
    for (const auto& order : o->orders) *os << " " << order_to_json(order);
    *os << ")";
  } else if (const auto* p = std::get_if<PriceUpdate>(&event)) {
    *os << "(" << p->quote.symbol << " bid=" << testing::PrintToString(p->quote.figures.bid)
        << " ask=" << testing::PrintToString(p->quote.figures.ask)
        << " last=" << testing::PrintToString(p->quote.figures.last) << ")";
  } else if (const auto* l = std::get_if<ShortLocateUpdate>(&event)) {
    *os << "(" << l->locate.id << " " << l->locate.symbol << " " << l->locate.created << " "
        << short_locate_status_name(l->locate.status) << " offer=" << l->locate.offer.has_value() << ")";
  }
}
}  // namespace vellomar::events

namespace vellomar::dxtrade {
namespace {

// Stands for "the time of decoding" in an expected short locate.
constexpr const char* kNow = "<now>";

// Uses format_utc_millis, as the expected times do, so the result has whole seconds and a fixed
// width. Texts of that form sort in time order, which settle_now depends on.
std::string now_text() {
  return format_utc_millis(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A file that cannot be opened gives empty text. That is no envelope, so events_of reports a
// failure and the test does not pass by accident.
std::string sample(const char* name) {
  std::ifstream in(std::string(VELLOMAR_DXTRADE_SAMPLES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The events of one envelope, decoded both ways a message can go: as a
// piece through decode_envelope and dispatch_message, and inside a frame
// through split_frame. Both must agree.
std::vector<BrokerEvent> events_of(const std::string& envelope) {
  const auto decoded = decode_envelope(envelope);
  // The failure is recorded and an empty list returned, so that the remaining rows of the table
  // still run.
  if (!decoded) {
    ADD_FAILURE() << "not an envelope: " << envelope;
    return {};
  }
  auto events = message_events(dispatch_message(*decoded));
  // The size prefix is correct here, and the envelope is the last thing in the frame, with no bar
  // after it.
  auto split = split_frame(std::to_string(envelope.size()) + "|" + envelope);
  std::vector<BrokerEvent> from_frame;
  // The messages are moved from, as split is not used again. A rejected body comes out of both
  // paths as Unhandled and yields no events, so the comparison below also covers rejections.
  for (auto& message : split.messages) {
    for (auto& event : message_events(std::move(message))) from_frame.push_back(std::move(event));
  }
  EXPECT_EQ(from_frame, events) << "split_frame disagrees for " << envelope;
  return events;
}

// Replaces kNow in the expected locates by the decoded time once that is
// checked to lie within the decoding.
void settle_now(std::vector<BrokerEvent>& expected, const std::vector<BrokerEvent>& actual, const std::string& before,
                const std::string& after) {
  // Events are paired by position, up to the end of the shorter list. A difference in length is
  // not reported here but by the comparison in run_cases.
  for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    auto* want = std::get_if<events::ShortLocateUpdate>(&expected[i]);
    const auto* got = std::get_if<events::ShortLocateUpdate>(&actual[i]);
    // Rows that state a fixed creation time, or an empty one, are left alone, so their time is
    // still compared exactly.
    if (!want || !got || want->locate.created != kNow) continue;
    EXPECT_LE(before, got->locate.created);
    EXPECT_GE(after, got->locate.created);
    // Copied only after the two checks above have placed it between before and after. From here on
    // the rest of the locate can be compared as a whole.
    want->locate.created = got->locate.created;
  }
}

// An empty expected list means that the envelope must yield no event at all, whether its body was
// rejected, its type is unknown or its content is ignored.
struct Case {
  const char* name;
  std::string envelope;
  std::vector<BrokerEvent> expected;
};

void run_cases(const std::vector<Case>& cases) {
  // Taken by value because settle_now writes the decoded time into the expected events, while the
  // table itself is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // Read before decoding, whereas the closing time is read in the call to settle_now, after
    // decoding. With the two swapped or taken together, a decode that crosses a second could fall
    // outside the range.
    const std::string before = now_text();
    const auto actual = events_of(c.envelope);
    settle_now(c.expected, actual, before, now_text());
    EXPECT_EQ(actual, c.expected);
  }
}

// Figures that a row does not name stay empty, so price("A", {}) demands a quote in which nothing
// but the symbol was set.
BrokerEvent price(std::string symbol, QuoteFigures figures) {
  return events::PriceUpdate{{std::move(symbol), figures}};
}

BrokerEvent orders(std::string account, std::vector<Order> list) {
  return events::Orders{std::move(account), std::move(list)};
}

BrokerEvent locate(ShortLocate value) { return events::ShortLocateUpdate{std::move(value)}; }

// The body is inserted as it stands and must already be JSON. No accountId is written, so events
// built from it carry an empty account text; rows that need an account spell out the whole
// envelope.
std::string envelope(const char* type, const std::string& body) {
  return std::string(R"({"type":")") + type + R"(","body":)" + body + "}";
}

TEST(DxtradeMessagesTest, DispatchChoosesTheBodyByTheExactType) {
  // A body is taken whole or not at all: the quote for A is lost when the next element has the
  // symbol 5. Account ids differ by place. The numeric 77 on the envelope of the metrics becomes
  // the text "77", but a numeric id inside the body of an account switch gives an empty text, and
  // the switch is still reported.
  run_cases({
      {"lower-case type is unhandled", envelope("orders", R"([{"orderId":"1"}])"), {}},
      {"unknown type", envelope("NEWS", "[1]"), {}},
      {"orders body of the wrong type", envelope("ORDERS", R"({"orderId":"1"})"), {}},
      {"envelope without body", R"({"type":"ORDERS"})", {}},
      {"quote body with a rejected element rejects all", envelope("QUOTE", R"([{"symbol":"A"},{"symbol":5}])"), {}},
      {"a listed member given twice rejects the body", envelope("QUOTE", R"([{"symbol":"A","bid":1,"bid":2}])"), {}},
      {"an unlisted member given twice is ignored",
       envelope("QUOTE", R"([{"symbol":"A","x":1,"x":2}])"),
       {price("A", {})}},
      {"escaped member names and texts are unescaped",
       envelope("QUOTE", R"([{"sym\u0062ol":"A\"B\u00e9"}])"),
       {price("A\"B\u00e9", {})}},
      {"switch body is read for a string account id",
       envelope("ACCOUNT_SWITCHED", R"({"accountId":"ACC-2"})"),
       {events::AccountSwitched{"ACC-2"}}},
      {"switch with a numeric account id",
       envelope("ACCOUNT_SWITCHED", R"({"accountId":1234})"),
       {events::AccountSwitched{""}}},
      {"switch without body", R"({"type":"ACCOUNT_SWITCHED"})", {events::AccountSwitched{""}}},
      {"switch with a list body", envelope("ACCOUNT_SWITCHED", "[1]"), {events::AccountSwitched{""}}},
      {"metrics with allMetrics null", envelope("ACCOUNT_METRICS", R"({"allMetrics":null})"), {}},
      {"metrics without allMetrics", envelope("ACCOUNT_METRICS", R"({})"), {}},
      {"metrics carry the envelope account text",
       R"({"type":"ACCOUNT_METRICS","accountId":77,"body":{"allMetrics":{"equity":1500.5,"openPl":-2,"dayOpenPl":null}}})",
       {events::AccountMetrics{{.openPl = -2, .equity = 1500.5}, "77"}}},
      {"metrics number as text is rejected", envelope("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"1"}})"), {}},
      {"summaries never yield events", envelope("SUMMARY", R"([{"symbol":"A","dayHigh":10.5}])"), {}},
  });
}

TEST(DxtradeMessagesTest, UnhandledKeepsTypeAndBody) {
  // ORDERS expects a list, so this object is not decoded and comes back as Unhandled with its
  // content. The JSON library keeps object members sorted by name, which is why a precedes b in
  // the dump although it was sent after it.
  const auto decoded = decode_envelope(R"({"type":"ORDERS","body":{"b":[1,2.5,"x"],"a":null}})");
  ASSERT_TRUE(decoded);
  const auto message = dispatch_message(*decoded);
  const auto* unhandled = std::get_if<Unhandled>(&message);
  ASSERT_NE(unhandled, nullptr);
  EXPECT_EQ(unhandled->type, "ORDERS");
  EXPECT_EQ(unhandled->body.dump(), R"({"a":null,"b":[1,2.5,"x"]})");
  // Built by hand, because decode_envelope refuses text with an unfinished body. Handed such a
  // body directly, dispatch_message must still return Unhandled, with null in place of the
  // unreadable value.
  const auto missing = dispatch_message({.type = "NEWS", .account_text = "", .body = "{\"a\":"});
  ASSERT_TRUE(std::holds_alternative<Unhandled>(missing));
  EXPECT_TRUE(std::get<Unhandled>(missing).body.is_null());
}

TEST(DxtradeMessagesTest, EnvelopeRules) {
  struct EnvelopeCase {
    const char* name;
    std::string piece;
    std::optional<WsEnvelope> expected;
  };
  const auto env = [](std::string type, std::string account, std::string body) {
    return std::optional<WsEnvelope>(WsEnvelope{std::move(type), std::move(account), std::move(body)});
  };
  // The body stays the exact text that was sent, inner spaces included, and a missing one reads as
  // null. The account is turned into text instead: 1234 and "A-1" lose their form, null is empty,
  // and an object is written compactly with sorted names. Repeating type, body or accountId
  // rejects the envelope even when both values are equal, while repeating an unlisted member does
  // no harm.
  const EnvelopeCase cases[] = {
      {"body kept as sent", R"( {"type":"QUOTE","body":[ 1 ,2]} )", env("QUOTE", "", "[ 1 ,2]")},
      {"missing body is null", R"({"type":"QUOTE"})", env("QUOTE", "", "null")},
      {"scalar body", R"({"type":"QUOTE","body":"x"})", env("QUOTE", "", "\"x\"")},
      {"account null", R"({"type":"T","accountId":null})", env("T", "", "null")},
      {"account number", R"({"type":"T","accountId":1234})", env("T", "1234", "null")},
      {"account string", R"({"type":"T","accountId":"A-1"})", env("T", "A-1", "null")},
      {"account true", R"({"type":"T","accountId":true})", env("T", "true", "null")},
      {"account object is compact and sorted", R"({"type":"T","accountId":{"b":1, "a":[true]}})",
       env("T", R"({"a":[true],"b":1})", "null")},
      {"unlisted member given twice", R"({"type":"T","x":1,"x":2})", env("T", "", "null")},
      {"type given twice", R"({"type":"T","type":"T"})", std::nullopt},
      {"body given twice", R"({"type":"T","body":1,"body":1})", std::nullopt},
      {"accountId given twice", R"({"type":"T","accountId":1,"accountId":1})", std::nullopt},
      {"type not a string", R"({"type":5})", std::nullopt},
      {"no type", R"({"body":[]})", std::nullopt},
      {"not an object", R"(["type","T"])", std::nullopt},
      {"trailing character", R"({"type":"T"}x)", std::nullopt},
      {"two values", R"({"type":"T"} {"type":"T"})", std::nullopt},
      {"grammar error in an ignored member", R"({"type":"T","x":[1,,2]})", std::nullopt},
      {"invalid UTF-8", "{\"type\":\"T\xff\"}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto actual = decode_envelope(c.piece);
    // Fatal, so the members are read only when both sides agree that there is an envelope. When
    // both are empty, the next line goes on to the following row.
    ASSERT_EQ(actual.has_value(), c.expected.has_value());
    if (!actual) continue;
    EXPECT_EQ(actual->type, c.expected->type);
    EXPECT_EQ(actual->account_text, c.expected->account_text);
    EXPECT_EQ(actual->body, c.expected->body);
  }
}

TEST(DxtradeMessagesTest, OrdersAreCompletedByTheFillInRules) {
  // The element always names its own account X, so the envelope's ACC-1 shows up on the event but
  // is never filled into the order. The rows on filling in the account write their envelopes in
  // full for that reason.
  const auto order_with = [](const std::string& members) {
    return R"({"type":"ORDERS","accountId":"ACC-1","body":[{"account":"X",)" + members + "}]}";
  };
  const Order bare{.account = "X"};
  // Applies the change to a copy of the bare order, so a row states only what its members add. A
  // row that changes nothing demands that the member sent had no effect.
  const auto with = [&](auto change) {
    Order order = bare;
    change(order);
    return std::vector<BrokerEvent>{orders("ACC-1", {order})};
  };
  // The side follows from the sign of the quantity: -5 sells and keeps its sign, 0 buys, and
  // without a usable number there is no side. Of two times the last fill wins, here 60 seconds
  // after the modification, so 22:14:20 and not 22:13:20. Quantities and prices of a wrong type
  // are left empty, but a fraction in version, a created time of 2^63 or legs that are not a list
  // reject the whole body.
  run_cases({
      {"numeric order id, no chain id", order_with(R"("orderId":123456789)"),
       with([](Order& o) { o.orderId = "123456789"; })},
      {"string order id", order_with(R"("orderId":"O-1","orderChainId":{"k":[1]})"), with([](Order& o) {
         o.orderId = "O-1";
         o.orderChainId = R"({"k":[1]})";
       })},
      {"quantity as text is left empty, side stays none", order_with(R"("quantity":"100")"), with([](Order&) {})},
      {"quantity true is left empty", order_with(R"("quantity":true,"limitPrice":[1])"), with([](Order&) {})},
      {"negative quantity sells", order_with(R"("quantity":-5)"), with([](Order& o) {
         o.quantity = -5;
         o.side = "SELL";
       })},
      {"zero quantity buys", order_with(R"("quantity":0)"), with([](Order& o) {
         o.quantity = 0;
         o.side = "BUY";
       })},
      {"instrument from the least instruments name", order_with(R"("instruments":{"ZETA":{},"ALPHA":{}})"),
       with([](Order& o) { o.instrument = "ALPHA"; })},
      {"empty instruments change nothing", order_with(R"("instruments":{})"), with([](Order&) {})},
      {"created time 0 is the epoch", order_with(R"("createdTime":0)"),
       with([](Order& o) { o.issueTime = "1970-01-01T00:00:00Z"; })},
      {"last fill time wins over modified time",
       order_with(R"("modifiedTime":1700000000000,"lastFillTime":1700000060000)"),
       with([](Order& o) { o.transactionTime = "2023-11-14T22:14:20Z"; })},
      {"modified time when no fill", order_with(R"("modifiedTime":1700000000000)"),
       with([](Order& o) { o.transactionTime = "2023-11-14T22:13:20Z"; })},
      {"tif from timeInForce", order_with(R"("timeInForce":"GTC")"),
       with([](Order& o) { o.tif = o.timeInForce = "GTC"; })},
      {"tif kept over timeInForce", order_with(R"("tif":"DAY","timeInForce":"GTC")"), with([](Order& o) {
         o.tif = "DAY";
         o.timeInForce = "GTC";
       })},
      {"version with a fraction rejects", order_with(R"("version":1.5)"), {}},
      {"created time above the 64-bit range rejects", order_with(R"("createdTime":9223372036854775808)"), {}},
      {"legs null", order_with(R"("legs":null)"), with([](Order&) {})},
      {"legs of the wrong type reject", order_with(R"("legs":{})"), {}},
      {"account filled from a numeric envelope account id",
       R"({"type":"ORDERS","accountId":42,"body":[{"orderId":"1"},{"orderId":"2","account":"B"}]})",
       {orders("42", {Order{.account = "42", .orderId = "1"}, Order{.account = "B", .orderId = "2"}})}},
      {"no envelope account leaves account none",
       R"({"type":"ORDERS","body":[{"orderId":"1"}]})",
       {orders("", {Order{.orderId = "1"}})}},
  });
}

TEST(DxtradeMessagesTest, EveryMemberOfOrdersPositionsAndInstruments) {
  const OrderLeg leg{.instrument = "AAPL",
                     .positionEffect = "OPENING",
                     .price = 189.5,
                     .legRatio = 1,
                     .quantity = 100,
                     .filledQuantity = 40,
                     .remainingQuantity = 60,
                     .averagePrice = 189.45};
  // The order names ACC-2 while its event below is expected under ACC-1: the account on the event
  // comes from the envelope, and an account given in the order is not overwritten by it.
  const Order order{.account = "ACC-2",
                    .orderId = "987654321",
                    .orderCode = "OC-1",
                    .version = 3,
                    .clientOrderId = "web-17",
                    .actionCode = "NEW",
                    .legCount = 1,
                    .type = "LIMIT",
                    .instrument = "AAPL",
                    .status = "WORKING",
                    .finalStatus = false,
                    .side = "BUY",
                    .tif = "DAY",
                    .legs = std::vector<OrderLeg>{leg},
                    .issueTime = "2024-03-05T14:07:09Z",
                    .transactionTime = "2024-03-05T14:08:00Z",
                    .orderChainId = "chain-9",
                    .quantity = 100,
                    .limitPrice = 189.5,
                    .averagePrice = 189.45,
                    .filledQuantity = 40,
                    .remainingQuantity = 60,
                    .rejectReason = std::nullopt,
                    .timeInForce = "GTC"};
  // Times of a position stay numbers of milliseconds, whereas those of an order become text. The
  // take-profit is compared as a JSON value, so the order of its members does not matter.
  const Position position{.uid = "pos-1",
                          .accountId = "ACC-1",
                          .positionKey = PositionKey{.instrumentId = "5501", .positionCode = "PC-1"},
                          .symbol = "AAPL",
                          .quantity = -200,
                          .cost = -37900.5,
                          .costBasis = 189.5025,
                          .openCost = 37900.5,
                          .marginRate = 0.25,
                          .time = 1700000000000,
                          .modifiedTime = 1700000005000,
                          .userLogin = "trader1",
                          .takeProfit = nlohmann::json{{"price", 180}, {"orderId", 77}},
                          .stopLoss = std::nullopt};
  // The two precisions sit at the ends of the 32-bit range, so the sample also shows that neither
  // is cut off. The lower end is written as a subtraction because 2147483648 does not fit an int.
  const Instrument instrument{
      .id = "5501",
      .symbol = "AAPL",
      .description = "Apple Inc.",
      .type = "STOCK",
      .subtype = "COMMON",
      .currency = "USD",
      .currencyPrecision = 2,
      .precision = -2147483647 - 1,
      .quantityPrecision = 2147483647,
      .pipsSize = 0.01,
      .quantityIncrement = 1,
      .priceIncrement = 0.01,
      .lotSize = 1,
      .multiplier = 1,
      .open = true,
      .tradingHours = "09:30-16:00",
      .additionalFields = std::map<std::string, std::string>{{"exchange", "NASDAQ"}, {"isin", "US0378331005"}}};
  run_cases({
      {"order", sample("orders_every_member.json"), {orders("ACC-1", {order})}},
      {"position", sample("positions_every_member.json"), {events::Positions{"1234", {position}}}},
      {"instrument", sample("instruments_every_member.json"), {events::Instruments{{instrument}}}},
  });
}

TEST(DxtradeMessagesTest, StrictMembersRejectTheWholeBody) {
  // Unlike the quantity of an order, a position's quantity given as text rejects the list,
  // including the sound element before it. For accounts, null and missing are different: an id of
  // null becomes empty text but a missing id rejects the body, and a null current account is
  // allowed where a null list of accounts is not.
  run_cases({
      {"position quantity as text", envelope("POSITIONS", R"([{"uid":"a"},{"uid":"b","quantity":"5"}])"), {}},
      {"position account id as number", envelope("POSITIONS", R"([{"accountId":5}])"), {}},
      {"position key given twice", envelope("POSITIONS", R"([{"positionKey":null,"positionKey":null}])"), {}},
      {"position without account id in the envelope",
       envelope("POSITIONS", R"([{"uid":"a","positionKey":null}])"),
       {events::Positions{"", {Position{.uid = "a"}}}}},
      {"precision above the 32-bit range", envelope("INSTRUMENTS", R"([{"precision":3000000000}])"), {}},
      {"additional field not a string", envelope("INSTRUMENTS", R"([{"additionalFields":{"a":1}}])"), {}},
      {"account id as number",
       envelope("ACCOUNTS", R"({"availableAccounts":[{"id":7}]})"),
       {events::Accounts{{Account{.id = "7"}}, std::nullopt}}},
      {"account without id", envelope("ACCOUNTS", R"({"availableAccounts":[{"id":7},{"currency":"USD"}]})"), {}},
      {"account id null is the empty text",
       envelope("ACCOUNTS", R"({"availableAccounts":[{"id":null}]})"),
       {events::Accounts{{Account{.id = ""}}, std::nullopt}}},
      {"current account null",
       envelope("ACCOUNTS", R"({"currentAccount":null,"availableAccounts":[{"id":"A"},{"id":"B"}]})"),
       {events::Accounts{{Account{.id = "A"}, Account{.id = "B"}}, std::nullopt}}},
      {"every account member",
       envelope("ACCOUNTS", R"({"currentAccount":{"id":"A","accountCode":"AC","paperMoney":true,"cashType":"MARGIN",
                "tradeAssetTypes":["STOCK","ETF"],"currency":"USD"}})"),
       {events::Accounts{{},
                         Account{.id = "A",
                                 .accountCode = "AC",
                                 .currency = "USD",
                                 .cashType = "MARGIN",
                                 .tradeAssetTypes = std::vector<std::string>{"STOCK", "ETF"},
                                 .paperMoney = true}}}},
      {"trade asset type not a string",
       envelope("ACCOUNTS", R"({"currentAccount":{"id":"A","tradeAssetTypes":[1]}})"),
       {}},
      {"available accounts null", envelope("ACCOUNTS", R"({"availableAccounts":null})"), {}},
  });
}

// The integer rows sit on either side of a limit: 9223372036854775807 is kept and one more rejects
// the body. An integer must also be written as one, so 1e3 is refused although it equals 1000. For
// prices null means not given, while 1e400 is beyond what a double can hold and rejects. A symbol
// of null rejects too, unlike a missing symbol, which only drops that quote.
TEST(DxtradeMessagesTest, ValueFormsAtTheirBounds) {
  // Through the instrument's precision (small integer) and a trade's volume (integer).
  run_cases({
      {"largest 64-bit integer",
       envelope("TRADE", R"([{"symbol":"A","volume":9223372036854775807}])"),
       {price("A", {.volume = 9223372036854775807})}},
      {"smallest 64-bit integer",
       envelope("TRADE", R"([{"symbol":"A","volume":-9223372036854775808}])"),
       {price("A", {.volume = -9223372036854775807 - 1})}},
      {"one above the 64-bit range", envelope("TRADE", R"([{"symbol":"A","volume":9223372036854775808}])"), {}},
      {"integer with exponent", envelope("TRADE", R"([{"symbol":"A","volume":1e3}])"), {}},
      {"integer with fraction", envelope("TRADE", R"([{"symbol":"A","volume":1.5}])"), {}},
      {"integer as text", envelope("TRADE", R"([{"symbol":"A","time":"5"}])"), {}},
      {"number out of the float range", envelope("QUOTE", R"([{"symbol":"A","bid":1e400}])"), {}},
      {"number null", envelope("QUOTE", R"([{"symbol":"A","bid":null,"ask":2}])"), {price("A", {.ask = 2})}},
      {"number as text", envelope("QUOTE", R"([{"symbol":"A","bid":"1"}])"), {}},
      {"symbol null", envelope("QUOTE", R"([{"symbol":null,"bid":1}])"), {}},
      {"small integer at its bounds",
       envelope("INSTRUMENTS", R"([{"currencyPrecision":-2147483648,"precision":2147483647}])"),
       {events::Instruments{{Instrument{.currencyPrecision = -2147483647 - 1, .precision = 2147483647}}}}},
      {"small integer one below", envelope("INSTRUMENTS", R"([{"precision":-2147483649}])"), {}},
  });
}

TEST(DxtradeMessagesTest, MarketData) {
  // Makes one order book with a single bid level, no asks and two exchanges. The second exchange
  // has no size, which the expected level shows as 0.
  const auto book = [](const char* symbol, const char* model) {
    return std::string(R"({"orderBookSymbol":{"symbol":")") + symbol + R"(","modelFilter":")" + model +
           R"("},"bids":[{"price":10.5,"size":300,"marketMakerTOs":[{"exchangeCode":"NSDQ","size":200},{"exchangeCode":"ARCA"}]}]})";
  };
  const DepthLevel level{.price = 10.5, .size = 300, .exchanges = {{"NSDQ", 200}, {"ARCA", 0}}};
  // A mark price serves as the last price when it is the one given. Depth is requested for two
  // models per symbol, but only a book marked ORDER becomes an event, so A is dropped and B is
  // kept. Time and sales give one event per print, in the order sent, and the symbol applies to
  // its list even when it follows it. A print without a price or a level without a size rejects
  // the whole body.
  run_cases({
      {"quote with mark price and no bid",
       envelope("QUOTE", R"([{"symbol":"A","markPrice":10.5}])"),
       {price("A", {.last = 10.5})}},
      {"quotes without a symbol are left out",
       envelope("QUOTE", R"([{"symbol":"A","bid":1,"ask":2,"date":1700000000000},{"bid":3},{"symbol":"B"}])"),
       {price("A", {.bid = 1, .ask = 2, .time = 1700000000000}), price("B", {})}},
      {"quote body of the wrong type", envelope("QUOTE", R"({"symbol":"A"})"), {}},
      {"trade keeps last, time and volume",
       envelope("TRADE", R"([{"symbol":"A","last":5.25,"volume":900,"quantity":100,"time":17,"lastDirection":1}])"),
       {price("A", {.last = 5.25, .time = 17, .volume = 900})}},
      {"ladder keeps only order books",
       envelope("LADDER", "[" + book("A", "COMPOSITE_REGIONAL") + "," + book("B", "ORDER") + "]"),
       {events::Depth{{.symbol = "B", .bids = {level}, .asks = {}}}}},
      {"ladder level without size",
       envelope("LADDER", R"([{"orderBookSymbol":{"symbol":"B","modelFilter":"ORDER"},"asks":[{"price":1}]}])"),
       {}},
      {"ladder without model filter", envelope("LADDER", R"([{"orderBookSymbol":{"symbol":"B"}}])"), {}},
      {"ladder exchange without code",
       envelope(
           "LADDER",
           R"([{"orderBookSymbol":{"symbol":"B","modelFilter":"ORDER"},"bids":[{"price":1,"size":1,"marketMakerTOs":[{"size":1}]}]}])"),
       {}},
      {"time and sale prints in order, symbol after its list",
       envelope("TIME_AND_SALE", R"([{"list":[{"time":1,"price":1.5,"size":100,"exchangeCode":"Q","type":"T"},
                                             {"time":2,"price":1.6,"size":50}],"symbol":"A"},
                                     {"symbol":"B","list":[{"time":3,"price":2,"size":1},{"time":4,"price":2,"size":2},
                                                           {"time":5,"price":2,"size":3}]},{"symbol":"C"}])"),
       {events::TimeAndSale{{"A", "Q", 1.5, 100, 1}}, events::TimeAndSale{{"A", "", 1.6, 50, 2}},
        events::TimeAndSale{{"B", "", 2, 1, 3}}, events::TimeAndSale{{"B", "", 2, 2, 4}},
        events::TimeAndSale{{"B", "", 2, 3, 5}}}},
      {"time and sale print without price",
       envelope("TIME_AND_SALE", R"([{"symbol":"A","list":[{"time":1,"size":1}]}])"),
       {}},
  });
}

TEST(DxtradeMessagesTest, SummariesAreCheckedThenDropped) {
  // The flag tells whether the body is accepted. Day figures may be numbers written as text, so
  // "12.5", "-1e3" and NaN in either case pass, while "inf", "abc" and true do not. Open interest
  // must be an integer.
  const std::pair<const char*, bool> cases[] = {
      {R"([{"symbol":"A","dayHigh":"NaN","dayLow":"nan","dayOpen":"12.5","prevDayClose":null,"openInterest":5}])",
       true},
      {R"([{"symbol":"A","dayClosePrice":"-1e3"}])", true},
      {R"([{"symbol":"A","dayHigh":"abc"}])", false},
      {R"([{"symbol":"A","dayHigh":"inf"}])", false},
      {R"([{"symbol":"A","dayLow":true}])", false},
      {R"([{"symbol":"A","openInterest":1.5}])", false},
      {R"({"symbol":"A"})", false},
  };
  for (const auto& [body, accepted] : cases) {
    SCOPED_TRACE(body);
    const auto message = dispatch_message({.type = "SUMMARY", .account_text = "", .body = body});
    // Summaries never yield events, so the kind of message is the one place where acceptance
    // shows. The two checks together demand that a refused body becomes Unhandled and not some
    // third kind.
    EXPECT_EQ(std::holds_alternative<SummariesMessage>(message), accepted);
    EXPECT_EQ(std::holds_alternative<Unhandled>(message), !accepted);
  }
}

// The messages name their figures differently and are brought to one form. The status is mapped as
// well: a filled locate counts as Accepted, TIMEOUT as Expired, and a text that is not recognised
// as Pending.
TEST(DxtradeMessagesTest, ShortLocates) {
  using enum ShortLocateStatus;
  const auto update = [](const char* body) { return envelope("SHORT_LOCATE_UPDATE", body); };
  // In L-1 the rate per share wins over rate, and the total is worked out as 100 times 0.02, which
  // is 2. L-2 states its own figures, so the available 250 is used over the quantity of 100, and
  // the total stays 30 although 250 times 0.1 would be 25. In L-3 the creation time was given but
  // cannot be shown as a date, so it is empty; the current time stands in only when none was
  // given.
  run_cases({
      {"locate order with every member",
       envelope("SHORT_LOCATE_ORDER",
                R"([{"orderId":-12,"accountId":"A","accountCode":"AC","state":"LOCATE_OFFER_RECEIVED",
                "symbol":"GME","provider":"LOC1","createdTime":1700000000000,"requestedQuantity":500,"offerQuantity":400,
                "filledQuantity":0,"expiresIn":1700000060000,"offerPrice":0.05,"fillPrice":0,"totalPrice":20,
                "rejectReason":null}])"),
       {locate({.id = "-12",
                .symbol = "GME",
                .destination = "LOC1",
                .created = "2023-11-14T22:13:20Z",
                .offer =
                    ShortLocateOffer{.expires = "2023-11-14T22:14:20Z", .quantity = 400, .rate = 0.05, .totalCost = 20},
                .requestedQuantity = 500,
                .status = Offered})}},
      {"filled locate order is accepted, no offer at quantity 0",
       envelope("SHORT_LOCATE_ORDER",
                R"([{"orderId":1,"state":"LOCATE_FILLED","offerPrice":0.05},{"orderId":2,"state":"NEW"}])"),
       {locate({.id = "1", .created = kNow, .status = Accepted}),
        locate({.id = "2", .created = kNow, .status = Pending})}},
      {"locate order without order id", envelope("SHORT_LOCATE_ORDER", R"([{"state":"REJECTED"}])"), {}},
      {"locate order text member null", envelope("SHORT_LOCATE_ORDER", R"([{"orderId":1,"symbol":null}])"), {}},
      {"update keyed by the request id",
       envelope("SHORT_LOCATE_QUOTE",
                R"({"requestId":"R-1","symbol":"GME","status":"QUOTED","createdTime":1700000000000})"),
       {locate({.id = "R-1", .symbol = "GME", .created = "2023-11-14T22:13:20Z", .status = Offered})}},
      {"update offer from quantity and rate per share",
       update(R"({"id":"L-1","requestId":"R-1","quantity":100,"ratePerShare":0.02,"rate":9,"status":"SOMETHING_NEW"})"),
       {locate({.id = "L-1",
                .created = kNow,
                .offer = ShortLocateOffer{.expires = "", .quantity = 100, .rate = 0.02, .totalCost = 2},
                .requestedQuantity = 100,
                .status = Pending})}},
      {"update offer with its own figures",
       envelope("SHORT_LOCATE_STATUS", R"({"id":"L-2","requestedQuantity":300,"quantity":100,"availableQuantity":250,
                "rate":0.1,"totalCost":30,"expirationTime":1700000000000,"status":"DECLINED"})"),
       {locate(
           {.id = "L-2",
            .created = kNow,
            .offer = ShortLocateOffer{.expires = "2023-11-14T22:13:20Z", .quantity = 250, .rate = 0.1, .totalCost = 30},
            .requestedQuantity = 300,
            .status = Declined})}},
      {"expiresAt wins, an unrepresentable creation time is empty",
       envelope("SHORT_LOCATE_REQUEST", R"({"id":"L-3","rate":0.1,"expiresAt":"soon","expirationTime":1,
                "createdTime":9223372036854775807,"status":"TIMEOUT"})"),
       {locate({.id = "L-3",
                .created = "",
                .offer = ShortLocateOffer{.expires = "soon", .quantity = 0, .rate = 0.1, .totalCost = 0},
                .status = Expired})}},
      {"update without id or request id", update(R"({"symbol":"GME","status":"FAILED"})"), {}},
      {"update quantity as text", update(R"({"id":"L","quantity":"5"})"), {}},
      {"destinations",
       envelope("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["LOC1","LOC2"]})"),
       {events::ShortLocateDestinations{{"LOC1", "LOC2"}}}},
      {"destinations missing give the empty list",
       envelope("SHORT_LOCATE_DESTINATIONS", "{}"),
       {events::ShortLocateDestinations{{}}}},
      {"destination not a string", envelope("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":[1]})"), {}},
  });
}

TEST(DxtradeMessagesTest, SettingsAndRoutes) {
  // Both maps are taken whole or refused: one number among the settings, or one null among the
  // routes, loses the rest as well. An account without routes, such as A2, is kept with an empty
  // map. The expected maps are sorted by key, so the order sent has no influence.
  run_cases({
      {"settings",
       envelope("USER_SETTINGS", R"({"settings":{"b":"2","a":"1"}})"),
       {events::UserSettings{{{"a", "1"}, {"b", "2"}}}}},
      {"a numeric setting rejects all", envelope("USER_SETTINGS", R"({"settings":{"a":"1","b":2}})"), {}},
      {"settings missing", envelope("USER_SETTINGS", R"({})"), {}},
      {"routes",
       envelope("VEZO_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":{"STOCK":"SMART","ETF":"ARCA"},"A2":{}}})"),
       {events::DefaultRoutes{{{"A1", {{"ETF", "ARCA"}, {"STOCK", "SMART"}}}, {"A2", {}}}}}},
      {"a route that is not text",
       envelope("VEZO_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":{"STOCK":null}}})"),
       {}},
      {"routes missing", envelope("VEZO_DEFAULT_BROKERAGE_ROUTING", R"({"routes":{}})"), {}},
  });
}

TEST(DxtradeMessagesTest, TradeLogRejections) {
  // Wraps the parameters in a TRADE_LOG element. The rows vary what lies inside, except the one on
  // other categories, which writes its element out because it needs a different category.
  const auto rejected = [](const char* parameters) {
    return std::string(R"({"messageCategory":"TRADE_LOG","parametersTO":)") + parameters + "}";
  };
  // An element counts as a rejection only with the category TRADE_LOG, the status REJECTED and a
  // reason that is not empty. Elements of other forms, such as the 1 and "x" here, are skipped and
  // do not reject the list. The code is the order key when that is text, so K1 wins over C1; the
  // numeric key 5 is passed over in favour of C2.
  run_cases({
      {"empty reason is ignored",
       envelope("MESSAGE", "[" + rejected(R"({"orderStatus":"REJECTED","rejectReason":""})") + "]"),
       {}},
      {"other categories are ignored",
       envelope("MESSAGE",
                R"([{"messageCategory":"NEWS","parametersTO":{"orderStatus":"REJECTED","rejectReason":"x"}}])"),
       {}},
      {"a body that is not a list",
       envelope("MESSAGE", rejected(R"({"orderStatus":"REJECTED","rejectReason":"x"})")),
       {}},
      {"rejections among other elements",
       envelope(
           "MESSAGE",
           "[1,\"x\"," + rejected(R"({"orderStatus":"FILLED","rejectReason":"x"})") + "," +
               rejected(
                   R"({"orderStatus":"REJECTED","rejectReason":"No shares","symbol":"GME","orderKey":"K1","orderCode":"C1"})") +
               "," + rejected(R"({"orderStatus":"REJECTED","rejectReason":"Halted","orderKey":5,"orderCode":"C2"})") +
               "]"),
       {events::OrderRejection{"K1", "GME", "No shares"}, events::OrderRejection{"C2", "", "Halted"}}},
  });
  const std::string frame =
      "9|" + envelope("MESSAGE",
                      "[" + rejected(R"({"orderStatus":"REJECTED","rejectReason":"No shares","symbol":"GME"})") + "]");
  // Splitting the frame is enough to log the rejection, before anyone asks for its events. The
  // exact text also fixes that one rejection writes one line.
  EXPECT_EQ(capture_stderr([&] { split_frame(frame); }), "[ws] ORDER REJECTED: symbol=GME reason=No shares\n");
}

TEST(DxtradeMessagesTest, FormatUtcMillis) {
  // Milliseconds are dropped by rounding down, not towards zero: 999 more keep the same second,
  // and -1 falls into the last second of 1969.
  EXPECT_EQ(format_utc_millis(1700000000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(format_utc_millis(1700000000999), "2023-11-14T22:13:20Z");
  EXPECT_EQ(format_utc_millis(-1), "1969-12-31T23:59:59Z");
  // The years run from 0 to 9999, which keeps the year at four digits. The last millisecond of
  // 9999 and the first of year 0 are formatted, and one step beyond either gives empty text.
  EXPECT_EQ(format_utc_millis(253402300799999), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_utc_millis(253402300800000), "");
  EXPECT_EQ(format_utc_millis(-62167219200000), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_millis(-62167219200001), "");
  // The smallest value must come back as empty text like any other time out of range, without
  // overflowing on the way.
  EXPECT_EQ(format_utc_millis(std::numeric_limits<std::int64_t>::min()), "");
}

}  // namespace
}  // namespace vellomar::dxtrade
