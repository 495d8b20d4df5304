// The DXtrade HTTP session against the fake platform, through the real
// libcurl agent: what goes on the wire (header lists in order, cookies,
// bodies), the login's outcomes, the account switch and how failures become
// errors.
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/content_encodings.h"
#include "dxtrade/cookie_jar.h"
#include "dxtrade/curl_library.h"
#include "dxtrade/headers.h"
#include "dxtrade/http_session.h"
#include "dxtrade/login.h"
#include "support/fake_dxtrade.h"
#include "support/stderr_capture.h"

namespace vellomar::dxtrade {
namespace {

using testing::FakeDxtrade;
using testing::FakeHeaders;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A failed create becomes an exception, since gtest's ASSERT macros need a function that returns
// void and the fixture calls this as a member initialiser.
std::unique_ptr<HttpAgent> make_agent(AgentTimeouts timeouts = {}) {
  auto agent = HttpAgent::create(timeouts);
  if (!agent) throw std::runtime_error(agent.error().display());
  return std::move(*agent);
}

// What the peer sees: libcurl's Host and User-Agent, the listed headers in
// order, the Cookie header of the agent's store when it holds a matching
// cookie, and Content-Length when there is a body.
FakeHeaders on_the_wire(const FakeDxtrade& fake, const HeaderList& listed, std::optional<std::string> store_cookie,
                        std::optional<std::size_t> content_length = std::nullopt) {
  FakeHeaders headers = {{"Host", fmt::format("127.0.0.1:{}", fake.port())}, {"User-Agent", std::string(kUserAgent)}};
  headers.insert(headers.end(), listed.begin(), listed.end());
  if (store_cookie) headers.emplace_back("Cookie", *store_cookie);
  // The test is for presence, not for a value above zero: a length of 0 still adds the header,
  // which the account switch with its empty body relies on.
  if (content_length) headers.emplace_back("Content-Length", std::to_string(*content_length));
  return headers;
}

// The cookies of the jar's header, whose order follows its hash map.
std::set<std::string> cookie_set(std::string_view header) {
  std::set<std::string> cookies;
  while (!header.empty()) {
    // "a=1; b=2" gives {"a=1", "b=2"}. For the last pair find returns npos, substr takes the rest
    // and the loop stops; an empty header gives an empty set.
    const auto end = header.find("; ");
    cookies.emplace(header.substr(0, end));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 2);
  }
  return cookies;
}

// Packs the text with a single deflate call. window_bits also picks the wrapper that zlib writes:
// 15 gives the zlib format, 15 + 16 the gzip format.
std::string compressed(std::string_view text, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // The buffer must hold the whole result, because deflate runs only once with Z_FINISH. The bound
  // leaves room for that, and the resize below cuts the string to the bytes written.
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  // zlib declares next_in without const by default, though deflate only reads from it; hence the
  // const_cast.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// gtest builds a new fixture for each test, so the request log and the agent's cookie store start
// empty. The agent is declared after the fake and so is destroyed first, while its server still
// exists.
class SessionTest : public ::testing::Test {
 protected:
  // The default password is the one the fake accepts. A successful login leaves two recorded
  // requests, the start page and the login, so later checks look at requests().back().
  Result<LoginSession> log_in(std::string_view password = "demo-password") {
    return login(*agent, fake.base_url(), "demo", password);
  }
  // Sends without logging in first. With no listed headers, the only Cookie header on the wire is
  // the one from the agent's own store.
  Result<HttpResponse> get(std::string target, HeaderList headers = {}) {
    return agent->send({.method = "GET", .url = fake.base_url() + target, .headers = std::move(headers)});
  }

  FakeDxtrade fake;
  std::unique_ptr<HttpAgent> agent = make_agent();
};

TEST_F(SessionTest, LoginSendsTheBrowserHeadersAndTheCredentialsInKeyOrder) {
  auto session = log_in();
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->csrf_token, "csrf-7f3a9c");

  const auto requests = fake.requests();
  // An ASSERT, because the checks below index into the vector and must not run when a request is
  // missing.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].headers, on_the_wire(fake, page_headers(), std::nullopt));
  EXPECT_EQ(requests[0].body, "");

  // Compared as raw text, so the order of the keys and the absence of spaces are part of the
  // check, not just the values.
  const std::string body = R"({"password":"demo-password","username":"demo"})";
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/auth/login");
  EXPECT_EQ(requests[1].body, body);
  // The start page's cookie travels twice: in the jar's listed header and from the agent's store.
  EXPECT_EQ(requests[1].headers, on_the_wire(fake, login_headers(fake.base_url(), "DXT_PAGE=page-1"),
                                             "DXT_PAGE=page-1", body.size()));
  // The token from the start page is not sent with the login itself. An empty vector means that
  // the header is absent; a header sent without a value would show as one empty string.
  EXPECT_EQ(requests[1].header_values("X-CSRF-Token"), std::vector<std::string>{});

  EXPECT_EQ(cookie_set(session->cookies->cookie_header()),
            (std::set<std::string>{"DXT_PAGE=page-1", "JSESSIONID=session-1"}));
  EXPECT_EQ(fake.violations(), std::vector<std::string>{});
}

TEST_F(SessionTest, ApiRequestsCarryTheSixteenHeadersThenTheStoresCookies) {
  auto session = log_in();
  ASSERT_TRUE(session) << session.error().display();
  fake.on("PUT", "/api/marketdata", {.body = "{}"});
  // The caller reads the jar and lists its header among the sixteen; the agent adds its store's
  // header after them. The same cookies therefore reach the peer twice, in two formats.
  const HeaderList headers =
      api_headers(fake.base_url(), session->csrf_token, "0b6c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d",
                  session->cookies->cookie_header());
  ASSERT_EQ(headers.size(), 16u);
  auto response = agent->send(
      {.method = "PUT", .url = fake.base_url() + "/api/marketdata", .headers = headers, .body = R"({"a":1})"});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 200);

