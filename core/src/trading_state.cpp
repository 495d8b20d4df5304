/*
 * Turns broker events into changes of the state: apply visits the event variant, and overload
 * resolution picks the `on` for its payload, which may move the contents out. What is shown
 * depends on current_account, so a handler that changes it also settles metrics, positions and
 * orders. Metrics are cached per account id for later switches, while positions and orders are
 * buffered only while no account is current. Instruments, quotes and short locates do not depend
 * on the account.
 */
#include "trading_state.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "debug_text.h"
#include "diagnostics.h"

namespace vellomar {

namespace {

// Callers check diagnostics_enabled() first so that nothing is formatted
// while diagnostics are off.
template <typename... Args>
void state_line(fmt::format_string<Args...> format, Args&&... args) {
  log_plain(fmt::format(format, std::forward<Args>(args)...));
}

OptText current_id(const TradingState& state) {
  return state.current_account ? OptText(state.current_account->id) : std::nullopt;
}

// An empty id matches only while no account is current.
bool account_matches(const TradingState& state, const std::string& id) {
  // With no current account even a named one matches, which lets early metrics show at once;
  // list_target tests for that case first, so that lists are buffered instead.
  if (!state.current_account) return true;
  return !id.empty() && id == state.current_account->id;
}

std::optional<AccountMetrics> cached_metrics(const TradingState& state, const std::string& id) {
  const auto it = state.metrics_cache.find(id);
  if (it == state.metrics_cache.end()) return std::nullopt;
  return it->second;
}

// Gives a symbol to positions that carry only an instrument id, by a linear search of the
// instruments known at this moment. A symbol already present is kept, and a position whose
// instrument is unknown stays without one.
void fill_position_symbols(std::vector<Position>& positions, const std::vector<Instrument>& instruments) {
  for (auto& position : positions) {
    if (position.symbol || !position.positionKey || !position.positionKey->instrumentId) continue;
    const auto& instrument_id = position.positionKey->instrumentId;
    const auto it = std::ranges::find(instruments, instrument_id, &Instrument::id);
    if (it != instruments.end()) position.symbol = it->symbol;
  }
}

enum class ListTarget { Buffer, Current, Drop };

// With no current account, a list for "A" is buffered and one with an empty id is shown. With "A"
// current, a list for "A" is shown, and one for "B" or with an empty id is dropped. The buffer
// test must come first, because account_matches accepts any id while no account is current.
ListTarget list_target(const TradingState& state, const std::string& account_id) {
  if (!state.current_account && !account_id.empty()) return ListTarget::Buffer;
  if (account_matches(state, account_id)) return ListTarget::Current;
  return ListTarget::Drop;
}

// Consumes the lists held for this account and leaves those of other accounts in place. Without a
// buffered list the shown one stays, while a buffered empty list replaces it.
void apply_buffered(TradingState& state, const std::string& id) {
  if (auto it = state.buffered_positions.find(id); it != state.buffered_positions.end()) {
    std::vector<Position> positions = std::move(it->second);
    state.buffered_positions.erase(it);
    // Symbols are looked up now, not at buffering, so instruments that arrived in between count.
    fill_position_symbols(positions, state.instruments);
    if (diagnostics_enabled()) {
      state_line("[state] Applying {} buffered positions for account {}", positions.size(), id);
    }
    state.positions = std::move(positions);
  }
  if (auto it = state.buffered_orders.find(id); it != state.buffered_orders.end()) {
    std::vector<Order> orders = std::move(it->second);
    state.buffered_orders.erase(it);
    if (diagnostics_enabled()) {
      state_line("[state] Applying {} buffered orders for account {}", orders.size(), id);
    }
    state.orders = std::move(orders);
  }
}

// A changed id clears both lists and takes the cached metrics, or none; an unchanged id keeps them
// and refreshes the account records. Going from no account to "A" counts as a change, so figures
// shown early for another account are replaced too.
void on(TradingState& state, events::Accounts&& event) {
  const OptText old_id = current_id(state);
  const OptText new_id = event.current ? OptText(event.current->id) : std::nullopt;
  if (diagnostics_enabled()) {
    state_line("[state] ACCOUNTS: old_current={} new_current={} available={}", debug_option(old_id),
               debug_option(new_id), event.accounts.size());
  }
  if (new_id != old_id) {
    state.metrics = new_id ? cached_metrics(state, *new_id) : std::nullopt;
    state.positions.clear();
    state.orders.clear();
    if (diagnostics_enabled()) {
      state_line("[state] Account changed — metrics_cached={}", state.metrics.has_value());
    }
  }
  state.current_account = std::move(event.current);
  state.accounts = std::move(event.accounts);
  // Has to follow the clearing above, which would otherwise wipe the lists just taken from the
  // buffers.
  if (state.current_account) apply_buffered(state, state.current_account->id);
}

// Moves to an account already in the accounts list; an unknown id leaves the state untouched.
void on(TradingState& state, events::AccountSwitched&& event) {
  const std::string& id = event.account_id;
  if (diagnostics_enabled()) {
    state_line("[state] ACCOUNT_SWITCHED: old={} new={}", debug_option(current_id(state)), id);
  }
  const auto found = std::ranges::find(state.accounts, id, &Account::id);
  if (found == state.accounts.end()) {
    if (diagnostics_enabled()) {
      state_line("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", id);
    }
    return;
  }
  // Compared before current_account is overwritten, after which it would be true in every case.
  const bool same = state.current_account && state.current_account->id == id;
  state.current_account = *found;
  state.metrics = cached_metrics(state, id);
  if (!same) {
    state.positions.clear();
    state.orders.clear();
  }
  if (diagnostics_enabled()) {
    state_line("[state] Switched to account {}, same={}, metrics_cached={}", id, same,
               state.metrics.has_value());
  }
}

void on(TradingState& state, events::AccountMetrics&& event) {
  const bool matches = account_matches(state, event.account_id);
  if (diagnostics_enabled()) {
    state_line("[state] ACCOUNT_METRICS accountId={} current={} matches={}", event.account_id,
               debug_option(current_id(state)), matches);
  }
  // Cached whether or not the account is current, so a later switch has figures to show. This is a
  // copy, because the original may be moved into state.metrics below.
  if (!event.account_id.empty()) state.metrics_cache.insert_or_assign(event.account_id, event.metrics);
  if (matches) {
    const AccountMetrics& m = event.metrics;
    if (diagnostics_enabled()) {
      state_line("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}", debug_option(m.equity),
                 debug_option(m.stockBuyingPower), debug_option(m.openPl), debug_option(m.dayClosedPl));
    }
    state.metrics = std::move(event.metrics);
  }
}

void on(TradingState& state, events::Orders&& event) {
  switch (list_target(state, event.account_id)) {
    case ListTarget::Buffer:
      state.buffered_orders.insert_or_assign(std::move(event.account_id), std::move(event.orders));
      break;
    case ListTarget::Current: state.orders = std::move(event.orders); break;
    case ListTarget::Drop: break;
  }
}

void on(TradingState& state, events::Positions&& event) {
  switch (list_target(state, event.account_id)) {
    case ListTarget::Buffer:
      state.buffered_positions.insert_or_assign(std::move(event.account_id), std::move(event.positions));
      break;
    case ListTarget::Current:
      fill_position_symbols(event.positions, state.instruments);
      state.positions = std::move(event.positions);
      break;
    case ListTarget::Drop: break;
  }
}

void on(TradingState& state, events::Instruments&& event) {
  for (auto& instrument : event.instruments) {
    if (diagnostics_enabled()) {
      state_line("[state] INSTRUMENT sym={} additionalFields={}", debug_option(instrument.symbol),
                 debug_option(instrument.additionalFields));
    }
    // A known symbol's record is replaced whole, in its place; fields are not merged as they are
    // for quotes.
    const auto it = std::ranges::find(state.instruments, instrument.symbol, &Instrument::symbol);
    if (it != state.instruments.end()) {
      *it = std::move(instrument);
    } else {
      state.instruments.push_back(std::move(instrument));
    }
  }
}

void on(TradingState& state, events::PriceUpdate&& event) {
  const QuoteFigures& update = event.quote.figures;
  if (diagnostics_enabled()) {
    state_line("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", event.quote.symbol,
               debug_option(update.bid), debug_option(update.ask), debug_option(update.last));
  }
  // try_emplace leaves the key unmoved when the symbol is already known.
  QuoteFigures& figures = state.quotes.try_emplace(std::move(event.quote.symbol)).first->second;
  // An absent field means no change: with bid 10 and ask 11 stored, an update carrying just bid
  // 10.5 leaves ask at 11.
  if (update.bid) figures.bid = update.bid;
  if (update.ask) figures.ask = update.ask;
  if (update.last) figures.last = update.last;
  if (update.time) figures.time = update.time;
  if (update.volume) figures.volume = update.volume;
  if (update.delayed) figures.delayed = update.delayed;
  // Clearing comes last, so a field both sent and cleared in one event ends up empty.
  if (event.cleared.bid) figures.bid.reset();
  if (event.cleared.ask) figures.ask.reset();
  if (event.cleared.last) figures.last.reset();
}

void on(TradingState& state, events::ShortLocateDestinations&& event) {
  if (diagnostics_enabled()) {
    state_line("[state] SHORT_LOCATE_DESTINATIONS: {}", debug_list(event.destinations));
  }
  state.short_locate_destinations = std::move(event.destinations);
}

void on(TradingState& state, events::ShortLocateUpdate&& event) {
  ShortLocate& locate = event.locate;
  if (diagnostics_enabled()) {
    state_line("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", locate.id, locate.symbol,
               short_locate_status_name(locate.status));
  }
  const auto it = std::ranges::find(state.short_locates, locate.id, &ShortLocate::id);
  if (it != state.short_locates.end()) {
    *it = std::move(locate);
  } else {
    state.short_locates.push_back(std::move(locate));
  }
}

// The code may equal either the order code or the order id. Failing that, the symbol decides, but
// only for orders already marked REJECTED, so a working order in the same symbol gets no reason by
// symbol alone.
bool rejection_matches(const Order& order, const events::OrderRejection& rejection) {
  if (!rejection.code.empty() && (order.orderCode == rejection.code || order.orderId == rejection.code)) {
    return true;
  }
  return !rejection.symbol.empty() && order.instrument == rejection.symbol && order.status == "REJECTED";
}

void on(TradingState& state, events::OrderRejection&& event) {
  if (diagnostics_enabled()) {
    state_line("[state] ORDER_REJECTION: code={} symbol={} reason={}", event.code, event.symbol,
               event.reason);
  }
  for (auto& order : state.orders) {
    if (rejection_matches(order, event)) order.rejectReason = event.reason;
  }
}

void on(TradingState& state, events::DefaultRoutes&& event) {
  if (diagnostics_enabled()) state_line("[state] DEFAULT_ROUTES: {}", debug_map(event.routes));
  state.default_routes = std::move(event.routes);
}

void on(TradingState& state, events::UserSettings&& event) {
  if (diagnostics_enabled()) state_line("[state] USER_SETTINGS: {} keys", event.settings.size());
  state.user_settings = std::move(event.settings);
}

// These events change nothing here, yet the overloads are needed: std::visit must compile a call
// for each alternative of BrokerEvent.
void on(TradingState&, events::Depth&&) {}
void on(TradingState&, events::TimeAndSale&&) {}
void on(TradingState&, events::Heartbeat&&) {}

}  // namespace

void TradingState::apply(BrokerEvent event) {
  std::visit([this](auto&& payload) { on(*this, std::move(payload)); }, std::move(event));
}

}  // namespace vellomar
