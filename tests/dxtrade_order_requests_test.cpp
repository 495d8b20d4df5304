// The DXtrade order operations: the JSON bodies (member order, the quantity
// and price rules, instrument ids, account and route), the request ids, and
// against the fake platform what goes on the wire, what comes back and the
// "[order]" lines of a placement.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dxtrade/order_requests.h"
#include "dxtrade/session.h"
#include "support/fake_dxtrade.h"
#include "support/stderr_capture.h"

namespace vellomar::dxtrade {
namespace {

using testing::FakeDxtrade;
using testing::FakeHeaders;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using ::testing::HasSubstr;

constexpr std::string_view kCsrf = "csrf-7f3a9c";
// The order id pattern kOrderRequestId spells this value out again, so both have to change
// together.
constexpr std::string_view kTracking = "trk-5d2e";
constexpr std::string_view kJarCookie = "JSESSIONID=session-1";
// Targets are paths without host, the form in which the fake is scripted and records requests. Log
// lines and error texts carry the full URL instead, which the fixture's url() builds.
constexpr std::string_view kPreCheckTarget = "/api/prospectiveMetrics/orders/single";
constexpr std::string_view kOrderTarget = "/api/orders/single";

// Builds a session directly from fixed tokens, with no login exchange, so a test's first recorded
// request is the one it provoked itself. An agent that can't be created ends in an exception,
// which gtest reports as a failure of the running test, rather than in a dereferenced error
// result.
std::shared_ptr<Session> make_session(const std::string& base_url, std::optional<std::string> account,
                                      std::optional<std::string> route = std::nullopt, AgentTimeouts timeouts = {}) {
  auto agent = HttpAgent::create(timeouts);
  if (!agent) throw std::runtime_error(agent.error().display());
  auto jar = std::make_shared<CookieJar>();
  // The jar is seeded by hand with the same text that on_the_wire passes to api_headers, so a
  // change to the cookie reaches both sides of the header comparison.
  jar->merge_set_cookies(std::vector<std::string>{std::string(kJarCookie)});
  return std::make_shared<Session>(base_url, std::string(kCsrf), std::string(kTracking), std::move(route),
                                   std::shared_ptr<HttpAgent>(std::move(*agent)), std::move(jar), std::move(account));
}

// What the peer sees: libcurl's Host and User-Agent, the 16 API headers in
// order, and Content-Length when there is a body. No response here sets a
// cookie, so libcurl's own store adds no Cookie line.
FakeHeaders on_the_wire(const FakeDxtrade& fake, std::optional<std::size_t> content_length) {
  // The list is compared as a whole, so the order of the lines counts: these two first, then the
  // API headers, then the length.
  FakeHeaders headers = {{"Host", fmt::format("127.0.0.1:{}", fake.port())}, {"User-Agent", std::string(kUserAgent)}};
  const HeaderList listed = api_headers(fake.base_url(), std::string(kCsrf), std::string(kTracking),
                                        std::string(kJarCookie));
  headers.insert(headers.end(), listed.begin(), listed.end());
  // No value and zero are different expectations: std::nullopt means the line must be absent, as
  // for the cancel DELETE, while 0 means "Content-Length: 0" must be sent, as for the history
  // POST.
  if (content_length) headers.emplace_back("Content-Length", std::to_string(*content_length));
  return headers;
}

// Request ids are random, so a test reads the id out of the body that was sent and rebuilds the
// expected body around it. A body that isn't JSON or has no requestId throws, which fails the
// test.
std::string request_id_of(const std::string& body) {
  return nlohmann::json::parse(body).at("requestId").get<std::string>();
}

// The base URL of a port that was just given up, so nothing answers there.
std::string dead_base_url() {
  // The fake lives just for this call. The returned string is built before the destructor runs, so
  // the address outlasts the server behind it.
  FakeDxtrade gone;
  return gone.base_url();
}

// Four digits without a leading zero cover 1000 to 9999, the range request_number can give. The
// tests use regex_match, which must match the whole id, so extra text at either end fails.
const std::regex kOrderRequestId("gwt-uid-[1-9][0-9]{3}-trk-5d2e");
// The fixed 4 opens the third UUID group as the version, and [89ab] opens the fourth as the RFC
// variant. Upper-case hex digits don't match.
const std::regex kCloseRequestId(
    "gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The quantity is positive although this is a sale: the side decides the sign, so 100 appears as
// -100 in the body. The placement tests share this ticket.
const OrderTicket kSellLimit{
    .symbol = "AAPL", .side = "SELL", .order_type = "LIMIT", .quantity = 100, .limit_price = 150.25,
    .time_in_force = "DAY"};

// One row of the body table. The expected text is compared character by character, so it fixes the
// member order, which is alphabetical at each level, as well as the number formats. A missing
// account is an empty string here, not an absent optional.
struct BodyCase {
  std::string_view name;
  OrderTicket ticket;
  std::string_view account;
  std::optional<std::string> route;
  std::string_view expected;
};

// Runs order_body over a table in which most rows differ from a plain order in one rule. Fields a
// ticket leaves out take their defaults, which is why "OPENING" appears in rows that set no
// position effect.
TEST(OrderBody, FollowsTheQuantityPriceInstrumentAccountAndRouteRules) {
  // JSON has no notation for NaN or infinity. The row using them expects null with the member
  // still present, unlike a limit order without a price, where limitPrice is missing altogether.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Whole non-zero quantities are written as integers (5), while zero and whole prices keep a
  // decimal point (0.0, 101.0). The sign comes from the side alone, so a buy of -100 gives 100. In
  // the last row the sale turns 1e20 into -1e20, which is then held at the lowest 64-bit value,
  // -9223372036854775808; limiting first and negating afterwards in integers would end in 807.
  const std::vector<BodyCase> cases = {
      {"sell goes out negative, a limit order keeps its price", kSellLimit, "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":150.25,"orderSide":"SELL","orderType":"LIMIT","quantity":-100,)"
       R"("requestId":"gwt-uid-1234-trk","timeInForce":"DAY"})"},
      {"buy of a negative quantity goes out positive, a market order drops the limit price",
       {.symbol = "AAPL", .side = "BUY", .order_type = "MARKET", .quantity = -100, .limit_price = 150.25,
        .time_in_force = "DAY"},
       "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"BUY","orderType":"MARKET","quantity":100,"requestId":"gwt-uid-1234-trk","timeInForce":"DAY"})"},
      {"zero goes out as a floating-point zero",
       {.symbol = "AAPL", .side = "BUY", .order_type = "MARKET", .quantity = 0, .time_in_force = "DAY"}, "DEMO-1",
       std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"BUY","orderType":"MARKET","quantity":0.0,"requestId":"gwt-uid-1234-trk","timeInForce":"DAY"})"},
      {"a fraction stays a fraction, a limit order without a price sends none",
       {.symbol = "AAPL", .side = "BUY", .order_type = "LIMIT", .quantity = 10.5, .time_in_force = "DAY"}, "DEMO-1",
       std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"BUY","orderType":"LIMIT","quantity":10.5,"requestId":"gwt-uid-1234-trk","timeInForce":"DAY"})"},
      {"a sold fraction goes out negative",
       {.symbol = "AAPL", .side = "SELL", .order_type = "MARKET", .quantity = 12.5, .time_in_force = "DAY"},
       "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"SELL","orderType":"MARKET","quantity":-12.5,"requestId":"gwt-uid-1234-trk",)"
       R"("timeInForce":"DAY"})"},
      {"stop-limit sends both prices, whole prices as floating-point numbers",
       {.symbol = "AAPL", .side = "BUY", .order_type = "STOP_LIMIT", .quantity = 5, .limit_price = 101.5,
        .stop_price = 101, .time_in_force = "GTC"},
       "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":101.5,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":5,)"
       R"("requestId":"gwt-uid-1234-trk","stopPrice":101.0,"timeInForce":"GTC"})"},
      {"stop-market sends only the stop price",
       {.symbol = "AAPL", .side = "BUY", .order_type = "STOP_MARKET", .quantity = 5, .limit_price = 101.5,
        .stop_price = 101.25, .time_in_force = "GTC"},
       "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"BUY","orderType":"STOP_MARKET","quantity":5,"requestId":"gwt-uid-1234-trk",)"
       R"("stopPrice":101.25,"timeInForce":"GTC"})"},
      {"a plus-signed instrument id and a position effect go into the leg",
       {.symbol = "AAPL", .side = "BUY", .order_type = "MARKET", .quantity = 1, .time_in_force = "DAY",
        .position_effect = "CLOSING", .instrument_id = "+42"},
       "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"instrumentId":42,"positionEffect":"CLOSING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":1,"requestId":"gwt-uid-1234-trk",)"
       R"("timeInForce":"DAY"})"},
      {"an instrument id with a trailing letter is left out",
       {.symbol = "AAPL", .side = "BUY", .order_type = "MARKET", .quantity = 1, .time_in_force = "DAY",
        .instrument_id = "12a"},
       "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"BUY","orderType":"MARKET","quantity":1,"requestId":"gwt-uid-1234-trk","timeInForce":"DAY"})"},
      {"a lone plus sign is no instrument id",
       {.symbol = "AAPL", .side = "BUY", .order_type = "MARKET", .quantity = 1, .time_in_force = "DAY",
        .instrument_id = "+"},
       "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"BUY","orderType":"MARKET","quantity":1,"requestId":"gwt-uid-1234-trk","timeInForce":"DAY"})"},
      {"no account sends an empty account id, a route goes into additionalParameters", kSellLimit, "", "NSDQ",
       R"({"accountId":"","additionalParameters":{"DXBRO_ROUTING":"NSDQ"},)"
       R"("legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":150.25,"orderSide":"SELL","orderType":"LIMIT","quantity":-100,)"
       R"("requestId":"gwt-uid-1234-trk","timeInForce":"DAY"})"},
      {"numbers that are not finite go out as null",
       {.symbol = "AAPL", .side = "BUY", .order_type = "LIMIT", .quantity = nan, .limit_price = inf,
        .time_in_force = "DAY"},
       "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":null,"orderSide":"BUY","orderType":"LIMIT","quantity":null,"requestId":"gwt-uid-1234-trk",)"
       R"("timeInForce":"DAY"})"},
      {"a whole quantity beyond 64 bits saturates",
       {.symbol = "AAPL", .side = "SELL", .order_type = "MARKET", .quantity = 1e20, .time_in_force = "DAY"},
       "DEMO-1", std::nullopt,
       R"({"accountId":"DEMO-1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"SELL","orderType":"MARKET","quantity":-9223372036854775808,"requestId":"gwt-uid-1234-trk",)"
       R"("timeInForce":"DAY"})"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure below, since the assertions share the same source lines
    // for all rows.
    SCOPED_TRACE(c.name);
    // The request id is passed in rather than generated inside, which makes the body reproducible
    // and lets the expected texts contain it literally.
    const auto body = order_body(c.ticket, c.account, c.route, "gwt-uid-1234-trk");
    // This has to be an ASSERT, because the next line dereferences the result. The streamed error
    // is evaluated just when the assertion fails, so error() isn't called on a success.
    ASSERT_TRUE(body) << body.error().display();
    EXPECT_EQ(*body, c.expected);
  }
}

