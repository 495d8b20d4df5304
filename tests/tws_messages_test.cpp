/*
 * Replays recorded vectors against the message layer in both directions. Each outgoing vector is
 * matched to an encoder call and compared as fields and as framed bytes; incoming frames go from
 * hex through FrameReader and split_payload into decode_incoming, and the result is compared with
 * a value built from the recorded event. Other tests cut, lengthen or edit those same frames and
 * check the exact error text or that the decoded value holds. The tables of names and encoders
 * double as coverage lists: an entry without a vector fails a test.
 */
#include "ibkr/tws_messages.h"
#include "support/vector_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vellomar::tws {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using vellomar::testing::from_hex;
using vellomar::testing::to_hex;

const fs::path kVectors = VELLOMAR_TWS_VECTORS;

// Keyed by incoming message id and used three ways: it selects the incoming vectors, gives the
// name that prefixes an expected error, and is the set of ids the vectors must cover. Adding an id
// here needs a vector too.
const std::map<int, std::string> kMessageNames = {
    {3, "ORDER_STATUS"},       {4, "ERR_MSG"},           {5, "OPEN_ORDER"},          {9, "NEXT_VALID_ID"},
    {10, "CONTRACT_DATA"},     {11, "EXECUTION_DATA"},   {15, "MANAGED_ACCTS"},      {52, "CONTRACT_DATA_END"},
    {53, "OPEN_ORDER_END"},    {59, "COMMISSION_REPORT"}, {61, "POSITION_DATA"},     {62, "POSITION_END"},
    {63, "ACCOUNT_SUMMARY"},   {64, "ACCOUNT_SUMMARY_END"}, {79, "SYMBOL_SAMPLES"}, {94, "PNL"},
    {100, "ORDER_BOUND"},
};

json load(const fs::path& path) { return vellomar::testing::load_json(path); }

// Market-data requests and messages have their own test (tws_market_data_test).
const std::set<int> kMarketDataRequests = {1, 2, 10, 11, 59, 97, 98};

// The vectors of the messages this test knows.
std::vector<fs::path> vectors_in(const char* folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(kVectors / folder)) {
    if (entry.path().extension() != ".json") continue;
    const int id = load(entry.path())["msgId"];
    const bool outgoing = std::string_view(folder) == "outgoing";
    // The two directions number their messages separately: 10 is a market-data request when sent
    // but CONTRACT_DATA when received. Outgoing drops the listed ids, so a new request vector gets
    // through and fails until it has an encoder case; incoming admits listed ids only, so an
    // unlisted one is skipped silently.
    if (outgoing ? !kMarketDataRequests.contains(id) : kMessageNames.contains(id)) paths.push_back(entry.path());
  }
  // directory_iterator promises no order; sorting keeps runs and their failure output repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Returns the text of the first field with this name. A missing name throws, because gtest's
// ASSERT macros cannot be used in a function that returns a value.
std::string field(const json& frame, std::string_view name) {
  for (const auto& f : frame["fields"]) {
    if (f["name"].get<std::string>() == name) return f["value"].get<std::string>();
  }
  throw std::runtime_error("no field " + std::string(name));
}

// Position 0 is the message id, so the result serves directly as an offset into the Fields built
// from the same frame.
std::size_t index_of(const json& frame, std::string_view name) {
  const json& fields = frame["fields"];
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]["name"].get<std::string>() == name) return i;
  }
  throw std::runtime_error("no field " + std::string(name));
}

// The frame's bytes cut by the frame reader and split into fields, checked
// against the vector's field list.
Fields payload_fields(const json& frame) {
  FrameReader reader;
  reader.feed(from_hex(frame["framedHex"].get<std::string>()));
  std::string payload;
  EXPECT_EQ(reader.next(payload), FrameReader::Status::Frame);
  Fields fields = split_payload(payload);
  Fields listed;
  for (const auto& f : frame["fields"]) listed.push_back(f["value"].get<std::string>());
  // The reader's fields are returned, not the listed ones, so the decoder runs on what really came
  // out of the framed bytes.
  EXPECT_EQ(fields, listed);
  return fields;
}

