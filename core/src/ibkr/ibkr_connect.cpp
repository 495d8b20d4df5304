/*
 * Connecting works in two stages: connect builds everything that needs the TWS session in the
 * calling thread, and the start function it returns launches the stream threads later. The
 * session, the account list and the three subscriptions are required, so a failure there ends the
 * attempt, while missing positions, orders or figures only leave the starting state emptier.
 * Broker and start function share one Session, through which the threads find the client and the
 * current account.
 */
#include "ibkr/ibkr_connect.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "diagnostics.h"
#include "ibkr/ibkr_broker.h"
#include "ibkr/ibkr_convert.h"
#include "ibkr/ibkr_streams.h"

namespace vellomar::ibkr {

namespace {

constexpr std::string_view kDefaultAddress = "127.0.0.1:4002";
// The base for the ids of this run: without a configured client_id the first attempt uses 2001,
// the second 2002.
constexpr std::int32_t kDefaultClientId = 2001;

// Every attempt in this process takes a new client id, so a reconnect never
// collides with a session TWS still holds.
std::atomic<std::int64_t> connection_counter{0};

// Recognises a failure by fragments of the error text, so rewording those errors in the client
// silently drops the hint. Other texts give an empty string, which leaves the message as it was.
std::string connect_hint(const std::string& text) {
  if (text.find("fill whole buffer") != std::string::npos || text.find("connection reset") != std::string::npos) {
    return " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check "
           "that TWS is running and API connections are enabled.";
  }
  if (text.find("Connection refused") != std::string::npos || text.find("No connection") != std::string::npos) {
    return " — is TWS/Gateway running and accepting API connections?";
  }
  return "";
}

// A configured account that TWS does not manage is passed over without an error in favour of the
// first managed one. `managed` must not be empty, since front() on an empty vector is undefined;
// connect checks that first.
std::string choose_account(const std::vector<std::string>& managed, const std::optional<std::string>& configured) {
  if (configured && std::ranges::find(managed, *configured) != managed.end()) return *configured;
  return managed.front();
}

// Without allow_live, a current account passes only when paperMoney is exactly true; an unset flag
// counts as live.
bool guard_allows(const Config& config, const TradingState& state) {
  return config.account.allow_live || !state.current_account || state.current_account->paperMoney == true;
}

}  // namespace

Result<Connection> connect(const Config& config, const ConnectOptions& options) {
  std::string address = config.broker.gateway_address.value_or(std::string(kDefaultAddress));
  const std::int32_t base_id = config.broker.client_id.value_or(kDefaultClientId);
  // fetch_add gives the count before this attempt, so the first gets 0. Failed attempts use up a
  // number too.
  const std::int64_t earlier = connection_counter.fetch_add(1);
  // The sum is made in 64 bits: a base of 2147483647 with one earlier attempt gives 2147483648,
  // which the range check refuses instead of letting it overflow.
  const std::int64_t wide_id = base_id + earlier;
  if (!std::in_range<std::int32_t>(wide_id)) {
    return fail(Error::config(fmt::format(
        "Failed to connect to TWS/Gateway at {}: client_id {} plus {} earlier connects in this run is {}, outside "
        "the 32-bit range of TWS client ids",
        address, base_id, earlier, wide_id)));
  }
  const auto client_id = static_cast<std::int32_t>(wide_id);
  log_plain(fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));

  auto connected = tws::TwsClient::connect(address, client_id, options.client);
  if (!connected) {
    return fail(Error::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                                          client_id, connected.error(), connect_hint(connected.error()))));
  }
  std::shared_ptr<tws::TwsClient> client = std::move(*connected);
  log_plain(fmt::format("[ibkr] connected successfully (server_version={})", client->server_version()));

  auto managed = client->managed_accounts();
  if (!managed) return fail(Error::config(fmt::format("Failed to get managed accounts: {}", managed.error())));
  if (managed->empty()) return fail(Error::config("No managed accounts returned by TWS"));
  std::string account = choose_account(*managed, config.account.id);

  TradingState state;
  std::vector<Account> accounts;
  for (const auto& id : *managed) accounts.push_back(to_account(id));
  state.apply(events::Accounts{accounts, to_account(account)});
  // Checked before any positions, orders or figures are requested. A refusal implies that
  // current_account is set, so it can be dereferenced for the error.
  if (!guard_allows(config, state)) {
    return fail(Error::live_account_guard(state.current_account->id, state.current_account->paperMoney));
  }

  // A failed request and an empty list are treated alike: the state keeps what it had.
  if (auto positions = fetch_positions_of(*client, account); positions && !positions->empty()) {
    state.apply(events::Positions{account, std::move(*positions)});
  }
  if (auto orders = fetch_open_orders_of(*client, account); orders && !orders->empty()) {
    state.apply(events::Orders{account, std::move(*orders)});
  }
  if (auto metrics = fetch_account_metrics(*client, account)) {
    state.apply(events::AccountMetrics{*metrics, account});
  }
  auto order_updates = client->order_updates();
  if (!order_updates) {
    return fail(Error::config(fmt::format("Failed to start order update stream: {}", order_updates.error())));
  }
  auto market = client->market_data();
  if (!market) return fail(Error::config(fmt::format("Failed to start market data stream: {}", market.error())));
  auto pnl = client->pnl(account);
  if (!pnl) return fail(Error::config(fmt::format("Failed to start P&L stream: {}", pnl.error())));

  auto session = std::make_shared<Session>();
  session->client = client;
  session->current_account = account;
  session->cancel_timeout = options.cancel_timeout;
  // Has to be read before *pnl is moved into the stream inputs below.
  session->pnl_req_id = pnl->req_id;
  auto broker = std::make_shared<IbkrBroker>(session);
  StreamInputs inputs{session, PnlFeed{account, std::move(*pnl)}, std::move(*order_updates), std::move(*market),
                      options.poll_tick};
  // The lambda is mutable because it moves its captured inputs out, so it can be called once only;
  // a second call would pass on moved-from streams.
  auto start = [inputs = std::move(inputs)]() mutable { return ibkr::start_streams(std::move(inputs)); };
  return Connection{std::move(state), std::move(broker), std::move(start)};
}

}  // namespace vellomar::ibkr
