/*
 * Runs orders from arrival to their end and queues the resulting messages in Mail. place_order
 * refuses, rests or fills an order at once; resting orders end through cancel_order or
 * fill_crossed_orders. Both ways of filling go through fill, which keeps order, ledger and last
 * shown figures in step. Messages are built from the book as it stands, so changes must come
 * before the call that reports them.
 */
#include "brokerage.h"

#include <algorithm>

#include "wire.h"

namespace vellomar::practice {

namespace {

std::optional<std::string> buying_power_refusal(const State& state, const AccountBook& book,
                                                const OrderRequest& request) {
  const double use =
      buying_power_use(book.ledger, request.symbol, signed_shares(request), worst_price_cents(state, request));
  // An order that uses exactly the available buying power passes.
  if (use > account_figures(book.ledger, state.market).stockBuyingPower) return "Insufficient buying power";
  return std::nullopt;
}

void refuse(State& state, AccountBook& book, OrderRecord& order, std::string reason, Mail& mail) {
  order.status = OrderStatus::Rejected;
  order.reject_reason = std::move(reason);
  tell_viewers(state, book.id, orders_message(book), mail);
  tell_viewers(state, book.id, push_message("MESSAGE", rejection_body(order), book.id), mail);
}

// The ledger is updated before any message is built, because positions and metrics are computed
// from it.
void fill(State& state, AccountBook& book, OrderRecord& order, std::int64_t price_cents, Mail& mail) {
  const std::int64_t now = state.now();
  order.status = OrderStatus::Completed;
  order.version += 1;
  order.fill_cents = price_cents;
  order.filled_ms = now;
  order.modified_ms = now;
  apply_fill(book.ledger, order.request.symbol, signed_shares(order.request), price_cents, now);
  // Recorded as shown so that push_changed_figures does not send the same figures again.
  book.shown = account_figures(book.ledger, state.market);
  tell_viewers(state, book.id, orders_message(book), mail);
  tell_viewers(state, book.id, positions_message(state, book), mail);
  tell_viewers(state, book.id, metrics_message(state, book), mail);
}

}  // namespace

std::string orders_message(const AccountBook& book) { return push_message("ORDERS", orders_body(book), book.id); }

std::string positions_message(const State& state, const AccountBook& book) {
  return push_message("POSITIONS", positions_body(book, state.options.username), book.id);
}

std::string metrics_message(const State& state, const AccountBook& book) {
  return push_message("ACCOUNT_METRICS", metrics_body(account_figures(book.ledger, state.market)), book.id);
}

void tell_viewers(State& state, std::string_view account, std::string_view message, Mail& mail) {
  for (const auto& [cookie, session] : state.sessions.all()) {
    if (session.account == account) mail.add_to(session, message);
  }
}

void show_account(State& state, const Session& session, Mail& mail) {
  // Dereferenced without a test: the session's account must be one of state.accounts.
  const AccountBook& book = *find_account(state, session.account);
  mail.add_to(session, push_message("ACCOUNTS", accounts_body(state.accounts, book.id)));
  mail.add_to(session, metrics_message(state, book));
  mail.add_to(session, positions_message(state, book));
  mail.add_to(session, orders_message(book));
}

std::int64_t worst_price_cents(const State& state, const OrderRequest& request) {
  if (request.type == "LIMIT" && request.limit_price) {
    // A limit that cannot be turned into cents falls through to the quote: the bid for a sale, the
    // ask otherwise.
    if (const auto limit = price_cents(*request.limit_price)) return *limit;
  }
  const MarketQuote& quote = state.market.quote(request.symbol);
  return request.side == "SELL" ? quote.bid : quote.ask;
}

// A refused order is booked too and uses up an id, so the caller gets an id back in every case.
std::int64_t place_order(State& state, AccountBook& book, OrderRequest request, Mail& mail) {
  const std::int64_t now = state.now();
  const std::int64_t id = state.next_order_id++;
  std::optional<std::string> refusal = order_refusal(request);
  // Worked out only for a request that passed order_refusal.
  if (!refusal) refusal = buying_power_refusal(state, book, request);
  // Stores the limit in whole cents, as the price checks read it. The dereference relies on
  // order_refusal having turned away limits that price_cents cannot convert.
  if (!refusal && request.limit_price) request.limit_price = dollars(*price_cents(*request.limit_price));
  // The reference holds only while nothing more is appended to book.orders.
  OrderRecord& order = book.orders.emplace_back(
      OrderRecord{.id = id, .request = std::move(request), .created_ms = now, .modified_ms = now});
  if (refusal) {
    refuse(state, book, order, std::move(*refusal), mail);
    return id;
  }
  // Sent before the fill is tried, so viewers of an order filled on arrival get the list twice:
  // first unfilled, then completed.
  tell_viewers(state, book.id, orders_message(book), mail);
  if (const auto price = arrival_fill(order, state.market.quote(order.request.symbol))) {
    fill(state, book, order, *price, mail);
  }
  return id;
}

// An unknown id and an order already completed, canceled or rejected both give false, with nothing
// changed or sent.
bool cancel_order(State& state, AccountBook& book, std::int64_t id, Mail& mail) {
  const auto found = std::ranges::find(book.orders, id, &OrderRecord::id);
  if (found == book.orders.end() || found->status != OrderStatus::Working) return false;
  found->status = OrderStatus::Canceled;
  found->version += 1;
  found->modified_ms = state.now();
  tell_viewers(state, book.id, orders_message(book), mail);
  return true;
}

void fill_crossed_orders(State& state, std::span<const std::string_view> moved, Mail& mail) {
  for (AccountBook& book : state.accounts) {
    for (OrderRecord& order : book.orders) {
      if (order.status != OrderStatus::Working || std::ranges::find(moved, order.request.symbol) == moved.end()) {
        continue;
      }
      if (const auto price = resting_fill(order, state.market.quote(order.request.symbol))) {
        // Changes the order in place and adds none to the book, so the loops stay valid.
        fill(state, book, order, *price, mail);
      }
    }
  }
}

void push_changed_figures(State& state, Mail& mail) {
  const std::int64_t now = state.now();
  if (now < state.next_figures_ms) return;
  // Counted from now, not from the missed deadline, so a late call does not set off a burst of
  // catch-up pushes.
  state.next_figures_ms = now + kFiguresEveryMs;
  for (AccountBook& book : state.accounts) {
    const Figures figures = account_figures(book.ledger, state.market);
    // An empty `shown` equals no figures, so an account's first check sends them.
    if (book.shown == figures) continue;
    book.shown = figures;
    tell_viewers(state, book.id, push_message("ACCOUNT_METRICS", metrics_body(figures), book.id), mail);
  }
}

}  // namespace vellomar::practice
