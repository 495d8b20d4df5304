// The DXtrade push channel against the fake platform on 127.0.0.1: the URL
// and Host rules, the handshake's exact headers, the drains that build the
// first state, the reader's events, heartbeats and endings, one pong per
// ping, and text sent to the server.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/push_channel.h"
#include "support/fake_dxtrade.h"
#include "support/stderr_capture.h"

namespace vellomar::dxtrade {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeDxtrade;

// 36 characters long, which is the size the tests write before it in the frame, as in "36|<id>|".
constexpr std::string_view kTrackingId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Short waits keep the suite fast, because a quiet server makes the code under test sit out its
// read timeouts and drain windows. A test that depends on one particular window overrides that
// field in its own copy.
PushTimeouts quick() {
  PushTimeouts timeouts;
  timeouts.open = 5s;
  timeouts.handshake_read = 100ms;
  timeouts.reader_read = 100ms;
  timeouts.first_drain = 2s;
  timeouts.second_drain = 300ms;
  timeouts.write = 2s;
  return timeouts;
}

// Names the same account as the current one and as the only available one. The id is pasted into
// the JSON without escaping, so it must not contain quotes or backslashes.
std::string accounts_envelope(const std::string& current) {
  return R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":")" + current +
         R"(","paperMoney":true},"availableAccounts":[{"id":")" + current + R"(","paperMoney":true}]}})";
}

// The value goes into the JSON unescaped too. Tests pass a different value for each message and
// use it to tell which message reached the state or the reader.
std::string settings_envelope(const std::string& value) {
  return R"({"type":"USER_SETTINGS","body":{"settings":{"theme":")" + value + R"("}}})";
}

// "<size>|<message>", as the server frames each message.
std::string sized(const std::string& message) { return std::to_string(message.size()) + "|" + message; }

TEST(PushChannelUrls, FollowTheBaseUrl) {
  struct Case {
    std::string base, url_prefix, host;
  };
  // The port stays in the host value while a path does not, and a path on the base URL comes
  // before the connector path. A base without a scheme is carried over unchanged, and its host
  // ends at the first slash.
  const std::vector<Case> cases = {
      {"http://example.com:8080", "ws://example.com:8080/client/connector?", "example.com:8080"},
      {"https://trade.example.com", "wss://trade.example.com/client/connector?", "trade.example.com"},
      {"https://trade.example.com/dx", "wss://trade.example.com/dx/client/connector?", "trade.example.com"},
      {"example.com/dx", "example.com/dx/client/connector?", "example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string url = push_channel_url(c.base);
    // The prefix check covers everything up to the question mark, and the next one everything from
    // the connector path to the end, so together they cover the whole URL.
    EXPECT_EQ(url.substr(0, c.url_prefix.size()), c.url_prefix);
    EXPECT_EQ(url.substr(url.find("/client/connector")), FakeDxtrade::kPushTarget);
    EXPECT_EQ(push_host_value(c.base), c.host);
  }
}

TEST(PushChannel, TheHandshakeCarriesExactlyTheSevenHeaders) {
  FakeDxtrade fake;
  auto handshake = open_push_channel(fake.base_url(), "JSESSIONID=s1; DXT=p2", quick());
  ASSERT_TRUE(handshake.has_value()) << handshake.error().display();
  // The handshake has to be recorded before at(0) reads it, since at() throws on an empty list.
  ASSERT_TRUE(fake.wait_for_push_handshakes(1));
  const auto request = fake.push_handshakes().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, FakeDxtrade::kPushTarget);
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    // Header names are case-insensitive in HTTP, so they are compared in lower case. The cast to
    // unsigned char is needed because std::tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  // Sorting makes the comparison independent of the order on the wire. Repeated names stay in the
  // list, so a header sent twice fails just as an extra or a missing one does.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("connection", "cookie", "host", "origin", "sec-websocket-key",
                                 "sec-websocket-version", "upgrade"));
  EXPECT_THAT(request.header_values("Host"), ElementsAre("127.0.0.1:" + std::to_string(fake.port())));
  EXPECT_THAT(request.header_values("Cookie"), ElementsAre("JSESSIONID=s1; DXT=p2"));
  EXPECT_THAT(request.header_values("Origin"), ElementsAre(fake.base_url()));
  EXPECT_THAT(request.header_values("Sec-WebSocket-Version"), ElementsAre("13"));
  EXPECT_THAT(request.header_values("Connection"), ElementsAre("Upgrade"));
  EXPECT_THAT(request.header_values("Upgrade"), ElementsAre("websocket"));
  EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST(PushChannel, FollowsAtMostThreeRedirects) {
  FakeDxtrade fake;
  const std::string target(FakeDxtrade::kPushTarget);
  // The base URL's path comes before the push target, so opening "<base>/a" requests "/a" plus the
  // target. Each hop therefore needs its own route, and its Location must repeat the target.
  auto redirect = [&](const std::string& from, const std::string& to) {
    fake.on("GET", from + target, {.status = 302, .headers = {{"Location", to + target}}});
  };
  redirect("/a", fake.base_url() + "/b");  // absolute, http turned into ws
  redirect("/b", "/c");                    // relative to the same host
  // The third hop leads to the plain push target, where the fake completes the handshake. The
  // chain /a, /b, /c uses exactly the three redirects allowed.
  redirect("/c", fake.base_url());
  auto followed = open_push_channel(fake.base_url() + "/a", "", quick());
  ASSERT_TRUE(followed.has_value()) << followed.error().display();
  ASSERT_TRUE(fake.wait_for_push_handshakes(1));
  EXPECT_EQ(fake.push_handshakes().at(0).target, target);

  // Putting /d in front of the same chain makes four redirects: /d, /a, /b and /c. The first three
  // are followed and the one answered at /c is refused, although its destination would accept the
  // handshake.
  redirect("/d", fake.base_url() + "/a");
  auto refused = open_push_channel(fake.base_url() + "/d", "", quick());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::websocket("too many WebSocket redirects"));
}