TEST(OrderBody, TextThatIsNotUtf8IsAJsonErrorNotAnException) {
  // The byte 0xff can't occur in UTF-8. The hex escape ends by itself before the P, which is no
  // hex digit; followed by a letter from A to F it would have swallowed that letter too.
  const OrderTicket ticket{.symbol = "AA\xffPL", .side = "BUY", .order_type = "MARKET", .quantity = 1,
                           .time_in_force = "DAY"};
  const auto body = order_body(ticket, "DEMO-1", std::nullopt, "gwt-uid-1234-trk");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), ErrorKind::Json);
  EXPECT_THAT(body.error().text(), HasSubstr("invalid UTF-8"));

  // A different kind of bad text: 0xc3 opens a two-byte sequence and the string ends before the
  // second byte. Just the error kind is checked here, not the wording.
  const auto close = close_position_body("DEMO-1", "P-1", "\xc3", "gwt-uid-1234-x");
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error().kind(), ErrorKind::Json);
}

TEST(InstrumentId, OnlyAWholeSigned64BitDecimalCounts) {
  // The two 64-bit limits parse and one above the maximum gives no value, so ids aren't saturated
  // the way order quantities are. A single leading sign is accepted, but it needs digits after it,
  // and blanks, fractions or trailing letters reject the whole text.
  const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"12a", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_instrument_id(text), expected);
  }
}

