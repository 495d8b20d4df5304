// Redirects that would carry the session's secrets away from where they
// belong, against fake platforms on 127.0.0.1 that record what reaches them:
// an order sent on to another origin arrives there without the session's
// Cookie line and CSRF token, a login is not sent on to another origin at
// all, nothing follows a redirect from https to http, and the push handshake
// keeps to the same rule. Redirects within one origin keep everything.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/login.h"
#include "dxtrade/order_requests.h"
#include "dxtrade/push_channel.h"
#include "dxtrade/session.h"
#include "support/fake_dxtrade.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/self_signed_certificate.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace vellomar::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::FakeDxtrade;
using testing::RecordedRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A successful login answer. Where a redirect must not be followed, the other origin is scripted
// with it, so a login that did follow would succeed and fail the test instead of ending in some
// unrelated error.
constexpr std::string_view kLoginAnswer = R"({"loginInfoTO":{"successful":true}})";
// What the agent's own store sends to 127.0.0.1 after the fake's login.
constexpr std::string_view kStoreLine = "DXT_PAGE=page-1;JSESSIONID=session-1";

// Each call gives a new agent, so cookies stored in one login cannot reach another. It throws
// because gtest's ASSERT macros work only in functions returning void.
std::unique_ptr<HttpAgent> make_agent() {
  auto agent = HttpAgent::create({.overall = 5s, .connect = 5s});
  if (!agent) throw std::runtime_error(agent.error().display());
  return std::move(*agent);
}

// reader_read keeps its default, since no test here starts the reader.
PushTimeouts quick() {
  PushTimeouts timeouts;
  timeouts.open = 5s;
  timeouts.handshake_read = 100ms;
  timeouts.first_drain = 200ms;
  timeouts.write = 2s;
  return timeouts;
}

class RedirectTest : public ::testing::Test {
 protected:
  // Logged in to `home`: the jar and the agent's store hold its cookies.
  std::shared_ptr<Session> session_at_home() {
    // The session gets the same agent that logged in. Its cookie store therefore adds a Cookie
    // line of its own to later requests, next to the one the session builds from the jar.
    std::shared_ptr<HttpAgent> agent = make_agent();
    auto login_session = login(*agent, home.base_url(), "demo", "demo-password");
    if (!login_session) throw std::runtime_error(login_session.error().display());
    return std::make_shared<Session>(home.base_url(), login_session->csrf_token, "trk-1", std::nullopt, agent,
                                     login_session->cookies, "DEMO-1");
  }

  FakeDxtrade home;
  FakeDxtrade elsewhere;
};

