#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ibkr/tws_messages.h"  // message id constants only
#include "support/fake_tws.h"
#include "support/fake_tws_messages.h"

namespace vellomar::testing {
namespace {

namespace server = tws_server;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

nlohmann::json load_vector(const std::string& name) {
  std::ifstream in(std::filesystem::path(VELLOMAR_TWS_VECTORS) / name);
  if (!in) throw std::runtime_error("missing vector " + name);
  return nlohmann::json::parse(in);
}

tws::Fields field_values(const nlohmann::json& frame) {
  tws::Fields values;
  for (const auto& field : frame["fields"]) values.push_back(field["value"].get<std::string>());
  return values;
}

tws::Fields vector_fields(const std::string& name, std::size_t frame = 0) {
  return field_values(load_vector(name)["frames"][frame]);
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string to_hex(std::string_view bytes) {
  std::string hex;
  for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Client frames, written out here so the fake is checked independently of
// the client's encoders.
namespace request {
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
tws::Fields req_contract_data(int req_id, const std::string& symbol) {
  tws::Fields fields = vector_fields("outgoing/req_contract_data_aapl.json");
  fields[2] = std::to_string(req_id);
  fields[4] = symbol;
  return fields;
}
}  // namespace request

// --- server-side encoders against the incoming vectors ---

const server::Order kLmtBuy{.order_id = 7, .con_id = 265598, .symbol = "AAPL", .action = "BUY", .quantity = 100,
                            .order_type = "LMT", .limit_price = 150.25, .tif = "DAY", .account = "DU123456",
                            .status = "Submitted", .perm_id = 1234567890, .client_id = 2001};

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
  tws::Fields encoded;
  std::set<std::size_t> numeric = {};  // compared by value: the vector spells "1.0" where we write "1"
};

std::vector<EncoderCase> encoder_cases() {
  server::Order mkt_sell = kLmtBuy;
  mkt_sell.order_id = 8;
  mkt_sell.action = "SELL";
  mkt_sell.quantity = 10;
  mkt_sell.order_type = "MKT";
  mkt_sell.limit_price.reset();
  mkt_sell.tif = "GTC";
  mkt_sell.status = "PreSubmitted";
  mkt_sell.perm_id = 1234567892;
  const std::string summary = "incoming/account_summary.json";
  const std::string positions = "incoming/position_data.json";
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
    ASSERT_EQ(c.encoded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (c.numeric.contains(i)) {
        EXPECT_DOUBLE_EQ(std::stod(c.encoded[i]), std::stod(expected[i])) << "field " << i;
      } else {
        EXPECT_EQ(c.encoded[i], expected[i]) << "field " << i;
      }
    }
  }
}

TEST(FakeTwsMessages, EscapesNonAsciiAsJavaDoesIncludingSurrogatePairs) {
  const std::string text = "Annul\u00e9 \u20ac \U0001F600 ok";
  const std::string escaped = server::escape_java(text);
  EXPECT_EQ(escaped, "Annul\\u00e9 \\u20ac \\ud83d\\ude00 ok");
  EXPECT_EQ(tws::unescape_java(escaped), text);
}

// --- the server, through a raw loopback socket ---

// A bare TWS client: every read waits at most five seconds.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect to the fake TWS");
    }
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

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
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
      auto frame = next_frame();
      ids.push_back(frame ? frame->at(0) : "none");
    }
    return ids;
  }
  // True when the server closes the connection with no more frames.
  bool closed_by_server() {
    std::string payload;
    if (frames_.next(payload) != tws::FrameReader::Status::NeedMore) return false;
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Hello, version answer and START_API; returns the frames after START_API.
  std::vector<tws::Fields> handshake(int client_id = 2001) {
    send_bytes(tws::encode_hello());
    if (!next_frame()) throw std::runtime_error("no version answer");
    send(request::start_api(client_id));
    std::vector<tws::Fields> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(next_frame().value_or(tws::Fields{"none"}));
    return frames;
  }

 private:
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

std::string frame_hex(const std::string& payload) {
  return to_hex(tws::encode_frame(tws::split_payload(payload)));
}

TEST(FakeTws, HandshakeBytesMatchTheVectors) {
  const auto handshake = load_vector("handshake.json");
  FakeTws tws({.next_valid_id = 7});
  RawClient client(tws.port());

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
      if (id == "4") {
        EXPECT_EQ(frame->at(3), "326");
      }
    }
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_TRUE(tws.violations().empty());
  }
}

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

TEST(FakeTws, MalformedClientFramesAreViolationsAndGetNoAnswer) {
  tws::Fields no_transmit = vector_fields("outgoing/place_order_lmt_buy_day.json");
  no_transmit[27] = "0";
  tws::Fields bad_order_id = vector_fields("outgoing/place_order_lmt_buy_day.json");
  bad_order_id[1] = "x7";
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.violation);
    FakeTws tws;
    RawClient client(tws.port());
    client.handshake();
    client.send(c.frame);
    client.send(request::req_managed_accts());
    // The managed accounts come first, so the bad frame got no answer.
    EXPECT_THAT(client.next_ids(1), ElementsAre("15"));
    EXPECT_THAT(tws.violations(), ElementsAre(HasSubstr(c.violation)));
    EXPECT_EQ(tws.received().size(), 3u);
  }
}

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
    while (client.next_frame()) {
    }
    EXPECT_THAT(tws.violations(), ElementsAre(HasSubstr(c.violation)));
  }
}