  const RecordedRequest sent = fake.requests().back();
  EXPECT_EQ(sent.method, "PUT");
  // These seven bytes are the Content-Length of 7 expected below.
  EXPECT_EQ(sent.body, R"({"a":1})");
  // Equal paths: the store's cookies in the order they were set, with no space.
  EXPECT_EQ(sent.headers, on_the_wire(fake, headers, "DXT_PAGE=page-1;JSESSIONID=session-1", 7));
}

TEST_F(SessionTest, APageWithoutTheCsrfTagStillLogsInAndSendsAnEmptyToken) {
  // The page has a meta tag, but not the csrf one. The token search then yields an empty string,
  // and the login goes on instead of failing.
  fake.set_start_page("<html><head><meta name=\"viewport\" content=\"width=device-width\"></head></html>");
  auto session = log_in();
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->csrf_token, "");
  EXPECT_EQ(fake.requests().back().target, "/api/auth/login");

  fake.on("GET", "/api/users/settings", {.body = "{}"});
  ASSERT_TRUE(get("/api/users/settings", api_headers(fake.base_url(), session->csrf_token, "", "")));
  const RecordedRequest sent = fake.requests().back();
  // libcurl leaves out a header that is given as a name and a colon with nothing after it, so an
  // empty value reaches the peer only if the agent writes it in libcurl's semicolon form. These
  // checks notice if that is lost.
  EXPECT_EQ(sent.header_values("X-CSRF-Token"), std::vector<std::string>{""});
  EXPECT_EQ(sent.header_values("X-Atmosphere-tracking-id"), std::vector<std::string>{""});
  // The empty jar's header is sent too, before the store's.
  EXPECT_EQ(sent.header_values("Cookie"), (std::vector<std::string>{"", "DXT_PAGE=page-1;JSESSIONID=session-1"}));
}

TEST_F(SessionTest, ALaterSetCookieReplacesOrClearsACookieInBothStores) {
  FakeDxtrade::Options options;
  // The start page sets three cookies and the login answer then touches two of them: "swap" gets a
  // new value, "gone" is emptied and expired by Max-Age=0, and "keep" stays as it was.
  options.start_page_cookies = {"swap=old; Path=/", "keep=1; Path=/", "gone=yes; Path=/"};
  options.login_cookies = {"swap=new; Path=/", "gone=; Path=/; Max-Age=0"};
  // The cookies are options of the constructor, so this test starts its own platform instead of
  // using the fixture's.
  FakeDxtrade platform(options);
  auto session = login(*agent, platform.base_url(), "demo", "demo-password");
  ASSERT_TRUE(session) << session.error().display();

  platform.on("GET", "/api/next", {.body = "{}"});
  ASSERT_TRUE(agent->send({.method = "GET",
                           .url = platform.base_url() + "/api/next",
                           .headers = {{"Cookie", session->cookies->cookie_header()}}}));
  // The first value is the jar's listed header, the second the store's. Comparing them in one
  // request shows where the two differ.
  const auto cookies = platform.requests().back().header_values("Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  // The jar only ever replaces values; the store drops an expired cookie and
  // keeps a replaced one in its first place.
  EXPECT_EQ(cookie_set(cookies[0]), (std::set<std::string>{"keep=1", "swap=new", "gone="}));
  EXPECT_EQ(cookies[1], "swap=new;keep=1");
}

TEST_F(SessionTest, AFailedLoginShowsThePrefixTwiceAndThePrettyAnswer) {
  auto session = log_in("wrong");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), ErrorKind::Login);
  // display() puts "login failed: " for the kind in front of a text that itself begins "Login
  // failed: ". The rest is the server's answer, printed again with an indent of two spaces.
  EXPECT_EQ(session.error().display(),
            "login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": false\n  }\n}");
}