// Without an account the accountId member disappears from positionKey. This differs from
// order_body, which sends an empty accountId in that case.
TEST(ClosePositionBody, KeepsItsMemberOrderAndLeavesOutAMissingAccount) {
  const auto with_account = close_position_body("DEMO-1", "P-1", "AAPL", "gwt-uid-1234-abc");
  ASSERT_TRUE(with_account) << with_account.error().display();
  EXPECT_EQ(*with_account, R"({"positionKey":{"accountId":"DEMO-1","positionCode":"P-1","symbol":"AAPL"},)"
                           R"("requestId":"gwt-uid-1234-abc"})");

  const auto without_account = close_position_body(std::nullopt, "P-1", "AAPL", "gwt-uid-1234-abc");
  ASSERT_TRUE(without_account) << without_account.error().display();
  EXPECT_EQ(*without_account,
            R"({"positionKey":{"positionCode":"P-1","symbol":"AAPL"},"requestId":"gwt-uid-1234-abc"})");
}

TEST(RequestIds, TheNumberIsTheUuidAsABigEndianNumberModulo9000Plus1000) {
  // Bytes 14 and 15 are the least significant ones and the rest stay zero, so the UUID's value is
  // high * 256 + low. For 0x23 and 0x27 that is 35 * 256 + 39 = 8999.
  const auto uuid_ending = [](std::uint8_t high, std::uint8_t low) {
    boost::uuids::uuid uuid{};
    uuid.data[14] = high;
    uuid.data[15] = low;
    return uuid;
  };
  // Byte 0 is the most significant, so this UUID is 2^120. Reading the bytes in the opposite order
  // would give 1 and the number 1001, and using just the low 64 bits would give 0 and the number
  // 1000.
  boost::uuids::uuid top_byte{};
  top_byte.data[0] = 0x01;
  boost::uuids::uuid all_ones{};
  std::fill(std::begin(all_ones.data), std::end(all_ones.data), 0xff);

  EXPECT_EQ(request_number(boost::uuids::uuid{}), 1000);
  EXPECT_EQ(request_number(uuid_ending(0x01, 0x23)), 1291);  // 0x0123 = 291
  // The two ends of the range: a remainder of 8999 gives the highest number, 9999, and one step
  // further wraps round to 1000, so the result keeps four digits.
  EXPECT_EQ(request_number(uuid_ending(0x23, 0x27)), 9999);  // 0x2327 = 8999
  EXPECT_EQ(request_number(uuid_ending(0x23, 0x28)), 1000);  // 0x2328 = 9000
  // 2^120 = 1329227995784915872903807060280344576, which leaves 1576 modulo 9000.
  EXPECT_EQ(request_number(top_byte), 2576);
  // 2^128 - 1 = 340282366920938463463374607431768211455, which leaves 7455 modulo 9000.
  EXPECT_EQ(request_number(all_ones), 8455);
}

