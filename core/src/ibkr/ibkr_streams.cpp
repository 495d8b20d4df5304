#include "ibkr/ibkr_streams.h"

#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "diagnostics.h"
#include "ibkr/ibkr_convert.h"

namespace vellomar::ibkr {

namespace {

constexpr int kTicksPerPoll = 10;
constexpr auto kOrderIdleSleep = std::chrono::milliseconds(100);
// At most 20 market-data messages a second, half of what the client lets out,
// so orders never wait behind a trader scrolling through symbols.
constexpr auto kMarketStepSpacing = std::chrono::milliseconds(50);

void poll_positions(const std::shared_ptr<Session>& session, EventSender events, std::chrono::milliseconds tick) {
  while (true) {
    bool stopping = false;
    for (int i = 0; i < kTicksPerPoll && !stopping; ++i) {
      stopping = session->shutdown.load();
      if (!stopping) std::this_thread::sleep_for(tick);
    }
    if (stopping) break;
    auto client = session->client_handle();
    if (!client) break;
    std::string account = session->account();
    // A failed request is no news about the positions: the last list stands.
    auto positions = fetch_positions_of(**client, account);
    if (positions && !events.send(events::Positions{account, std::move(*positions)})) break;
  }
  log_plain("[ibkr] position polling thread exited");
}

// An account switch cancels the followed subscription, which ends its
// stream, after handing over the next one; only a stream that ends with no
// successor ends the thread.
void follow_pnl(const std::shared_ptr<Session>& session, PnlFeed feed, EventSender events) {
  while (true) {
    if (auto next = session->take_next_pnl()) feed = std::move(*next);
    auto received = feed.subscription.messages.recv_for(std::chrono::seconds(1));
    if (received.status == RecvStatus::Closed) {
      auto next = session->take_next_pnl();
      if (!next) break;
      feed = std::move(*next);
      continue;
    }
    if (received.status == RecvStatus::Empty) continue;
    auto* pnl = std::get_if<tws::Pnl>(&*received.value);
    if (!pnl) continue;
    auto client = session->client_handle();
    if (!client) break;
    const std::string& account = feed.account;
    AccountMetrics metrics = fetch_account_metrics(**client, account).value_or(AccountMetrics{});
    metrics.openPl = pnl->unrealized;
    metrics.dayClosedPl = pnl->realized.value_or(0);
    metrics.dayNetPl = pnl->daily;
    metrics.settledFunds.reset();
    metrics.dayOpenPl.reset();
    if (!events.send(events::AccountMetrics{metrics, account})) break;
  }
  log_plain("[ibkr] P&L stream thread exited");
}

// Keeps the latest open order under its id, with the account an earlier one
// named when this one names none.
const tws::OpenOrder& keep_open_order(std::map<std::int32_t, tws::OpenOrder>& open_orders,
                                      const tws::OpenOrder& order) {
  tws::OpenOrder& kept = open_orders[order.order_id];
  std::string known_account = std::move(kept.account);
  kept = order;
  if (kept.account.empty()) kept.account = std::move(known_account);
  return kept;
}

// An update is filed under its order's own account, so one of the account
// switched from stays off the new one's table and log; a status names no
// account and takes its order's from the open order kept under its id.
void follow_orders(const std::shared_ptr<Session>& session, tws::MessageStream stream, EventSender events) {
  std::map<std::int32_t, tws::OpenOrder> open_orders;
  OrderStatuses statuses;
  while (true) {
    auto received = stream.try_recv();
    if (received.status == RecvStatus::Closed) break;
    if (received.status == RecvStatus::Empty) {
      std::this_thread::sleep_for(kOrderIdleSleep);
      continue;
    }
    std::optional<Order> converted;
    if (auto* order = std::get_if<tws::OpenOrder>(&*received.value)) {
      converted = to_order(keep_open_order(open_orders, *order), statuses);
    } else if (auto* status = std::get_if<tws::OrderStatus>(&*received.value)) {
      statuses.insert_or_assign(status->order_id, *status);
      auto order = open_orders.find(status->order_id);
      if (order != open_orders.end()) converted = to_order(order->second, statuses);
    }
    if (!converted) continue;
    std::string account = filing_account(*converted, session->account());
    if (!events.send(events::Orders{std::move(account), {std::move(*converted)}})) break;
  }
  log_plain("[ibkr] order stream thread exited");
}

void follow_market(const std::shared_ptr<Session>& session, tws::MessageStream stream) {
  while (true) {
    auto received = stream.recv_for(std::chrono::seconds(1));
    if (received.status == RecvStatus::Closed) break;
    if (received.status == RecvStatus::Value) session->market.on_message(*received.value);
  }
  session->market.stop();
  log_plain("[ibkr] market data thread exited");
}

tws::Outcome<void> take_step(tws::TwsClient& client, const MarketStep& step) {
  using Action = MarketStep::Action;
  if (step.action == Action::AskDelayed) return client.set_market_data_type(tws::MarketDataKind::Delayed);
  const bool subscribe = step.action == Action::Subscribe;
  switch (step.kind) {
    case FeedKind::Quotes:
      return subscribe ? client.request_quotes(step.req_id, step.symbol) : client.cancel_quotes(step.req_id);
    case FeedKind::Depth:
      return subscribe ? client.request_depth(step.req_id, step.symbol, MarketLines::kDepthRows)
                       : client.cancel_depth(step.req_id);
    case FeedKind::Prints:
      return subscribe ? client.request_prints(step.req_id, step.symbol) : client.cancel_prints(step.req_id);
  }
  return {};
}

// False, with a line on standard error, when the step could not be sent.
bool send_step(tws::TwsClient& client, const MarketStep& step) {
  auto taken = take_step(client, step);
  if (!taken) log_plain(fmt::format("[ibkr] market data request for {} failed: {}", step.symbol, taken.error()));
  return taken.has_value();
}

void request_market(const std::shared_ptr<Session>& session) {
  while (!session->shutdown.load()) {
    auto client = session->client_handle();
    if (!client || (*client)->closed()) break;
    auto new_id = [&client] { return (*client)->request_id(); };
    auto step = session->market.wait_next_step(new_id, std::chrono::seconds(1));
    if (!step) continue;
    if (!send_step(**client, *step)) break;
    auto forgotten = session->market.sent(*step);
    if (forgotten && !send_step(**client, *forgotten)) break;
    std::this_thread::sleep_for(kMarketStepSpacing);
  }
  log_plain("[ibkr] market data requester exited");
}

}  // namespace

Result<EventReceiver> start_streams(StreamInputs inputs) {
  auto [sender, receiver] = make_channel<BrokerEvent>();
  std::shared_ptr<Session> session = inputs.session;
  {
    std::lock_guard lock(session->streams_mutex);
    session->events = sender;
  }
  session->market.attach(sender);
  // Started here rather than by the poller, so a failure reaches the caller.
  try {
    std::thread(follow_pnl, session, std::move(inputs.pnl), sender).detach();
    std::thread(follow_orders, session, std::move(inputs.order_updates), sender).detach();
    std::thread(follow_market, session, std::move(inputs.market)).detach();
    std::thread(request_market, session).detach();
    std::thread(poll_positions, session, std::move(sender), inputs.poll_tick).detach();
  } catch (const std::system_error& e) {
    session->end();
    return fail(Error::config(fmt::format("cannot start the IBKR stream threads: {}", e.what())));
  }
  return std::move(receiver);
}

}  // namespace vellomar::ibkr