TEST_F(SessionTest, OnlyTheBooleanTrueCountsAsASuccessfulLogin) {
  // A text instead of a boolean, a missing key, an array in place of the inner object, the key at
  // the wrong level, and an array as the whole answer. The reader must get past values of the
  // wrong type without throwing.
  for (const std::string body : {R"({"loginInfoTO":{"successful":"true"}})", R"({"loginInfoTO":{}})",
                                 R"({"loginInfoTO":[true]})", R"({"successful":true})", "[]"}) {
    // The scripted answer takes the place of the fake's own login, which would accept these
    // credentials.
    fake.on("POST", "/api/auth/login", {.body = body});
    auto session = log_in();
    ASSERT_FALSE(session) << body;
    EXPECT_EQ(session.error().kind(), ErrorKind::Login) << body;
    EXPECT_THAT(session.error().text(), StartsWith("Login failed: ")) << body;
  }
}

// A number beyond a double's range is an error of its own in the JSON
// reader, not a syntax error; it must not escape as an exception either.
TEST_F(SessionTest, ALoginAnswerThatIsNotJsonIsAnIoError) {
  for (const std::string body : {"<html>Service Unavailable</html>", R"({"loginInfoTO":{"successful":1e999}})"}) {
    fake.on("POST", "/api/auth/login", {.body = body});
    auto session = log_in();
    ASSERT_FALSE(session) << body;
    // An answer that parses but does not report success is a Login error; one that cannot be read
    // as JSON is an Io error. The kind lets a caller tell a refusal from a broken answer.
    EXPECT_EQ(session.error().kind(), ErrorKind::Io) << body;
    EXPECT_THAT(session.error().display(), StartsWith("IO error: Failed to read JSON: ")) << body;
  }
}

TEST_F(SessionTest, AnErrorStatusNamesStatusFinalUrlAndBody) {
  struct Case {
    std::string method, target;
    ScriptedAnswer answer;
    // The "{}" stands for the base URL, whose port is known only once the case's platform is
    // running.
    std::string text;
    // How many requests the platform sees. A failing start page gives 1, because login stops there
    // and never posts the credentials; a failing login gives 2.
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"GET", "/", {.status = 503, .body = "maintenance"}, "HTTP 503 from {}/: maintenance", 1},
      {"POST", "/api/auth/login", {.status = 401, .body = "denied"}, "HTTP 401 from {}/api/auth/login: denied", 2},
  };
  for (const Case& c : cases) {
    // A new platform for each case, so that the request count starts from zero.
    FakeDxtrade platform;
    platform.on(c.method, c.target, c.answer);
    auto session = login(*agent, platform.base_url(), "demo", "demo-password");
    ASSERT_FALSE(session) << c.target;
    // fmt::runtime is needed because the format string is data and cannot be checked at compile
    // time. Comparing whole errors covers the kind as well as the text.
    EXPECT_EQ(session.error(), Error::http(fmt::format(fmt::runtime(c.text), platform.base_url())));
    EXPECT_EQ(platform.requests().size(), c.requests);
  }
}

TEST_F(SessionTest, TrailingSlashesOfTheBaseUrlLeaveOneSlashBeforeEachPath) {
  for (const std::string suffix : {"", "/", "//"}) {
    FakeDxtrade platform;
    // Paths are added with their own leading slash, so the base must end without one. Untrimmed,
    // the "//" case would ask for "///api/auth/login".
    const std::string base = trim_base_url(platform.base_url() + suffix);
    ASSERT_TRUE(login(*agent, base, "demo", "demo-password")) << suffix;
    const auto requests = platform.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/");
    EXPECT_EQ(requests[1].target, "/api/auth/login");
    // The Referer is the trimmed base plus one slash, so it is the same for the three suffixes.
    EXPECT_EQ(requests[1].header_values("Referer"), std::vector<std::string>{platform.base_url() + "/"});
  }
}

