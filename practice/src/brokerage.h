// The practice platform's trading: orders enter an account's book, are
// refused, rest or fill, and every change is pushed to the sessions looking
// at that account as the account's whole order list, followed after a fill
// by its positions and figures. A refusal also goes out as a trade-log
// message. Buying power is checked on arrival at the price the order would
// pay at worst.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform_state.h"

namespace vellomar::practice {

std::string orders_message(const AccountBook& book);
std::string positions_message(const State& state, const AccountBook& book);
std::string metrics_message(const State& state, const AccountBook& book);

// To every push client of every session whose current account it is.
void tell_viewers(State& state, std::string_view account, std::string_view message, Mail& mail);
// ACCOUNTS, ACCOUNT_METRICS, POSITIONS and ORDERS of the session's account.
void show_account(State& state, const Session& session, Mail& mail);

// The price per share an order in a listed symbol would pay at worst: its
// limit, or the quote for a market order.
std::int64_t worst_price_cents(const State& state, const OrderRequest& request);

// Books the order (refused, working, or filled at once) and returns its id.
// The request's account must be `book`.
std::int64_t place_order(State& state, AccountBook& book, OrderRequest request, Mail& mail);

// False unless the book holds a working order of that id.
bool cancel_order(State& state, AccountBook& book, std::int64_t id, Mail& mail);

// Fills the resting orders the moved quotes reached.
void fill_crossed_orders(State& state, std::span<const std::string_view> moved, Mail& mail);

// Once a second: the figures of every account whose figures changed.
void push_changed_figures(State& state, Mail& mail);

}  // namespace vellomar::practice