TEST(RequestIds, OrdersEndInTheTrackingIdClosesInALowerCaseVersion4Uuid) {
  const auto order_id = order_request_id(kTracking);
  ASSERT_TRUE(order_id) << order_id.error().display();
  EXPECT_TRUE(std::regex_match(*order_id, kOrderRequestId)) << *order_id;

  const auto first = close_request_id();
  const auto second = close_request_id();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, kCloseRequestId)) << *first;
  // The suffix starts at index 13: "gwt-uid-" takes 8 characters, the number 4 and the dash 1.
  // Comparing whole ids would prove less, as they could differ in the number alone while sharing a
  // UUID.
  EXPECT_NE(first->substr(13), second->substr(13)) << "the suffix UUID is fresh each time";
}

// gtest builds a new fixture for each test, so scripted answers and recorded requests don't carry
// over. The fake is destroyed after the test body, and so outlives the sessions created there.
class OrderRequestsTest : public ::testing::Test {
 protected:
  std::string url(std::string_view target) const { return fake.base_url() + std::string(target); }

  FakeDxtrade fake;
};

TEST_F(OrderRequestsTest, PlaceOrderSendsThePreCheckThenTheOrderWithOneBodyAndLogsBoth) {
  // These values show the rounding in the log line: 25000.5 is printed with two decimals as
  // 25000.50, and -1234.56789 with four as -1234.5679.
  fake.on("POST", std::string(kPreCheckTarget),
          {.body = R"({"resultingBP":25000.5,"estimatedBPEffect":-1234.56789,"metrics":{"potentialDayTrader":true}})"});
  fake.on("POST", std::string(kOrderTarget), {.body = R"({"orderId":"77"})"});
  const auto session = make_session(fake.base_url(), "DEMO-1", "NSDQ");

  Result<std::string> answer;
  // capture_stderr hands back the text written to stderr, so the result of the placement leaves
  // the lambda through a captured reference.
  const std::string log = capture_stderr([&] { answer = place_order(*session, kSellLimit); });
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, R"({"orderId":"77"})");

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kPreCheckTarget);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, kOrderTarget);
  const std::string body = requests[1].body;
  // Equal bodies also mean equal request ids: the id is drawn once per placement and used for both
  // requests, not drawn anew for the order.
  EXPECT_EQ(requests[0].body, body);
  const std::string request_id = request_id_of(body);
  EXPECT_TRUE(std::regex_match(request_id, kOrderRequestId)) << request_id;
  // Ties the wire to order_body, whose exact output the table above fixes. The session's account
  // and route must be the ones that went into it.
  EXPECT_EQ(body, order_body(kSellLimit, "DEMO-1", std::string("NSDQ"), request_id).value());
  // One expected header list fits both requests because their bodies have the same length.
  for (const RecordedRequest& sent : requests) EXPECT_EQ(sent.headers, on_the_wire(fake, body.size()));

  // The log is compared in full, so an extra line, a missing one or a changed order fails. The
  // payload line repeats the body as sent, random id included.
  EXPECT_EQ(log, fmt::format("[order] payload: {}\n"
                             "[order] POST {} (pre-check)\n"
                             "[order] pre-check: resultingBP=25000.50, estimatedBPEffect=-1234.5679, PDT=true\n"
                             "[order] POST {} (order)\n",
                             body, url(kPreCheckTarget), url(kOrderTarget)));
  EXPECT_EQ(fake.violations(), std::vector<std::string>{});
}