TEST_F(SessionTest, NoResponseIsAnHttpErrorWithTheClientsText) {
  // The string is declared outside the block because it has to outlive the fake. Once the block
  // ends nothing listens on that port, and the connection fails.
  std::string base;
  {
    FakeDxtrade closed;
    base = closed.base_url();
  }
  auto session = login(*agent, base, "demo", "demo-password");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), ErrorKind::Http);
  EXPECT_THAT(session.error().text(), HasSubstr("127.0.0.1"));
  // Texts that begin with "HTTP " and a status are for answers that did arrive. A failed
  // connection must not look like one of them.
  EXPECT_THAT(session.error().text(), ::testing::Not(StartsWith("HTTP ")));
}

TEST_F(SessionTest, ASilentServerIsCutOffByTheOverallTimeout) {
  // The limits are short so that the test ends after about 300 ms; the fixture's agent would wait
  // for its default timeouts.
  auto quick = make_agent({.overall = std::chrono::milliseconds(300), .connect = std::chrono::milliseconds(300)});
  fake.on("GET", "/", {.stall = true});
  auto session = login(*quick, fake.base_url(), "demo", "demo-password");
  ASSERT_FALSE(session);
  // No answer had begun when the time ran out, so the error is of kind Http. Compare the next
  // test, where the same timeout strikes during the body.
  EXPECT_EQ(session.error().kind(), ErrorKind::Http);
  EXPECT_THAT(session.error().text(), HasSubstr("timed out"));
}

TEST_F(SessionTest, ALoginAnswerCutOffMidBodyIsTheIoErrorOfTheTimeout) {
  auto quick = make_agent({.overall = std::chrono::milliseconds(300), .connect = std::chrono::milliseconds(300)});
  // The fake holds back 20 bytes, so the client already has a good status and the start of the
  // body when the 300 ms are over. The failure then belongs to reading the answer and is reported
  // as Io.
  fake.on("POST", "/api/auth/login", {.body = R"({"loginInfoTO":)", .missing_body_bytes = 20});
  auto session = login(*quick, fake.base_url(), "demo", "demo-password");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), ErrorKind::Io);
  EXPECT_THAT(session.error().text(), HasSubstr("timed out"));
}

TEST_F(SessionTest, RedirectsAreFollowedUpToFive) {
  // Builds a chain in which /r1 points to /r2 and so on, up to /r6 which points to /r7. The
  // starting point decides how many redirects a request meets.
  for (int hop = 1; hop <= 6; ++hop) {
    fake.on("GET", fmt::format("/r{}", hop),
            {.status = 302, .headers = {{"Location", fmt::format("/r{}", hop + 1)}}});
  }
  fake.on("GET", "/r7", {.body = "arrived"});

  // From /r2 there are five redirects (r2 to r3, up to r6 to r7), just within the limit. That
  // makes six requests, /r2 to /r7.
  auto five = get("/r2");
  ASSERT_TRUE(five) << five.error().display();
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "arrived");
  // The response carries the URL that finally answered, not the one asked for; error texts are
  // built from it.
  EXPECT_EQ(five->url, fake.base_url() + "/r7");
  EXPECT_EQ(fake.requests().size(), 6u);

  // From /r1 the sixth redirect is the answer of /r6. The requests /r1 to /r6 are sent, which
  // brings the total from 6 to 12, and /r7 is not asked for again.
  auto six = get("/r1");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error(), Error::http("Maximum (5) redirects followed"));
  // The sixth redirect is not followed.
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 12u);
  EXPECT_EQ(requests.back().target, "/r6");
}

