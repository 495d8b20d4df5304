/*
 * Mirrors the current account and its position and order lists from the event stream. record sorts
 * an event by type under the mutex: ACCOUNTS and account switches change which account is current,
 * while pushed lists are shown, kept waiting or dropped by keep. The private helpers take no lock
 * themselves and rely on their caller holding it.
 */
#include "dxtrade/pushed_lists.h"

#include <algorithm>

namespace vellomar::dxtrade {

namespace {

// The trading state's rule for one pushed list: wait for its account while
// none is current, replace the shown list when the account matches (an
// empty id matches only while none is current), drop it otherwise.
template <typename List>
void keep(const std::optional<std::string>& current, List& shown,
          std::unordered_map<std::string, List>& buffered, const std::string& account_id, const List& list) {
  if (!current && !account_id.empty()) {
    // A newer list for the same account replaces the one already waiting.
    buffered[account_id] = list;
  } else if (!current || (!account_id.empty() && account_id == *current)) {
    shown = list;
  }
}

// With nothing waiting, the shown list stays as it is. The entry is erased once taken, so a
// repeated ACCOUNTS message cannot bring an old list back over a newer one.
template <typename List>
void take_buffered(std::unordered_map<std::string, List>& buffered, const std::string& account_id, List& shown) {
  const auto it = buffered.find(account_id);
  if (it == buffered.end()) return;
  shown = std::move(it->second);
  buffered.erase(it);
}

}  // namespace

PushedLists::PushedLists(const TradingState& state)
    : positions_(state.positions),
      orders_(state.orders),
      buffered_positions_(state.buffered_positions),
      buffered_orders_(state.buffered_orders) {
  for (const auto& account : state.accounts) accounts_.push_back(account.id);
  if (state.current_account) current_ = state.current_account->id;
}

void PushedLists::on_accounts(const events::Accounts& event) {
  const std::optional<std::string> next =
      event.current ? std::optional<std::string>(event.current->id) : std::nullopt;
  // The old account's lists must go before the waiting ones are taken, or an account without a
  // waiting list would show its predecessor's. An unchanged account keeps its lists.
  if (next != current_) {
    positions_.clear();
    orders_.clear();
  }
  current_ = next;
  accounts_.clear();
  for (const auto& account : event.accounts) accounts_.push_back(account.id);
  if (!current_) return;
  take_buffered(buffered_positions_, *current_, positions_);
  take_buffered(buffered_orders_, *current_, orders_);
}

// Unlike ACCOUNTS, a switch leaves the waiting lists waiting.
void PushedLists::on_switched(const std::string& account_id) {
  // A switch to an account that the last ACCOUNTS message did not name is ignored.
  if (std::ranges::find(accounts_, account_id) == accounts_.end()) return;
  if (current_ != account_id) {
    positions_.clear();
    orders_.clear();
  }
  current_ = account_id;
}

void PushedLists::record(const BrokerEvent& event) {
  std::lock_guard lock(mutex_);
  if (const auto* accounts = std::get_if<events::Accounts>(&event)) {
    on_accounts(*accounts);
  } else if (const auto* switched = std::get_if<events::AccountSwitched>(&event)) {
    on_switched(switched->account_id);
  } else if (const auto* positions = std::get_if<events::Positions>(&event)) {
    keep(current_, positions_, buffered_positions_, positions->account_id, positions->positions);
  } else if (const auto* orders = std::get_if<events::Orders>(&event)) {
    keep(current_, orders_, buffered_orders_, orders->account_id, orders->orders);
  }
}

// Does not lock: its callers already hold the mutex, which is not recursive.
std::string PushedLists::current_id() const { return current_.value_or(std::string()); }

events::Positions PushedLists::positions() const {
  std::lock_guard lock(mutex_);
  // The copy is complete before the lock is released, so the caller can use it while the reader
  // goes on recording.
  return {current_id(), positions_};
}

events::Orders PushedLists::orders() const {
  std::lock_guard lock(mutex_);
  return {current_id(), orders_};
}

}  // namespace vellomar::dxtrade
