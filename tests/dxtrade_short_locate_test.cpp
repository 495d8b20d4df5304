// The DXtrade short-locate requests against the fake platform: the URLs and
// headers of issue, accept and decline, how each answer shape becomes
// success or an error text, the cookies taken from answers, and the
// timestamped "[sls]" lines.
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/session.h"
#include "dxtrade/short_locate_requests.h"
#include "support/fake_dxtrade.h"
#include "support/stderr_capture.h"

namespace vellomar::dxtrade {
namespace {

using testing::FakeDxtrade;
using testing::FakeHeaders;
using testing::ScriptedAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// make_session puts these values into the session and on_the_wire builds the expected headers from
// them, so both sides stay in step.
constexpr std::string_view kCsrf = "csrf-7f3a9c";
constexpr std::string_view kTracking = "trk-5d2e";
constexpr std::string_view kJarCookie = "JSESSIONID=session-1";

// Builds a session without a login. Nothing is sent while doing so, which makes the tested call
// the first request that the fake records.
std::shared_ptr<Session> make_session(const std::string& base_url, std::optional<std::string> account) {
  auto agent = HttpAgent::create();
  if (!agent) throw std::runtime_error(agent.error().display());
  auto jar = std::make_shared<CookieJar>();
  // The cookie goes only into the jar. libcurl's own store stays empty, so the first request
  // carries a single Cookie header.
  jar->merge_set_cookies(std::vector<std::string>{std::string(kJarCookie)});
  return std::make_shared<Session>(base_url, std::string(kCsrf), std::string(kTracking), std::nullopt,
                                   std::shared_ptr<HttpAgent>(std::move(*agent)), std::move(jar), std::move(account));
}

// What the peer sees on a session's first request, before any answer has
// put a cookie into libcurl's own store: Host, User-Agent, the 16 API
// headers in order and the empty body's Content-Length.
FakeHeaders on_the_wire(const FakeDxtrade& fake) {
  FakeHeaders headers = {{"Host", fmt::format("127.0.0.1:{}", fake.port())}, {"User-Agent", std::string(kUserAgent)}};
  const HeaderList listed = api_headers(fake.base_url(), std::string(kCsrf), std::string(kTracking),
                                        std::string(kJarCookie));
  headers.insert(headers.end(), listed.begin(), listed.end());
  headers.emplace_back("Content-Length", "0");
  return headers;
}

// The base URL of a port that was just given up, so nothing answers there.
std::string dead_base_url() {
  FakeDxtrade gone;
  // The string is returned by value and is complete before "gone" is destroyed at the end of the
  // function.
  return gone.base_url();
}

// The captured lines without their "[2024-03-05 14:07:09.042] " stamps; a
// line without a stamp is kept whole so that a comparison shows it.
std::vector<std::string> unstamped_lines(const std::string& log) {
  // Static, so the pattern is compiled once and not at each call.
  static const std::regex stamped(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] (.*))");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "[stamp] a\n" gives one entry, "a": after the newline start equals the size and the loop ends,
  // so a final newline adds no empty line. Text after the last newline is still taken, as substr
  // stops at the end of the string.
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    std::smatch match;
    // match holds iterators into line, so the captured part is copied out with str() while line
    // still exists.
    lines.push_back(std::regex_match(line, match, stamped) ? match[1].str() : line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

CookieMap jar_contents(const Session& session) {
  // Returns a copy made under the lock, so that the caller can compare it without holding the jar.
  return session.cookies().with_lock([](const CookieMap& cookies) { return cookies; });
}

enum class Op { Issue, Accept, Decline };

// Lets the tests treat the three operations alike. The quantity of 100 is fixed here and has to
// agree with the one in target_of.
Result<void> run(const Session& session, Op op, std::string_view id) {
  switch (op) {
    case Op::Issue: return request_short_locate(session, id, 100);
    case Op::Accept: return accept_short_locate(session, id);
    case Op::Decline: return decline_short_locate(session, id);
  }
  return {};
}

// The target for account DEMO-1 and an id that needs no encoding.
std::string target_of(Op op, std::string_view id) {
  // The id goes under a different parameter name in each operation: symbol, shortLocateOrderId or
  // locateId. The fake is scripted by the full target, query included, so the text must match what
  // is sent exactly.
  switch (op) {
    case Op::Issue: return fmt::format("/api/shortlocate/issue?accountId=DEMO-1&symbol={}&quantity=100", id);
    case Op::Accept: return fmt::format("/api/shortlocate/accept?accountId=DEMO-1&shortLocateOrderId={}", id);
    case Op::Decline: return fmt::format("/api/shortlocate/decline?accountId=DEMO-1&locateId={}", id);
  }
  return {};
}

TEST(ShortLocate, EachRequestPostsAnEmptyBodyToItsUrlWithTheApiHeaders) {
  struct Case {
    std::optional<std::string> account;
    // A function instead of an Op, because these cases vary the quantity and use ids and accounts
    // that need encoding, which run and target_of do not cover.
    std::function<Result<void>(const Session&)> call;
    std::string target;
  };
  // Without an account the parameter is still sent, with an empty value. A negative quantity goes
  // out as it is, and "/", the blank and "&" become %2F, %20 and %26 so that an id cannot break up
  // the query.
  const std::vector<Case> cases = {
      {std::nullopt, [](const Session& s) { return request_short_locate(s, "BRK/B", -5); },
       "/api/shortlocate/issue?accountId=&symbol=BRK%2FB&quantity=-5"},
      {std::nullopt, [](const Session& s) { return accept_short_locate(s, "SLO 1&2"); },
       "/api/shortlocate/accept?accountId=&shortLocateOrderId=SLO%201%262"},
      {std::nullopt, [](const Session& s) { return decline_short_locate(s, "L-9"); },
       "/api/shortlocate/decline?accountId=&locateId=L-9"},
      {"DEMO 1", [](const Session& s) { return request_short_locate(s, "AAPL", 200); },
       "/api/shortlocate/issue?accountId=DEMO%201&symbol=AAPL&quantity=200"},
      {"DEMO-1", [](const Session& s) { return decline_short_locate(s, "L-9"); },
       "/api/shortlocate/decline?accountId=DEMO-1&locateId=L-9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    FakeDxtrade fake;
    // "PENDING" is neither FAILED nor ERROR, so the answer counts as success.
    fake.on("POST", c.target, {.body = R"({"status":"PENDING"})"});
    Result<void> result;
    // The temporary session lives until the call has returned. The captured text is not used;
    // capturing keeps the trace lines out of the test's output.
    capture_stderr([&] { result = c.call(*make_session(fake.base_url(), c.account)); });
    EXPECT_TRUE(result) << result.error().display();
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].headers, on_the_wire(fake));
    EXPECT_EQ(fake.violations(), std::vector<std::string>{});
  }
}

TEST(ShortLocate, EachAnswerShapeGivesItsOutcome) {
  struct Case {
    std::string_view name;
    Op op;
    std::string_view id;
    ScriptedAnswer answer;
    std::optional<std::string> error;  // none: success
  };
  FakeDxtrade fake;
  // The fake has to be running before the table is built, because two of the expected texts
  // contain its URL with the port.
  const auto url = [&](Op op, std::string_view id) { return fake.base_url() + target_of(op, id); };
  // With a success status, only a JSON object whose status is exactly FAILED or ERROR is a
  // rejection; its message is used if it is a text, otherwise "unknown error". With an error
  // status the first non-empty text of "message" and "error" is shown after "REJECTED: ", and
  // without one the HTTP status and URL are.
  const std::vector<Case> cases = {
      {"success holding FAILED and a message", Op::Issue, "AAPL",
       {.body = R"({"status":"FAILED","message":"No shares available"})"},
       "Short locate issue rejected: No shares available"},
      {"success holding ERROR without a message", Op::Accept, "SLO-1", {.body = R"({"status":"ERROR"})"},
       "Short locate accept rejected: unknown error"},
      {"success holding ERROR and a message that is no text", Op::Decline, "L-1",
       {.body = R"({"status":"ERROR","message":7})"}, "Short locate decline rejected: unknown error"},
      {"success holding a lower-case failed", Op::Decline, "L-2", {.body = R"({"status":"failed","message":"x"})"},
       std::nullopt},
      {"success that is not JSON", Op::Issue, "MSFT", {.body = "OK <b>done</b>"}, std::nullopt},
      {"success that is a JSON array", Op::Accept, "SLO-2", {.body = R"([{"status":"FAILED"}])"}, std::nullopt},
      {"error status with a message", Op::Accept, "SLO-3", {.status = 400, .body = R"({"message":"Locate expired"})"},
       "REJECTED: Locate expired"},
      {"error status with an empty message and an error", Op::Decline, "L-3",
       {.status = 500, .body = R"({"message":"","error":"Internal failure"})"}, "REJECTED: Internal failure"},
      {"error status holding FAILED but neither text", Op::Issue, "TSLA",
       {.status = 409, .body = R"({"status":"FAILED","message":""})"},
       "Short locate issue failed: HTTP 409 from " + url(Op::Issue, "TSLA")},
      {"error status that is not JSON", Op::Decline, "L-4", {.status = 403, .body = "Forbidden"},
       "Short locate decline failed: HTTP 403 from " + url(Op::Decline, "L-4")},
  };
  const auto session = make_session(fake.base_url(), "DEMO-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("POST", target_of(c.op, c.id), c.answer);
    Result<void> result;
    capture_stderr([&] { result = run(*session, c.op, c.id); });
    if (c.error) {
      ASSERT_FALSE(result);
      // The table holds the bare text; display() adds "HTTP error: " for the kind, also when the
      // server rejected a request with status 200.
      EXPECT_EQ(result.error().display(), "HTTP error: " + *c.error);
    } else {
      EXPECT_TRUE(result) << result.error().display();
    }
  }
  // One request per case: a failed or rejected request is not sent again.
  EXPECT_EQ(fake.requests().size(), cases.size());
  EXPECT_EQ(fake.violations(), std::vector<std::string>{});
}

TEST(ShortLocate, NoAnswerFailsWithTheClientsText) {
  const auto session = make_session(dead_base_url(), "DEMO-1");
  for (const Op op : {Op::Issue, Op::Accept, Op::Decline}) {
    const std::string word = op == Op::Issue ? "issue" : op == Op::Accept ? "accept" : "decline";
    SCOPED_TRACE(word);
    Result<void> result;
    const std::string log = capture_stderr([&] { result = run(*session, op, "X-1"); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Http);
    const std::string prefix = fmt::format("Short locate {} failed: ", word);
    // An ASSERT, because substr below would throw if the text were shorter than the prefix.
    ASSERT_THAT(result.error().text(), StartsWith(prefix));
    // The rest is libcurl's own wording, which the test does not fix. It only asks that the same
    // words appear in both log lines.
    const std::string client_text = result.error().text().substr(prefix.size());
    EXPECT_NE(client_text, "");
    const auto lines = unstamped_lines(log);
    EXPECT_THAT(lines, ::testing::Contains("[sls] Non-HTTP error (connection/timeout): " + client_text));
    // "body=" ends the line with nothing after it, since there was no answer to quote.
    EXPECT_THAT(lines, ::testing::Contains(fmt::format("[sls] {} FAILED: {} body=", word, client_text)));
  }
}

TEST(ShortLocate, CookiesOfSuccessAndErrorAnswersGoIntoTheJar) {
  FakeDxtrade fake;
  // Two cookies in one answer, to show that both are taken and counted in the log line. The accept
  // answer below then gives SLS_A a new value.
  fake.on("POST", target_of(Op::Issue, "AAPL"),
          {.headers = {{"Set-Cookie", "SLS_A=1; Path=/"}, {"Set-Cookie", "SLS_B=2"}}, .body = "{}"});
  fake.on("POST", target_of(Op::Accept, "SLO-1"), {.headers = {{"Set-Cookie", "SLS_A=3"}}, .body = "{}"});
  fake.on("POST", target_of(Op::Decline, "L-1"),
          {.status = 400, .headers = {{"Set-Cookie", "SLS_C=4; HttpOnly"}}, .body = R"({"message":"no"})"});
  const auto session = make_session(fake.base_url(), "DEMO-1");

  const std::string issue_log = capture_stderr([&] { EXPECT_TRUE(run(*session, Op::Issue, "AAPL")); });
  EXPECT_THAT(unstamped_lines(issue_log), ::testing::Contains("[sls] issue Set-Cookie received: 2 cookies updated"));
  const std::string accept_log = capture_stderr([&] { EXPECT_TRUE(run(*session, Op::Accept, "SLO-1")); });
  // Accept stores its cookie like the others, as the jar shows at the end, but writes no line
  // about it.
  EXPECT_THAT(accept_log, Not(HasSubstr("Set-Cookie received")));
  Result<void> declined;
  capture_stderr([&] { declined = run(*session, Op::Decline, "L-1"); });
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().display(), "HTTP error: REJECTED: no");

  // SLS_A went from 1 to 3, SLS_B stayed, and SLS_C came with the 400 answer, so cookies are
  // merged even when the request fails. Attributes such as Path and HttpOnly are not kept.
  EXPECT_EQ(jar_contents(*session),
            (CookieMap{{"JSESSIONID", "session-1"}, {"SLS_A", "3"}, {"SLS_B", "2"}, {"SLS_C", "4"}}));
}

TEST(ShortLocate, TheLinesTraceEachRequestWithoutCookieValues) {
  FakeDxtrade fake;
  // Longer than the 500 characters that the log lines show of a body, so the cut becomes visible.
  const std::string long_body(600, 'x');
  fake.on("POST", target_of(Op::Issue, "AAPL"),
          {.headers = {{"Set-Cookie", "SLS_A=secret-1"}}, .body = R"({"status":"FAILED","message":"No shares"})"});
  fake.on("POST", target_of(Op::Decline, "L-1"), {.status = 503, .body = long_body});
  fake.on("POST", target_of(Op::Accept, "SLO-1"), {.body = long_body});
  const std::string issue_url = fake.base_url() + target_of(Op::Issue, "AAPL");
  const std::string decline_url = fake.base_url() + target_of(Op::Decline, "L-1");
  const std::string accept_url = fake.base_url() + target_of(Op::Accept, "SLO-1");
  const std::string cut = long_body.substr(0, 500);

  // A new session for each request: with a shared one, the SLS_A set by this answer would turn up
  // among the cookie keys of the later logs.
  const std::string issue_log =
      capture_stderr([&] { EXPECT_FALSE(run(*make_session(fake.base_url(), "DEMO-1"), Op::Issue, "AAPL")); });
  // ElementsAre fixes the number and order of the lines. The len=20 is the length of
  // "JSESSIONID=session-1": 10 for the name, 1 for "=" and 9 for the value.
  EXPECT_THAT(unstamped_lines(issue_log),
              ElementsAre("[sls] POST " + issue_url + " (issue)", R"([sls] Cookie keys: ["JSESSIONID"] (len=20))",
                          "[sls] issue Set-Cookie received: 1 cookies updated",
                          R"([sls] issue response (200): {"status":"FAILED","message":"No shares"})",
                          "[sls] issue REJECTED by server: No shares"));

  const std::string decline_log =
      capture_stderr([&] { EXPECT_FALSE(run(*make_session(fake.base_url(), "DEMO-1"), Op::Decline, "L-1")); });
  // For an error status the body is logged twice, once when the answer arrives and once in the
  // FAILED line, cut to 500 characters both times.
  EXPECT_THAT(unstamped_lines(decline_log),
              ElementsAre("[sls] POST " + decline_url + " (decline)", R"([sls] Cookie keys: ["JSESSIONID"] (len=20))",
                          "[sls] HTTP 503 response body: " + cut,
                          fmt::format("[sls] decline FAILED: HTTP 503 from {} body={}", decline_url, cut)));

  const std::string accept_log =
      capture_stderr([&] { EXPECT_TRUE(run(*make_session(fake.base_url(), "DEMO-1"), Op::Accept, "SLO-1")); });
  // A body that is not JSON still counts as success here, and the trace ends with the response
  // line.
  EXPECT_THAT(unstamped_lines(accept_log),
              ElementsAre("[sls] POST " + accept_url + " (accept)", R"([sls] Cookie keys: ["JSESSIONID"] (len=20))",
                          "[sls] accept response (200): " + cut));

  // Names of cookies may be logged, but their values may not, whether they came from the jar or
  // from an answer; the same goes for the CSRF token.
  for (const std::string& log : {issue_log, decline_log, accept_log}) {
    EXPECT_THAT(log, Not(HasSubstr("session-1")));
    EXPECT_THAT(log, Not(HasSubstr("secret-1")));
    EXPECT_THAT(log, Not(HasSubstr(std::string(kCsrf))));
  }
}

}  // namespace
}  // namespace vellomar::dxtrade