TEST_F(SessionTest, RedirectsChangeTheMethodAndBodyAsABrowserDoes) {
  struct Case {
    std::string method;
    int status;
    std::string next_method;
    bool keeps_body;
  };
  // A 303 turns POST, PUT and DELETE into a GET without a body. 301 and 302 do so for POST, while
  // a PUT answered with 302 stays a PUT and keeps its body. 307 and 308 repeat method and body
  // unchanged.
  const std::vector<Case> cases = {
      {"POST", 303, "GET", false}, {"PUT", 303, "GET", false},  {"DELETE", 303, "GET", false},
      {"POST", 302, "GET", false}, {"POST", 301, "GET", false}, {"PUT", 302, "PUT", true},
      {"POST", 307, "POST", true}, {"PUT", 307, "PUT", true},   {"POST", 308, "POST", true},
  };
  // Listing Accept, Accept-Encoding and Content-Type keeps libcurl from adding its own.
  const HeaderList listed = {{"Accept", "*/*"},
                             {"Accept-Encoding", std::string(kAcceptEncoding)},
                             {"Content-Type", "text/plain"},
                             {"X-Listed", "same"}};
  for (const Case& c : cases) {
    FakeDxtrade platform;
    platform.on(c.method, "/from", {.status = c.status, .headers = {{"Location", "/to"}}});
    platform.on(c.next_method, "/to", {.body = "arrived"});
    // The DELETE case goes out with no body at all, which the empty optional expresses; an empty
    // string would be a body of length 0.
    const std::optional<std::string> body = c.method == "DELETE" ? std::nullopt : std::optional<std::string>("x=1");
    auto response =
        agent->send({.method = c.method, .url = platform.base_url() + "/from", .headers = listed, .body = body});
    const std::string label = fmt::format("{} {}", c.method, c.status);
    ASSERT_TRUE(response) << label << ": " << response.error().display();
    EXPECT_EQ(response->body, "arrived") << label;
    EXPECT_EQ(response->url, platform.base_url() + "/to") << label;

    const auto requests = platform.requests();
    ASSERT_EQ(requests.size(), 2u) << label;
    EXPECT_EQ(requests[1].method, c.next_method) << label;
    EXPECT_EQ(requests[1].body, c.keeps_body ? "x=1" : "") << label;
    // "x=1" is three bytes long. When the body is dropped its Content-Length must go too, or the
    // peer would wait for bytes that never come.
    const std::optional<std::size_t> length = c.keeps_body ? std::optional<std::size_t>(3) : std::nullopt;
    // The listed headers are repeated after the redirect, Content-Type included, even when the
    // request has become a GET without a body. No answer here sets a cookie, so no Cookie header
    // is expected.
    EXPECT_EQ(requests[1].headers, on_the_wire(platform, listed, std::nullopt, length)) << label;
  }
}

TEST_F(SessionTest, ARedirectStatusWithoutLocationIsTheAnswer) {
  fake.on("GET", "/from", {.status = 302, .headers = {{"Location", "/to"}}});
  fake.on("GET", "/to", {.body = "arrived"});
  fake.on("GET", "/nowhere", {.status = 302, .body = "stay"});
  // The earlier redirect must not lend its target to the later answer.
  ASSERT_TRUE(get("/from"));
  auto response = get("/nowhere");
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->body, "stay");
  // The last request is /nowhere itself, so nothing was sent after its 302.
  EXPECT_EQ(fake.requests().back().target, "/nowhere");
}