void expect_fields(const Fields& got, const json& frame) {
  const json& want = frame["fields"];
  // The sizes must agree before the loop indexes both lists. This ASSERT leaves only the helper,
  // so the caller still goes on to compare the framed bytes.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], want[i]["value"].get<std::string>()) << "field #" << i << " " << want[i]["name"];
  }
}

// ---- Outgoing ----

PlaceOrderRequest order(std::int32_t id, std::string action, double quantity, std::string type,
                        std::optional<double> limit, std::string tif) {
  return {.order_id = id, .symbol = "AAPL", .action = std::move(action), .quantity = quantity,
          .order_type = std::move(type), .limit_price = limit, .tif = std::move(tif), .account = "DU123456"};
}

// The encoder call for each outgoing vector, with the values its description
// names.
const std::map<std::string, std::function<Fields(const json& frame)>> kEncoders = {
    {"cancel_account_summary", [](const json&) { return cancel_account_summary(9003); }},
    {"cancel_order_42", [](const json&) { return cancel_order(42); }},
    {"cancel_pnl", [](const json&) { return cancel_pnl(9004); }},
    {"cancel_positions", [](const json&) { return cancel_positions(); }},
    {"place_order_lmt_buy_day", [](const json&) { return place_order(order(7, "BUY", 100, "LMT", 150.25, "DAY")); }},
    {"place_order_lmt_sell_fractional_ioc",
     [](const json&) { return place_order(order(9, "SELL", 0.5, "LMT", 151, "IOC")); }},
    {"place_order_mkt_sell_gtc",
     [](const json&) { return place_order(order(8, "SELL", 10, "MKT", std::nullopt, "GTC")); }},
    {"req_account_summary",
     [](const json& frame) { return req_account_summary(9003, "All", field(frame, "tags")); }},
    {"req_all_open_orders", [](const json&) { return req_all_open_orders(); }},
    {"req_contract_data_aapl", [](const json&) { return req_contract_data(9001, "AAPL"); }},
    {"req_ids", [](const json&) { return req_ids(); }},
    {"req_managed_accts", [](const json&) { return req_managed_accts(); }},
    {"req_matching_symbols_aap", [](const json&) { return req_matching_symbols(9002, "AAP"); }},
    {"req_pnl", [](const json&) { return req_pnl(9004, "DU123456"); }},
    {"req_positions", [](const json&) { return req_positions(); }},
    {"start_api", [](const json&) { return start_api(2001); }},
};

TEST(TwsMessagesTest, EveryOutgoingVectorIsEncodedByteForByte) {
  std::set<std::string> replayed;
  for (const auto& path : vectors_in("outgoing")) {
    SCOPED_TRACE(path.filename().string());
    auto encoder = kEncoders.find(path.stem().string());
    ASSERT_NE(encoder, kEncoders.end()) << "no encoder case for this vector";
    replayed.insert(encoder->first);
    json vector = load(path);
    ASSERT_EQ(vector["frames"].size(), 1u);
    const json& frame = vector["frames"][0];
    Fields fields = encoder->second(frame);
    expect_fields(fields, frame);
    EXPECT_EQ(to_hex(encode_frame(fields)), frame["framedHex"].get<std::string>());
  }
  // replayed holds only keys of kEncoders, so equal sizes mean equal sets: an encoder case whose
  // vector file is gone or renamed fails here.
  EXPECT_EQ(replayed.size(), kEncoders.size());
}

TEST(TwsMessagesTest, MarketOrderSendsNoLimitPriceEvenWhenOneIsSet) {
  Fields fields = place_order(order(8, "SELL", 10, "MKT", 150.0, "GTC"));
  // Positions count from the message id at 0, so 18 is the order type and 19 the limit price. The
  // size is asserted first because it guards both indexes.
  ASSERT_EQ(fields.size(), 115u);
  EXPECT_EQ(fields[18], "MKT");
  EXPECT_EQ(fields[19], "");
}

// ---- Incoming: the recorded values ----

