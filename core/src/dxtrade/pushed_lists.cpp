#include "dxtrade/pushed_lists.h"

#include <algorithm>

namespace vellomar::dxtrade {

namespace {

template <typename List>
List list_of(const std::unordered_map<std::string, List>& lists, const std::optional<std::string>& account) {
  if (!account) return {};
  const auto it = lists.find(*account);
  return it == lists.end() ? List{} : it->second;
}

}  // namespace

PushedLists::PushedLists(const TradingState& state) {
  for (const auto& account : state.accounts) accounts_.push_back(account.id);
  for (const auto& [account, positions] : state.buffered_positions) positions_[account] = positions;
  for (const auto& [account, orders] : state.buffered_orders) orders_[account] = orders;
  if (!state.current_account) return;
  current_ = state.current_account->id;
  positions_[*current_] = state.positions;
  orders_[*current_] = state.orders;
}

void PushedLists::make_current(const std::string& account_id) {
  if (current_ == account_id) return;
  // Only lists that waited for their account survive becoming current.
  if (current_) {
    positions_.erase(account_id);
    orders_.erase(account_id);
  }
  current_ = account_id;
}

template <typename List>
void PushedLists::keep(std::unordered_map<std::string, List>& lists, const std::string& account_id,
                       const List& list) {
  if (account_id.empty() || (current_ && *current_ != account_id)) return;
  lists[account_id] = list;
}

void PushedLists::record(const BrokerEvent& event) {
  std::lock_guard lock(mutex_);
  if (const auto* accounts = std::get_if<events::Accounts>(&event)) {
    accounts_.clear();
    for (const auto& account : accounts->accounts) accounts_.push_back(account.id);
    if (accounts->current) {
      make_current(accounts->current->id);
    } else if (current_) {
      positions_.erase(*current_);
      orders_.erase(*current_);
      current_.reset();
    }
  } else if (const auto* switched = std::get_if<events::AccountSwitched>(&event)) {
    if (std::ranges::find(accounts_, switched->account_id) != accounts_.end()) make_current(switched->account_id);
  } else if (const auto* positions = std::get_if<events::Positions>(&event)) {
    keep(positions_, positions->account_id, positions->positions);
  } else if (const auto* orders = std::get_if<events::Orders>(&event)) {
    keep(orders_, orders->account_id, orders->orders);
  }
}

std::vector<Position> PushedLists::positions() const {
  std::lock_guard lock(mutex_);
  return list_of(positions_, current_);
}

std::vector<Order> PushedLists::orders() const {
  std::lock_guard lock(mutex_);
  return list_of(orders_, current_);
}

}  // namespace vellomar::dxtrade
