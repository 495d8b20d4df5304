// The DXtrade market-data requests: subscription bodies and their
// best-effort sending, the symbol-search and instrument answers, and query
// values that cannot change the request.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/market_requests.h"
#include "dxtrade/url_query.h"
#include "support/fake_dxtrade.h"

namespace vellomar::dxtrade {
namespace {

using testing::FakeDxtrade;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each call makes its own agent and cookie jar, so tests share no connection state. The check on
// the agent is non-fatal because gtest's fatal checks need a function that returns void. The
// second text is the tracking id that a later test expects in a request header.
std::shared_ptr<Session> session_on(const FakeDxtrade& fake) {
  auto agent = HttpAgent::create({.overall = std::chrono::seconds(5), .connect = std::chrono::seconds(5)});
  EXPECT_TRUE(agent.has_value());
  return std::make_shared<Session>(fake.base_url(), "csrf-7f3a9c", "5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69",
                                   std::nullopt, std::shared_ptr<HttpAgent>(std::move(*agent)),
                                   std::make_shared<CookieJar>(), "DEMO-1");
}

// Reduces the recorded requests to method and target, query included, so that a test can compare
// number, order and address in one step.
std::vector<std::string> targets(const FakeDxtrade& fake) {
  std::vector<std::string> out;
  for (const auto& request : fake.requests()) out.push_back(request.method + " " + request.target);
  return out;
}

TEST(MarketRequests, SubscriptionBodies) {
  // Each added symbol becomes two entries, ORDER and then COMPOSITE_REGIONAL, so two symbols make
  // four. The list of symbols to remove is written even when it is empty.
  EXPECT_EQ(depth_body({"A", "B"}, {}),
            R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"A"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"A"},)"
            R"({"modelFilter":"ORDER","symbol":"B"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"B"}],)"
            R"("symbolsToRemove":[]})");
  EXPECT_EQ(quote_instruments_body({}), R"({"instruments":[]})");
  EXPECT_EQ(quote_marketdata_body({"AAPL", "MSFT"}), R"({"symbolsToAdd":["AAPL","MSFT"],"symbolsToRemove":[]})");
  EXPECT_EQ(time_and_sales_body({"AAPL"}, {"TSLA"}), R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":["TSLA"]})");
  // Not UTF-8: there is no body to send.
  EXPECT_EQ(quote_marketdata_body({"\xff"}), std::nullopt);
}