std::optional<double> optional_number(const json& value) {
  // A null in a recorded event means an unset number, which must stay distinct from 0.
  if (value.is_null()) return std::nullopt;
  return value.get<double>();
}

// For "DU1,,DU2," getline yields DU1, an empty piece and DU2; the empty piece is dropped, and the
// trailing comma adds nothing because the stream is then at its end.
std::vector<std::string> split_on_commas(const std::string& text) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, ',');) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

// Used for orders and positions. The members not set here, such as primary_exchange and
// multiplier, keep their defaults.
Contract short_contract(const json& c) {
  return {.con_id = c["conId"], .symbol = c["symbol"], .sec_type = c["secType"], .exchange = c["exchange"],
          .currency = c["currency"]};
}

// The reject JSON is recorded already parsed, so its exact text has to come from the frame;
// parsing that text must give the recorded object again. A null argument leaves the member at its
// default.
ErrorMessage expected_error(const json& args, const json& frame) {
  ErrorMessage m{.id = args[2], .code = args[1], .text = args[0]["message"]};
  if (!args[3].is_null()) {
    m.advanced_reject_json = field(frame, "advancedOrderRejectJson");
    EXPECT_EQ(json::parse(m.advanced_reject_json), args[3]);
  }
  return m;
}

// The four arguments are the order id, contract, order and order state. Quantity and limit price
// may be null, which becomes an unset member and not zero.
OpenOrder expected_open_order(const json& args) {
  const json& o = args[2];
  return {.order_id = args[0], .contract = short_contract(args[1]), .action = o["action"],
          .total_quantity = optional_number(o["totalQuantity"]), .order_type = o["orderType"],
          .limit_price = optional_number(o["lmtPrice"]), .tif = o["tif"], .account = o["account"],
          .status = args[3]["status"]};
}

ContractDetails expected_contract_details(const json& args, const json& frame) {
  const json& d = args[1];
  const json& c = d["contract"];
  // The recorded event holds the multiplier as a number; ours keeps the text.
  Contract contract{.con_id = c["conId"], .symbol = c["symbol"], .sec_type = c["secType"],
                    .exchange = c["exchange"], .primary_exchange = c["primaryExch"], .currency = c["currency"],
                    .multiplier = field(frame, "multiplier")};
  return {.req_id = args[0], .contract = contract, .market_name = d["marketName"], .min_tick = d["minTick"],
          .long_name = d["longName"], .trading_hours = d["tradingHours"]};
}

// A sample fills primary_exchange and leaves exchange at its default. The derivative types in the
// frame are not carried into the expected value.
SymbolSamples expected_symbol_samples(const json& args) {
  SymbolSamples s{.req_id = args[0]};
  for (const auto& sample : args[1]) {
    const json& c = sample["contract"];
    s.samples.push_back({.contract = {.con_id = c["conId"], .symbol = c["symbol"], .sec_type = c["secType"],
                                      .primary_exchange = c["primaryExch"], .currency = c["currency"]},
                         .description = c["description"]});
  }
  return s;
}

