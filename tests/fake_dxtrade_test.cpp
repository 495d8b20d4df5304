// The fake DXtrade platform's own behaviour: its push endpoint accepts only
// the Atmosphere handshake and records it, scripted frames and control
// frames flow both ways, unknown requests are violations, the destructor
// returns with clients still connected, and the stand-alone program serves
// its demo login.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/headers.h"
#include "dxtrade/http_session.h"
#include "dxtrade/login.h"
#include "support/fake_dxtrade.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vellomar::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A blocking WebSocket client whose every read gives up after two seconds.
class PushClient {
 public:
  PushClient(int port, std::string_view target) : ws_(io_) {
    tcp::socket& socket = ws_.next_layer();
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    const timeval two_seconds{2, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &two_seconds, sizeof two_seconds);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set("Cookie", "JSESSIONID=session-1");
      request.set("Origin", "http://127.0.0.1");
    }));
    ws_.handshake(fmt::format("127.0.0.1:{}", port), target, error_);
  }

  const beast::error_code& handshake_error() const { return error_; }

  // The next text frame, or the error that ended the read.
  std::string read() {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    if (error) return "error: " + error.message();
    return beast::buffers_to_string(buffer.data());
  }
  void write(std::string_view text) { ws_.write(asio::buffer(text)); }
  std::optional<websocket::close_reason> close_reason() const { return ws_.reason(); }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::error_code error_;
};

TEST(FakeDxtradePush, AcceptsTheAtmosphereHandshakeAndRecordsIt) {
  FakeDxtrade fake;
  fake.set_push_frames({"36|5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69|", R"(14|{"type":"X"})"});
  PushClient client(fake.port(), FakeDxtrade::kPushTarget);
  ASSERT_FALSE(client.handshake_error()) << client.handshake_error().message();

  ASSERT_TRUE(fake.wait_for_push_handshakes(1));
  const RecordedRequest handshake = fake.push_handshakes().front();
  EXPECT_EQ(handshake.method, "GET");
  EXPECT_EQ(handshake.target, FakeDxtrade::kPushTarget);
  EXPECT_EQ(handshake.header_values("Host"), std::vector<std::string>{fmt::format("127.0.0.1:{}", fake.port())});
  EXPECT_EQ(handshake.header_values("Cookie"), std::vector<std::string>{"JSESSIONID=session-1"});
  EXPECT_EQ(handshake.header_values("Origin"), std::vector<std::string>{"http://127.0.0.1"});
  EXPECT_EQ(handshake.header_values("Sec-WebSocket-Version"), std::vector<std::string>{"13"});
  EXPECT_EQ(handshake.header_values("Sec-WebSocket-Key").size(), 1u);

  EXPECT_EQ(client.read(), "36|5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69|");
  EXPECT_EQ(client.read(), R"(14|{"type":"X"})");
  client.write(R"({"body":{"settings":{}},"type":"SAVE_USER_SETTINGS"})");
  ASSERT_TRUE(fake.wait_for_push_received(1));
  EXPECT_THAT(fake.push_received(), ElementsAre(R"({"body":{"settings":{}},"type":"SAVE_USER_SETTINGS"})"));

  ASSERT_TRUE(fake.push_ping("p-1"));
  ASSERT_TRUE(fake.push_text("after ping"));
  EXPECT_EQ(client.read(), "after ping");  // the client answers the ping while reading
  ASSERT_TRUE(fake.wait_for_push_pongs(1));
  EXPECT_THAT(fake.push_pongs(), ElementsAre("p-1"));

  ASSERT_TRUE(fake.push_close());
  EXPECT_EQ(client.read(), "error: The WebSocket stream was gracefully closed at both endpoints");
  ASSERT_TRUE(client.close_reason());
  EXPECT_EQ(client.close_reason()->code, websocket::close_code::none);
  EXPECT_FALSE(fake.push_text("too late"));
  EXPECT_EQ(fake.violations(), std::vector<std::string>{});
}