TEST(PushChannel, RefusesHeaderValuesThatWouldBreakTheRequest) {
  FakeDxtrade fake;
  // The CR LF would end the Cookie line and start a header of its own, so the request has to fail
  // while it is being built.
  auto refused = open_push_channel(fake.base_url(), "a=1\r\nX-Injected: yes", quick());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::WebSocket);
  EXPECT_THAT(refused.error().text(), ::testing::StartsWith("Failed to build WS request: "));
  // Waits a short while for a handshake that must not come, because the error alone would not show
  // that nothing had been sent.
  EXPECT_FALSE(fake.wait_for_push_handshakes(1, 200ms));
}

TEST(PushChannel, TheFirstDrainTakesTheTrackingIdAndTheAccountsThenTheSecondDrainWhatFollows) {
  FakeDxtrade fake;
  // The accounts envelope is what lets the first drain finish early. The settings are queued
  // behind it, so "dark" gets into the state only if reading goes on after the accounts have
  // arrived.
  fake.set_push_frames({"36|" + std::string(kTrackingId) + "|", sized(accounts_envelope("DEMO-1")),
                        sized(settings_envelope("dark"))});
  auto handshake = open_push_channel(fake.base_url(), "", quick());
  ASSERT_TRUE(handshake.has_value()) << handshake.error().display();
  EXPECT_EQ(handshake->tracking_id, kTrackingId);
  EXPECT_EQ(handshake->state.status, "Connected");
  ASSERT_TRUE(handshake->state.current_account.has_value());
  EXPECT_EQ(handshake->state.current_account->id, "DEMO-1");
  EXPECT_EQ(handshake->state.user_settings.at("theme"), "dark");
}

TEST(PushChannel, ADrainWithoutAccountsRunsItsWholeWindow) {
  FakeDxtrade fake;
  fake.set_push_frames({sized(settings_envelope("light"))});
  PushTimeouts timeouts = quick();
  timeouts.first_drain = 500ms;
  const auto start = std::chrono::steady_clock::now();
  auto handshake = open_push_channel(fake.base_url(), "", timeouts);
  ASSERT_TRUE(handshake.has_value()) << handshake.error().display();
  // Only the lower bound is checked: a settings message must not end the first drain as an
  // accounts message would. The second drain may add its own time on top.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_TRUE(handshake->tracking_id.empty());
  EXPECT_FALSE(handshake->state.current_account.has_value());
  EXPECT_EQ(handshake->state.user_settings.at("theme"), "light");
}