TEST_F(SessionTest, ARedirectToAnotherSchemeFails) {
  // The target names a scheme other than HTTP. The result must be an error, not the 302 handed
  // back as an answer, and the one recorded request shows that the redirect got no further.
  fake.on("GET", "/from", {.status = 302, .headers = {{"Location", "ftp://127.0.0.1/file"}}});
  auto response = get("/from");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_THAT(response.error().text(), HasSubstr("ftp"));
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(SessionTest, ARedirectsCookiesReachTheStoreAndOnlyTheFinalAnswersReachTheJar) {
  fake.on("GET", "/from", {.status = 302, .headers = {{"Location", "/to"}, {"Set-Cookie", "hop=1; Path=/"}}});
  fake.on("GET", "/to", {.status = 404, .headers = {{"Set-Cookie", "last=2; Path=/"}}, .body = "gone"});
  // "jar=0" plays the part of the jar's listed header. It goes out again after the redirect,
  // followed by the store's "hop=1", which the 302 has just set.
  auto response = get("/from", {{"Cookie", "jar=0"}});
  ASSERT_TRUE(response) << response.error().display();
  // An error status is still a response, so send succeeds; turning it into an error is a separate
  // step, done by http_error from status, final URL and body.
  EXPECT_EQ(http_error(*response), Error::http(fmt::format("HTTP 404 from {}/to: gone", fake.base_url())));
  // A jar fed from set_cookies() never learns of "hop=1"; only the agent's store holds cookies set
  // on the way.
  EXPECT_EQ(response->set_cookies(), std::vector<std::string>{"last=2; Path=/"});
  EXPECT_EQ(fake.requests().back().header_values("Cookie"), (std::vector<std::string>{"jar=0", "hop=1"}));

  fake.on("GET", "/next", {.body = "{}"});
  ASSERT_TRUE(get("/next"));
  EXPECT_EQ(fake.requests().back().header_values("Cookie"), std::vector<std::string>{"hop=1;last=2"});
}

TEST_F(SessionTest, AStoredCookieGoesOnlyToThePathsItCovers) {
  fake.on("GET", "/api/set", {.headers = {{"Set-Cookie", "wide=2; Path=/"}, {"Set-Cookie", "scoped=1; Path=/api"}}});
  fake.on("GET", "/api/orders", {.body = "{}"});
  fake.on("GET", "/apiary", {.body = "{}"});
  ASSERT_TRUE(get("/api/set"));
  struct Case {
    std::string target;
    std::vector<std::string> cookies;
  };
  // Path=/api covers /api/orders but not /apiary, because a match has to end at a slash. Where
  // both cookies apply, the longer path goes first, although "wide" was set earlier.
  const std::vector<Case> cases = {
      {"/api/orders", {"scoped=1;wide=2"}},
      {"/apiary", {"wide=2"}},
      {"/", {"wide=2"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(get(c.target)) << c.target;
    EXPECT_EQ(fake.requests().back().header_values("Cookie"), c.cookies) << c.target;
  }
}

TEST_F(SessionTest, EveryAdvertisedZlibEncodingIsDecoded) {
  // The repeated characters make the text far longer than its packed form. Code that took
  // Content-Length for the size of the decoded body would cut it short and fail here.
  const std::string text = R"({"loginInfoTO":{"successful":true},"padding":")" + std::string(2000, 'x') + "\"}";
  // The HTTP name "deflate" means the zlib format, hence 15 and not a raw stream.
  for (const auto& [encoding, window_bits] : {std::pair{"gzip", 15 + 16}, {"deflate", 15}}) {
    fake.on("GET", "/packed", {.headers = {{"Content-Encoding", encoding}}, .body = compressed(text, window_bits)});
    auto response = get("/packed", page_headers());
    ASSERT_TRUE(response) << response.error().display();
    // A response can arrive with its status while its body fails to decode or to finish. send then
    // still succeeds and the failure is kept in body_error, so it has to be checked apart from the
    // response.
    EXPECT_FALSE(response->body_error) << encoding;
    EXPECT_EQ(response->body, text) << encoding;
  }
}

TEST_F(SessionTest, AListedAcceptEncodingNamesWhatThisLibcurlDecodes) {
  fake.on("GET", "/plain", {.body = "{}"});
  // The caller's value is not sent as given: the agent puts in the list of encodings that the
  // libcurl in use can decode.
  ASSERT_TRUE(get("/plain", {{"Accept-Encoding", "gzip, compress"}}));
  // The expectation comes from the same library's feature bits, so the test also holds with a
  // libcurl built without brotli or zstd.
  const int features = curl_library()->version_info(CURLVERSION_NOW)->features;
  EXPECT_EQ(fake.requests().back().header_values("Accept-Encoding"),
            std::vector<std::string>{decodable_encodings(features).accept_encoding});
}

TEST(ContentEncodings, OnlyWhatLibcurlDecodesIsAdvertisedAndTheRestIsNamed) {
  struct Case {
    int features;
    std::string accept_encoding;
    std::string line;
  };
  // The LIBZ bit stands for both gzip and deflate, while br and zstd have a bit each. The order of
  // the names is fixed, the SSL bit changes nothing, and with no decoder left the value is
  // "identity". The line is empty when nothing is left out.
  const std::vector<Case> cases = {
      {CURL_VERSION_LIBZ | CURL_VERSION_BROTLI | CURL_VERSION_ZSTD | CURL_VERSION_SSL, "gzip, deflate, br, zstd", ""},
      {CURL_VERSION_LIBZ | CURL_VERSION_BROTLI, "gzip, deflate, br",
       "[http] libcurl 7.1 cannot decode zstd; advertising Accept-Encoding: gzip, deflate, br"},
      {CURL_VERSION_LIBZ, "gzip, deflate",
       "[http] libcurl 7.1 cannot decode br, zstd; advertising Accept-Encoding: gzip, deflate"},
      {CURL_VERSION_BROTLI | CURL_VERSION_ZSTD, "br, zstd",
       "[http] libcurl 7.1 cannot decode gzip, deflate; advertising Accept-Encoding: br, zstd"},
      {CURL_VERSION_SSL, "identity",
       "[http] libcurl 7.1 cannot decode gzip, deflate, br, zstd; advertising Accept-Encoding: identity"},
  };
  for (const Case& c : cases) {
    const ContentEncodings encodings = decodable_encodings(c.features);
    EXPECT_EQ(encodings.accept_encoding, c.accept_encoding) << c.features;
    EXPECT_EQ(left_out_line(encodings, "7.1"), c.line) << c.features;
  }
}

TEST_F(SessionTest, OneAgentServesSeveralThreadsOneRequestAtATime) {
  fake.on("GET", "/ping", {.body = "pong"});
  // One counter per thread, so the threads share the agent but no counter, and the counters need
  // no lock.
  std::vector<int> ok(2, 0);
  {
    // The jthreads join when this block ends. The counters may be read only after that.
    std::vector<std::jthread> threads;
    for (int& count : ok) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          auto response = get("/ping");
          if (response && response->body == "pong") ++count;
        }
      });
    }
  }
  EXPECT_EQ(ok, (std::vector<int>{10, 10}));
}

