/*
 * Ties the platform's parts to the calls its server makes. Calls that may push collect their
 * messages in a local Mail, pass it with the shared State to the routing, push or market
 * functions, and finish in deliver, which moves it to the caller's outbox and adds to the quote
 * count.
 */
#include "platform.h"

#include <chrono>
#include <stdexcept>

#include "brokerage.h"
#include "market_streams.h"
#include "platform_state.h"
#include "routes.h"
#include "session_routes.h"

namespace vellomar::practice {

namespace {

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Members initialize in declaration order, so `options` must stay ahead of `market`, whose
// arguments read the seed and, through now(), the clock from it.
Platform::State::State(PlatformOptions platform_options)
    : options(std::move(platform_options)), market(options.seed, now()) {
  accounts = seeded_accounts(now(), next_order_id);
  next_figures_ms = now() + kFiguresEveryMs;
  next_heartbeat_ms = now() + kHeartbeatEveryMs;
}

std::int64_t Platform::State::now() const { return options.now_ms ? options.now_ms() : system_now_ms(); }

// Null for an unknown id. The pointer leads into the accounts vector, so growing that vector would
// invalidate it.
AccountBook* find_account(State& state, std::string_view id) {
  for (AccountBook& book : state.accounts) {
    if (book.id == id) return &book;
  }
  return nullptr;
}

Platform::Platform(PlatformOptions options) {
  if (options.password.empty()) throw std::invalid_argument("the practice platform needs a password");
  state_ = std::make_unique<State>(std::move(options));
}

// Defined here because unique_ptr needs the complete State to delete it.
Platform::~Platform() = default;

HttpResponse Platform::answer(const HttpRequest& request, Outbox& outbox) {
  Mail mail;
  HttpResponse response = route_request(*state_, request, mail);
  deliver(mail, outbox);
  return response;
}

std::optional<HttpResponse> Platform::open_push(PushClient client, const HttpRequest& request, Outbox& outbox) {
  Mail mail;
  auto refusal = open_push_channel(*state_, client, request, mail);
  deliver(mail, outbox);
  return refusal;
}

void Platform::push_received(PushClient client, std::string_view text, Outbox& outbox) {
  Mail mail;
  read_push_text(*state_, client, text, mail);
  deliver(mail, outbox);
}

void Platform::push_closed(PushClient client) { state_->sessions.detach(client); }

void Platform::tick(Outbox& outbox) {
  State& state = *state_;
  Mail mail;
  // In flood mode the streamed symbols are named to the market so they move on this tick;
  // otherwise the set is empty.
  const SymbolSet always = state.options.flood ? streamed_symbols(state) : SymbolSet{};
  const std::vector<std::string_view> moved = state.market.tick(state.now(), always);
  push_moves(state, moved, mail);
  // Comes after the market has moved, so orders are tried against the new quotes, and before the
  // figures, which depend on positions.
  fill_crossed_orders(state, moved, mail);
  advance_locates(state, mail);
  push_changed_figures(state, mail);
  push_heartbeats(state, mail);
  deliver(mail, outbox);
}

std::uint64_t Platform::quotes_pushed() const { return quotes_pushed_.load(std::memory_order_relaxed); }

void Platform::deliver(Mail& mail, Outbox& outbox) {
  // Relaxed order is enough, as the counter guards no other data.
  quotes_pushed_.fetch_add(mail.deliver(outbox), std::memory_order_relaxed);
}

}  // namespace vellomar::practice
