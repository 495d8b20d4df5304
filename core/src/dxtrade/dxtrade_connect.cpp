/*
 * Builds a Connection by filling one Progress step by step: agent, login, push handshake. Later
 * steps read what earlier ones stored there, and the first error that connect gets back ends the
 * attempt. An account switch may replace the whole handshake, so the code after it takes channel,
 * state and tracking id from Progress again instead of keeping earlier copies. The channel and the
 * state leave Progress only at the end, when they move into the Connection.
 */
#include "dxtrade/dxtrade_connect.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "debug_text.h"
#include "diagnostics.h"
#include "dxtrade/default_route.h"
#include "dxtrade/dxtrade_broker.h"
#include "dxtrade/login.h"

namespace vellomar::dxtrade {

namespace {

// The configured pair counts only when both parts are set. With a username but no password, both
// come from the store, so the two sources are never mixed.
Result<Credentials> credentials_for(const Config& config, const ConnectOptions& options) {
  if (config.broker.username && config.broker.password) {
    return Credentials{*config.broker.username, *config.broker.password};
  }
  return load_credentials(options.credentials ? *options.credentials : default_credential_store());
}

std::optional<std::string> current_id(const TradingState& state) {
  if (!state.current_account) return std::nullopt;
  return state.current_account->id;
}

void log_locate_counts(std::string_view when, const TradingState& state) {
  log_plain(fmt::format("[connect] {} short locate: {} destinations, {} requests", when,
                        state.short_locate_destinations.size(), state.short_locates.size()));
}

// What the connect works on: the session so far, the push channel and the
// state it built.
struct Progress {
  std::shared_ptr<HttpAgent> agent;
  std::string base_url;
  LoginSession login;
  // Replaced as a whole by reopen_push_channel, so the tracking id stays the one that belongs to
  // the open channel.
  PushHandshake push;
};

// A new push channel in place of the current one; the short-locate lists the
// new one does not report are carried over.
Result<void> reopen_push_channel(Progress& progress, const ConnectOptions& options) {
  // Both lists are copied out first because the assignment to progress.push below overwrites the
  // state that holds them.
  std::vector<std::string> destinations = progress.push.state.short_locate_destinations;
  std::vector<ShortLocate> locates = progress.push.state.short_locates;
  log_plain(fmt::format("[connect] Saved {} destinations and {} locates before new WS", destinations.size(),
                        locates.size()));
  // The old channel is closed before the new one is opened. If opening fails, Progress still holds
  // the closed channel, so the caller has to give up, as connect does.
  close_push_channel(*progress.push.channel, options.push);
  auto reopened = open_push_channel(progress.base_url, progress.login.cookies->cookie_header(), options.push);
  if (!reopened) return fail(reopened.error());
  progress.push = std::move(*reopened);
  TradingState& state = progress.push.state;
  log_plain(fmt::format("[connect] New WS handshake: {} destinations, {} requests",
                        state.short_locate_destinations.size(), state.short_locates.size()));
  // Each list is judged by itself and nothing is merged: with 3 saved destinations, a new state
  // with none gets the 3 back, while one reporting 1 keeps just that 1.
  if (state.short_locate_destinations.empty() && !destinations.empty()) {
    state.short_locate_destinations = std::move(destinations);
  }
  if (state.short_locates.empty() && !locates.empty()) state.short_locates = std::move(locates);
  return {};
}

// The switch request is sent even when the target is already current; only the new channel depends
// on a difference. A state without a current account compares unequal to any target, so it also
// leads to a new channel.
Result<void> switch_at_connect(Progress& progress, const std::string& target, const ConnectOptions& options) {
  TradingState& state = progress.push.state;
  const std::optional<std::string> current = current_id(state);
  const bool needs_new_ws = current != target;
  log_plain(fmt::format("[connect] Account switch: target={}, current={}, needs_new_ws={}", target,
                        debug_option(current), needs_new_ws));
  log_locate_counts("Pre-drain", state);
  auto switched = progress.login.cookies->with_lock([&](CookieMap& cookies) {
    return switch_account(*progress.agent, progress.base_url, progress.login.csrf_token, target, cookies);
  });
  if (!switched) return fail(switched.error());
  std::this_thread::sleep_for(options.switch_wait);
  // Drained before any reopening, so that locate lists still arriving on the old channel can reach
  // the state from which reopen_push_channel saves them.
  drain_push_channel(*progress.push.channel, state, options.switch_drain, options.switch_drain_read);
  log_locate_counts("Post-drain", state);
  if (needs_new_ws) {
    if (auto reopened = reopen_push_channel(progress, options); !reopened) return reopened;
  }
  log_locate_counts("Final", progress.push.state);
  return {};
}

// Without allow_live, only a current account whose paperMoney is true passes; a missing account is
// refused like a live one.
Result<void> guard_live_account(const Config& config, const TradingState& state) {
  if (config.account.allow_live) return {};
  if (!state.current_account) return fail(Error::live_account_guard("unknown", std::nullopt));
  if (state.current_account->paperMoney == true) return {};
  return fail(Error::live_account_guard(state.current_account->id, false));
}

}  // namespace

// Starts from the defaults and shortens only the waits named here, for example switch_wait from
// 2000 to 20 ms; the agent timeouts stay as they are.
ConnectOptions in_process_platform_options() {
  using namespace std::chrono_literals;
  ConnectOptions options;
  options.push.handshake_read = 100ms;
  options.push.second_drain = 200ms;
  options.switch_wait = 20ms;
  options.switch_drain = 200ms;
  options.switch_drain_read = 50ms;
  options.route_wait = 50ms;
  return options;
}

Result<Connection> connect(const Config& config, const ConnectOptions& options) {
  auto agent = HttpAgent::create(options.agent);
  if (!agent) return fail(agent.error());
  Progress progress{.agent = std::move(*agent), .base_url = trim_base_url(config.broker.base_url)};
  auto credentials = credentials_for(config, options);
  if (!credentials) return fail(credentials.error());
  auto login_session = login(*progress.agent, progress.base_url, credentials->username, credentials->password);
  if (!login_session) return fail(login_session.error());
  progress.login = std::move(*login_session);
  auto push = open_push_channel(progress.base_url, progress.login.cookies->cookie_header(), options.push);
  if (!push) return fail(push.error());
  progress.push = std::move(*push);

  // Without a configured id the target equals the current account, so the channel is kept. If
  // neither exists, the switch is skipped and the session gets an empty target.
  const std::optional<std::string> target = config.account.id ? config.account.id : current_id(progress.push.state);
  if (target) {
    if (auto switched = switch_at_connect(progress, *target, options); !switched) return fail(switched.error());
  }
  // Checked after the switch, so it judges the account the session ended on, and before the route
  // step, so a refused account gets no route setting.
  if (auto guarded = guard_live_account(config, progress.push.state); !guarded) return fail(guarded.error());

  // Borrows the channel by reference, so it has to run before the channel moves into the start
  // function below.
  std::optional<std::string> stock_route =
      ensure_stock_route(progress.push.state, target,
                         {.agent = *progress.agent,
                          .base_url = progress.base_url,
                          .csrf_token = progress.login.csrf_token,
                          .cookies = *progress.login.cookies,
                          .channel = *progress.push.channel,
                          .push_timeouts = options.push,
                          .wait_after_push = options.route_wait});
  log_line(fmt::format("[connect] Final cookie keys: {}", debug_list(progress.login.cookies->names())));

  auto session = std::make_shared<Session>(progress.base_url, progress.login.csrf_token, progress.push.tracking_id,
                                           std::move(stock_route), progress.agent, progress.login.cookies, target);
  auto broker = std::make_shared<DxTradeBroker>(session, progress.push.state);
  // Holds a share of the broker, keeping it alive until started. Calling it gives the channel
  // away, hence mutable, and a second call would have no channel left to pass.
  auto start = [broker, channel = std::move(progress.push.channel), timeouts = options.push]() mutable {
    return broker->start_streams(std::move(channel), timeouts);
  };
  return Connection{std::move(progress.push.state), std::move(broker), std::move(start)};
}

}  // namespace vellomar::dxtrade
