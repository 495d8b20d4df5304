/*
 * Builds the starting books from a fixed table of past orders. For each account the orders are
 * stamped with times earlier in the day and recorded, and the completed ones are applied to the
 * ledger in the same pass, so the order list and the ledger come from one source.
 */
#include "accounts.h"

#include <array>

#include <fmt/format.h>

namespace vellomar::practice {

namespace {

// One row of the starting day. Shares are positive for both sides; the sign for a sale is added
// when the row is turned into a record or a fill.
struct PastOrder {
  std::string_view symbol;
  std::string_view side;
  std::string_view type;
  std::int64_t shares;
  std::int64_t price_cents;  // the fill, or the limit of an unfilled order
  std::string_view effect;
  OrderStatus status;
};

// Rows must stand oldest first: times and ids rise with the index, and a closing sale has to reach
// the ledger after the purchase it closes.
struct StartingAccount {
  std::string_view id;
  std::int64_t cash_cents;
  std::array<PastOrder, 6> day;
};

using enum OrderStatus;

// The resting limits sit outside the market's band, so they never fill.
constexpr std::array kStartingAccounts = {
    StartingAccount{"DEMO-1",
                    100'000'00,
                    {{{"AAPL", "BUY", "LIMIT", 100, 18520, "OPENING", Completed},
                      {"MSFT", "BUY", "MARKET", 40, 40550, "OPENING", Completed},
                      {"NVDA", "BUY", "MARKET", 50, 11610, "OPENING", Completed},
                      {"NVDA", "SELL", "LIMIT", 50, 11785, "CLOSING", Completed},
                      {"AAPL", "SELL", "LIMIT", 20, 19900, "CLOSING", Canceled},
                      {"TSLA", "BUY", "LIMIT", 10, 20000, "OPENING", Working}}}},
    StartingAccount{"DEMO-2",
                    50'000'00,
                    {{{"TSLA", "SELL", "MARKET", 30, 25130, "OPENING", Completed},
                      {"SPY", "BUY", "LIMIT", 60, 54510, "OPENING", Completed},
                      {"AMZN", "BUY", "MARKET", 25, 18040, "OPENING", Completed},
                      {"AAPL", "BUY", "MARKET", 20, 18600, "OPENING", Completed},
                      {"AAPL", "SELL", "MARKET", 20, 18710, "CLOSING", Completed},
                      {"AMZN", "BUY", "LIMIT", 15, 17000, "OPENING", Canceled}}}},
};

// Turns a row into a full record, with the price in dollars for the request (18520 becomes 185.20)
// and in cents for the fill. A working order has version 1, a completed or canceled one version 2.
OrderRecord past_record(std::string_view account, const PastOrder& past, std::int64_t id, std::int64_t time) {
  const double shares = static_cast<double>(past.shares);
  const double price = static_cast<double>(past.price_cents) / 100;
  OrderRecord order{.id = id,
                    .request = {.account = std::string(account),
                                .symbol = std::string(past.symbol),
                                .position_effect = std::string(past.effect),
                                .side = std::string(past.side),
                                .type = std::string(past.type),
                                .time_in_force = "DAY",
                                .request_id = fmt::format("seed-{}", id),
                                .quantity = past.side == "SELL" ? -shares : shares},
                    .status = past.status,
                    .version = past.status == Working ? 1 : 2,
                    .created_ms = time,
                    .modified_ms = time};
  // A market order gets no limit; its table price appears only as the fill.
  if (past.type == "LIMIT") order.request.limit_price = price;
  if (past.status == Completed) {
    order.fill_cents = past.price_cents;
    order.filled_ms = time;
  }
  return order;
}

}  // namespace

std::vector<AccountBook> seeded_accounts(std::int64_t now_ms, std::int64_t& next_order_id) {
  constexpr std::int64_t kDayMs = 86'400'000;
  // Rounds down to a whole multiple of a day, which is midnight UTC when now_ms counts from the
  // Unix epoch.
  const std::int64_t day_start = now_ms - now_ms % kDayMs;
  std::vector<AccountBook> books;
  for (const StartingAccount& start : kStartingAccounts) {
    AccountBook& book = books.emplace_back(AccountBook{.id = std::string(start.id)});
    book.ledger.cash_cents = start.cash_cents;
    // Dividing by count + 1 keeps the last order before now: with six orders and seven hours gone,
    // they fall one hour apart, from hour one to hour six.
    const auto count = static_cast<std::int64_t>(start.day.size());
    for (std::int64_t i = 0; i < count; ++i) {
      // Spread over the day so far, oldest first.
      const std::int64_t time = day_start + (now_ms - day_start) * (i + 1) / (count + 1);
      const PastOrder& past = start.day[static_cast<std::size_t>(i)];
      book.orders.push_back(past_record(start.id, past, next_order_id++, time));
      // Working and canceled orders leave the ledger alone. The NVDA rows, 50 bought at 116.10 and
      // sold at 117.85, cancel out in shares and gain 87.50.
      if (past.status == Completed) {
        const std::int64_t quantity = past.side == "SELL" ? -past.shares : past.shares;
        apply_fill(book.ledger, past.symbol, quantity, past.price_cents, time);
      }
    }
  }
  return books;
}

std::string position_code(std::string_view account, std::string_view symbol) {
  return fmt::format("{}-{}", account, symbol);
}

}  // namespace vellomar::practice