TEST(PushChannel, AServerThatClosesDuringTheDrainEndsItAtOnce) {
  FakeDxtrade fake;
  fake.set_push_frames({sized(settings_envelope("dim"))});
  PushTimeouts timeouts = quick();
  timeouts.first_drain = 10s;
  // The close has to come from another thread, because this one is blocked inside
  // open_push_channel. The 200 ms pause gives the settings frame time to arrive before the close.
  std::thread closer([&] {
    if (fake.wait_for_push_handshakes(1)) {
      std::this_thread::sleep_for(200ms);
      fake.push_close();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  auto handshake = open_push_channel(fake.base_url(), "", timeouts);
  // Join before any ASSERT: a failed ASSERT returns from the test, and destroying a std::thread
  // that is still joinable terminates the whole program.
  closer.join();
  ASSERT_TRUE(handshake.has_value()) << handshake.error().display();
  // The 5 s limit is half of the 10 s drain window, so sitting out the window fails while a slow
  // machine still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(handshake->state.user_settings.at("theme"), "dim");
}

// Opens a channel before each test and leaves it in channel_. Tests that start a reader move it
// out, so channel_ is null afterwards and must not be used again in that test.
class PushReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handshake = open_push_channel(fake_.base_url(), "", timeouts_);
    ASSERT_TRUE(handshake.has_value()) << handshake.error().display();
    channel_ = std::move(handshake->channel);
    ASSERT_TRUE(fake_.wait_for_push_handshakes(1));
  }

  // The next event that is not a heartbeat; nothing when none came in time.
  std::optional<BrokerEvent> next_event(EventReceiver& events) {
    // One deadline covers the whole call. Skipped heartbeats do not extend it, so a reader that
    // sends nothing else still makes this return after about 5 s.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = events.recv_for(100ms);
      if (received.status == RecvStatus::Closed) return std::nullopt;
      if (received.status == RecvStatus::Value && !std::holds_alternative<events::Heartbeat>(*received.value)) {
        return std::move(*received.value);
      }
    }
    return std::nullopt;
  }

  // True once the receiver reports the channel closed.
  static bool ends(EventReceiver& events) {
    // Values and timeouts are both passed over, so events still queued ahead of the end do no
    // harm. Only a Closed status counts as the end.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (events.recv_for(100ms).status == RecvStatus::Closed) return true;
    }
    return false;
  }

  // The fixture queues no frames, so with the usual first drain every SetUp would wait 2 s for
  // accounts that never come.
  PushTimeouts timeouts_ = [] {
    PushTimeouts t = quick();
    t.first_drain = 0ms;
    return t;
  }();
  FakeDxtrade fake_;
  // Declared after fake_ and so destroyed before it: a channel that a test leaves here goes away
  // while the server still exists.
  std::unique_ptr<PushSocket> channel_;
};

TEST_F(PushReaderTest, SendsTheEventsOfEveryFrameInOrderAndHeartbeatsWhenQuiet) {
  auto events = start_push_reader(std::move(channel_), timeouts_);
  ASSERT_TRUE(events.has_value());
  // Nothing has been pushed yet, so the first thing received must be a heartbeat. The 2 s limit
  // leaves room for many 100 ms read timeouts.
  auto first = events->recv_for(2s);
  ASSERT_EQ(first.status, RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<events::Heartbeat>(*first.value));

  // Both messages travel in a single WebSocket frame, so the reader has to split them by their
  // size prefixes and keep their order.
  ASSERT_TRUE(fake_.push_text(sized(settings_envelope("a")) + sized(accounts_envelope("DEMO-2"))));
  auto settings = next_event(*events);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(std::get<events::UserSettings>(*settings).settings.at("theme"), "a");
  auto accounts = next_event(*events);
  ASSERT_TRUE(accounts.has_value());
  EXPECT_EQ(std::get<events::Accounts>(*accounts).current->id, "DEMO-2");
}