TEST_F(SessionTest, SwitchSendsTheFifteenHeadersAndMergesTheAnswersCookies) {
  auto session = log_in();
  ASSERT_TRUE(session) << session.error().display();
  fake.on("POST", "/api/accounts/switch?accountId=DEMO-1", {.headers = {{"Set-Cookie", "ACCOUNT=DEMO-1"}}});
  // Read before the switch, because the answer adds ACCOUNT to the jar and the request must carry
  // the cookies from before it.
  const std::string jar_before = session->cookies->cookie_header();
  // switch_account both reads the map for its Cookie header and merges the answer's cookies into
  // it. Holding the lock across the call keeps other users of the jar from changing it in between.
  auto switched = session->cookies->with_lock([&](CookieMap& cookies) {
    return switch_account(*agent, fake.base_url(), session->csrf_token, "DEMO-1", cookies);
  });
  ASSERT_TRUE(switched) << switched.error().display();

  const RecordedRequest sent = fake.requests().back();
  EXPECT_EQ(sent.target, "/api/accounts/switch?accountId=DEMO-1");
  EXPECT_EQ(sent.body, "");
  const HeaderList expected = account_switch_headers(fake.base_url(), "csrf-7f3a9c", jar_before);
  ASSERT_EQ(expected.size(), 15u);
  EXPECT_EQ(sent.headers, on_the_wire(fake, expected, "DXT_PAGE=page-1;JSESSIONID=session-1", 0));
  EXPECT_EQ(cookie_set(session->cookies->cookie_header()),
            (std::set<std::string>{"DXT_PAGE=page-1", "JSESSIONID=session-1", "ACCOUNT=DEMO-1"}));
}

TEST_F(SessionTest, ASwitchAnsweredWithAnErrorStatusIsLoggedAndCountsAsDone) {
  auto session = log_in();
  ASSERT_TRUE(session) << session.error().display();
  // Declared outside, because capture_stderr hands back only the captured text; the lambda stores
  // its result here.
  Result<void> switched;
  const std::string logged = capture_stderr([&] {
    switched = session->cookies->with_lock([&](CookieMap& cookies) {
      return switch_account(*agent, fake.base_url(), session->csrf_token, "OTHER-9", cookies);
    });
  });
  // An error status counts as done and leaves only the log line. The next test shows the contrast:
  // without a response the switch does fail.
  EXPECT_TRUE(switched);
  EXPECT_EQ(fake.requests().back().target, "/api/accounts/switch?accountId=OTHER-9");
  EXPECT_EQ(logged, "[auth] switch_account got 400 for account OTHER-9: Unknown account OTHER-9\n");
}

TEST_F(SessionTest, ASwitchWithoutResponseFails) {
  std::string base;
  {
    FakeDxtrade closed;
    base = closed.base_url();
  }
  // switch_account works on a plain map, so no CookieJar or lock is needed here.
  CookieMap cookies;
  auto switched = switch_account(*agent, base, "token", "DEMO-1", cookies);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind(), ErrorKind::Http);
}

TEST_F(SessionTest, AnAccountIdCannotChangeTheSwitchUrl) {
  CookieMap cookies;
  struct Case {
    std::string id;
    std::string query;
  };
  // Encoding works byte by byte. Unencoded, "&" would add a second accountId and "#" would cut the
  // rest off as a fragment. The explicit length 4 keeps the NUL byte inside the string, and the
  // last id is one character made of two UTF-8 bytes.
  const std::vector<Case> cases = {
      {"DEMO-1", "DEMO-1"},  // plain ids, dashes and dots included, go out as they are
      {"A&accountId=B", "A%26accountId%3DB"},
      {"A#frag", "A%23frag"},
      {"A?x=1 B", "A%3Fx%3D1%20B"},
      {std::string("A\n\0B", 4), "A%0A%00B"},
      {"\xc3\x84", "%C3%84"},
  };
  for (const auto& c : cases) {
    // The ids the fake does not know still pass, since an error status counts as a done switch;
    // only the target matters here.
    ASSERT_TRUE(switch_account(*agent, fake.base_url(), "csrf-7f3a9c", c.id, cookies));
    EXPECT_EQ(fake.requests().back().target, "/api/accounts/switch?accountId=" + c.query);
  }
}