// Our value for one recorded event; members the event lacks come from the frame.
Incoming expected_from(const json& event, const json& frame) {
  // Several branches fill the message type by position and not by member name, so reordering the
  // members of such a type has to be followed here.
  const std::string name = event["event"];
  const json& args = event["args"];
  if (name == "nextValidId") return NextValidId{args[0]};
  if (name == "managedAccounts") return ManagedAccounts{split_on_commas(args[0].get<std::string>())};
  if (name == "error") return expected_error(args, frame);
  // An info event has plain text where an error has an object, and its id is taken from the frame;
  // both become an ErrorMessage.
  if (name == "info") return ErrorMessage{.id = std::stoi(field(frame, "id")), .code = args[1], .text = args[0]};
  if (name == "orderStatus") {
    return OrderStatus{args[0], args[1], optional_number(args[2]), optional_number(args[3]), args[4]};
  }
  if (name == "openOrder") return expected_open_order(args);
  if (name == "openOrderEnd") return OpenOrderEnd{};
  if (name == "position") return PositionData{args[0], short_contract(args[1]), optional_number(args[2]), args[3]};
  if (name == "positionEnd") return PositionEnd{};
  if (name == "contractDetails") return expected_contract_details(args, frame);
  if (name == "contractDetailsEnd") return ContractDataEnd{args[0]};
  if (name == "symbolSamples") return expected_symbol_samples(args);
  if (name == "accountSummary") return AccountSummary{args[0], args[1], args[2], args[3], args[4]};
  if (name == "accountSummaryEnd") return AccountSummaryEnd{args[0]};
  if (name == "pnl") {
    return Pnl{args[0], optional_number(args[1]), optional_number(args[2]), optional_number(args[3])};
  }
  // These three decode to Ignored yet are known messages: the truncation, extra-field and
  // bad-number tests still require their fields to be read and checked, unlike those of an unknown
  // id.
  if (name == "execDetails") return Ignored{in::kExecutionData};
  if (name == "commissionReport") return Ignored{in::kCommissionReport};
  if (name == "orderBound") return Ignored{in::kOrderBound};
  // An event without a branch marks the test as failed; the -1 only gives the function something
  // to return.
  ADD_FAILURE() << "no expectation for event " << name;
  return Ignored{-1};
}

TEST(TwsMessagesTest, EveryIncomingVectorDecodesToItsRecordedValues) {
  std::set<int> decoded_ids;
  for (const auto& path : vectors_in("incoming")) {
    json vector = load(path);
    const json& frames = vector["frames"];
    // Frames and recorded events are paired by index, so the counts must agree first.
    ASSERT_EQ(frames.size(), vector["decoded"].size()) << path;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(path.filename().string() + " frame " + std::to_string(i));
      auto got = decode_incoming(payload_fields(frames[i]));
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, expected_from(vector["decoded"][i], frames[i]));
      // Ids are collected per frame because one file can hold several message types:
      // account_summary.json also has an ACCOUNT_SUMMARY_END frame.
      decoded_ids.insert(std::stoi(field(frames[i], "msgId")));
    }
  }
  std::set<int> known;
  for (const auto& [id, name] : kMessageNames) known.insert(id);
  EXPECT_EQ(decoded_ids, known) << "every known message has a vector";
}

TEST(TwsMessagesTest, HandshakeBytesMatchTheVector) {
  json vector = load(kVectors / "handshake.json");
  EXPECT_EQ(to_hex(encode_hello()), vector["clientHelloPinned"]["hex"].get<std::string>());
  const json& start = vector["clientStartApi"];
  EXPECT_EQ(to_hex(encode_frame(start_api(std::stoi(field(start, "clientId"))))),
            start["framedHex"].get<std::string>());
  // The server's first message carries its version and a time but no message id. It is compared as
  // plain fields, since decode_incoming would take 176 for an id.
  EXPECT_EQ(payload_fields(vector["serverFirstMessage"]), (Fields{"176", "20250102 09:30:01 EST"}));
  const json& after = vector["serverAfterStartApi"];
  ASSERT_EQ(after.size(), vector["decoded"].size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    auto got = decode_incoming(payload_fields(after[i]));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, expected_from(vector["decoded"][i], after[i]));
  }
}

// ---- Incoming: malformed frames ----

// Every frame of every incoming vector, with its message name.
std::vector<std::pair<std::string, Fields>> all_incoming_frames() {
  std::vector<std::pair<std::string, Fields>> frames;
  for (const auto& path : vectors_in("incoming")) {
    const json vector = load(path);
    for (const auto& frame : vector["frames"]) {
      Fields fields;
      for (const auto& f : frame["fields"]) fields.push_back(f["value"].get<std::string>());
      // at() throws for an id missing from kMessageNames, so each frame in a selected file needs a
      // name there, not just the id in the file's msgId.
      frames.emplace_back(kMessageNames.at(std::stoi(fields[0])), fields);
    }
  }
  return frames;
}