// Reads that time out in the middle of a frame of several megabytes leave it
// whole: the next read carries on where the last one stopped.
TEST_F(PushReaderTest, ReadTimeoutsNeverCutALargeFrame) {
  // SetUp has already opened the channel with the usual timeouts, so the 1 ms applies to the
  // reader alone and makes a timeout in the middle of the frame very likely.
  timeouts_.reader_read = 1ms;
  auto events = start_push_reader(std::move(channel_), timeouts_);
  ASSERT_TRUE(events.has_value());
  std::string frame;
  constexpr int kMessages = 1000;
  // Message 0 has 57 characters of envelope, one digit and 4000 letters, so it starts with
  // "4058|". All 1000 together come to about 4.06 million bytes in one frame.
  for (int i = 0; i < kMessages; ++i) frame += sized(settings_envelope(std::to_string(i) + std::string(4000, 'v')));
  ASSERT_TRUE(fake_.push_text(frame));
  int seen = 0;
  for (; seen < kMessages; ++seen) {
    auto event = next_event(*events);
    ASSERT_TRUE(event.has_value()) << "after " << seen << " messages";
    const std::string& value = std::get<events::UserSettings>(*event).settings.at("theme");
    // The leading number reveals a lost, repeated or reordered message, and the run of letters
    // reveals missing or foreign bytes inside one.
    ASSERT_EQ(value, std::to_string(seen) + std::string(4000, 'v'));
  }
  EXPECT_EQ(seen, kMessages);
}

TEST_F(PushReaderTest, AnswersEachPingWithOnePong) {
  auto events = start_push_reader(std::move(channel_), timeouts_);
  ASSERT_TRUE(events.has_value());
  ASSERT_TRUE(fake_.push_ping("p-1"));
  ASSERT_TRUE(fake_.wait_for_push_pongs(1));
  ASSERT_TRUE(fake_.push_ping("p-2"));
  ASSERT_TRUE(fake_.wait_for_push_pongs(2));
  // Two pings must give two pongs in total. If a ping were answered twice, the extra pong would
  // have these 500 ms to show up.
  EXPECT_FALSE(fake_.wait_for_push_pongs(3, 500ms));
  EXPECT_THAT(fake_.push_pongs(), ElementsAre("p-1", "p-2"));
}

TEST_F(PushReaderTest, EndsWhenTheServerCloses) {
  // The wait for the end belongs inside the capture, because the reader works on its own and may
  // write its line some time after push_close returns. The comparison is exact, so any other
  // output fails the test.
  std::string lines = capture_stderr([&] {
    auto events = start_push_reader(std::move(channel_), timeouts_);
    ASSERT_TRUE(events.has_value());
    ASSERT_TRUE(fake_.push_close());
    EXPECT_TRUE(ends(*events));
  });
  EXPECT_EQ(lines, "[ws] Server sent Close frame — stream ending\n");
}

TEST_F(PushReaderTest, EndsOnceTheReceiverIsGone) {
  {
    // The receiver lives only in this inner block, and leaving the block destroys it while the
    // reader is still running.
    auto events = start_push_reader(std::move(channel_), timeouts_);
    ASSERT_TRUE(events.has_value());
  }
  // The next heartbeat finds nobody listening; the reader closes the channel.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool open = true;
  while (open && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    // The push doubles as a probe: it returns false once the connection is gone. If the reader
    // never closes, the loop stops at the deadline with open still true and the check below fails.
    open = fake_.push_text(sized(settings_envelope("x")));
  }
  EXPECT_FALSE(open);
}

TEST_F(PushReaderTest, TextGoesOutAsOneFrameUnchanged) {
  const std::string text = R"({"body":{"settings":{"a":"1"}},"type":"SAVE_USER_SETTINGS"})";
  // No reader is started here, so channel_ still owns the socket and can be written to directly.
  ASSERT_TRUE(send_text(*channel_, text, timeouts_).has_value());
  ASSERT_TRUE(fake_.wait_for_push_received(1));
  EXPECT_THAT(fake_.push_received(), ElementsAre(text));
}

}  // namespace
}  // namespace vellomar::dxtrade
