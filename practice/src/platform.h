// The practice platform itself: a small DXtrade-style brokerage that speaks
// the web protocol the DXtrade backend expects (start page with its csrf
// meta tag, JSON login with session cookies, the Atmosphere push channel
// with size-prefixed frames and heartbeats, and the REST calls for orders,
// cancels, position closes, order history, quotes, order books, time and
// sales, instruments, settings and short locates). Behind it: a handful of stocks whose bid, ask and
// last move by a random walk, and two paper accounts with positions and the
// day's orders, whose figures follow their positions and the quotes.
// Limit orders fill when the quote crosses them, market orders at once at
// the quote; every change is pushed with a new order version.
//
// Single-threaded: the server calls it from its one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service.h"

namespace vellomar::practice {

class Mail;

struct PlatformOptions {
  std::string username = "demo";
  std::string password;  // the login's password; must not be empty
  std::uint64_t seed = 1;
  // Wall-clock Unix milliseconds; the system clock when empty.
  std::function<std::int64_t()> now_ms;
  // Every tick moves every subscribed symbol (for load); otherwise each
  // symbol moves a few times a second.
  bool flood = false;
};

class Platform final : public Service {
 public:
  explicit Platform(PlatformOptions options);
  ~Platform() override;

  HttpResponse answer(const HttpRequest& request, Outbox& outbox) override;
  std::optional<HttpResponse> open_push(PushClient client, const HttpRequest& request, Outbox& outbox) override;
  void push_received(PushClient client, std::string_view text, Outbox& outbox) override;
  void push_closed(PushClient client) override;
  void tick(Outbox& outbox) override;

  // Quotes pushed so far, over all clients; may be read from any thread.
  std::uint64_t quotes_pushed() const;

  struct State;

 private:
  void deliver(Mail& mail, Outbox& outbox);

  std::unique_ptr<State> state_;
  std::atomic<std::uint64_t> quotes_pushed_{0};
};

}  // namespace vellomar::practice