TEST(TwsMessagesTest, EveryTruncationOfAKnownMessageFailsNamingIt) {
  const auto frames = all_incoming_frames();
  ASSERT_FALSE(frames.empty());
  for (const auto& [name, fields] : frames) {
    // Starts at 1 because an empty message has no id and so no name to report; another test covers
    // it. Fields 9, 1, 7 cut to 2 must give "NEXT_VALID_ID: message ends after 2 fields".
    for (std::size_t length = 1; length < fields.size(); ++length) {
      auto got = decode_incoming(Fields(fields.begin(), fields.begin() + length));
      ASSERT_FALSE(got.has_value()) << name << " cut to " << length;
      EXPECT_EQ(got.error(), name + ": message ends after " + std::to_string(length) + " fields");
    }
  }
}

TEST(TwsMessagesTest, AnExtraFieldFailsTheKnownMessage) {
  const auto frames = all_incoming_frames();
  ASSERT_FALSE(frames.empty());
  for (auto [name, fields] : frames) {
    // Empty text still counts as a field, so it has to be reported even though it holds nothing.
    fields.push_back("");
    auto got = decode_incoming(fields);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error(), name + ": 1 fields left over");
  }
}

// One edit to a frame. count may differ from the size of values, which is how an optional group is
// removed or added; empty values simply delete.
struct Replace {
  std::string field;   // the first field replaced
  std::size_t count;   // how many fields are replaced
  Fields values;       // what stands in their place
};

// A vector's frame with some fields replaced; positions refer to the original.
Fields edited(const std::string& file, std::vector<Replace> edits, std::size_t frame_index = 0) {
  const json frame = load(kVectors / "incoming" / file)["frames"][frame_index];
  Fields fields;
  for (const auto& f : frame["fields"]) fields.push_back(f["value"].get<std::string>());
  std::vector<std::pair<std::size_t, const Replace*>> at;
  for (const auto& e : edits) at.emplace_back(index_of(frame, e.field), &e);
  // Edits run from the back of the frame to the front, so a change in length does not shift a
  // position still to be used. Removing the 8 fields at deltaNeutralConId first leaves the index
  // of the earlier deltaNeutralOrderType valid. The edited ranges must not overlap.
  std::sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [index, e] : at) {
    fields.erase(fields.begin() + index, fields.begin() + index + e->count);
    fields.insert(fields.begin() + index, e->values.begin(), e->values.end());
  }
  return fields;
}

