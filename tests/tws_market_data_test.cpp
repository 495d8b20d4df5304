/*
 * Checks the encoding and decoding of TWS market-data messages against JSON vector files, then the
 * step that turns decoded ticks into quote figures and time-and-sales prints. Outgoing vectors are
 * matched by file name to an encoder call, whose fields and framed bytes must equal the vector's.
 * Incoming vectors go the other way: framed bytes pass through the frame reader, the splitter and
 * the decoder, and the resulting value is recast as an event name and argument array to compare
 * with the vector's checked events. The later tests use hand-written fields or single vector
 * frames for unset values, bad numbers, unknown codes and damaged frames. Constant tables are the
 * sole state the tests share, so they can run in any order.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ibkr/market_ticks.h"
#include "ibkr/tws_messages.h"
#include "support/vector_files.h"

namespace vellomar::tws {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using vellomar::testing::from_hex;
using vellomar::testing::to_hex;

// The build has to define this macro as the vector folder. The tests look for "incoming" and
// "outgoing" folders directly under it and again under v193.
const fs::path kVectors = VELLOMAR_TWS_VECTORS;
// The pinned version at the top, 193 beside it; market data has one layout
// at both.
const fs::path kVersions[] = {kVectors, kVectors / "v193"};

// Picks the outgoing vectors to replay. A vector with one of these ids but no entry in kEncoders
// fails the outgoing test, so a new id here needs an encoder case as well.
const std::set<int> kMarketDataOut = {out::kReqMktData,         out::kCancelMktData,      out::kReqMktDepth,
                                      out::kCancelMktDepth,     out::kReqMarketDataType,  out::kReqTickByTickData,
                                      out::kCancelTickByTickData};
// Serves twice: as the filter for incoming vectors and as the set of ids that must have been
// decoded by the end of each version's run. An id added here therefore needs a vector in both
// version folders. ERR_MSG is left out because its vectors are picked by file name instead.
const std::set<int> kMarketDataIn = {in::kTickPrice,      in::kTickSize,       in::kMarketDepth,
                                     in::kMarketDepthL2,  in::kTickGeneric,    in::kTickString,
                                     in::kMarketDataType, in::kTickReqParams,  in::kTickByTick};
// The market-data errors among the ERR_MSG vectors.
const std::set<std::string> kMarketDataErrors = {"err_msg_market_data_not_subscribed", "err_msg_delayed_market_data"};

// Keeps the helper's name short and its return type fixed to the json alias used here.
json load(const fs::path& path) { return vellomar::testing::load_json(path); }

// Opens each entry of the folder to read its msgId, so whatever lies there must load as JSON with
// an integer msgId. The two error names are accepted whatever ids the caller passes.
std::vector<fs::path> market_data_vectors(const fs::path& folder, const std::set<int>& ids) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const int id = load(entry.path())["msgId"];
    if (ids.contains(id) || kMarketDataErrors.contains(entry.path().stem().string())) paths.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes failures appear in the same order
  // from run to run.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Takes the values as text, without parsing them, so that "150.250" and "150.25" would count as
// different fields.
Fields listed_fields(const json& frame) {
  Fields fields;
  for (const auto& f : frame["fields"]) fields.push_back(f["value"].get<std::string>());
  return fields;
}

// The frame's bytes cut by the frame reader and split, checked against the
// vector's field list.
Fields framed_fields(const json& frame) {
  // EXPECT is used in this helper because the ASSERT macros return without a value and so do not
  // compile in a function that returns Fields. After a mismatch the caller goes on with what was
  // split from the bytes.
  FrameReader reader;
  reader.feed(from_hex(frame["framedHex"].get<std::string>()));
  std::string payload;
  EXPECT_EQ(reader.next(payload), FrameReader::Status::Frame);
  Fields fields = split_payload(payload);
  EXPECT_EQ(fields, listed_fields(frame));
  return fields;
}

// Reads from the top-level folder only, not v193, and takes the listed fields without going
// through the frame reader. Frames count from 0, so frame 1 is the second one.
Fields vector_frame(const std::string& file, std::size_t frame = 0) {
  return listed_fields(load(kVectors / "incoming" / file)["frames"][frame]);
}

Incoming decoded(const Fields& fields) {
  auto got = decode_incoming(fields);
  if (!got) {
    ADD_FAILURE() << got.error();
    return Ignored{-1};
  }
  return *got;
}

// ---- Outgoing ----

const std::map<std::string, std::function<Fields()>> kEncoders = {
    {"req_market_data_type_live", [] { return req_market_data_type(MarketDataKind::Live); }},
    {"req_market_data_type_delayed", [] { return req_market_data_type(MarketDataKind::Delayed); }},
    {"req_mkt_data_aapl", [] { return req_mkt_data(9101, "AAPL"); }},
    {"cancel_mkt_data", [] { return cancel_mkt_data(9101); }},
    {"req_mkt_depth_aapl_smart", [] { return req_mkt_depth(9102, "AAPL", 10); }},
    {"cancel_mkt_depth_smart", [] { return cancel_mkt_depth(9102); }},
    {"req_tick_by_tick_all_last_aapl", [] { return req_tick_by_tick_data(9103, "AAPL", TickByTickType::AllLast); }},
    {"req_tick_by_tick_bid_ask_aapl", [] { return req_tick_by_tick_data(9104, "AAPL", TickByTickType::BidAsk); }},
    {"cancel_tick_by_tick", [] { return cancel_tick_by_tick_data(9103); }},
};

// Runs each encoder against the vector that shares its name. The fields are compared before the
// bytes, so a wrong value shows up as readable text and not just as differing hex.
TEST(TwsMarketDataTest, EveryOutgoingVectorIsEncodedByteForByteAtBothVersions) {
  for (const auto& version : kVersions) {
    std::set<std::string> replayed;
    for (const auto& path : market_data_vectors(version / "outgoing", kMarketDataOut)) {
      SCOPED_TRACE(path.string());
      auto encoder = kEncoders.find(path.stem().string());
      // Has to stop the test here: the next lines dereference the iterator.
      ASSERT_NE(encoder, kEncoders.end()) << "no encoder case for this vector";
      replayed.insert(encoder->first);
      const json frame = load(path)["frames"][0];
      const Fields fields = encoder->second();
      EXPECT_EQ(fields, listed_fields(frame));
      EXPECT_EQ(to_hex(encode_frame(fields)), frame["framedHex"].get<std::string>());
    }
    // Catches an encoder case whose vector is absent. The names in replayed all come from
    // kEncoders, so equal sizes mean equal sets.
    EXPECT_EQ(replayed.size(), kEncoders.size()) << version;
  }
}

// ---- Incoming: the vectors' checked values ----

json optional_json(std::optional<double> value) { return value ? json(*value) : json(nullptr); }

// The vectors' decoder passes the tick-by-tick time on as the text it got;
// IB's own clients, and we, read it as a 64-bit number.
json time_text(std::int64_t time) { return std::to_string(time); }

// Builds the arguments in the order of the vectors' events, since expect_checked finds them by
// position. A trade carries its type at index 1, which moves its time to index 2; bid/ask and
// midpoint events leave the type out and have the time at index 1. The nested braces of name and
// value pairs become a JSON object, while the outer list starts with a number and so becomes an
// array.
json tick_by_tick_args(const TickByTick& t) {
  if (auto* trade = std::get_if<TickTrade>(&t.data)) {
    return {t.req_id, static_cast<int>(t.type), time_text(t.time), optional_json(trade->price),
            optional_json(trade->size), {{"pastLimit", trade->past_limit}, {"unreported", trade->unreported}},
            trade->exchange, trade->special_conditions};
  }
  if (auto* quote = std::get_if<TickBidAsk>(&t.data)) {
    return {t.req_id, time_text(t.time), optional_json(quote->bid_price), optional_json(quote->ask_price),
            optional_json(quote->bid_size), optional_json(quote->ask_size),
            {{"bidPastLow", quote->bid_past_low}, {"askPastHigh", quote->ask_past_high}}};
  }
  // The two other alternatives have returned by now; std::get would throw if the variant gained a
  // fourth and it arrived here.
  return {t.req_id, time_text(t.time), optional_json(std::get<TickMidPoint>(t.data).mid_point)};
}

// Both depth messages decode to the same MarketDepth, so the message id has to say which argument
// list to build. The L2 list puts the market maker at index 2, which pushes the operation from
// index 2 to 3, and ends with the smart-depth flag.
json depth_args(const MarketDepth& d, int message_id) {
  const int operation = static_cast<int>(d.operation);
  const int side = static_cast<int>(d.side);
  if (message_id == in::kMarketDepth) {
    return {d.req_id, d.position, operation, side, optional_json(d.price), optional_json(d.size)};
  }
  return {d.req_id,   d.position, d.market_maker, operation, side, optional_json(d.price), optional_json(d.size),
          d.is_smart_depth};
}

// args is a JSON array whose positions are the argument numbers used as keys in a vector's checked
// args.
struct Event {
  std::string name;
  json args;
};

// Our value as the vectors' decoder reports it: event name and arguments.
Event event_of(const Incoming& message, int message_id) {
  // Tries the alternatives one by one; a variant holds a single one, so the order of these tests
  // does not change the result.
  if (auto* t = std::get_if<TickPrice>(&message)) {
    return {"tickPrice", {t->req_id, t->tick_type, optional_json(t->price), t->attributes.can_auto_execute}};
  }
  if (auto* t = std::get_if<TickSize>(&message)) return {"tickSize", {t->req_id, t->tick_type, optional_json(t->size)}};
  if (auto* t = std::get_if<TickString>(&message)) return {"tickString", {t->req_id, t->tick_type, t->value}};
  if (auto* t = std::get_if<TickGeneric>(&message)) {
    return {"tickGeneric", {t->req_id, t->tick_type, optional_json(t->value)}};
  }
  if (auto* m = std::get_if<MarketDataType>(&message)) return {"marketDataType", {m->req_id, m->kind}};
  if (auto* p = std::get_if<TickReqParams>(&message)) {
    return {"tickReqParams", {p->req_id, optional_json(p->min_tick), p->bbo_exchange, p->snapshot_permissions}};
  }
  // The value alone cannot tell the two depth events apart, so the name depends on the message id
  // too.
  if (auto* d = std::get_if<MarketDepth>(&message)) {
    return {message_id == in::kMarketDepth ? "updateMktDepth" : "updateMktDepthL2", depth_args(*d, message_id)};
  }
  // The event name follows the alternative held in data, not the type field, so Last and AllLast
  // trades share one name.
  if (auto* t = std::get_if<TickByTick>(&message)) {
    const bool trade = std::holds_alternative<TickTrade>(t->data);
    const bool bid_ask = std::holds_alternative<TickBidAsk>(t->data);
    return {trade ? "tickByTickAllLast" : bid_ask ? "tickByTickBidAsk" : "tickByTickMidPoint", tick_by_tick_args(*t)};
  }
  if (auto* e = std::get_if<ErrorMessage>(&message)) {
    // An empty reject text is not valid JSON and would make parse throw, so it is mapped to null
    // first.
    json advanced = e->advanced_reject_json.empty() ? json(nullptr) : json::parse(e->advanced_reject_json);
    return {"error", {{{"message", e->text}}, e->code, e->id, advanced}};
  }
  // Reached by alternatives without a case above. The name is meant to match no checked event, so
  // the comparison of names fails instead of passing unnoticed.
  return {"unexpected value", json::array()};
}

// Where we deliberately hold something else than the vector's checked value.
// -1 with size 0 means "no value": we hold no price instead of the -1.
const std::map<std::pair<std::string, std::string>, json> kOurValue = {
    {{"tick_price_unset_bid", "2"}, nullptr},
};

// Compares just the arguments the vector lists; others in our_args go unchecked. A key is an
// index, optionally followed by a dot and a member name: "5.pastLimit" on a trade takes element 5,
// the attribute object, and then its pastLimit member. An index or member we do not produce makes
// at() throw, which fails the test.
void expect_checked(const std::string& vector, const json& checked_args, const json& our_args) {
  for (const auto& [key, recorded] : checked_args.items()) {
    const auto dot = key.find('.');
    json got = our_args.at(std::stoul(key.substr(0, dot)));
    // Without a dot the key is an index alone and got stays the whole argument.
    if (dot != std::string::npos) got = got.at(key.substr(dot + 1));
    // An entry in kOurValue replaces the vector's value for that one argument. For
    // tick_price_unset_bid, argument 2 must be null where the vector has another value.
    auto ours = kOurValue.find({vector, key});
    EXPECT_EQ(got, ours != kOurValue.end() ? ours->second : recorded) << "argument " << key;
  }
}

// IB's clients follow a TICK_PRICE of these types with the size of that side.
const std::map<int, int> kImpliedSizeType = {{1, 0}, {2, 3}, {4, 5}, {66, 69}, {67, 70}, {68, 71}};

// The implied size event the vector may carry after a TICK_PRICE; its size
// is the one the TICK_PRICE holds. The vectors' decoder gives none for the
// bid; the bid's size is checked in NotedFieldsDecodeAsIbClientsReadThem.
void match_implied_size(const TickPrice& tick, const json& checked, std::size_t& next) {
  // Uses up the event at next only if it is the size that belongs to this price: after type 2
  // (ask) that is a tickSize of type 3. Otherwise it returns without a failure and leaves next
  // alone, so the event is compared with the following frame or counted as unmatched at the end.
  auto type = kImpliedSizeType.find(tick.tick_type);
  if (type == kImpliedSizeType.end() || next >= checked.size()) return;
  const json& event = checked[next];
  // The name is tested first so that argument "1" is looked up in a tickSize event and not in one
  // with other arguments.
  if (event["event"] != "tickSize" || event["args"]["1"] != type->second) return;
  EXPECT_EQ(optional_json(tick.size), event["args"]["2"]) << "implied size";
  EXPECT_EQ(json(tick.req_id), event["args"]["0"]);
  ++next;
}

// Walks frames and checked events side by side. The two are counted separately, i for frames and
// next for events, because one TICK_PRICE frame can account for two events: its price and the
// implied size.
TEST(TwsMarketDataTest, EveryIncomingVectorDecodesToItsCheckedValuesAtBothVersions) {
  for (const auto& version : kVersions) {
    std::set<int> decoded_ids;
    for (const auto& path : market_data_vectors(version / "incoming", kMarketDataIn)) {
      const json vector = load(path);
      const std::string name = path.stem().string();
      const json& checked = vector["checked"];
      std::size_t next = 0;
      for (std::size_t i = 0; i < vector["frames"].size(); ++i) {
        SCOPED_TRACE(path.string() + " frame " + std::to_string(i));
        const Fields fields = framed_fields(vector["frames"][i]);
        auto got = decode_incoming(fields);
        ASSERT_TRUE(got.has_value()) << got.error();
        // The first field is the message id; event_of needs it because the decoded value does not
        // carry it.
        const int id = std::stoi(fields[0]);
        decoded_ids.insert(id);
        // Guards the indexing of checked below.
        ASSERT_LT(next, checked.size()) << "more frames than checked events";
        const Event ours = event_of(*got, id);
        EXPECT_EQ(ours.name, checked[next]["event"]);
        expect_checked(name, checked[next]["args"], ours.args);
        ++next;
        // Must come after next has moved past the price event, because it looks for the size event
        // right behind it.
        if (auto* tick = std::get_if<TickPrice>(&*got)) match_implied_size(*tick, checked, next);
      }
      // A leftover event means that a frame decoded to less than the vector records.
      EXPECT_EQ(next, checked.size()) << path << ": checked events left unmatched";
    }
    // The error vectors are picked by name, yet their id still lands in decoded_ids, so it has to
    // be added to the expected set.
    std::set<int> expected = kMarketDataIn;
    expected.insert(in::kErrMsg);
    EXPECT_EQ(decoded_ids, expected) << version << ": every market-data message has a vector";
  }
}

// The vectors' decoder differs from IB's own clients here (each vector's
// note says how); we decode as IB's clients do.
TEST(TwsMarketDataTest, NotedFieldsDecodeAsIbClientsReadThem) {
  // want is compared as a whole value. A member not named in an initializer must therefore come
  // out at its default, so an attribute flag set by mistake fails the case too.
  struct Case {
    std::string what;
    std::string file;
    std::size_t frame;
    Incoming want;
  };
  // The attribute field is a bit mask: 4 gives pre_open and nothing else, so it must not be read
  // as "not zero means can_auto_execute". In the last case price is left out because it must be
  // absent, while size is a real 0.
  const Case cases[] = {
      {"mask 4 is pre-open alone, not can-auto-execute", "tick_price_ask_pre_open.json", 0,
       TickPrice{.req_id = 9101, .tick_type = 2, .price = 150.3, .size = 412.5, .attributes = {.pre_open = true}}},
      {"the bid carries its size like the other sides", "tick_price_bid.json", 0,
       TickPrice{.req_id = 9101, .tick_type = 1, .price = 150.25, .size = 300,
                 .attributes = {.can_auto_execute = true}}},
      {"minTick is a price, not an integer", "tick_req_params.json", 0,
       TickReqParams{.req_id = 9101, .min_tick = 0.01, .bbo_exchange = "9c0001", .snapshot_permissions = 3}},
      {"the time is a number of seconds", "tick_by_tick_last.json", 0,
       TickByTick{.req_id = 9103, .type = TickByTickType::Last, .time = 1735828512,
                  .data = TickTrade{.price = 150.26, .size = 200, .exchange = "ARCA"}}},
      {"-1 with size 0 is no price at all", "tick_price_unset_bid.json", 0,
       TickPrice{.req_id = 9101, .tick_type = 1, .size = 0}},
  };
  // Both versions must give the same values, so one table serves for the two.
  for (const auto& version : kVersions) {
    for (const auto& c : cases) {
      SCOPED_TRACE(version.string() + ": " + c.what);
      const json frame = load(version / "incoming" / c.file)["frames"][c.frame];
      EXPECT_EQ(decoded(framed_fields(frame)), c.want);
    }
  }
}

// ---- Incoming: layouts, unset values, malformed frames ----

TEST(TwsMarketDataTest, TickByTickFollowsItsTypeAndDropsUnknownTypesWhole) {
  // The type in the third field decides which fields follow it: here 4 means that a single
  // midpoint price comes after the time.
  const Fields midpoint = {"99", "9104", "4", "1735828512", "150.26"};
  EXPECT_EQ(decoded(midpoint), Incoming(TickByTick{.req_id = 9104, .type = TickByTickType::MidPoint,
                                                   .time = 1735828512, .data = TickMidPoint{150.26}}));

  // The second frame of the vector has the unreported flag set and a fractional size, which must
  // survive as 0.37 and not be rounded.
  const Fields all_last = vector_frame("tick_by_tick_all_last.json", 1);
  EXPECT_EQ(decoded(all_last),
            Incoming(TickByTick{.req_id = 9103, .type = TickByTickType::AllLast, .time = 1735828513,
                                .data = TickTrade{.price = 150.2575, .size = 0.37, .unreported = true,
                                                  .exchange = "FINRA", .special_conditions = "I"}}));

  // 0 and 5 lie just outside the known types 1 to 4. The remaining fields are those of a valid
  // trade, so the type alone causes the error; without a known type there is no layout to read
  // them by.
  for (const char* type : {"0", "5", "-1"}) {
    Fields unknown = all_last;
    unknown[2] = type;
    auto got = decode_incoming(unknown);
    ASSERT_FALSE(got.has_value()) << type;
    EXPECT_EQ(got.error(), std::string("TICK_BY_TICK: unknown tick-by-tick type ") + type);
  }
}

TEST(TwsMarketDataTest, DepthRowsNameTheirSideAndOperation) {
  // The position is not named in the expected value, so it must be the default. The side and
  // operation arrive as numbers and must come out as the enum values.
  EXPECT_EQ(decoded(vector_frame("market_depth_insert_update_delete.json", 3)),
            Incoming(MarketDepth{.req_id = 9102, .operation = DepthOperation::Delete, .side = DepthSide::Ask,
                                 .price = 150.27, .size = 200}));
  EXPECT_EQ(decoded(vector_frame("market_depth_l2_smart_insert_update_delete.json", 1)),
            Incoming(MarketDepth{.req_id = 9102, .position = 1, .market_maker = "IEX",
                                 .operation = DepthOperation::Insert, .side = DepthSide::Bid, .price = 150.24,
                                 .size = 100, .is_smart_depth = true}));

  // Operations run from 0 to 2 and sides from 0 to 1, so 3, 2 and -1 are the nearest bad values.
  // In the L2 row the market maker sits between position and operation, which puts the operation
  // at field 5 instead of 4.
  const std::pair<Fields, std::string> bad[] = {
      {{"12", "1", "9102", "0", "3", "1", "150.25", "300"}, "MARKET_DEPTH: unknown depth operation 3"},
      {{"12", "1", "9102", "0", "0", "2", "150.25", "300"}, "MARKET_DEPTH: unknown depth side 2"},
      {{"13", "1", "9102", "0", "ARCA", "-1", "1", "150.25", "300", "1"},
       "MARKET_DEPTH_L2: unknown depth operation -1"},
  };
  for (const auto& [fields, error] : bad) {
    auto got = decode_incoming(fields);
    ASSERT_FALSE(got.has_value()) << error;
    EXPECT_EQ(got.error(), error);
  }
}

TEST(TwsMarketDataTest, UnsetValuesDecodeAsAbsent) {
  // The largest finite double as text, which stands for "unset" in a floating-point field.
  constexpr auto kMax = "1.7976931348623157E308";
  // Absent and zero are kept apart. A size is absent when empty, at the 32-bit maximum or at
  // either 64-bit limit, whereas a size of 0 stays 0. A price of 0 is absent only together with
  // size 0: "0","0" gives no price, "0","5" gives a price of 0. The attribute masks show that bit
  // 1 is can_auto_execute and bit 2 is past_limit; in a bid/ask tick, mask 3 sets both flags.
  const std::pair<Fields, Incoming> cases[] = {
      {{"1", "6", "9101", "2", "-1", "", "0"}, TickPrice{.req_id = 9101, .tick_type = 2}},
      // -1 is no price whatever size comes with it.
      {{"1", "6", "9101", "1", "-1.00", "300", "1"},
       TickPrice{.req_id = 9101, .tick_type = 1, .size = 300, .attributes = {.can_auto_execute = true}}},
      {{"1", "6", "9101", "4", "0", "0", "0"}, TickPrice{.req_id = 9101, .tick_type = 4, .size = 0}},
      {{"1", "6", "9101", "9", kMax, "0", "0"}, TickPrice{.req_id = 9101, .tick_type = 9, .size = 0}},
      // A price of 0 with a size is a real quote.
      {{"1", "6", "9101", "1", "0", "5", "0"}, TickPrice{.req_id = 9101, .tick_type = 1, .price = 0, .size = 5}},
      {{"1", "6", "9101", "1", "150.25", "2147483647", "2"},
       TickPrice{.req_id = 9101, .tick_type = 1, .price = 150.25, .attributes = {.past_limit = true}}},
      {{"2", "6", "9101", "0", "9223372036854775807"}, TickSize{.req_id = 9101, .tick_type = 0}},
      {{"2", "6", "9101", "8", "-9223372036854775808"}, TickSize{.req_id = 9101, .tick_type = 8}},
      {{"2", "6", "9101", "3", ""}, TickSize{.req_id = 9101, .tick_type = 3}},
      {{"45", "6", "9101", "49", kMax}, TickGeneric{.req_id = 9101, .tick_type = 49}},
      {{"81", "9101", kMax, "", "0"}, TickReqParams{.req_id = 9101}},
      {{"12", "1", "9102", "0", "2", "1", kMax, ""},
       MarketDepth{.req_id = 9102, .operation = DepthOperation::Delete, .side = DepthSide::Bid}},
      {{"99", "9104", "3", "1735828512", kMax, "150.27", "", "412.5", "3"},
       TickByTick{.req_id = 9104, .type = TickByTickType::BidAsk, .time = 1735828512,
                  .data = TickBidAsk{.ask_price = 150.27, .ask_size = 412.5, .bid_past_low = true,
                                     .ask_past_high = true}}},
  };
  for (const auto& [fields, want] : cases) {
    EXPECT_EQ(decoded(fields), want) << ::testing::PrintToString(fields);
  }
}

// A number must use up its whole field. Reading just the leading digits would turn "150,25" into
// 150 and "287 345" into 287, wrong values that look plausible. The error quotes the text as
// received, and integer fields refuse a fraction instead of cutting it off.
TEST(TwsMarketDataTest, BadNumbersFailTheMessage) {
  const std::pair<Fields, std::string> cases[] = {
      {{"1", "6", "9101", "1", "150,25", "300", "1"}, R"(TICK_PRICE: not a number: "150,25")"},
      {{"2", "6", "9101", "8", "287 345"}, R"(TICK_SIZE: not a number: "287 345")"},
      {{"58", "1", "9101", "live"}, R"(MARKET_DATA_TYPE: not an integer: "live")"},
      {{"99", "9103", "1", "1735828512.5", "150.26", "200", "0", "ARCA", ""},
       R"(TICK_BY_TICK: not an integer: "1735828512.5")"},
  };
  for (const auto& [fields, error] : cases) {
    auto got = decode_incoming(fields);
    ASSERT_FALSE(got.has_value()) << error;
    EXPECT_EQ(got.error(), error);
  }
}

// Each shape of every new message, cut short or with a field too many, sent
// ahead of an intact frame on one stream: the bad frame fails naming its
// message and the one behind it still decodes.
TEST(TwsMarketDataTest, TruncatedOrExtendedFramesFailAlone) {
  // TICK_BY_TICK appears three times because its length depends on the type: trade, bid/ask and
  // midpoint each have their own layout.
  const std::pair<std::string, Fields> shapes[] = {
      {"TICK_PRICE", vector_frame("tick_price_bid.json")},
      {"TICK_SIZE", vector_frame("tick_size_bid_ask_last_volume.json")},
      {"TICK_STRING", vector_frame("tick_string_last_timestamp.json")},
      {"TICK_GENERIC", vector_frame("tick_generic_halted.json")},
      {"MARKET_DATA_TYPE", vector_frame("market_data_type_live.json")},
      {"TICK_REQ_PARAMS", vector_frame("tick_req_params.json")},
      {"MARKET_DEPTH", vector_frame("market_depth_insert_update_delete.json")},
      {"MARKET_DEPTH_L2", vector_frame("market_depth_l2_smart_insert_update_delete.json")},
      {"TICK_BY_TICK", vector_frame("tick_by_tick_all_last.json")},
      {"TICK_BY_TICK", vector_frame("tick_by_tick_bid_ask.json")},
      {"TICK_BY_TICK", {"99", "9104", "4", "1735828512", "150.26"}},
  };
  for (const auto& [name, intact] : shapes) {
    std::vector<std::pair<Fields, std::string>> broken;
    // Starts at 1 so that the message id is still there to name the message in the error. The
    // midpoint shape with 5 fields gives four cut frames, of 1 to 4 fields, and the id counts
    // towards the number reported.
    for (std::size_t length = 1; length < intact.size(); ++length) {
      broken.emplace_back(Fields(intact.begin(), intact.begin() + length),
                          name + ": message ends after " + std::to_string(length) + " fields");
    }
    Fields extended = intact;
    // Even an empty extra field has to be refused, since it shows that the layout is not the one
    // expected.
    extended.push_back("");
    broken.emplace_back(extended, name + ": 1 fields left over");

    const Incoming want = decoded(intact);
    for (const auto& [fields, error] : broken) {
      SCOPED_TRACE(::testing::PrintToString(fields));
      FrameReader reader;
      // Both frames are fed in one go. The reader finds the second by the framing of the first,
      // not by its fields, so a failed decode must not shift where the next frame starts.
      reader.feed(encode_frame(fields) + encode_frame(intact));
      std::string payload;
      // ASSERT is needed here because payload holds no new frame to decode if next reports
      // something else.
      ASSERT_EQ(reader.next(payload), FrameReader::Status::Frame);
      auto bad = decode_incoming(split_payload(payload));
      ASSERT_FALSE(bad.has_value());
      EXPECT_EQ(bad.error(), error);
      ASSERT_EQ(reader.next(payload), FrameReader::Status::Frame);
      auto good = decode_incoming(split_payload(payload));
      ASSERT_TRUE(good.has_value()) << good.error();
      EXPECT_EQ(*good, want);
    }
  }
}

// ---- Ticks as quote figures ----

TEST(TwsMarketDataTest, TicksSetOrClearOnlyTheQuoteFiguresTheyName) {
  // The size defaults to 100 so that an ordinary price case need not give one. Cases with a zero
  // or absent price pass it explicitly, as the size decides whether a price of 0 counts.
  auto price = [](std::int32_t type, std::optional<double> value, std::optional<double> size = 100) {
    return TickPrice{.req_id = 9101, .tick_type = type, .price = value, .size = size};
  };
  auto size = [](std::int32_t type, std::optional<double> value) {
    return TickSize{.req_id = 9101, .tick_type = type, .size = value};
  };
  auto text = [](std::int32_t type, std::string value) {
    return TickString{.req_id = 9101, .tick_type = type, .value = std::move(value)};
  };
  using Gaps = events::QuoteGaps;
  // figures and cleared together describe three outcomes: a figure is set, a figure is cleared
  // (empty figures plus a flag in cleared), or there is no update at all.
  struct Case {
    std::string what;
    Incoming tick;
    std::optional<QuoteFigures> figures;  // empty: the tick gives no update
    Gaps cleared{};
  };
  // Live and delayed types feed the same figures, for example 1 and 66 both the bid. Losing a bid,
  // ask or last clears it, but an unset volume gives no update. Fractional volume is rounded, 10.6
  // to 11. Times go from seconds to milliseconds: 9223372036854775 times 1000 still fits in 64
  // bits, one second more does not, so that tick is dropped instead of wrapping round.
  const Case cases[] = {
      {"live bid", price(1, 150.25), QuoteFigures{.bid = 150.25}},
      {"delayed bid", price(66, 150.12), QuoteFigures{.bid = 150.12}},
      {"live ask", price(2, 150.3), QuoteFigures{.ask = 150.3}},
      {"delayed ask", price(67, 150.14), QuoteFigures{.ask = 150.14}},
      {"live last", price(4, 150.2575), QuoteFigures{.last = 150.2575}},
      {"delayed last", price(68, 150.135), QuoteFigures{.last = 150.135}},
      {"unset bid", decoded(vector_frame("tick_price_unset_bid.json")), QuoteFigures{}, Gaps{.bid = true}},
      {"zero ask without size", price(2, 0, 0), QuoteFigures{}, Gaps{.ask = true}},
      {"delayed unset last", price(68, std::nullopt, 0), QuoteFigures{}, Gaps{.last = true}},
      {"zero bid with a size", price(1, 0, 5), QuoteFigures{.bid = 0.0}},
      {"high", price(6, 151), std::nullopt},
      {"unset high", price(6, std::nullopt, 0), std::nullopt},
      {"delayed close", price(75, 149), std::nullopt},
      {"volume", size(8, 287345), QuoteFigures{.volume = 287345}},
      {"delayed volume", size(74, 1200), QuoteFigures{.volume = 1200}},
      {"fractional volume", size(8, 10.6), QuoteFigures{.volume = 11}},
      {"unset volume", size(8, std::nullopt), std::nullopt},
      {"bid size", size(0, 300), std::nullopt},
      {"delayed last size", size(71, 50), std::nullopt},
      {"last-trade time", decoded(vector_frame("tick_string_last_timestamp.json")),
       QuoteFigures{.time = 1735828512000}},
      {"delayed last-trade time", text(88, "1735828400"), QuoteFigures{.time = 1735828400000}},
      {"empty last-trade time", text(45, ""), std::nullopt},
      {"garbled last-trade time", text(45, "1735828512x"), std::nullopt},
      {"latest last-trade time in 64-bit milliseconds", text(45, "9223372036854775"),
       QuoteFigures{.time = 9223372036854775000}},
      {"last-trade time past 64-bit milliseconds", text(45, "9223372036854776"), std::nullopt},
      {"last-trade time before 64-bit milliseconds", text(88, "-9223372036854776"), std::nullopt},
      {"last exchange", text(84, "ARCA"), std::nullopt},
      {"halted", decoded(vector_frame("tick_generic_halted.json", 1)), std::nullopt},
      {"market data type", MarketDataType{.req_id = 9101, .kind = 3}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto update = ibkr::price_update_from_tick(c.tick, "AAPL");
    // Must stop the test on a mismatch, because below both optionals are read as if they had the
    // same state.
    ASSERT_EQ(update.has_value(), c.figures.has_value());
    if (!update) continue;
    EXPECT_EQ(update->quote.symbol, "AAPL");
    EXPECT_EQ(update->quote.figures, *c.figures);
    EXPECT_EQ(update->cleared.bid, c.cleared.bid);
    EXPECT_EQ(update->cleared.ask, c.cleared.ask);
    EXPECT_EQ(update->cleared.last, c.cleared.last);
  }
}

TEST(TwsMarketDataTest, TradesArePrintsInMillisecondsAndQuoteChangesAreNot) {
  // The parameter takes its type from the variant member itself, so the lambda accepts any of the
  // tick alternatives.
  auto tick = [](TickByTickType type, decltype(TickByTick::data) data) {
    return TickByTick{.req_id = 9103, .type = type, .time = 1735828512, .data = std::move(data)};
  };
  // The print's symbol is the one passed in, as the tick holds just a request id. Its time is the
  // tick's seconds times 1000.
  auto print = ibkr::print_from_tick(
      tick(TickByTickType::AllLast, TickTrade{.price = 150.26, .size = 0.37, .exchange = "ARCA"}), "AAPL");
  ASSERT_TRUE(print.has_value());
  EXPECT_EQ(*print, (TimeAndSalePrint{.symbol = "AAPL", .exchangeCode = "ARCA", .price = 150.26, .size = 0.37,
                                      .time = 1735828512000}));
  // A trade without a price gives no print, even though it has a size.
  EXPECT_FALSE(ibkr::print_from_tick(tick(TickByTickType::AllLast, TickTrade{.size = 5}), "AAPL"));
  // No print with a made-up time.
  for (std::int64_t time : {std::int64_t{9223372036854776}, std::int64_t{-9223372036854776}}) {
    TickByTick far = tick(TickByTickType::AllLast, TickTrade{.price = 150.26, .size = 1, .exchange = "ARCA"});
    far.time = time;
    EXPECT_FALSE(ibkr::print_from_tick(far, "AAPL")) << time;
  }
  EXPECT_FALSE(ibkr::print_from_tick(tick(TickByTickType::BidAsk, TickBidAsk{.bid_price = 150.25}), "AAPL"));
  EXPECT_FALSE(ibkr::print_from_tick(tick(TickByTickType::MidPoint, TickMidPoint{.mid_point = 150.26}), "AAPL"));
}

// The delayed types are not one unbroken range: 66, 71 and 76 are delayed, 77 and 87 are not, then
// 88 and 90 are but 89 and 91 are not. A test such as "66 or above" would wrongly take in 77.
TEST(TwsMarketDataTest, DelayedTickTypesAreTheirOwnNumbers) {
  const std::pair<std::int32_t, bool> cases[] = {
      {1, false}, {4, false}, {45, false}, {49, false}, {65, false}, {66, true}, {71, true},
      {76, true}, {77, false}, {87, false}, {88, true}, {89, false}, {90, true}, {91, false},
  };
  for (const auto& [type, delayed] : cases) EXPECT_EQ(ibkr::is_delayed_tick(type), delayed) << type;
  for (std::int32_t kind : {1, 5}) EXPECT_FALSE(ibkr::is_delayed_kind(kind)) << kind;
  // Kind 2 counts as delayed along with 3 and 4, so comparing with 3 alone would not do.
  for (std::int32_t kind : {2, 3, 4}) EXPECT_TRUE(ibkr::is_delayed_kind(kind)) << kind;
}

}  // namespace
}  // namespace vellomar::tws