TEST_F(SessionTest, AHeaderValueWithALineBreakIsRefusedUnsent) {
  // Written out as it is, the value would end its own header and start a second one. It is refused
  // before a request goes out, as the count of 0 shows.
  auto response = get("/", {{"X-CSRF-Token", "abc\r\nX-Injected: 1"}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST(CookieJar, MergeKeepsTheTrimmedPairBeforeTheFirstSemicolon) {
  struct Case {
    std::vector<std::string> set_cookies;
    CookieMap expected;
  };
  // Starting from x=0: a text without "=" is ignored, blanks around name and value are trimmed,
  // the later of two equal names wins, and the split is at the first "=", so "t=a=b" gives the
  // value "a=b". Max-Age is not looked at, so the emptied "x" stays in the map.
  const std::vector<Case> cases = {
      {{"no-equals-sign"}, {{"x", "0"}}},
      {{" a = b ; Path=/"}, {{"x", "0"}, {"a", "b"}}},
      {{"x=1", "x=2"}, {{"x", "2"}}},
      {{"t=a=b; Secure"}, {{"x", "0"}, {"t", "a=b"}}},
      {{"x=; Max-Age=0"}, {{"x", ""}}},
  };
  for (const Case& c : cases) {
    CookieMap cookies = {{"x", "0"}};
    merge_set_cookies(cookies, c.set_cookies);
    EXPECT_EQ(cookies, c.expected) << c.set_cookies.front();
  }
}

TEST(CookieJar, HeaderJoinsPairsWithSemicolonAndSpace) {
  EXPECT_EQ(cookie_header(CookieMap{}), "");
  EXPECT_EQ(cookie_header(CookieMap{{"a", "1"}}), "a=1");
  const std::string two = cookie_header(CookieMap{{"a", "1"}, {"b", "2"}});
  // The map is a hash map, so either order of the two pairs is right.
  EXPECT_TRUE(two == "a=1; b=2" || two == "b=2; a=1") << two;
}

TEST(Csrf, TheContentOfTheFirstCsrfMetaTagIsTheToken) {
  // The name must match up to its closing quote, so "csrf-param" does not count. The content is
  // then searched from there onwards: one that stands before the name is passed over, and the next
  // one is taken even from a later tag. With none, or without a closing quote, the token is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(<meta name="csrf" content="t0k-en">)", "t0k-en"},
      {R"(<meta name="csrf" content="two words">)", "two words"},
      {R"(<meta name="csrf-param" content="x"><meta name="csrf" content="y">)", "y"},
      {R"(<meta content="before" name="csrf"><meta name="other" content="next">)", "next"},
      {R"(<meta content="before" name="csrf">)", ""},
      {R"(<meta name="csrf" content="unterminated)", ""},
      {R"(<meta name="viewport" content="width=device-width">)", ""},
      {R"(<meta name="csrf" content="first"><meta name="csrf" content="second">)", "first"},
  };
  for (const auto& [page, token] : cases) EXPECT_EQ(extract_csrf_token(page), token) << page;
}

TEST(Headers, ListsMatchTheBrowserExactly) {
  const HeaderList page = page_headers();
  // The checks below go by position, so the size is asserted first; adding or moving a header in a
  // list means changing these indexes.
  ASSERT_EQ(page.size(), 11u);
  EXPECT_EQ(page[3], (std::pair<std::string, std::string>{
                         "Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"}));
  // The quotes are part of the header's value.
  EXPECT_EQ(page[5].second, "\"Linux\"");
  const HeaderList switching = account_switch_headers("https://h", "tok", "c=1");
  const HeaderList logging_in = login_headers("https://h", "c=1");
  ASSERT_EQ(switching.size(), 15u);
  EXPECT_EQ(switching[4].first, "X-Requested-With");
  EXPECT_EQ(switching[5], (std::pair<std::string, std::string>{"X-CSRF-Token", "tok"}));
  EXPECT_EQ(logging_in[11], (std::pair<std::string, std::string>{"Origin", "https://h"}));
  // The Referer is the origin with a slash added, while the Origin goes without one.
  EXPECT_EQ(logging_in[12], (std::pair<std::string, std::string>{"Referer", "https://h/"}));
  EXPECT_EQ(logging_in[13], (std::pair<std::string, std::string>{"Cookie", "c=1"}));
}

}  // namespace
}  // namespace vellomar::dxtrade