TEST(FakeDxtradePush, RefusesAnyOtherTargetAsAViolation) {
  FakeDxtrade fake;
  PushClient client(fake.port(), "/client/connector?X-Atmosphere-tracking-id=1");
  EXPECT_TRUE(client.handshake_error());
  ASSERT_TRUE(fake.wait_for_push_handshakes(1));
  EXPECT_THAT(fake.violations(), ElementsAre(HasSubstr("/client/connector?X-Atmosphere-tracking-id=1")));
  EXPECT_FALSE(fake.push_text("nobody"));
}

TEST(FakeDxtrade, AnswersWhatItDoesNotServeWith404AndAViolation) {
  FakeDxtrade fake;
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  auto response = (*agent)->send({.method = "DELETE", .url = fake.base_url() + "/api/orders/cancel?x=1"});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 404);
  EXPECT_THAT(fake.violations(), ElementsAre("unexpected request DELETE /api/orders/cancel?x=1"));
}

TEST(FakeDxtrade, RefusesAMalformedLoginBody) {
  FakeDxtrade fake;
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  auto response = (*agent)->send(
      {.method = "POST", .url = fake.base_url() + "/api/auth/login", .body = R"({"username":"demo"})"});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 400);
  EXPECT_THAT(fake.violations(), ElementsAre(HasSubstr(R"({"username":"demo"})")));
}

TEST(FakeDxtrade, SwitchChecksTheCsrfTokenAndTheAccount) {
  FakeDxtrade fake;
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  struct Case {
    std::string token, account;
    long status;
  };
  for (const Case& c : {Case{"csrf-7f3a9c", "DEMO-1", 200}, Case{"wrong", "DEMO-1", 403},
                        Case{"csrf-7f3a9c", "DEMO-2", 400}}) {
    auto response = (*agent)->send({.method = "POST",
                                    .url = fake.base_url() + "/api/accounts/switch?accountId=" + c.account,
                                    .headers = {{"X-CSRF-Token", c.token}}});
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, c.status) << c.token << " " << c.account;
  }
}

TEST(FakeDxtrade, StopsWithClientsStillConnected) {
  std::optional<FakeDxtrade> fake(std::in_place);
  fake->on("GET", "/slow", {.stall = true});
  PushClient push(fake->port(), FakeDxtrade::kPushTarget);
  ASSERT_FALSE(push.handshake_error());
  auto agent = dxtrade::HttpAgent::create({.overall = std::chrono::seconds(10)});
  ASSERT_TRUE(agent);
  std::jthread stalled([&] { (void)(*agent)->send({.method = "GET", .url = fake->base_url() + "/slow"}); });
  ASSERT_TRUE(fake->wait_for_requests(1));
  fake.reset();
  EXPECT_THAT(push.read(), ::testing::StartsWith("error: "));
}

// Waits up to five seconds for the child to exit; its exit status, or -1.
int wait_for_exit(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(FakeDxtradeProgram, ServesTheDemoLoginUntilSigterm) {
  TempDir dir;
  const std::string port_file = (dir.path() / "port").string();
  std::vector<std::string> args = {VELLOMAR_FAKE_DXTRADE, "--port-file", port_file};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  int port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    std::ifstream(port_file) >> port;
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(port, 0);
  auto agent = dxtrade::HttpAgent::create();
  ASSERT_TRUE(agent);
  auto session = dxtrade::login(**agent, fmt::format("http://127.0.0.1:{}", port), "demo", "demo-password");
  EXPECT_TRUE(session) << session.error().display();
  PushClient push(port, FakeDxtrade::kPushTarget);
  ASSERT_FALSE(push.handshake_error());
  EXPECT_EQ(push.read(), "36|5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69|");
  EXPECT_THAT(push.read(), HasSubstr(R"("type":"ACCOUNTS")"));

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_for_exit(pid), 0);
}

}  // namespace
}  // namespace vellomar::testing
