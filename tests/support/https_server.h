// Test helper: a TLS server on 127.0.0.1 with a given certificate that reads
// each client's request head and writes it one fixed HTTP answer (the whole
// bytes, "Connection: close" included), counting the requests it read. Runs
// on its own thread until destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "self_signed_certificate.h"

namespace vellomar::testing {

// Accepting, handshakes, reads and writes all run as callbacks on the one thread inside io_.run().
// Each callback starts the next step, so a client goes from accept to handshake to request head to
// answer while further clients are taken in between. requests_ is atomic because that thread
// raises it while the test's thread reads it.
class HttpsServer {
 public:
  HttpsServer(const Certificate& certificate, std::string answer) : answer_(std::move(answer)) {
    tls_.use_certificate_chain(boost::asio::buffer(certificate.cert_pem));
    tls_.use_private_key(boost::asio::buffer(certificate.key_pem), boost::asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    // Port 0 lets the system pick a free port, which port() then reads back from the bound
    // acceptor.
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    // An accept has to be pending before the thread starts, since run() returns as soon as the
    // io_context has no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpsServer() {
    // The pending accept would keep run() going and join() waiting; stop() makes run() return
    // without it.
    io_.stop();
    thread_.join();
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return acceptor_.local_endpoint().port(); }
  int requests() const { return requests_.load(); }

 private:
  using tcp = boost::asio::ip::tcp;

  // Lives as long as a pending callback holds its shared_ptr. When the last one lets go, the
  // socket closes and the connection ends.
  struct Client {
    Client(tcp::socket socket, boost::asio::ssl::context& tls) : stream(std::move(socket), tls) {}
    boost::asio::ssl::stream<tcp::socket> stream;
    std::string request;
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      serve(std::make_shared<Client>(std::move(socket), tls_));
      accept();
    });
  }

  void serve(const std::shared_ptr<Client>& client) {
    using boost::asio::ssl::stream_base;
    client->stream.async_handshake(stream_base::server, [this, client](boost::system::error_code error) {
      if (error) return;
      boost::asio::async_read_until(client->stream, boost::asio::dynamic_buffer(client->request), "\r\n\r\n",
                                    [this, client](boost::system::error_code read_error, std::size_t) {
                                      if (read_error) return;
                                      // Counted before the write starts, so a client that has its
                                      // answer is already in requests().
                                      ++requests_;
                                      // The buffer refers to answer_ without copying it. The empty
                                      // handler captures client to keep the stream alive until the
                                      // write is done.
                                      boost::asio::async_write(client->stream, boost::asio::buffer(answer_),
                                                               [client](boost::system::error_code, std::size_t) {});
                                    });
    });
  }

  const std::string answer_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace vellomar::testing