TEST_F(RedirectTest, AnOrderSentOnToAnotherOriginLeavesTheSessionsSecretsBehind) {
  const auto session = session_at_home();
  const std::string jar_line = session->cookies().cookie_header();
  struct Case {
    std::string name;
    std::string location;
    FakeDxtrade* arrives_at;
    std::string target;
    std::vector<std::string> csrf;
    std::vector<std::string> cookies;
  };
  const std::vector<Case> cases = {
      {"same origin", home.base_url() + "/api/orders/moved", &home, "/api/orders/moved", {"csrf-7f3a9c"},
       {jar_line, std::string(kStoreLine)}},
      // Cookies do not tell ports apart (RFC 6265), so the store still sends the host's.
      {"another port", elsewhere.base_url() + "/api/orders/single", &elsewhere, "/api/orders/single", {},
       {std::string(kStoreLine)}},
      {"another host", fmt::format("http://localhost:{}/api/orders/single", elsewhere.port()), &elsewhere,
       "/api/orders/single", {}, {}},
  };
  // place_order sends a pre-check before the order; this gives it an answer so that only the order
  // itself is redirected.
  home.on("POST", "/api/prospectiveMetrics/orders/single", {.body = "{}"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 307 obliges the client to repeat the method and body, which the POST and body comparisons
    // below rely on.
    home.on("POST", "/api/orders/single", {.status = 307, .headers = {{"Location", c.location}}});
    c.arrives_at->on("POST", c.target, {.body = "placed"});
    Result<std::string> placed;
    capture_stderr([&] {
      placed = place_order(*session, {.symbol = "AAPL", .side = "BUY", .order_type = "MARKET", .quantity = 1,
                                      .time_in_force = "DAY"});
    });
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_EQ(*placed, "placed");

    // Kept in a local because `sent` points into it until the end of the round.
    const auto requests = home.requests();
    // Searched from the back, since home also holds the orders of earlier rounds. The last request
    // itself will not do: in the same-origin case that is the one to /api/orders/moved.
    const auto sent = std::find_if(requests.rbegin(), requests.rend(),
                                   [](const RecordedRequest& r) { return r.target == "/api/orders/single"; });
    ASSERT_NE(sent, requests.rend());
    // The first hop must carry the token, or its absence after the redirect would prove nothing.
    EXPECT_THAT(sent->header_values("X-CSRF-Token"), ElementsAre("csrf-7f3a9c"));
    const RecordedRequest arrived = c.arrives_at->requests().back();
    EXPECT_EQ(arrived.method, "POST");
    EXPECT_EQ(arrived.target, c.target);
    EXPECT_EQ(arrived.body, sent->body);
    // Comparing the whole list also catches a header sent twice.
    EXPECT_EQ(arrived.header_values("X-CSRF-Token"), c.csrf);
    EXPECT_EQ(arrived.header_values("Cookie"), c.cookies);
    // This header holds no secret, so it has to survive the redirect in all three cases.
    EXPECT_THAT(arrived.header_values("X-Requested-With"), ElementsAre("XMLHttpRequest"));
  }
}

TEST_F(RedirectTest, ALoginIsNotSentOnToAnotherOrigin) {
  const std::string from = home.base_url() + "/api/auth/login";
  const std::string to = elsewhere.base_url() + "/api/auth/login";
  elsewhere.on("POST", "/api/auth/login", {.body = std::string(kLoginAnswer)});
  // A client may turn a POST answered with 302 into a GET, so that form is scripted to succeed as
  // well.
  elsewhere.on("GET", "/api/auth/login", {.body = std::string(kLoginAnswer)});
  // 307 and 308 would repeat the body, and with it the password; 302 may drop it, yet is refused
  // too.
  for (int status : {302, 307, 308}) {
    SCOPED_TRACE(status);
    home.on("POST", "/api/auth/login", {.status = status, .headers = {{"Location", to}}});
    auto agent = make_agent();
    auto session = login(*agent, home.base_url(), "demo", "demo-password");
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::Http);
    // The error names both ends of the refused redirect, but must not quote the request body.
    EXPECT_THAT(session.error().text(), HasSubstr(from));
    EXPECT_THAT(session.error().text(), HasSubstr(to));
    EXPECT_THAT(session.error().text(), ::testing::Not(HasSubstr("demo-password")));
  }
  // Checked after the loop, so it covers all three statuses.
  EXPECT_THAT(elsewhere.requests(), IsEmpty());
}

TEST_F(RedirectTest, ALoginMovedWithinItsOriginIsFollowedWithItsBody) {
  // The Location is relative here and has to be resolved against the login URL.
  home.on("POST", "/api/auth/login", {.status = 308, .headers = {{"Location", "/api/auth/v2/login"}}});
  home.on("POST", "/api/auth/v2/login", {.body = std::string(kLoginAnswer)});
  auto agent = make_agent();
  auto session = login(*agent, home.base_url(), "demo", "demo-password");
  ASSERT_TRUE(session) << session.error().display();
  const RecordedRequest arrived = home.requests().back();
  EXPECT_EQ(arrived.target, "/api/auth/v2/login");
  // The comparison is on exact text, so it also depends on the key order, password before
  // username.
  EXPECT_EQ(arrived.body, R"({"password":"demo-password","username":"demo"})");
}