// Whatever the pre-check returns, the order must follow and its answer must be the result; the
// cases differ just in the line logged. A numeric resultingBP is what selects the summary line.
// Without it the raw answer is logged.
TEST_F(OrderRequestsTest, NoPreCheckOutcomeStopsTheOrder) {
  struct Case {
    std::string_view name;
    ScriptedAnswer pre_check;
    std::string line;
  };
  const std::string long_answer(600, 'x');
  // Text is not converted to numbers or booleans: "12" doesn't count as a resultingBP, and with a
  // usable resultingBP the unusable "5" and "yes" fall back to 0.0000 and false. The error line
  // names status and URL but leaves out the body "boom".
  const std::vector<Case> cases = {
      {"error status", {.status = 500, .body = "boom"},
       fmt::format("[order] pre-check failed (continuing): HTTP 500 from {}", url(kPreCheckTarget))},
      {"not JSON", {.body = "<html>busy</html>"}, "[order] pre-check response: <html>busy</html>"},
      {"resultingBP not a number", {.body = R"({"resultingBP":"12"})"},
       R"([order] pre-check response: {"resultingBP":"12"})"},
      {"only resultingBP usable",
       {.body = R"({"resultingBP":100,"estimatedBPEffect":"5","metrics":{"potentialDayTrader":"yes"}})"},
       "[order] pre-check: resultingBP=100.00, estimatedBPEffect=0.0000, PDT=false"},
      {"a long answer is cut at 500 characters", {.body = long_answer},
       "[order] pre-check response: " + long_answer.substr(0, 500)},
  };
  fake.on("POST", std::string(kOrderTarget), {.body = "accepted"});
  const auto session = make_session(fake.base_url(), "DEMO-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pre-check is scripted anew for each case, while the order's answer, set once before the
    // loop, serves them all.
    fake.on("POST", std::string(kPreCheckTarget), c.pre_check);
    Result<std::string> answer;
    const std::string log = capture_stderr([&] { answer = place_order(*session, kSellLimit); });
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, "accepted");
    // Requests pile up over the loop, so the last one is checked instead of a count.
    EXPECT_EQ(fake.requests().back().target, kOrderTarget);
    // The surrounding line breaks make this a match of a whole line. For the long answer that
    // proves the cut: with a 501st x the closing line break would not follow where expected. The
    // payload line comes first, so there is a line break ahead to match.
    EXPECT_THAT(log, HasSubstr("\n" + c.line + "\n"));
  }
}