TEST(TwsMessagesTest, BadNumbersFailTheMessage) {
  struct Case {
    std::string file;
    std::size_t frame;
    std::string field;
    std::string value;
    std::string error;
  };
  // Each row swaps a single field and keeps the field count, so only the new text can cause the
  // failure. The whole text must parse: "2104.0" is no integer, and "150.25 " fails for its
  // trailing space. The condition row differs, since 2 is a valid integer but names no known type,
  // so the decoder cannot tell which fields follow.
  const Case cases[] = {
      {"next_valid_id.json", 0, "orderId", "7x", R"(NEXT_VALID_ID: not an integer: "7x")"},
      {"order_status_filled.json", 0, "filled", "1O0", R"(ORDER_STATUS: not a number: "1O0")"},
      {"order_status_filled.json", 0, "permId", "12a", R"(ORDER_STATUS: not an integer: "12a")"},
      {"err_msg_info_farm_ok.json", 0, "errorCode", "2104.0", R"(ERR_MSG: not an integer: "2104.0")"},
      {"pnl.json", 0, "dailyPnL", "125,5", R"(PNL: not a number: "125,5")"},
      {"position_data.json", 1, "position", "-0.5.0", R"(POSITION_DATA: not a number: "-0.5.0")"},
      {"open_order_lmt_buy.json", 0, "comboLegsCount", "none", R"(OPEN_ORDER: not an integer: "none")"},
      {"open_order_lmt_buy.json", 0, "lmtPrice", "150.25 ", R"(OPEN_ORDER: not a number: "150.25 ")"},
      {"open_order_all_optional_groups.json", 0, "condition[2].type", "2",
       "OPEN_ORDER: unknown order condition type 2"},
      {"contract_data_aapl.json", 0, "secIdListCount", "one", R"(CONTRACT_DATA: not an integer: "one")"},
      {"symbol_samples_aap.json", 0, "[1].derivativeSecTypeCount", "II",
       R"(SYMBOL_SAMPLES: not an integer: "II")"},
      {"execution_data.json", 0, "shares", "1 00", R"(EXECUTION_DATA: not a number: "1 00")"},
      {"commission_report.json", 0, "commission", "USD", R"(COMMISSION_REPORT: not a number: "USD")"},
      {"order_bound.json", 0, "permId", "x", R"(ORDER_BOUND: not an integer: "x")"},
      {"account_summary.json", 3, "reqId", "9003-", R"(ACCOUNT_SUMMARY_END: not an integer: "9003-")"},
  };
  for (const auto& c : cases) {
    auto got = decode_incoming(edited(c.file, {{c.field, 1, {c.value}}}, c.frame));
    ASSERT_FALSE(got.has_value()) << c.file << " " << c.field;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(TwsMessagesTest, UnknownIdsAreIgnoredWithoutReadingTheirFields) {
  // The texts after 6 and 55 would fail if they were read as numbers. 101 has no further fields at
  // all, and -3 shows that an id only has to be an integer.
  const std::pair<Fields, int> cases[] = {
      {{"6", "not", "a number"}, 6},
      {{"55", "1", "x"}, 55},
      {{"101"}, 101},
      {{"-3", ""}, -3},
  };
  for (const auto& [fields, id] : cases) {
    auto got = decode_incoming(fields);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, Incoming(Ignored{id}));
  }
}

TEST(TwsMessagesTest, MissingOrMalformedMessageIdFails) {
  // No message name is expected in these errors, because without an id there is none. "9x" and "
  // 9" add one character to a known id, so a lenient parser would take them for NEXT_VALID_ID.
  const std::pair<Fields, std::string> cases[] = {
      {{}, "empty message: no message id"},
      {{""}, R"(message id is not a number: "")"},
      {{"abc", "1"}, R"(message id is not a number: "abc")"},
      {{"9x", "1", "7"}, R"(message id is not a number: "9x")"},
      {{" 9", "1", "7"}, R"(message id is not a number: " 9")"},
  };
  for (const auto& [fields, error] : cases) {
    auto got = decode_incoming(fields);
    ASSERT_FALSE(got.has_value()) << error;
    EXPECT_EQ(got.error(), error);
  }
}

// ---- Incoming: the optional groups ----

OpenOrder decode_open_order(const Fields& fields) {
  // A failed decode marks the test as failed before the default OpenOrder is returned, so
  // comparing two defaults cannot hide it. std::get throws if the frame held another message type.
  auto got = decode_incoming(fields);
  if (!got) {
    ADD_FAILURE() << got.error();
    return {};
  }
  return std::get<OpenOrder>(*got);
}

// Each edit turns one optional group on or off (or changes how it is
// spelt); the fields around it must still line up.
TEST(TwsMessagesTest, OpenOrderGroupsFollowTheValuesThatGovernThem) {
  const std::string lmt = "open_order_lmt_buy.json";
  const std::string busy = "open_order_all_optional_groups.json";
  struct Case {
    std::string what;
    std::string file;
    std::vector<Replace> edits;
  };
  // The replaced counts include the governing field: 8 at scalePriceIncrement means the increment
  // and the 7 fields that come with it. An increment of 0 or of the largest double must both mean
  // no scale, so no extras follow. In the conditions row, 2 is the count, then come six fields
  // each for types 6 and 7, then two closing fields.
  const Case cases[] = {
      {"empty delta-neutral type, no extras", lmt,
       {{"deltaNeutralOrderType", 1, {""}}, {"deltaNeutralConId", 8, {}}}},
      {"unset scale increment", lmt, {{"scalePriceIncrement", 1, {"1.7976931348623157E308"}}}},
      {"zero scale increment", lmt, {{"scalePriceIncrement", 1, {"0"}}}},
      {"volume and percent-change conditions", lmt,
       {{"conditionsCount", 1,
         {"2", "6", "a", "1", "1000", "265598", "SMART", "7", "o", "0", "5", "265598", "SMART", "0", "0"}}}},
      {"no scale extras", busy, {{"scalePriceIncrement", 8, {""}}}},
      {"no hedge param", busy, {{"hedgeType", 2, {""}}}},
      {"no algo params", busy, {{"algoStrategy", 4, {""}}}},
      {"no delta-neutral contract", busy, {{"deltaNeutralContractPresent", 4, {"0"}}}},
      {"no conditions", busy, {{"conditionsCount", 23, {"0"}}}},
      {"no combo legs", busy, {{"comboLegsCount", 23, {"0", "0", "0"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without edits the frame is unchanged. The edited order must equal this base, so a group read
    // with the wrong length shows up as a shifted member or a failed decode.
    OpenOrder base = decode_open_order(edited(c.file, {}));
    EXPECT_EQ(decode_open_order(edited(c.file, c.edits)), base);
  }
}

TEST(TwsMessagesTest, PegBenchFieldsFollowBothSpellingsOfTheOrderType) {
  // The frame still holds the group's fields, so it decodes only if this spelling calls for them
  // too.
  OpenOrder order = decode_open_order(edited("open_order_all_optional_groups.json", {{"orderType", 1, {"PEGBENCH"}}}));
  EXPECT_EQ(order.order_type, "PEGBENCH");
  EXPECT_EQ(order.status, "PreSubmitted");

  // Under LMT nothing claims those fields, so they fall to the next reads and the message must
  // fail instead of yielding shifted values.
  auto plain = decode_incoming(edited("open_order_all_optional_groups.json", {{"orderType", 1, {"LMT"}}}));
  EXPECT_FALSE(plain.has_value()) << "PEG BENCH fields read as conditions";
}

TEST(TwsMessagesTest, ContractDetailsUnescapeTheLongNameAndFollowTheSecIdCount) {
  const std::string file = "contract_data_aapl.json";
  auto details = [&](std::vector<Replace> edits) {
    auto got = decode_incoming(edited(file, std::move(edits)));
    // EXPECT does not leave the lambda, so a failed decode goes on to return a default
    // ContractDetails.
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error());
    return got ? std::get<ContractDetails>(*got) : ContractDetails{};
  };
  ContractDetails base = details({});
  // A tag and a value follow the count for each entry: the 3 fields replaced are the count and one
  // pair, while a count of 2 needs four more fields. All three frames must decode alike, whatever
  // the pairs hold.
  EXPECT_EQ(details({{"secIdListCount", 3, {"0"}}}), base);
  EXPECT_EQ(details({{"secIdListCount", 3, {"2", "ISIN", "US0378331005", "CUSIP", "037833100"}}}), base);
  // The raw literal keeps the backslashes, so the decoder receives each escape as six characters
  // and has to turn it into one letter.
  EXPECT_EQ(details({{"longName", 1, {R"(Soci\u00e9t\u00e9 G\u00e9n\u00e9rale)"}}}).long_name, "Société Générale");
}

TEST(TwsMessagesTest, SymbolSamplesMayBeEmpty) {
  auto got = decode_incoming({"79", "9002", "0"});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, Incoming(SymbolSamples{.req_id = 9002}));
}

TEST(TwsMessagesTest, ManagedAccountsDropEmptyPiecesAndKeepTheOrder) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"DU2,DU1", {"DU2", "DU1"}},
      {"DU1,,DU2,", {"DU1", "DU2"}},
      {",DU1", {"DU1"}},
      {"", {}},
      {",", {}},
  };
  // The list is the third field, after the message id and a version. An empty list must give no
  // accounts, not one account with an empty name.
  for (const auto& [list, accounts] : cases) {
    auto got = decode_incoming({"15", "1", list});
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, Incoming(ManagedAccounts{accounts})) << list;
  }
}

}  // namespace
}  // namespace vellomar::tws