TEST_F(RedirectTest, APushHandshakeSentOnToAnotherOriginCarriesNoCookie) {
  const std::string target(FakeDxtrade::kPushTarget);
  struct Case {
    std::string name;
    std::string path;
    FakeDxtrade* arrives_at;
    std::vector<std::string> cookies;
  };
  // The path becomes part of the base URL, and the push target is appended to it: "/same" and
  // "/away" thus pick which redirect the handshake meets. The cookie is passed in as plain text
  // with no agent store behind it, so unlike the order above, another port gets no Cookie line.
  const std::vector<Case> cases = {
      {"same origin", "/same", &home, {"JSESSIONID=s1"}},
      {"another port", "/away", &elsewhere, {}},
  };
  home.on("GET", "/same" + target, {.status = 307, .headers = {{"Location", home.base_url() + target}}});
  home.on("GET", "/away" + target, {.status = 307, .headers = {{"Location", elsewhere.base_url() + target}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handshake = open_push_channel(home.base_url() + c.path, "JSESSIONID=s1", quick());
    ASSERT_TRUE(handshake) << handshake.error().display();
    close_push_channel(*handshake->channel, quick());
    // Waiting for one is right in both rounds, as each fake completes a single handshake in this
    // test.
    ASSERT_TRUE(c.arrives_at->wait_for_push_handshakes(1));
    const RecordedRequest arrived = c.arrives_at->push_handshakes().back();
    EXPECT_EQ(arrived.target, target);
    EXPECT_EQ(arrived.header_values("Cookie"), c.cookies);
    // Host must name the server reached, not the one that redirected.
    EXPECT_THAT(arrived.header_values("Host"), ElementsAre(fmt::format("127.0.0.1:{}", c.arrives_at->port())));
  }
  EXPECT_THAT(home.violations(), IsEmpty());
  EXPECT_THAT(elsewhere.violations(), IsEmpty());
}

// An https platform, trusted through SSL_CERT_FILE, that sends every request
// on to a plain http one.
class DowngradeTest : public ::testing::Test {
 protected:
  std::string secure_url() const { return fmt::format("https://127.0.0.1:{}", secure.port()); }

  // The order of these members matters, because each is built from those above it: the certificate
  // is written to a file, the variable points at that file before a test makes its client, and the
  // https answer needs the plain server's port.
  testing::Certificate certificate = testing::make_self_signed_certificate();
  testing::TempDir dir;
  const std::string trusted = dir.write("trusted.pem", certificate.cert_pem).string();
  testing::ScopedEnv trust{"SSL_CERT_FILE", trusted.c_str()};
  FakeDxtrade plain;
  const std::string landing = plain.base_url() + "/landing";
  testing::HttpsServer secure{
      certificate,
      fmt::format("HTTP/1.1 307 Temporary Redirect\r\nLocation: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                  landing)};
};

TEST_F(DowngradeTest, ARestRedirectFromHttpsToHttpIsRefusedNamingBothUrls) {
  // The landing page would answer normally, so an error can come only from refusing the redirect.
  plain.on("GET", "/landing", {.body = "{}"});
  auto agent = make_agent();
  auto response = agent->send({.method = "GET",
                               .url = secure_url() + "/api/users/settings",
                               .headers = {{"Cookie", "JSESSIONID=s1"}, {"X-CSRF-Token", "t"}}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_THAT(response.error().text(), HasSubstr(secure_url() + "/api/users/settings"));
  EXPECT_THAT(response.error().text(), HasSubstr(landing));
  // One request got through TLS, so the failure is not a rejected certificate, and nothing was
  // retried.
  EXPECT_EQ(secure.requests(), 1);
  EXPECT_THAT(plain.requests(), IsEmpty());
}

TEST_F(DowngradeTest, APushRedirectFromWssToWsIsRefusedNamingBothUrls) {
  auto handshake = open_push_channel(secure_url(), "JSESSIONID=s1", quick());
  ASSERT_FALSE(handshake);
  EXPECT_EQ(handshake.error().kind(), ErrorKind::WebSocket);
  // The match stops at the question mark, leaving the query string out of the comparison.
  EXPECT_THAT(handshake.error().text(), HasSubstr(fmt::format("wss://127.0.0.1:{}/client/connector?", secure.port())));
  // The Location says http, but the error is expected to name it with the ws scheme.
  EXPECT_THAT(handshake.error().text(), HasSubstr(fmt::format("ws://127.0.0.1:{}/landing", plain.port())));
  EXPECT_EQ(secure.requests(), 1);
  EXPECT_THAT(plain.requests(), IsEmpty());
  EXPECT_THAT(plain.push_handshakes(), IsEmpty());
}

}  // namespace
}  // namespace vellomar::dxtrade
