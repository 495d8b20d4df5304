// The DXtrade REST agent against an https server on 127.0.0.1 whose
// certificate nothing trusts: the login, and with it connect, fail with an
// Http error that names the certificate, and no request reaches the server.
// A client that trusts the certificate is served, so the refusal is the
// agent's verification and not a broken server.
#include <chrono>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/dxtrade_connect.h"
#include "dxtrade/http_session.h"
#include "dxtrade/login.h"
#include "support/https_server.h"
#include "support/self_signed_certificate.h"

namespace vellomar::dxtrade {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

class UntrustedTlsTest : public ::testing::Test {
 protected:
  std::string base_url() const { return fmt::format("https://127.0.0.1:{}", server_.port()); }

  testing::Certificate certificate_ = testing::make_self_signed_certificate();
  testing::HttpsServer server_{certificate_, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"};
};

TEST_F(UntrustedTlsTest, AClientTrustingTheCertificateIsServed) {
  net::io_context io;
  ssl::context trusting(ssl::context::tls_client);
  trusting.add_certificate_authority(net::buffer(certificate_.cert_pem));
  trusting.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> stream(io, trusting);
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_.port())});
  stream.handshake(ssl::stream_base::client);
  net::write(stream, net::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  std::string answer;
  boost::system::error_code ended;
  net::read(stream, net::dynamic_buffer(answer), ended);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(server_.requests(), 1);
}

TEST_F(UntrustedTlsTest, TheLoginIsRefusedWithTheCertificateNamed) {
  auto agent = HttpAgent::create({.overall = 5s, .connect = 5s});
  ASSERT_TRUE(agent.has_value()) << agent.error().display();
  auto session = login(**agent, base_url(), "demo", "demo-password");
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().kind(), ErrorKind::Http);
  EXPECT_THAT(session.error().display(), HasSubstr("certificate"));
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(UntrustedTlsTest, ConnectEndsWithThatErrorBeforeAnyRequest) {
  MemoryCredentialStore store;
  ConnectOptions options;
  options.agent = {.overall = 5s, .connect = 5s};
  options.credentials = &store;
  Config config;
  config.broker.broker_type = BrokerType::DxTrade;
  config.broker.base_url = base_url();
  config.broker.username = "demo";
  config.broker.password = "demo-password";
  auto connection = connect(config, options);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().kind(), ErrorKind::Http);
  EXPECT_THAT(connection.error().text(), HasSubstr("certificate"));
  EXPECT_EQ(server_.requests(), 0);
}

}  // namespace
}  // namespace vellomar::dxtrade