TEST(MarketRequests, QuoteSubscriptionSendsBothRequestsWhateverTheFirstAnswers) {
  FakeDxtrade fake;
  // The three endpoints all answer with a server error. The subscribe calls are still expected to
  // go out in full, so the second quote request must not depend on the first one's answer.
  fake.on("PUT", "/api/instruments/subscribeInstrumentSymbols", {.status = 500, .body = "down"});
  fake.on("PUT", "/api/marketdata", {.status = 500});
  fake.on("PUT", "/api/marketdepth", {.status = 503});
  auto session = session_on(fake);
  subscribe_quotes(*session, {});
  subscribe_depth(*session, {"A"}, {"B"});
  EXPECT_THAT(targets(fake), ElementsAre("PUT /api/instruments/subscribeInstrumentSymbols", "PUT /api/marketdata",
                                         "PUT /api/marketdepth"));
  const auto requests = fake.requests();
  // An empty symbol list does not suppress the requests: both are sent with empty lists in their
  // bodies.
  EXPECT_EQ(requests[0].body, R"({"instruments":[]})");
  EXPECT_EQ(requests[1].body, R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
  EXPECT_THAT(requests[2].header_values("X-Atmosphere-tracking-id"),
              ElementsAre("5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69"));
}

TEST(MarketRequests, SymbolSearchAnswers) {
  struct Case {
    const char* answer;
    std::vector<SymbolMatch> matches;
  };
  // An id may arrive in several forms and is kept as text: 42 becomes "42", true becomes "true",
  // and null leaves it unset. A missing or null root, or a root without suggests, counts as no
  // matches and not as an error, and unlisted members such as extra are passed over.
  const Case cases[] = {
      {"{}", {}},
      {R"({"root":{}})", {}},
      {R"({"root":null})", {}},
      {R"({"root":{"suggests":[{"id":42,"name":"AAPL","tickSize":0.01,"extra":[1]},{"id":null,"type":"ETF"}]}})",
       {{.id = "42", .name = "AAPL", .tickSize = 0.01}, {.type = "ETF"}}},
      {R"({"root":{"suggests":[{"id":"X-1","exchange":"NYSE","description":"d"},{"id":true}]}})",
       {{.id = "X-1", .description = "d", .exchange = "NYSE"}, {.id = "true"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto matches = read_symbol_matches(c.answer);
    ASSERT_TRUE(matches.has_value()) << matches.error().display();
    EXPECT_EQ(*matches, c.matches);
  }
}

TEST(MarketRequests, MalformedAnswersAreJsonReadErrors) {
  // Beside plain syntax errors these cover a second value after the first, a suggests that is not
  // a list, a name that is a number, and listed members given twice. Unlike an id, a name is not
  // converted from a number.
  const char* answers[] = {
      "",
      "not json",
      R"({"root":{}} {})",
      R"({"root":{"suggests":{}}})",
      R"({"root":{"suggests":[{"name":1}]}})",
      R"({"root":{},"root":{}})",
      R"({"root":{"suggests":[{"id":1,"id":2}]}})",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    auto matches = read_symbol_matches(answer);
    ASSERT_FALSE(matches.has_value());
    EXPECT_EQ(matches.error().kind(), ErrorKind::Io);
    EXPECT_THAT(matches.error().text(), ::testing::StartsWith("Failed to read JSON: "));
  }
  EXPECT_FALSE(read_instrument(R"({"symbol":"AAPL","precision":"two"})").has_value());
  EXPECT_FALSE(read_instrument(R"([{"symbol":"AAPL"}])").has_value());
}

TEST(MarketRequests, SearchAndLookupEncodeTheirValuesAndReadTheAnswers) {
  FakeDxtrade fake;
  // The search text is "BRK B&x=1". Left unencoded, its ampersand would end the text parameter and
  // start a new one called x; encoded as %20, %26 and %3D it stays a single value.
  fake.on("GET", "/api/suggest/multiasset?text=BRK%20B%26x%3D1&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
          {.body = R"({"root":{"suggests":[{"id":7,"name":"BRK.B"}]}})"});
  fake.on("GET", "/api/instruments/info?symbol=AAPL&timezoneOffset=-300&withExDividends=true",
          {.body = R"({"id":5501,"symbol":"AAPL","precision":2,"lotSize":1,"additionalFields":{"k":"v"}})"});
  fake.on("GET", "/api/instruments/info?symbol=NOPE&timezoneOffset=-300&withExDividends=true",
          {.status = 404, .body = "no such instrument"});
  auto session = session_on(fake);

  auto matches = search_symbols(*session, "BRK B&x=1");
  ASSERT_TRUE(matches.has_value()) << matches.error().display();
  EXPECT_THAT(*matches, ElementsAre(SymbolMatch{.id = "7", .name = "BRK.B"}));

  auto instrument = get_instrument(*session, "AAPL");
  ASSERT_TRUE(instrument.has_value()) << instrument.error().display();
  EXPECT_EQ(instrument->id, "5501");
  EXPECT_EQ(instrument->symbol, "AAPL");
  EXPECT_EQ(instrument->precision, 2);
  EXPECT_EQ(instrument->lotSize, 1.0);

  // A 404 is an error that carries the status, the full address with its query, and the answer's
  // body, so the whole text is compared.
  auto missing = get_instrument(*session, "NOPE");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Error::http("HTTP 404 from " + fake.base_url() +
                                         "/api/instruments/info?symbol=NOPE&timezoneOffset=-300&withExDividends=true: "
                                         "no such instrument"));
  EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST(UrlQuery, LeavesUnreservedCharactersAndEncodesEveryOtherByte) {
  EXPECT_EQ(query_value("DEMO-1_a.b~Z9"), "DEMO-1_a.b~Z9");
  // The plus sign must be encoded as well, since form decoding reads a bare plus as a space.
  EXPECT_EQ(query_value("a&b#c?d e=f/g%h+i"), "a%26b%23c%3Fd%20e%3Df%2Fg%25h%2Bi");
  // The length is given because the text starts with a zero byte, at which construction from a
  // plain character pointer would stop. The two bytes of the accented letter are encoded one by
  // one.
  EXPECT_EQ(query_value(std::string("\x00\n\xc3\xa9", 4)), "%00%0A%C3%A9");
  EXPECT_EQ(query_value(""), "");
}

}  // namespace
}  // namespace vellomar::dxtrade