TEST(FakeTws, AcceptsEveryOutgoingVectorOfTheClient) {
  FakeTws tws;
  RawClient client(tws.port());
  client.handshake();
  std::map<int, std::size_t> sent;
  const auto folder = std::filesystem::path(VELLOMAR_TWS_VECTORS) / "outgoing";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto frame = load_vector("outgoing/" + entry.path().filename().string())["frames"][0];
    const tws::Fields fields = field_values(frame);
    if (fields[0] == "71") continue;
    client.send_bytes(from_hex(frame["framedHex"]));
    ++sent[std::stoi(fields[0])];
  }
  ASSERT_GE(sent.size(), 13u);
  for (const auto& [id, count] : sent) EXPECT_TRUE(tws.wait_for(id, count)) << "message " << id;
  EXPECT_TRUE(tws.violations().empty()) << ::testing::PrintToString(tws.violations());
}

TEST(FakeTws, AnswersPositionsAccountSummaryAndPnlFromItsState) {
  FakeTws tws;
  const server::Position position{.account = "DU123456", .con_id = 265598, .symbol = "AAPL", .quantity = 100,
                                  .avg_cost = 150.25};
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

  client.send(request::req_pnl(88));
  EXPECT_THAT(client.next_frame().value(),
              ElementsAre("94", "88", "12.5", "1.7976931348623157E308", "1.7976931348623157E308"));
  ASSERT_TRUE(tws.push_pnl({.daily = 1.0, .unrealized = -2.0, .realized = 3.0}));
  EXPECT_THAT(client.next_frame().value(), ElementsAre("94", "88", "1", "-2", "3"));

  client.send(request::cancel_pnl(88));
  client.send(request::req_ids());
  EXPECT_THAT(client.next_frame().value(), ElementsAre("9", "1", "1"));
  EXPECT_FALSE(tws.push_pnl({.daily = 1.0}));
}

TEST(FakeTws, PlacedOrderIsReportedListedAndCancelled) {
  FakeTws tws;
  RawClient client(tws.port());
  client.handshake();
  client.send_bytes(from_hex(load_vector("outgoing/place_order_lmt_buy_day.json")["frames"][0]["framedHex"]));
  auto open = client.next_frame().value();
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
  EXPECT_THAT(client.next_frame().value(), ElementsAre("3", "7", "Submitted", "0", "100", "0", open[25], "0", "0",
                                                       "2001", "", "0"));
  ASSERT_EQ(tws.open_orders().size(), 1u);

  client.send(request::req_all_open_orders());
  EXPECT_EQ(client.next_frame(), open);
  EXPECT_THAT(client.next_ids(2), ElementsAre("3", "53"));
  client.send(request::req_ids());
  EXPECT_THAT(client.next_frame().value(), ElementsAre("9", "1", "8"));

  client.send(request::cancel_order(7));
  auto pending = client.next_frame().value();
  auto canceled = client.next_frame().value();
  auto cancelled = client.next_frame().value();
  EXPECT_EQ(pending[2], "PendingCancel");
  EXPECT_THAT(canceled, ElementsAre("4", "2", "7", "202", "Order Canceled - reason:", ""));
  EXPECT_EQ(cancelled[2], "Cancelled");
  EXPECT_TRUE(tws.open_orders().empty());

  client.send(request::cancel_order(7));
  EXPECT_THAT(client.next_frame().value(),
              ElementsAre("4", "2", "7", "10147", "OrderId 7 that needs to be cancelled is not found.", ""));
}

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
    server.send_raw(frame.substr(0, 3));
    server.send_raw(frame.substr(3));
    server.send(tws_server::open_order_end());
  });
  RawClient client(tws.port());
  client.handshake();
  client.send(request::req_positions());
  EXPECT_THAT(client.next_ids(2), ElementsAre("62", "53"));
  EXPECT_EQ(seen, request::req_positions());
}

TEST(FakeTws, ServesAReconnectAfterDroppingTheClient) {
  FakeTws tws;
  {
    RawClient gone(tws.port());  // connects and closes at once
  }
  RawClient first(tws.port());
  first.handshake(11);
  tws.close_session();
  EXPECT_TRUE(first.closed_by_server());
  EXPECT_FALSE(tws.send(server::open_order_end()));

  RawClient second(tws.port());
  EXPECT_THAT(second.handshake(12)[1], ElementsAre("9", "1", "1"));
  EXPECT_TRUE(tws.wait_for(tws::out::kStartApi, 2));
  EXPECT_EQ(tws.client_id(), 12);
  EXPECT_TRUE(tws.send(server::open_order_end()));
  EXPECT_THAT(second.next_ids(1), ElementsAre("53"));
  EXPECT_TRUE(tws.violations().empty());
}

TEST(FakeTws, DestructorStopsWithClientsStillConnected) {
  auto tws = std::make_unique<FakeTws>();
  RawClient ready(tws->port());
  ready.handshake();
  RawClient silent(tws->port());  // connected, hello never sent
  tws.reset();
  EXPECT_TRUE(ready.closed_by_server());
  EXPECT_TRUE(silent.closed_by_server());
}

}  // namespace
}  // namespace vellomar::testing
