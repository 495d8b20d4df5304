// A fake DXtrade platform on 127.0.0.1 for tests: one HTTP server on a random
// port (or a chosen one) that serves the start page with its csrf meta tag,
// the login, the account switch and the push channel's WebSocket endpoint,
// and answers any other method and target the way a test scripts it, with a
// fixed answer or a responder that reads the request. An answer may carry
// frames to push once it has been written, as a platform pushes the outcome
// of a request, and may be held back for a while, as a slow platform answers
// late. It records every HTTP request (method, target, headers in order with
// their letter case as sent, body), every push-channel handshake and every
// frame the client sends. A request nothing answers gets 404 and is recorded
// as a violation, as is a push handshake to any target but the Atmosphere
// one.
//
// Everything runs on the fake's own thread; the test-facing functions may be
// called from any thread and wait at most their time-out. The destructor
// stops the server and joins its thread, even with clients connected or an
// answer held.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellomar::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;
  FakeHeaders headers;
  std::string body;

  // Values of every header of this name (any letter case), in order.
  std::vector<std::string> header_values(std::string_view name) const;
};

struct ScriptedAnswer {
  int status = 200;
  FakeHeaders headers;  // Set-Cookie, Location, Content-Encoding, ... as given
  std::string body;
  // Reads the request and never answers.
  bool stall = false;
  // Sends the status, the headers and the body with a Content-Length this
  // many bytes longer, then waits without sending the rest.
  std::size_t missing_body_bytes = 0;
  // Reads the request and closes the connection without answering.
  bool drop = false;
  // Text frames for the newest open push connection, written after the
  // answer; dropped when no push connection is open.
  std::vector<std::string> then_push;
  // How long after the request was read the above happens (the answer, its
  // frames, a drop). Everything else is served meanwhile; a later request
  // on the same connection waits behind it, as HTTP/1.1 answers in order.
  std::chrono::milliseconds delay{0};
};

// Runs on the fake's own thread without its lock held, so it may call the
// fake's setters (on, on_path, set_push_frames) but not push_text and the
// other push_* calls, which wait for that thread. One that throws gets 500
// and a violation.
using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

class FakeDxtrade {
 public:
  struct Options {
    int port = 0;  // 0: any free port
    std::string username = "demo";
    std::string password = "demo-password";
    std::string csrf_token = "csrf-7f3a9c";
    // Accounts the switch accepts; any other is answered 400.
    std::vector<std::string> accounts = {"DEMO-1"};
    // Set-Cookie values of the start page and of a successful login.
    std::vector<std::string> start_page_cookies = {"DXT_PAGE=page-1; Path=/; HttpOnly"};
    std::vector<std::string> login_cookies = {"JSESSIONID=session-1; Path=/; HttpOnly"};
  };

  static constexpr std::string_view kPushTarget =
      "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
      "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
      "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

  // Throws std::runtime_error when it cannot listen.
  FakeDxtrade();
  explicit FakeDxtrade(Options options);
  ~FakeDxtrade();
  FakeDxtrade(const FakeDxtrade&) = delete;
  FakeDxtrade& operator=(const FakeDxtrade&) = delete;

  const Options& options() const;
  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // The HTML of GET /; by default a page with the csrf meta tag.
  void set_start_page(std::string html);
  // Answers `method` and `target` (path and query exactly as sent) from now
  // on, in place of the built-in answer; a push-channel upgrade request to
  // that target gets this answer too (a redirect, a refusal).
  void on(std::string method, std::string target, ScriptedAnswer answer);
  // Answers `method` requests whose path (the target before any "?") is
  // `path`, whatever the query, unless `on` scripted the exact target.
  // Push-channel upgrade requests are left to `on`.
  void on_path(std::string method, std::string path, Responder responder);

  std::vector<RecordedRequest> requests() const;
  std::vector<std::string> violations() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Text frames sent to each push client right after its handshake.
  void set_push_frames(std::vector<std::string> frames);
  // To the newest open push connection; false when there is none or it is
  // not written within a few seconds.
  bool push_text(std::string text);
  bool push_ping(std::string payload);
  bool push_close();  // a close frame without a status code; true once it goes out
  // A text frame whose header announces all of `text` but of which only the
  // first `sent` bytes go out; then the connection is dropped without a
  // close frame. True once those bytes are written.
  bool push_cut(std::string text, std::size_t sent);

  // A handshake is recorded once the connection can be pushed to (or was refused).
  std::vector<RecordedRequest> push_handshakes() const;
  std::vector<std::string> push_received() const;  // client text frames
  std::vector<std::string> push_pongs() const;     // payloads of the client's pongs
  std::size_t push_client_closes() const;          // close frames the clients sent
  bool wait_for_push_handshakes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_for_push_received(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_for_push_pongs(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_for_push_client_closes(std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vellomar::testing