TEST_F(OrderRequestsTest, APreCheckThatNeverAnswersStillLeadsToTheOrder) {
  fake.on("POST", std::string(kPreCheckTarget), {.stall = true});
  fake.on("POST", std::string(kOrderTarget), {.body = "accepted"});
  // The short overall limit ends the stalled pre-check after a second. It has to apply to each
  // request separately, since the pre-check uses it up entirely and the order must still get
  // through.
  const auto session =
      make_session(fake.base_url(), "DEMO-1", std::nullopt, {.overall = std::chrono::milliseconds(1000)});

  Result<std::string> answer;
  const std::string log = capture_stderr([&] { answer = place_order(*session, kSellLimit); });
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, "accepted");
  // The text after the colon is left open, as the wording of a timeout comes from the transport
  // and not from an HTTP status.
  EXPECT_THAT(log, HasSubstr("\n[order] pre-check failed (continuing): "));
  EXPECT_THAT(log, HasSubstr(fmt::format("\n[order] POST {} (order)\n", url(kOrderTarget))));
}

TEST_F(OrderRequestsTest, AnOrderRefusedOrUnansweredIsAnHttpError) {
  fake.on("POST", std::string(kPreCheckTarget), {.body = "{}"});
  fake.on("POST", std::string(kOrderTarget),
          {.status = 400, .body = R"({"errorMessage":"Insufficient buying power"})"});
  Result<std::string> refused;
  // The temporary session lives until place_order has returned. The captured log is dropped here,
  // as this part checks the error alone.
  capture_stderr([&] { refused = place_order(*make_session(fake.base_url(), "DEMO-1"), kSellLimit); });
  ASSERT_FALSE(refused);
  // For the order itself the answer's body is part of the error, so the platform's reason reaches
  // the caller. The doubled braces are fmt's escape for literal ones.
  EXPECT_EQ(refused.error().display(),
            fmt::format(R"(HTTP error: HTTP 400 from {}: {{"errorMessage":"Insufficient buying power"}})",
                        url(kOrderTarget)));

  Result<std::string> unanswered;
  // With nothing listening both requests fail. The failed pre-check is logged and passed over, and
  // it is the order's failure that comes back, with the same error kind as a refusal by status.
  const std::string log =
      capture_stderr([&] { unanswered = place_order(*make_session(dead_base_url(), "DEMO-1"), kSellLimit); });
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().kind(), ErrorKind::Http);
  EXPECT_NE(unanswered.error().text(), "");
  EXPECT_THAT(log, HasSubstr("\n[order] pre-check failed (continuing): "));
}

