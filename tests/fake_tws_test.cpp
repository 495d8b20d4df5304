/*
 * Tests the fake TWS at two levels. The first tests call the server-side message encoders directly
 * and compare the results with JSON vectors, field by field or as framed bytes. The later ones
 * start a FakeTws on a loopback port and drive it with RawClient, a blocking socket client that
 * sends frames built by the request helpers and reads back the answers. Since the server works on
 * its own while the test runs, a test reads an answer, sends a marker request or polls before it
 * checks the server's state. FakeTws objects are local to a test or to one table case, so
 * violations and subscriptions do not leak between them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ibkr/tws_messages.h"  // message id constants only
#include "support/fake_tws.h"
#include "support/fake_tws_messages.h"
#include "support/vector_files.h"

namespace vellomar::testing {
namespace {

namespace server = tws_server;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The name is a path below the vector folder and includes the .json ending. The vectors of single
// messages hold a "frames" array whose entries carry "fields" and "framedHex"; handshake.json has
// other top-level keys and is read directly by its test.
nlohmann::json load_vector(const std::string& name) {
  return testing::load_json(std::filesystem::path(VELLOMAR_TWS_VECTORS) / name);
}

// Field 0 is the message id, so the indexes used by the tests count from there. Values are read as
// JSON strings, and one stored as a number would throw here rather than be converted, which keeps
// the exact spelling of the vector.
tws::Fields field_values(const nlohmann::json& frame) {
  tws::Fields values;
  for (const auto& field : frame["fields"]) values.push_back(field["value"].get<std::string>());
  return values;
}

// Without a frame number this takes the first frame, which is what the request helpers below use
// as their template.
tws::Fields vector_fields(const std::string& name, std::size_t frame = 0) {
  return field_values(load_vector(name)["frames"][frame]);
}

// Client frames, written out here so the fake is checked independently of
// the client's encoders.
namespace request {
// The last field is empty but still has to be sent, because the fake checks the field count of a
// message. handshake() sends this frame, and a second one on the same connection is a violation.
tws::Fields start_api(int client_id) { return {"71", "2", std::to_string(client_id), ""}; }
tws::Fields req_managed_accts() { return {"17", "1"}; }
tws::Fields req_positions() { return {"61", "1"}; }
tws::Fields req_all_open_orders() { return {"16", "1"}; }
tws::Fields req_ids() { return {"8", "1", "1"}; }
tws::Fields cancel_order(int order_id) { return {"4", "1", std::to_string(order_id), ""}; }
tws::Fields req_account_summary(int req_id, const std::string& tags) {
  return {"62", "1", std::to_string(req_id), "All", tags};
}
tws::Fields req_pnl(int req_id) { return {"92", std::to_string(req_id), "DU123456", ""}; }
tws::Fields cancel_pnl(int req_id) { return {"93", std::to_string(req_id)}; }
tws::Fields req_matching_symbols(int req_id, const std::string& pattern) {
  return {"81", std::to_string(req_id), pattern};
}
// Starts from the recorded AAPL request and replaces the request id and the symbol. The other
// fields keep the values of the vector, so a request for "NOPE" differs from the recorded one in
// these two places alone.
tws::Fields req_contract_data(int req_id, const std::string& symbol) {
  tws::Fields fields = vector_fields("outgoing/req_contract_data_aapl.json");
  fields[2] = std::to_string(req_id);
  fields[4] = symbol;
  return fields;
}
tws::Fields req_market_data_type(int type) { return {"59", "1", std::to_string(type)}; }
// A complete request has 20 fields. The malformed-frame test relies on that when it drops the last
// one, and on field 17 being "0" in the template when it sets that field to "1".
tws::Fields req_mkt_data(int req_id, const std::string& symbol) {
  tws::Fields fields = vector_fields("outgoing/req_mkt_data_aapl.json");
  fields[2] = std::to_string(req_id);
  fields[4] = symbol;
  return fields;
}
tws::Fields cancel_mkt_data(int req_id) { return {"2", "1", std::to_string(req_id)}; }
// Field 15 limits how many rows per side the first answer holds. Field 16 is the smart-depth flag,
// which stays as in the SMART vector unless a test overwrites it, and the complete request has 18
// fields.
tws::Fields req_mkt_depth(int req_id, const std::string& symbol, int rows = 10) {
  tws::Fields fields = vector_fields("outgoing/req_mkt_depth_aapl_smart.json");
  fields[2] = std::to_string(req_id);
  fields[4] = symbol;
  fields[15] = std::to_string(rows);
  return fields;
}
// The flag has to equal the one in the depth request being cancelled. With a different value the
// fake records a violation and leaves the subscription open, so a test that opens exchange depth
// would have to pass "0" here.
tws::Fields cancel_mkt_depth(int req_id, const std::string& smart_depth = "1") {
  return {"11", "1", std::to_string(req_id), smart_depth};
}
// This message has no version field after its id, so the request id sits at index 1 and the symbol
// at 3, one lower than in the quote and depth requests. Field 14 takes "Last", "AllLast" or
// "BidAsk"; "Trades" is rejected in the malformed-frame test. The complete request has 17 fields.
tws::Fields req_tick_by_tick(int req_id, const std::string& symbol, const std::string& type) {
  tws::Fields fields = vector_fields("outgoing/req_tick_by_tick_all_last_aapl.json");
  fields[1] = std::to_string(req_id);
  fields[3] = symbol;
  fields[14] = type;
  return fields;
}
tws::Fields cancel_tick_by_tick(int req_id) { return {"98", std::to_string(req_id)}; }
}  // namespace request

// --- server-side encoders against the incoming vectors ---

const server::Order kLmtBuy{.order_id = 7, .con_id = 265598, .symbol = "AAPL", .action = "BUY", .quantity = 100,
                            .order_type = "LMT", .limit_price = 150.25, .tif = "DAY", .account = "DU123456",
                            .status = "Submitted", .perm_id = 1234567890, .client_id = 2001};

// Shared by the encoder table, which compares it with the contract data vector, and by the
// contract details test. A changed value here must also be changed in the vector. The market rule
// ids run parallel to the valid exchanges, seven entries in both lists.
server::ContractDetails aapl_details() {
  return {.con_id = 265598, .symbol = "AAPL", .long_name = "APPLE INC",
          .trading_hours = "20250102:0400-20250102:2000;20250103:0400-20250103:2000;20250104:CLOSED",
          .liquid_hours = "20250102:0930-20250102:1600;20250103:0930-20250103:1600;20250104:CLOSED",
          .order_types = "ACTIVETIM,AD,ADJUST,ALERT,ALGO,LMT,MKT,STP,STPLMT,TRAIL",
          .valid_exchanges = "SMART,AMEX,NYSE,CBOE,ARCA,ISLAND,IEX", .industry = "Technology",
          .category = "Computers", .subcategory = "Computers", .sec_ids = {{"ISIN", "US0378331005"}},
          .market_rule_ids = "26,26,26,26,26,26,26"};
}

struct EncoderCase {
  std::string file;
  std::size_t frame;
  // Filled while the table is built, so an encoder that throws fails the whole test before the
  // first comparison and without a trace naming the case.
  tws::Fields encoded;
  std::set<std::size_t> numeric = {};  // compared by value: the vector spells "1.0" where we write "1"
};

// Builds the table of encoder results and the vector frame to which each belongs. A vector with
// several frames, such as the account summary, takes one row per frame, and the end marker is
// checked as a frame of its own.
std::vector<EncoderCase> encoder_cases() {
  // The market order is a copy of the limit order, so it keeps the contract, account and client
  // id. Whatever the second vector spells differently has to be overwritten below.
  server::Order mkt_sell = kLmtBuy;
  mkt_sell.order_id = 8;
  mkt_sell.action = "SELL";
  mkt_sell.quantity = 10;
  mkt_sell.order_type = "MKT";
  // The price is optional, and clearing it is not the same as setting 0: the encoder then writes
  // the order as one without a limit price.
  mkt_sell.limit_price.reset();
  mkt_sell.tif = "GTC";
  mkt_sell.status = "PreSubmitted";
  mkt_sell.perm_id = 1234567892;
  const std::string summary = "incoming/account_summary.json";
  const std::string positions = "incoming/position_data.json";
  // The rows cover the values that are easy to encode wrongly: a fractional short position of
  // -0.5, text with a non-ASCII letter, a P&L with two unset amounts, and an order status that
  // leaves out the fields which stay at their defaults.
  return {
      {"incoming/next_valid_id.json", 0, server::next_valid_id(7)},
      {"incoming/managed_accts_single.json", 0, server::managed_accts({"DU123456"})},
      {"incoming/managed_accts_multi.json", 0, server::managed_accts({"DU123456", "DU765432"})},
      {"incoming/err_msg_info_farm_ok.json", 0, server::err_msg(-1, 2104, "Market data farm connection is OK:usfarm")},
      {"incoming/err_msg_escaped_text.json", 0,
       server::err_msg(42, 202, "Order Canceled - reason:Annul\u00e9 par l'utilisateur")},
      {"incoming/err_msg_order_reject_advanced.json", 0,
       server::err_msg(7, 201, "Order rejected - reason:The account DU123456 has insufficient funds",
                       R"({"rejectCode":"INSUFFICIENT_FUNDS","overridable":false})")},
      {"incoming/err_msg_request_no_security.json", 0,
       server::err_msg(9001, 200, "No security definition has been found for the request")},
      {"incoming/order_status_submitted.json", 0,
       server::order_status({.order_id = 7, .status = "Submitted", .remaining = 100, .perm_id = 1234567890,
                             .client_id = 2001})},
      {"incoming/order_status_filled.json", 0,
       server::order_status({.order_id = 7, .status = "Filled", .filled = 100, .avg_fill_price = 150.2,
                             .perm_id = 1234567890, .last_fill_price = 150.2, .client_id = 2001})},
      {"incoming/order_status_cancelled.json", 0,
       server::order_status({.order_id = 42, .status = "Cancelled", .remaining = 5, .perm_id = 1234567891,
                             .client_id = 2001})},
      {"incoming/open_order_lmt_buy.json", 0, server::open_order(kLmtBuy)},
      {"incoming/open_order_mkt_sell_gtc.json", 0, server::open_order(mkt_sell)},
      {"incoming/open_order_end.json", 0, server::open_order_end()},
      {positions, 0,
       server::position_data({.account = "DU123456", .con_id = 265598, .symbol = "AAPL", .quantity = 100,
                              .avg_cost = 148.5})},
      {positions, 1,
       server::position_data({.account = "DU123456", .con_id = 272093, .symbol = "MSFT", .quantity = -0.5,
                              .avg_cost = 410.12})},
      {positions, 2, server::position_end()},
      {"incoming/contract_data_aapl.json", 0, server::contract_data(9001, aapl_details())},
      {"incoming/contract_data_aapl.json", 1, server::contract_data_end(9001)},
      {"incoming/symbol_samples_aap.json", 0,
       server::symbol_samples(9002, {{.con_id = 265598, .symbol = "AAPL", .primary_exchange = "NASDAQ",
                                      .derivative_sec_types = {"CFD", "OPT", "IOPT", "WAR"},
                                      .description = "APPLE INC"},
                                     {.con_id = 36417, .symbol = "AAP", .primary_exchange = "NYSE",
                                      .derivative_sec_types = {"CFD", "OPT"},
                                      .description = "ADVANCE AUTO PARTS INC"}})},
      {summary, 0, server::account_summary(9003, {"DU123456", "AccountType", "INDIVIDUAL", ""})},
      {summary, 1, server::account_summary(9003, {"DU123456", "NetLiquidation", "100523.17", "USD"})},
      {summary, 2, server::account_summary(9003, {"DU123456", "UnrealizedPnL", "-123.40", "USD"})},
      {summary, 3, server::account_summary_end(9003)},
      {"incoming/pnl.json", 0, server::pnl(9004, {.daily = 125.5, .unrealized = -40.25, .realized = 0.0})},
      {"incoming/pnl_unset_values.json", 0, server::pnl(9004, {.daily = 0.0})},
      {"incoming/execution_data.json", 0,
       server::execution_data({.order_id = 7, .con_id = 265598, .symbol = "AAPL", .exchange = "ISLAND",
                               .exec_id = "0000e0d5.6776a1b2.01.01", .time = "20250102 09:35:12 US/Eastern",
                               .account = "DU123456", .side = "BOT", .shares = 100, .price = 150.2,
                               .perm_id = 1234567890, .client_id = 2001, .cum_qty = 100, .avg_price = 150.2,
                               .last_liquidity = 2})},
      {"incoming/commission_report.json", 0,
       server::commission_report({.exec_id = "0000e0d5.6776a1b2.01.01", .commission = 1.0}),
       {3}},
  };
}

TEST(FakeTwsMessages, EncodesTheIncomingVectorsFieldForField) {
  for (const auto& c : encoder_cases()) {
    SCOPED_TRACE(fmt::format("{} frame {}", c.file, c.frame));
    const tws::Fields expected = vector_fields(c.file, c.frame);
    // The sizes must agree before the loop starts, because it indexes both lists by the expected
    // length. ASSERT also leaves the test at once, so later cases are not compared after a size
    // mismatch.
    ASSERT_EQ(c.encoded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (c.numeric.contains(i)) {
        // Both sides are parsed, so "1" and "1.0" count as equal. This applies to the listed
        // indexes alone; elsewhere a different spelling of the same number is a failure.
        EXPECT_DOUBLE_EQ(std::stod(c.encoded[i]), std::stod(expected[i])) << "field " << i;
      } else {
        EXPECT_EQ(c.encoded[i], expected[i]) << "field " << i;
      }
    }
  }
}

// Java strings are UTF-16, so a character above U+FFFF becomes two escapes. For U+1F600,
// subtracting 0x10000 leaves 0xF600; its upper ten bits are 0x3D and its lower ten 0x200, which
// gives d83d and de00. The last check makes sure that the client's decoder joins the pair again.
TEST(FakeTwsMessages, EscapesNonAsciiAsJavaDoesIncludingSurrogatePairs) {
  const std::string text = "Annul\u00e9 \u20ac \U0001F600 ok";
  const std::string escaped = server::escape_java(text);
  EXPECT_EQ(escaped, "Annul\\u00e9 \\u20ac \\ud83d\\ude00 ok");
  EXPECT_EQ(tws::unescape_java(escaped), text);
}

// Every frame of each market-data vector, in order.
struct MarketVector {
  std::string file;
  std::vector<tws::Fields> frames;
};

// Prices and sizes are passed as text, so the encoders can reproduce spellings such as "150.30",
// "-1.00" or "150.2575" that a trip through a double would not keep.
std::vector<MarketVector> market_vectors() {
  const server::DepthRow bid{.position = 0, .market_maker = "ARCA", .side = 1, .price = "150.25", .size = "300"};
  const server::DepthRow iex{.position = 1, .market_maker = "IEX", .side = 1, .price = "150.24", .size = "100"};
  const server::DepthRow ask{.position = 0, .market_maker = "ARCA", .side = 0, .price = "150.27", .size = "200"};
  // The changed rows are copies of the inserted ones with another operation: 1 updates a row and 2
  // deletes it. A delete still carries the price and size of the row it removes, and the vectors
  // expect these fields to be filled.
  server::DepthRow bid_update = bid;
  bid_update.operation = 1;
  bid_update.size = "412.5";
  server::DepthRow ask_delete = ask;
  ask_delete.operation = 2;
  server::DepthRow iex_delete = iex;
  iex_delete.operation = 2;
  return {
      {"tick_price_bid", {server::tick_price(9101, 1, "150.25", "300", 1)}},
      {"tick_price_ask_pre_open", {server::tick_price(9101, 2, "150.30", "412.5", 4)}},
      {"tick_price_last", {server::tick_price(9101, 4, "150.2575", "100")}},
      {"tick_price_unset_bid", {server::tick_price(9101, 1, "-1.00", "0")}},
      {"tick_price_delayed_bid_ask_last",
       {server::tick_price(9105, 66, "150.12", "200"), server::tick_price(9105, 67, "150.14", "100"),
        server::tick_price(9105, 68, "150.1350", "50")}},
      {"tick_size_bid_ask_last_volume",
       {server::tick_size(9101, 0, "300"), server::tick_size(9101, 3, "412.5"), server::tick_size(9101, 5, "100"),
        server::tick_size(9101, 8, "287345")}},
      {"tick_string_last_timestamp", {server::tick_string(9101, 45, "1735828512")}},
      {"tick_generic_halted", {server::tick_generic(9101, 49, "0"), server::tick_generic(9101, 49, "1")}},
      {"market_data_type_live", {server::market_data_type(9101, 1)}},
      {"market_data_type_delayed", {server::market_data_type(9105, 3)}},
      {"tick_req_params", {server::tick_req_params(9101, "0.01", "9c0001", 3)}},
      {"market_depth_insert_update_delete",
       {server::market_depth(9102, bid), server::market_depth(9102, ask), server::market_depth(9102, bid_update),
        server::market_depth(9102, ask_delete)}},
      {"market_depth_l2_smart_insert_update_delete",
       {server::market_depth_l2(9102, bid, true), server::market_depth_l2(9102, iex, true),
        server::market_depth_l2(9102, ask, true), server::market_depth_l2(9102, bid_update, true),
        server::market_depth_l2(9102, iex_delete, true)}},
      {"tick_by_tick_last",
       {server::tick_by_tick_trade(9103, 1, {.time = 1735828512, .price = "150.26", .size = "200",
                                             .exchange = "ARCA"})}},
      {"tick_by_tick_all_last",
       {server::tick_by_tick_trade(9103, 2, {.time = 1735828512, .price = "150.26", .size = "100",
                                             .exchange = "NASDAQ"}),
        server::tick_by_tick_trade(9103, 2, {.time = 1735828513, .price = "150.2575", .size = "0.37",
                                             .attr_mask = 2, .exchange = "FINRA", .conditions = "I"})}},
      {"tick_by_tick_bid_ask",
       {server::tick_by_tick_bid_ask(9104, {.time = 1735828512, .bid = "150.25", .ask = "150.27", .bid_size = "300",
                                      .ask_size = "412.5"}),
        server::tick_by_tick_bid_ask(9104, {.time = 1735828514, .bid = "150.25", .ask = "150.30", .bid_size = "300",
                                      .ask_size = "100", .attr_mask = 2})}},
      {"err_msg_market_data_not_subscribed", {server::market_data_not_subscribed(9101, "AAPL")}},
      {"err_msg_delayed_market_data", {server::delayed_market_data(9105)}},
  };
}

// Compares the framed bytes in hex rather than the split fields, so the length prefix and the
// field separators are checked too. The frame counts are compared first, since the loop reads both
// lists up to the same index.
TEST(FakeTwsMessages, WritesTheMarketDataVectorsByteForByte) {
  for (const auto& vector : market_vectors()) {
    SCOPED_TRACE(vector.file);
    const auto frames = load_vector("incoming/" + vector.file + ".json")["frames"];
    ASSERT_EQ(vector.frames.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(to_hex(tws::encode_frame(vector.frames[i])), frames[i]["framedHex"]) << "frame " << i;
    }
  }
}

// --- the server, through a raw loopback socket ---

// A bare TWS client: every read waits at most five seconds.
class RawClient {
 public:
  // Connects before it returns, so a constructed client has an open connection, though the server
  // may not have accepted it yet. The timeouts are set before connect so that a server that stops
  // answering makes a test fail instead of hang.
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Small frames leave at once instead of waiting for earlier data to be acknowledged, which
    // would slow down tests that send several requests in a row.
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here before the exception leaves.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect to the fake TWS");
    }
  }
  // Closing the socket is also how a test makes the client go away: the server then sees the end
  // of the stream and drops the session.
  ~RawClient() { ::close(fd_); }
  // The object owns its descriptor. A copy would close the same number a second time, by which
  // time it might belong to another connection.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // One send may take just part of the bytes, so the loop drops what was accepted and goes on with
  // the rest. MSG_NOSIGNAL turns writing to a closed connection into an error return; without it
  // SIGPIPE would end the whole test program.
  void send_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send(const tws::Fields& fields) { send_bytes(tws::encode_frame(fields)); }

  // The next frame's payload; nothing at the end of the stream or after five
  // seconds without data.
  std::optional<std::string> next_payload() {
    // The reader is asked before the socket, because one receive can bring several frames and
    // those already buffered must come out first. Bytes of an incomplete frame stay in the reader
    // until a later receive completes them.
    std::string payload;
    while (frames_.next(payload) != tws::FrameReader::Status::Frame) {
      if (!receive()) return std::nullopt;
    }
    return payload;
  }
  std::optional<tws::Fields> next_frame() {
    auto payload = next_payload();
    if (!payload) return std::nullopt;
    return tws::split_payload(*payload);
  }
  // Message ids of the next `count` frames ("none" once the stream ends).
  std::vector<std::string> next_ids(std::size_t count) {
    // The result has `count` entries even when the stream ends early, so a comparison shows which
    // ids did arrive. A read that times out also counts as "none", so missing frames can cost five
    // seconds apiece.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
      auto frame = next_frame();
      ids.push_back(frame ? frame->at(0) : "none");
    }
    return ids;
  }
  // True when the server closes the connection with no more frames.
  bool closed_by_server() {
    // A whole frame still in the buffer means the server did send more, so the answer is false
    // without touching the socket.
    std::string payload;
    if (frames_.next(payload) != tws::FrameReader::Status::NeedMore) return false;
    char byte;
    // Zero bytes is an orderly close. A reset counts as well, because the system may send one when
    // the server closes with unread input. A timeout returns -1 with another errno and so gives
    // false. A byte that does arrive is taken from the stream and not fed to the reader, so the
    // client cannot be used for frames afterwards.
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Hello, version answer and START_API; returns the frames after START_API.
  std::vector<tws::Fields> handshake(int client_id = 2001) {
    send_bytes(tws::encode_hello());
    if (!next_frame()) throw std::runtime_error("no version answer");
    send(request::start_api(client_id));
    std::vector<tws::Fields> frames;
    // Exactly three frames follow START_API: the managed accounts, the next valid id and the farm
    // notice. They have to be read here, or the next read of a test would get them instead of its
    // answer. A missing frame becomes {"none"}, so a caller can index the result up to 2 in any
    // case.
    for (int i = 0; i < 3; ++i) frames.push_back(next_frame().value_or(tws::Fields{"none"}));
    return frames;
  }

 private:
  // A closed connection, an error and a timeout all return false, and callers treat them alike as
  // the end of the stream. The chunk size sets no limit on frames, since the reader joins pieces
  // across calls.
  bool receive() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    frames_.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    return true;
  }

  int fd_ = -1;
  tws::FrameReader frames_;
};

// next_payload() delivers a frame without its length prefix. Splitting and encoding it again
// restores the prefix, so the result can be compared with the "framedHex" of a vector.
std::string frame_hex(const std::string& payload) {
  return to_hex(tws::encode_frame(tws::split_payload(payload)));
}

TEST(FakeTws, HandshakeBytesMatchTheVectors) {
  const auto handshake = load_vector("handshake.json");
  // The next valid id has to be 7 because the recorded answer contains it; the server's default is
  // 1.
  FakeTws tws({.next_valid_id = 7});
  RawClient client(tws.port());

  // Sends the recorded hello instead of encode_hello(), so the server is checked against bytes
  // that do not come from the encoder in this program.
  client.send_bytes(from_hex(handshake["clientHelloPinned"]["hex"]));
  auto answer = client.next_payload();
  ASSERT_TRUE(answer);
  EXPECT_EQ(frame_hex(*answer), handshake["serverFirstMessage"]["framedHex"]);

  client.send_bytes(from_hex(handshake["clientStartApi"]["framedHex"]));
  for (const auto& expected : handshake["serverAfterStartApi"]) {
    auto payload = client.next_payload();
    ASSERT_TRUE(payload);
    EXPECT_EQ(frame_hex(*payload), expected["framedHex"]);
  }
  // The farm notice comes after the recorded frames and is not part of the vector. Its text is
  // matched loosely, while the code 2104 and the request id -1, which ties it to no request, are
  // exact.
  auto notice = client.next_frame();
  ASSERT_TRUE(notice);
  EXPECT_THAT(*notice, ElementsAre("4", "2", "-1", "2104", HasSubstr("OK"), ""));
  EXPECT_EQ(tws.hello_version(), "v176");
  EXPECT_EQ(tws.client_id(), 2001);
  EXPECT_EQ(tws.address(), fmt::format("127.0.0.1:{}", tws.port()));
  EXPECT_TRUE(tws.violations().empty());
}

TEST(FakeTws, HandshakeRejectionPaths) {
  struct Case {
    const char* name;
    FakeTws::Options options;
    // Empty when the server hangs up on the hello without answering. The loop then skips
    // START_API, because sending to a closed connection could throw.
    std::optional<std::string> version_answer;
    std::vector<std::string> after_start_api;  // message ids, then the server closes
  };
  const Case cases[] = {
      {"close before answer", {.handshake = FakeTws::Handshake::CloseBeforeAnswer}, std::nullopt, {}},
      {"close after START_API", {.handshake = FakeTws::Handshake::CloseAfterStartApi}, "176", {}},
      {"duplicate client id", {.handshake = FakeTws::Handshake::RejectDuplicateClientId}, "176", {"4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTws tws(c.options);
    RawClient client(tws.port());
    client.send_bytes(tws::encode_hello());
    if (!c.version_answer) {
      EXPECT_TRUE(client.closed_by_server());
      continue;
    }
    auto answer = client.next_frame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at(0), *c.version_answer);
    client.send(request::start_api(2001));
    for (const auto& id : c.after_start_api) {
      auto frame = client.next_frame();
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->at(0), id);
      // Error 326 is how TWS reports a client id that is already in use.
      if (id == "4") {
        EXPECT_EQ(frame->at(3), "326");
      }
    }
    // Must follow the reads above: with a whole frame still buffered, closed_by_server() would
    // return false even after a close.
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_TRUE(tws.violations().empty());
  }
}

// An old version in the answer does not end the session on the server's side: START_API is still
// served with the accounts and the next id. Whether 150 is too old is for the client to decide,
// and this option lets a test put that question to it.
TEST(FakeTws, AnswersWithTheConfiguredVersionAndStaysOpen) {
  FakeTws tws({.answer_version = 150});
  RawClient client(tws.port());
  client.send_bytes(tws::encode_hello());
  auto answer = client.next_frame();
  ASSERT_TRUE(answer);
  EXPECT_THAT(*answer, ElementsAre("150", "20250102 09:30:01 EST"));
  client.send(request::start_api(1));
  EXPECT_THAT(client.next_ids(2), ElementsAre("15", "9"));
}

// Takes valid frames and spoils one thing in each: a field too many or too few, a wrong constant,
// an unknown id or type, or a message at the wrong time. A violation must name the fault, and the
// session must go on as if the frame had not come.
TEST(FakeTws, MalformedClientFramesAreViolationsAndGetNoAnswer) {
  tws::Fields no_transmit = vector_fields("outgoing/place_order_lmt_buy_day.json");
  no_transmit[27] = "0";
  tws::Fields bad_order_id = vector_fields("outgoing/place_order_lmt_buy_day.json");
  bad_order_id[1] = "x7";
  tws::Fields short_quote_request = request::req_mkt_data(1, "AAPL");
  short_quote_request.pop_back();
  tws::Fields snapshot = request::req_mkt_data(1, "AAPL");
  snapshot[17] = "1";
  tws::Fields long_depth_request = request::req_mkt_depth(1, "AAPL");
  long_depth_request.push_back("");
  tws::Fields short_tick_request = request::req_tick_by_tick(1, "AAPL", "AllLast");
  short_tick_request.pop_back();
  struct Case {
    tws::Fields frame;
    std::string violation;
  };
  const Case cases[] = {
      {{"61", "1", ""}, "has 3 fields, expected 2"},
      {{"5", "1"}, "unknown message id \"5\""},
      {{"61x", "1"}, "unknown message id \"61x\""},
      {{"17", "2"}, "field 1 is \"2\", expected \"1\""},
      {no_transmit, "field 27 is \"0\", expected \"1\""},
      {bad_order_id, "not an integer"},
      {request::start_api(2001), "message 71 after START_API"},
      {short_quote_request, "message 1 has 19 fields, expected 20"},
      {snapshot, "message 1 field 17 is \"1\", expected \"0\""},
      {{"2", "1", "1", ""}, "message 2 has 4 fields, expected 3"},
      {long_depth_request, "message 10 has 19 fields, expected 18"},
      {{"11", "1", "1"}, "message 11 has 3 fields, expected 4"},
      {{"59", "1"}, "message 59 has 2 fields, expected 3"},
      {request::req_market_data_type(7), "market data type 7"},
      {short_tick_request, "message 97 has 16 fields, expected 17"},
      {request::req_tick_by_tick(1, "AAPL", "Trades"), "unknown tick-by-tick type \"Trades\""},
      {{"98", "1", ""}, "message 98 has 3 fields, expected 2"},
  };
  // Each case gets its own server, so the list of violations can be required to hold exactly one
  // entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.violation);
    FakeTws tws;
    RawClient client(tws.port());
    client.handshake();
    client.send(c.frame);
    // Requests are answered in order, so this one serves as a marker. An answer to the bad frame
    // would arrive ahead of the accounts, and once the accounts are here the violation has been
    // recorded as well.
    client.send(request::req_managed_accts());
    // The managed accounts come first, so the bad frame got no answer.
    EXPECT_THAT(client.next_ids(1), ElementsAre("15"));
    EXPECT_THAT(tws.violations(), ElementsAre(HasSubstr(c.violation)));
    // The three frames are START_API, the bad frame and the marker. A rejected frame is therefore
    // still recorded, and the hello does not count as a frame.
    EXPECT_EQ(tws.received().size(), 3u);
  }
}

// The early request is dropped and not held back until START_API: the first frames to arrive are
// the accounts and the next id, with no position data before them. The connection survives the
// mistake.
TEST(FakeTws, RequestBeforeStartApiIsAViolation) {
  FakeTws tws;
  RawClient client(tws.port());
  client.send_bytes(tws::encode_hello());
  ASSERT_TRUE(client.next_frame());
  client.send(request::req_positions());
  client.send(request::start_api(3));
  EXPECT_THAT(client.next_ids(2), ElementsAre("15", "9"));
  EXPECT_THAT(tws.violations(), ElementsAre(HasSubstr("message 61 before START_API")));
}

TEST(FakeTws, BadHelloOrCorruptLengthIsAViolationAndClosesTheSession) {
  struct Case {
    std::string bytes;
    std::string violation;
  };
  const std::string hello = tws::encode_hello();
  // The explicit lengths 8 and 11 are needed because the texts contain zero bytes, at which a
  // plain string would end. After "API\0" come four length bytes, highest first: 00 10 00 00 is
  // 1048576, and 00 00 00 03 announces the three characters "v1x". The last case is a good session
  // followed by a frame length of ff ff ff ff.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "does not start with API"},
      {std::string("API\0\0\x10\0\0", 8), "version text of 1048576 bytes"},
      {std::string("API\0\0\0\0\x03v1x", 11), "bad version text \"v1x\""},
      {hello + tws::encode_frame(request::start_api(1)) + "\xff\xff\xff\xff", "frame length above the maximum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.violation);
    FakeTws tws;
    RawClient client(tws.port());
    client.send_bytes(c.bytes);
    // Reads until the server closes, which it does after noting the violation, so the check below
    // does not run too early. In the last case this also skips the version answer and the frames
    // after START_API.
    while (client.next_frame()) {
    }
    EXPECT_THAT(tws.violations(), ElementsAre(HasSubstr(c.violation)));
  }
}

TEST(FakeTws, AcceptsEveryOutgoingVectorOfTheClient) {
  FakeTws tws;
  RawClient client(tws.port());
  client.handshake();
  // Counts the frames sent per message id, since several vectors can share one id and the wait
  // below needs the full number.
  std::map<int, std::size_t> sent;
  const auto folder = std::filesystem::path(VELLOMAR_TWS_VECTORS) / "outgoing";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto frame = load_vector("outgoing/" + entry.path().filename().string())["frames"][0];
    const tws::Fields fields = field_values(frame);
    // The handshake above has already sent START_API, and a second one would be a violation.
    if (fields[0] == "71") continue;
    client.send_bytes(from_hex(frame["framedHex"]));
    ++sent[std::stoi(fields[0])];
  }
  // Guards against a folder that has lost its files: with nothing sent, the checks below would
  // pass without testing anything.
  ASSERT_GE(sent.size(), 13u);
  // A send returns before the server has read the bytes. Waiting until the server has received the
  // full count of each id makes sure the frames arrived before the violations are looked at.
  for (const auto& [id, count] : sent) EXPECT_TRUE(tws.wait_for(id, count)) << "message " << id;
  EXPECT_TRUE(tws.violations().empty()) << ::testing::PrintToString(tws.violations());
}

TEST(FakeTws, AnswersPositionsAccountSummaryAndPnlFromItsState) {
  FakeTws tws;
  const server::Position position{.account = "DU123456", .con_id = 265598, .symbol = "AAPL", .quantity = 100,
                                  .avg_cost = 150.25};
  // The same position twice must give two position frames before the end marker, so the server may
  // not merge equal entries.
  tws.set_positions({position, position});
  tws.set_account_summary({{"DU123456", "NetLiquidation", "100523.17", "USD"}});
  tws.set_pnl({.daily = 12.5});
  tws.set_accounts({"DU1", "DU2"});
  RawClient client(tws.port());
  EXPECT_THAT(client.handshake()[0], ElementsAre("15", "1", "DU1,DU2"));

  client.send(request::req_positions());
  EXPECT_EQ(client.next_frame(), server::position_data(position));
  EXPECT_THAT(client.next_ids(2), ElementsAre("61", "62"));

  client.send(request::req_account_summary(77, "NetLiquidation"));
  EXPECT_THAT(client.next_frame().value(),
              ElementsAre("63", "1", "77", "DU123456", "NetLiquidation", "100523.17", "USD"));
  EXPECT_THAT(client.next_frame().value(), ElementsAre("64", "1", "77"));

  // Only the daily amount was set. The other two go out as the largest double, the value TWS uses
  // for "not set", so that a client can tell them from a real 0.
  client.send(request::req_pnl(88));
  EXPECT_THAT(client.next_frame().value(),
              ElementsAre("94", "88", "12.5", "1.7976931348623157E308", "1.7976931348623157E308"));
  ASSERT_TRUE(tws.push_pnl({.daily = 1.0, .unrealized = -2.0, .realized = 3.0}));
  EXPECT_THAT(client.next_frame().value(), ElementsAre("94", "88", "1", "-2", "3"));

  client.send(request::cancel_pnl(88));
  // The answer to this request shows that the cancel before it has been handled. Without it, the
  // push below could still find the subscription open and return true.
  client.send(request::req_ids());
  EXPECT_THAT(client.next_frame().value(), ElementsAre("9", "1", "1"));
  EXPECT_FALSE(tws.push_pnl({.daily = 1.0}));
}

// Follows order 7 through its life: placing it reports the open order and its status, listing
// repeats both, and cancelling removes it. The frames are checked in their order of arrival,
// because a client builds its order state from that sequence.
TEST(FakeTws, PlacedOrderIsReportedListedAndCancelled) {
  FakeTws tws;
  RawClient client(tws.port());
  client.handshake();
  client.send_bytes(from_hex(load_vector("outgoing/place_order_lmt_buy_day.json")["frames"][0]["framedHex"]));
  auto open = client.next_frame().value();
  // The length is asserted first because the checks below index up to field 94.
  ASSERT_EQ(open.size(), 136u);
  EXPECT_EQ(open[0], "5");
  EXPECT_EQ(open[1], "7");
  EXPECT_EQ(open[3], "AAPL");
  EXPECT_EQ(open[13], "BUY");
  EXPECT_EQ(open[14], "100");
  EXPECT_EQ(open[15], "LMT");
  EXPECT_EQ(open[16], "150.25");
  EXPECT_EQ(open[18], "DAY");
  EXPECT_EQ(open[20], "DU123456");
  EXPECT_EQ(open[24], "2001");
  EXPECT_EQ(open[94], "Submitted");
  // Nothing is filled yet, so 0 is filled and 100 remain. The permanent id is picked by the
  // server, so it is compared with the one in the open order frame: both messages must name the
  // same order.
  EXPECT_THAT(client.next_frame().value(), ElementsAre("3", "7", "Submitted", "0", "100", "0", open[25], "0", "0",
                                                       "2001", "", "0"));
  ASSERT_EQ(tws.open_orders().size(), 1u);

  client.send(request::req_all_open_orders());
  EXPECT_EQ(client.next_frame(), open);
  EXPECT_THAT(client.next_ids(2), ElementsAre("3", "53"));
  // The server started with next id 1. Accepting order 7 moves it to 8, so a client that asks
  // again gets an id that is still free.
  client.send(request::req_ids());
  EXPECT_THAT(client.next_frame().value(), ElementsAre("9", "1", "8"));

  client.send(request::cancel_order(7));
  // One cancel gives three frames: the pending status, message 202 and the final status. The 202
  // arrives as an error message although the cancel succeeded, so a client must not take it for a
  // failure.
  auto pending = client.next_frame().value();
  auto canceled = client.next_frame().value();
  auto cancelled = client.next_frame().value();
  EXPECT_EQ(pending[2], "PendingCancel");
  EXPECT_THAT(canceled, ElementsAre("4", "2", "7", "202", "Order Canceled - reason:", ""));
  EXPECT_EQ(cancelled[2], "Cancelled");
  EXPECT_TRUE(tws.open_orders().empty());

  // The order is gone from the list by now, so a second cancel is answered with error 10147. It is
  // a normal answer to the client and not a violation.
  client.send(request::cancel_order(7));
  EXPECT_THAT(client.next_frame().value(),
              ElementsAre("4", "2", "7", "10147", "OrderId 7 that needs to be cancelled is not found.", ""));
}

// The two lookups treat "nothing found" differently. Contract details for an unknown symbol give
// error 200 and no end frame, while a symbol search without a match gives a normal answer with a
// count of 0. The pattern "aap" finds AAPL and AAP, so the search ignores case.
TEST(FakeTws, AnswersContractDetailsAndSymbolSearch) {
  FakeTws tws;
  tws.set_contract_details("AAPL", {aapl_details()});
  tws.set_symbol_samples({{.con_id = 265598, .symbol = "AAPL", .primary_exchange = "NASDAQ"},
                          {.con_id = 36417, .symbol = "AAP", .primary_exchange = "NYSE"},
                          {.con_id = 272093, .symbol = "MSFT", .primary_exchange = "NASDAQ"}});
  RawClient client(tws.port());
  client.handshake();

  client.send(request::req_contract_data(5, "AAPL"));
  EXPECT_EQ(client.next_frame(), server::contract_data(5, aapl_details()));
  EXPECT_EQ(client.next_frame(), server::contract_data_end(5));
  client.send(request::req_contract_data(6, "NOPE"));
  EXPECT_EQ(client.next_frame(), server::err_msg(6, 200, "No security definition has been found for the request"));

  client.send(request::req_matching_symbols(9, "aap"));
  auto samples = client.next_frame().value();
  EXPECT_EQ(samples[2], "2");
  EXPECT_THAT(samples, ::testing::Contains("AAPL"));
  EXPECT_THAT(samples, ::testing::Contains("AAP"));
  EXPECT_THAT(samples, ::testing::Not(::testing::Contains("MSFT")));
  client.send(request::req_matching_symbols(10, "ZZZ"));
  EXPECT_THAT(client.next_frame().value(), ElementsAre("79", "10", "0"));
}

TEST(FakeTws, HandlerReplacesTheDefaultAnswerAndCanSplitFrames) {
  FakeTws tws;
  tws::Fields seen;
  tws.on(tws::out::kReqPositions, [&seen](const tws::Fields& request, FakeTws& server) {
    seen = request;
    const std::string frame = tws::encode_frame(tws_server::position_end());
    // Three bytes are less than the four-byte length prefix, so the cut falls inside the prefix.
    // The client may see the pieces in separate receives and has to wait for the rest before it
    // can know the frame's length.
    server.send_raw(frame.substr(0, 3));
    server.send_raw(frame.substr(3));
    server.send(tws_server::open_order_end());
  });
  RawClient client(tws.port());
  client.handshake();
  client.send(request::req_positions());
  // The default answer would start with position data or contain one end marker alone; the extra
  // 53 can only come from the handler, which shows that it took the request over.
  EXPECT_THAT(client.next_ids(2), ElementsAre("62", "53"));
  EXPECT_EQ(seen, request::req_positions());
}

TEST(FakeTws, ServesAReconnectAfterDroppingTheClient) {
  FakeTws tws;
  {
    // A client that leaves without a hello must neither stop the server from accepting the next
    // one nor count as a violation; the last line of the test checks the latter.
    RawClient gone(tws.port());  // connects and closes at once
  }
  RawClient first(tws.port());
  first.handshake(11);
  tws.close_session();
  EXPECT_TRUE(first.closed_by_server());
  // With no session there is nobody to send to, and send() reports that by returning false instead
  // of throwing or keeping the frame for the next client.
  EXPECT_FALSE(tws.send(server::open_order_end()));

  RawClient second(tws.port());
  EXPECT_THAT(second.handshake(12)[1], ElementsAre("9", "1", "1"));
  // Received frames are counted across connections, so the START_API of the first client is one of
  // the two.
  EXPECT_TRUE(tws.wait_for(tws::out::kStartApi, 2));
  EXPECT_EQ(tws.client_id(), 12);
  EXPECT_TRUE(tws.send(server::open_order_end()));
  EXPECT_THAT(second.next_ids(1), ElementsAre("53"));
  EXPECT_TRUE(tws.violations().empty());
}

// Destroying the server must return although one client is idle after its handshake and another
// has not even sent a hello. Both must then see their connection end, which shows that no socket
// is left open.
TEST(FakeTws, DestructorStopsWithClientsStillConnected) {
  auto tws = std::make_unique<FakeTws>();
  RawClient ready(tws->port());
  ready.handshake();
  RawClient silent(tws->port());  // connected, hello never sent
  tws.reset();
  EXPECT_TRUE(ready.closed_by_server());
  EXPECT_TRUE(silent.closed_by_server());
}

// --- market data ---

const server::Quote kQuote{.bid = "150.25", .bid_size = "300", .ask = "150.27", .ask_size = "200",
                           .last = "150.26", .last_size = "100", .volume = "287345", .last_time = "1735828512"};

constexpr std::string_view kNoSecurity = "No security definition has been found for the request";

// The ticks of kQuote for one request, with the live or the delayed numbers.
std::vector<tws::Fields> quote_ticks(const std::string& req_id, bool delayed) {
  // Chooses between the live number of a tick and its delayed counterpart: the bid is 1 or 66, the
  // ask 2 or 67, the last price 4 or 68, the volume 8 or 74 and the time 45 or 88. The values stay
  // the same in both modes.
  const auto tick = [delayed](int live, int late) { return std::to_string(delayed ? late : live); };
  return {{"1", "6", req_id, tick(1, 66), "150.25", "300", "0"},
          {"1", "6", req_id, tick(2, 67), "150.27", "200", "0"},
          {"1", "6", req_id, tick(4, 68), "150.26", "100", "0"},
          {"2", "6", req_id, tick(8, 74), "287345"},
          {"46", "6", req_id, tick(45, 88), "1735828512"}};
}

std::vector<tws::Fields> joined(std::vector<tws::Fields> head, const std::vector<tws::Fields>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Everything the fake sends before its answer to a REQ_IDS sent now: it
// answers a connection's frames in order, so a push made before is in it.
std::vector<tws::Fields> frames_before_marker(RawClient& client) {
  // The handshake has to be read before this is called. Its own NEXT_VALID_ID would otherwise be
  // taken for the marker, and the loop would stop too soon and leave the real one in the stream.
  client.send(request::req_ids());
  std::vector<tws::Fields> frames;
  while (auto frame = client.next_frame()) {
    if (frame->at(0) == "9") return frames;
    frames.push_back(*frame);
  }
  // Reached when the connection ends or five seconds pass without the marker. The failure is
  // recorded without throwing, and the frames read so far are still returned for the caller's
  // comparison.
  ADD_FAILURE() << "no NEXT_VALID_ID after " << ::testing::PrintToString(frames);
  return frames;
}

// Polls up to 500 times at 10 ms, so it gives up after about five seconds. The condition is
// evaluated once more for the result, so it must be free of side effects and may be called again
// after it was true.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// Keeps the order in which the server lists its subscriptions; the tests compare it with
// ElementsAre and so depend on that order.
std::vector<std::int32_t> open_ids(const FakeTws& tws) {
  std::vector<std::int32_t> ids;
  for (const auto& subscription : tws.market_subscriptions()) ids.push_back(subscription.req_id);
  return ids;
}

TEST(FakeTws, QuoteRequestIsAnsweredFromTheSymbolsState) {
  const tws::Fields params{"81", "9101", "0.01", "9c0001", "3"};
  const tws::Fields live{"58", "1", "9101", "1"};
  const tws::Fields delayed{"58", "1", "9101", "3"};
  const auto notice = server::delayed_market_data(9101);
  struct Case {
    const char* name;
    // The last type sent is the one in force: {3, 1} ends in live mode, so MSFT is refused just as
    // if no type had been sent.
    std::vector<int> data_types;  // sent before the request
    std::string symbol;
    std::vector<tws::Fields> answer;
    std::size_t open;
  };
  // The type is a wish and not a command. A subscribed symbol stays live even when delayed data is
  // asked for. An unsubscribed one is refused in live mode and leaves nothing open; with type 3 or
  // 4 it gets the delayed notice first, then data marked as type 3 with the delayed tick numbers.
  const Case cases[] = {
      {"live", {}, "AAPL", joined({params, live}, quote_ticks("9101", false)), 1},
      {"subscribed stays live when delayed is asked", {3}, "AAPL",
       joined({params, live}, quote_ticks("9101", false)), 1},
      {"not subscribed while live", {}, "MSFT", {server::market_data_not_subscribed(9101, "MSFT")}, 0},
      {"not subscribed while delayed", {3}, "MSFT", joined({notice, params, delayed}, quote_ticks("9101", true)), 1},
      {"not subscribed while delayed frozen", {4}, "MSFT",
       joined({notice, params, delayed}, quote_ticks("9101", true)), 1},
      {"back to live", {3, 1}, "MSFT", {server::market_data_not_subscribed(9101, "MSFT")}, 0},
      {"unknown symbol", {}, "NOPE", {server::err_msg(9101, 200, kNoSecurity)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTws tws;
    tws.set_quote("AAPL", kQuote);
    tws.set_quote("MSFT", kQuote);
    tws.set_not_subscribed({"MSFT"});
    RawClient client(tws.port());
    client.handshake();
    for (int type : c.data_types) client.send(request::req_market_data_type(type));
    client.send(request::req_mkt_data(9101, c.symbol));
    EXPECT_EQ(frames_before_marker(client), c.answer);
    EXPECT_EQ(tws.market_subscriptions().size(), c.open);
    EXPECT_TRUE(tws.violations().empty()) << ::testing::PrintToString(tws.violations());
  }
}

TEST(FakeTws, QuoteChangeReachesOnlyOpenSubscriptionsOfTheSymbol) {
  FakeTws tws;
  for (const char* symbol : {"AAPL", "MSFT", "TSLA"}) tws.set_quote(symbol, kQuote);
  tws.set_not_subscribed({"MSFT"});
  RawClient client(tws.port());
  client.handshake();
  client.send(request::req_market_data_type(3));
  client.send(request::req_mkt_data(1, "AAPL"));
  client.send(request::req_mkt_data(2, "MSFT"));
  client.send(request::req_mkt_data(3, "TSLA"));
  // One answer holds the tick parameters, the data type and five ticks, so three requests make 21
  // frames. MSFT adds the notice about delayed data, which makes 22.
  EXPECT_EQ(frames_before_marker(client).size(), 3 * 7u + 1);

  server::Quote aapl = kQuote;
  aapl.bid = "150.26";
  aapl.ask_size = "250";
  aapl.volume = "287400";
  // set_quote returns how many subscriptions the change reached. A changed bid price is sent with
  // its size, here still 300, while an ask with a new size alone gives a size tick with number 3.
  // The unchanged last price sends nothing.
  EXPECT_EQ(tws.set_quote("AAPL", aapl), 1u);
  EXPECT_EQ(frames_before_marker(client),
            (std::vector<tws::Fields>{{"1", "6", "1", "1", "150.26", "300", "0"}, {"2", "6", "1", "3", "250"},
                                      {"2", "6", "1", "8", "287400"}}));
  server::Quote msft = kQuote;
  msft.last = "150.30";
  msft.last_size = "50";
  // The MSFT subscription was opened as delayed and stays so: its new last price comes with tick
  // number 68 instead of 4.
  EXPECT_EQ(tws.set_quote("MSFT", msft), 1u);
  EXPECT_EQ(frames_before_marker(client), (std::vector<tws::Fields>{{"1", "6", "2", "68", "150.30", "50", "0"}}));
  // Setting the same quote again changes no field, so no subscription is reached.
  EXPECT_EQ(tws.set_quote("AAPL", aapl), 0u);

  client.send(request::cancel_mkt_data(1));
  // Cancelling an id that is not open is ignored: it gets no answer and is not a violation, though
  // the frame is recorded. Using id 3 a second time is a violation, and the first TSLA
  // subscription under that id stays open.
  client.send(request::cancel_mkt_data(4242));
  client.send(request::req_mkt_data(3, "TSLA"));
  EXPECT_TRUE(frames_before_marker(client).empty());
  EXPECT_EQ(tws.set_quote("AAPL", kQuote), 0u);
  EXPECT_TRUE(frames_before_marker(client).empty());
  EXPECT_THAT(open_ids(tws), ElementsAre(2, 3));
  EXPECT_THAT(tws.received(), ::testing::Contains(request::cancel_mkt_data(4242)));
  EXPECT_THAT(tws.violations(), ElementsAre(HasSubstr("request id 3 is already open")));
}

TEST(FakeTws, DepthRequestAnswersTheBookAndPushedRowsFollow) {
  FakeTws tws;
  tws.set_book("AAPL", {.bids = {{"ARCA", "150.25", "300"}, {"IEX", "150.24", "100"}},
                        .asks = {{"ARCA", "150.27", "200"}}});
  tws.set_quote("MSFT", kQuote);
  RawClient client(tws.port());
  client.handshake();
  // A limit of one row leaves out the second bid, so the answer is the best bid followed by the
  // best ask. MSFT is known through its quote but has no book, so its request opens without
  // sending rows, whereas an unknown symbol is refused.
  client.send(request::req_mkt_depth(7, "AAPL", 1));
  client.send(request::req_mkt_depth(8, "MSFT"));
  client.send(request::req_mkt_depth(9, "NOPE"));
  EXPECT_EQ(frames_before_marker(client),
            (std::vector<tws::Fields>{{"13", "1", "7", "0", "ARCA", "0", "1", "150.25", "300", "1"},
                                      {"13", "1", "7", "0", "ARCA", "0", "0", "150.27", "200", "1"},
                                      server::err_msg(9, 200, kNoSecurity)}));

  EXPECT_EQ(tws.push_depth("AAPL", {.position = 0, .market_maker = "ARCA", .operation = 1, .side = 1,
                                    .price = "150.25", .size = "412.5"}), 1u);
  // The row limit of a request applies to the first answer and not to later pushes: this row at
  // position 1 still reaches request 7, which asked for one row.
  EXPECT_EQ(tws.push_depth("AAPL", {.position = 1, .market_maker = "IEX", .operation = 2, .side = 1,
                                    .price = "150.24", .size = "100"}), 1u);
  EXPECT_EQ(frames_before_marker(client),
            (std::vector<tws::Fields>{{"13", "1", "7", "0", "ARCA", "1", "1", "150.25", "412.5", "1"},
                                      {"13", "1", "7", "1", "IEX", "2", "1", "150.24", "100", "1"}}));

  // The flag differs from the one in request 7, so the cancel is refused and the subscription
  // stays open. The correct cancel that follows then closes it, leaving request 8.
  client.send(request::cancel_mkt_depth(7, "0"));
  EXPECT_TRUE(frames_before_marker(client).empty());
  EXPECT_THAT(tws.violations(), ElementsAre(HasSubstr("isSmartDepth differs from depth request 7")));
  client.send(request::cancel_mkt_depth(7));
  EXPECT_TRUE(frames_before_marker(client).empty());
  EXPECT_THAT(open_ids(tws), ElementsAre(8));
  // No AAPL subscription is open, so nobody is reached, but the row is still put into the stored
  // book, as the next request shows.
  EXPECT_EQ(tws.push_depth("AAPL", {.position = 0, .market_maker = "NYSE", .operation = 0, .side = 0,
                                    .price = "150.26", .size = "50"}), 0u);

  // A new request sees the rows applied; without SMART they come as MARKET_DEPTH.
  tws::Fields exchange_depth = request::req_mkt_depth(10, "AAPL");
  exchange_depth[16] = "0";
  client.send(exchange_depth);
  // The stored book is now the result of three pushes. The ARCA bid has its new size of 412.5 and
  // the IEX bid is gone. The NYSE ask went in at position 0 and moved the ARCA ask from 0 to 1.
  // This message form has no exchange and no smart flag.
  EXPECT_EQ(frames_before_marker(client),
            (std::vector<tws::Fields>{{"12", "1", "10", "0", "0", "1", "150.25", "412.5"},
                                      {"12", "1", "10", "0", "0", "0", "150.26", "50"},
                                      {"12", "1", "10", "1", "0", "0", "150.27", "200"}}));
}

TEST(FakeTws, TradeReachesTheTickByTickSubscriptionsOfTheSymbol) {
  FakeTws tws;
  tws.set_quote("AAPL", kQuote);
  tws.set_quote("MSFT", kQuote);
  RawClient client(tws.port());
  client.handshake();
  client.send(request::req_tick_by_tick(1, "AAPL", "AllLast"));
  client.send(request::req_tick_by_tick(2, "AAPL", "Last"));
  client.send(request::req_tick_by_tick(3, "AAPL", "BidAsk"));
  client.send(request::req_tick_by_tick(4, "MSFT", "AllLast"));
  client.send(request::req_tick_by_tick(5, "NOPE", "AllLast"));
  EXPECT_EQ(frames_before_marker(client),
            (std::vector<tws::Fields>{server::err_msg(5, 200, kNoSecurity)}));

  const server::Trade trade{.time = 1735828513, .price = "150.2575", .size = "0.37", .attr_mask = 2,
                            .exchange = "FINRA", .conditions = "I"};
  // Requests 1 and 2 are reached; the BidAsk request and the MSFT request are not. Field 2 of the
  // answer tells the kinds apart: 2 for AllLast and 1 for Last. The price, size, exchange and
  // conditions are passed on unchanged.
  EXPECT_EQ(tws.push_trade("AAPL", trade), 2u);
  EXPECT_EQ(frames_before_marker(client),
            (std::vector<tws::Fields>{{"99", "1", "2", "1735828513", "150.2575", "0.37", "2", "FINRA", "I"},
                                      {"99", "2", "1", "1735828513", "150.2575", "0.37", "2", "FINRA", "I"}}));
  client.send(request::cancel_tick_by_tick(1));
  // Waits for the marker so that the cancel has been handled before the next trade is pushed; the
  // count of 1 below depends on it.
  EXPECT_TRUE(frames_before_marker(client).empty());
  EXPECT_EQ(tws.push_trade("AAPL", trade), 1u);
  EXPECT_THAT(frames_before_marker(client), ElementsAre(ElementsAre("99", "2", "1", "1735828513", "150.2575",
                                                                    "0.37", "2", "FINRA", "I")));
  EXPECT_THAT(open_ids(tws), ElementsAre(2, 3, 4));
  EXPECT_TRUE(tws.violations().empty()) << ::testing::PrintToString(tws.violations());
}

TEST(FakeTws, SubscriptionsAndDataTypeEndWithTheirConnection) {
  FakeTws tws;
  tws.set_quote("MSFT", kQuote);
  tws.set_not_subscribed({"MSFT"});
  {
    RawClient first(tws.port());
    first.handshake();
    first.send(request::req_market_data_type(3));
    first.send(request::req_mkt_data(1, "MSFT"));
    // Reads just the notice and leaves the ticks behind it unread. That is enough to know that the
    // request was handled and the subscription is open.
    EXPECT_THAT(first.next_frame().value(), ElementsAre("4", "2", "1", "10167", _, ""));
    EXPECT_THAT(open_ids(tws), ElementsAre(1));
  }
  // The server learns of the closed socket in its own time, so the test has to poll here. Checking
  // at once could still find the old subscription.
  EXPECT_TRUE(eventually([&] { return tws.market_subscriptions().empty(); }));
  server::Quote changed = kQuote;
  changed.bid = "150.20";
  EXPECT_EQ(tws.set_quote("MSFT", changed), 0u);

  RawClient second(tws.port());
  second.handshake();
  second.send(request::req_mkt_data(1, "MSFT"));
  // The second client reuses request id 1 without a violation, so ids belong to a connection. It
  // also gets a refusal instead of delayed data, because the type 3 chosen by the first client
  // ended with that client and the new connection starts in live mode.
  EXPECT_EQ(frames_before_marker(second), (std::vector<tws::Fields>{server::market_data_not_subscribed(1, "MSFT")}));
  EXPECT_TRUE(tws.violations().empty()) << ::testing::PrintToString(tws.violations());
}

}  // namespace
}  // namespace vellomar::testing
