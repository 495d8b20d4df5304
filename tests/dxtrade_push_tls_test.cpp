// The push channel over TLS (an https base URL gives wss) against a local
// TLS WebSocket server whose certificate, made for 127.0.0.1 when the test
// starts, is trusted only through SSL_CERT_FILE: trusted it connects and
// drains; untrusted, or for another host name, the connection is refused.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/push_channel.h"
#include "support/scoped_env.h"
#include "support/self_signed_certificate.h"
#include "support/temp_dir.h"

namespace vellomar::dxtrade {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

using testing::Certificate;

// Accepts one TLS WebSocket client on 127.0.0.1, sends it `frame`, then
// reads until the client goes. Runs on its own thread for at most 20 s.
class TlsPushServer {
 public:
  // Everything is ready before the thread starts. Port 0 lets the system choose a free port, and
  // listen() runs here, so a client may connect as soon as the constructor returns. The accept is
  // queued before run_for, which would otherwise find no work and return at once.
  TlsPushServer(const Certificate& certificate, std::string frame) : frame_(std::move(frame)) {
    tls_.use_certificate_chain(net::buffer(certificate.cert_pem));
    tls_.use_private_key(net::buffer(certificate.key_pem), ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) serve(std::move(socket));
    });
    thread_ = std::thread([this] { io_.run_for(20s); });
  }
  // Stopping makes run_for return without waiting for pending operations. After the join no
  // handler can run, so the members that the handlers reach through this can be destroyed.
  ~TlsPushServer() {
    io_.stop();
    thread_.join();
  }

  // Gives the port the system picked in place of 0, which tests need to build the base URL.
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Each step starts the next from its completion handler: TLS handshake, WebSocket handshake,
  // write, read. An error in either handshake ends the chain quietly, as happens when a client
  // rejects the certificate; the tests look for the failure on the client's side.
  void serve(tcp::socket socket) {
    ws_ = std::make_unique<websocket::stream<ssl::stream<tcp::socket>>>(std::move(socket), tls_);
    ws_->next_layer().async_handshake(ssl::stream_base::server, [this](beast::error_code ec) {
      if (ec) return;
      ws_->async_accept([this](beast::error_code accepted) {
        if (accepted) return;
        // The buffer only refers to frame_, which is a member and so outlives the asynchronous
        // write.
        ws_->async_write(net::buffer(frame_), [this](beast::error_code, std::size_t) {
          // Beast handles control frames only while a read is running, so this pending read is
          // what lets the server answer the client's close.
          ws_->async_read(buffer_, [](beast::error_code, std::size_t) {});
        });
      });
    });
  }

  std::string frame_;
  // Declared before the acceptor and the stream, so it is destroyed after both, which need their
  // io_context to outlive them.
  net::io_context io_;
  ssl::context tls_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::unique_ptr<websocket::stream<ssl::stream<tcp::socket>>> ws_;
  beast::flat_buffer buffer_;
  std::thread thread_;
};

// The server sends settings but no accounts, so a successful open waits out the first drain; 300
// ms keeps that wait short.
PushTimeouts quick() {
  PushTimeouts timeouts;
  timeouts.open = 5s;
  timeouts.handshake_read = 100ms;
  timeouts.first_drain = 300ms;
  timeouts.second_drain = 100ms;
  return timeouts;
}

const std::string kSettingsFrame = R"(49|{"type":"USER_SETTINGS","body":{"settings":{"a":"b"}}})";

class PushTlsTest : public ::testing::Test {
 protected:
  Certificate certificate_ = testing::make_self_signed_certificate();
  testing::TempDir dir_;
};

TEST_F(PushTlsTest, ATrustedCertificateForTheHostConnects) {
  const auto trusted = dir_.write("trusted.pem", certificate_.cert_pem);
  // Set before the server's thread starts and, being declared first, undone only after that thread
  // has been joined, so the environment does not change while it runs.
  testing::ScopedEnv trust("SSL_CERT_FILE", trusted.c_str());
  TlsPushServer server(certificate_, kSettingsFrame);
  auto handshake = open_push_channel(fmt::format("https://127.0.0.1:{}", server.port()), "", quick());
  ASSERT_TRUE(handshake.has_value()) << handshake.error().display();
  EXPECT_EQ(handshake->state.user_settings.at("a"), "b");
  close_push_channel(*handshake->channel, quick());
}

TEST_F(PushTlsTest, AnUntrustedCertificateOrAnotherHostNameIsRefused) {
  const auto nobody = dir_.write("empty.pem", "");
  const auto trusted = dir_.write("trusted.pem", certificate_.cert_pem);
  struct Case {
    const char* name;
    std::string trust_file;
    std::string host;
  };
  // The first case trusts an empty file, so no issuer is known. The second trusts the right
  // certificate but connects as "localhost", which reaches the same listener under a name the
  // certificate was not made for.
  for (const Case& c : {Case{"untrusted", nobody.string(), "127.0.0.1"}, Case{"other host", trusted.string(), "localhost"}}) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv trust("SSL_CERT_FILE", c.trust_file.c_str());
    // A server accepts a single client, so each case needs a new one.
    TlsPushServer server(certificate_, kSettingsFrame);
    auto refused = open_push_channel(fmt::format("https://{}:{}", c.host, server.port()), "", quick());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::WebSocket);
    // The kind alone would also fit a connection that failed for another reason; OpenSSL's wording
    // ties the refusal to the certificate check.
    EXPECT_THAT(refused.error().text(), ::testing::HasSubstr("certificate verify failed"));
  }
}

}  // namespace
}  // namespace vellomar::dxtrade