TEST_F(OrderRequestsTest, CancelSendsADeleteWithTheQueryValuesEncoded) {
  // Encoding keeps a value from breaking up the query: "chain&x 1" becomes chain%26x%201. Left as
  // it is, the & would start a new parameter. The space is sent as %20, not as a plus sign.
  const std::string target = "/api/orders/cancel?accountId=DEMO-1&orderChainId=chain%26x%201";
  fake.on("DELETE", target, {.body = "cancelled"});
  // The session's account differs from the one passed to cancel_order, so the expected target
  // shows that the argument decides.
  const auto session = make_session(fake.base_url(), "OTHER-2");

  const auto answer = cancel_order(*session, "DEMO-1", "chain&x 1");
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, "cancelled");
  const RecordedRequest sent = fake.requests().back();
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_EQ(sent.target, target);
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.headers, on_the_wire(fake, std::nullopt));

  fake.on("DELETE", target, {.status = 404, .body = "no such order"});
  const auto refused = cancel_order(*session, "DEMO-1", "chain&x 1");
  ASSERT_FALSE(refused);
  // The error quotes the URL as it was sent, with the encoded values.
  EXPECT_EQ(refused.error().display(), fmt::format("HTTP error: HTTP 404 from {}: no such order", url(target)));
}

TEST_F(OrderRequestsTest, ClosePositionPostsTheKeyOfTheCurrentAccount) {
  fake.on("POST", "/api/positions/close", {.body = "closing"});
  const auto session = make_session(fake.base_url(), "DEMO-1");
  // The account changes after the session was built, so the DEMO-2 expected below shows that
  // close_position reads the current account when called rather than the one given at
  // construction.
  session->set_current_account("DEMO-2");

  const auto answer = close_position(*session, "P-1", "AAPL");
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, "closing");
  const RecordedRequest sent = fake.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/positions/close");
  const std::string request_id = request_id_of(sent.body);
  EXPECT_TRUE(std::regex_match(request_id, kCloseRequestId)) << request_id;
  // The id is taken from the sent body, so this checks the rest: the current account, the position
  // code, the symbol and the member order.
  EXPECT_EQ(sent.body, close_position_body("DEMO-2", "P-1", "AAPL", request_id).value());
  EXPECT_EQ(sent.headers, on_the_wire(fake, sent.body.size()));
}

TEST_F(OrderRequestsTest, OrderHistoryPostsAnEmptyBodyAndIgnoresAFailure) {
  const std::string target = "/api/orders/historyToOrders?from=1700000000000&to=1700086400000";
  fake.on("POST", target, {.status = 500, .body = "down"});
  // A 500 must neither throw nor otherwise disturb the caller, so the evidence is on the fake's
  // side: the request was recorded.
  request_order_history(*make_session(fake.base_url(), "DEMO-1"), 1700000000000, 1700086400000);

  const auto requests = fake.requests();
  // Exactly one request also means that the failure isn't answered with a second attempt.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, target);
  EXPECT_EQ(requests[0].body, "");
  // A POST with an empty body still announces its length as 0, whereas the cancel DELETE sends no
  // length line.
  EXPECT_EQ(requests[0].headers, on_the_wire(fake, 0));
}

}  // namespace
}  // namespace vellomar::dxtrade
