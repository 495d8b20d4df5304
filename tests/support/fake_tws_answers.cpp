// The fake TWS's default answers, built from the state the test has set.
#include <algorithm>
#include <cctype>
#include <iterator>

#include <fmt/format.h>

#include "fake_tws.h"
#include "ibkr/tws_messages.h"

namespace vellomar::testing {

namespace {

// A reader positioned at field `index`.
tws::FieldReader reader_at(const tws::Fields& fields, std::size_t index) {
  tws::FieldReader reader(fields);
  reader.skip(index);
  return reader;
}

std::int32_t int_at(const tws::Fields& fields, std::size_t index) { return reader_at(fields, index).int32(); }

tws_server::OrderStatus status_of(const tws_server::Order& order, std::string status) {
  return {.order_id = order.order_id,
          .status = std::move(status),
          .remaining = order.quantity,
          .perm_id = order.perm_id,
          .client_id = order.client_id};
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         });
}

}  // namespace

void FakeTws::answer(Session& session, const tws::Fields& request) {
  namespace out = tws::out;
  switch (std::atoi(request[0].c_str())) {
    case out::kReqManagedAccts: {
      std::unique_lock lock(mutex_);
      auto fields = tws_server::managed_accts(accounts_);
      lock.unlock();
      reply(session, fields);
      return;
    }
    case out::kReqIds: {
      std::unique_lock lock(mutex_);
      auto fields = tws_server::next_valid_id(next_valid_id_);
      lock.unlock();
      reply(session, fields);
      return;
    }
    case out::kCancelPnl: {
      std::lock_guard lock(mutex_);
      if (pnl_req_id_ == int_at(request, 1)) pnl_req_id_.reset();
      return;
    }
    case out::kReqPositions: return answer_positions(session);
    case out::kPlaceOrder: return answer_place_order(session, request);
    case out::kCancelOrder: return answer_cancel_order(session, request);
    case out::kReqAllOpenOrders: return answer_all_open_orders(session);
    case out::kReqMatchingSymbols: return answer_matching_symbols(session, request);
    case out::kReqContractData: return answer_contract_data(session, request);
    case out::kReqAccountSummary: return answer_account_summary(session, request);
    case out::kReqPnl: return answer_pnl(session, request);
    default: return;  // the other cancels have no answer
  }
}

void FakeTws::answer_positions(Session& session) {
  std::vector<tws_server::Position> positions;
  {
    std::lock_guard lock(mutex_);
    positions = positions_;
  }
  for (const auto& position : positions) reply(session, tws_server::position_data(position));
  reply(session, tws_server::position_end());
}

void FakeTws::answer_place_order(Session& session, const tws::Fields& request) {
  tws_server::Order order{
      .order_id = int_at(request, 1),
      .symbol = request[3],
      .action = request[16],
      .quantity = reader_at(request, 17).decimal().value_or(0),
      .order_type = request[18],
      .limit_price = reader_at(request, 19).optional_number(),
      .tif = request[21],
      .account = request[23],
  };
  {
    std::lock_guard lock(mutex_);
    if (auto details = contract_details_.find(order.symbol); details != contract_details_.end() &&
                                                             !details->second.empty()) {
      order.con_id = details->second.front().con_id;
    }
    order.client_id = client_id_.value_or(0);
    auto same = std::ranges::find(orders_, order.order_id, &tws_server::Order::order_id);
    order.perm_id = same != orders_.end() ? same->perm_id : next_perm_id_++;
    if (same != orders_.end()) {
      *same = order;
    } else {
      orders_.push_back(order);
    }
    next_valid_id_ = std::max(next_valid_id_, order.order_id + 1);
  }
  reply(session, tws_server::open_order(order));
  reply(session, tws_server::order_status(status_of(order, "Submitted")));
}

void FakeTws::answer_cancel_order(Session& session, const tws::Fields& request) {
  const std::int32_t order_id = int_at(request, 2);
  std::optional<tws_server::Order> cancelled;
  {
    std::lock_guard lock(mutex_);
    if (auto found = std::ranges::find(orders_, order_id, &tws_server::Order::order_id); found != orders_.end()) {
      cancelled = *found;
      orders_.erase(found);
    }
  }
  if (!cancelled) {
    reply(session, tws_server::err_msg(order_id, 10147,
                                       fmt::format("OrderId {} that needs to be cancelled is not found.", order_id)));
    return;
  }
  reply(session, tws_server::order_status(status_of(*cancelled, "PendingCancel")));
  reply(session, tws_server::err_msg(order_id, 202, "Order Canceled - reason:"));
  reply(session, tws_server::order_status(status_of(*cancelled, "Cancelled")));
}

void FakeTws::answer_all_open_orders(Session& session) {
  const auto orders = open_orders();
  for (const auto& order : orders) {
    reply(session, tws_server::open_order(order));
    reply(session, tws_server::order_status(status_of(order, order.status)));
  }
  reply(session, tws_server::open_order_end());
}

void FakeTws::answer_matching_symbols(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 1);
  std::vector<tws_server::SymbolSample> matches;
  {
    std::lock_guard lock(mutex_);
    std::ranges::copy_if(symbol_samples_, std::back_inserter(matches),
                         [&](const auto& sample) { return starts_with_ignoring_case(sample.symbol, request[2]); });
  }
  reply(session, tws_server::symbol_samples(req_id, matches));
}

void FakeTws::answer_contract_data(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 2);
  std::optional<std::vector<tws_server::ContractDetails>> details;
  {
    std::lock_guard lock(mutex_);
    if (auto found = contract_details_.find(request[4]); found != contract_details_.end()) details = found->second;
  }
  if (!details) {
    reply(session, tws_server::err_msg(req_id, 200, "No security definition has been found for the request"));
    return;
  }
  for (const auto& detail : *details) reply(session, tws_server::contract_data(req_id, detail));
  reply(session, tws_server::contract_data_end(req_id));
}

void FakeTws::answer_account_summary(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 2);
  std::vector<tws_server::AccountValue> rows;
  {
    std::lock_guard lock(mutex_);
    rows = account_summary_;
  }
  for (const auto& row : rows) reply(session, tws_server::account_summary(req_id, row));
  reply(session, tws_server::account_summary_end(req_id));
}

void FakeTws::answer_pnl(Session& session, const tws::Fields& request) {
  const std::int32_t req_id = int_at(request, 1);
  tws_server::PnlValues values;
  {
    std::lock_guard lock(mutex_);
    pnl_req_id_ = req_id;
    values = pnl_;
  }
  reply(session, tws_server::pnl(req_id, values));
}

bool FakeTws::push_pnl(const tws_server::PnlValues& values) {
  std::int32_t req_id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!pnl_req_id_) return false;
    req_id = *pnl_req_id_;
    pnl_ = values;
  }
  return send(tws_server::pnl(req_id, values));
}

void FakeTws::set_accounts(std::vector<std::string> accounts) {
  std::lock_guard lock(mutex_);
  accounts_ = std::move(accounts);
}

void FakeTws::set_positions(std::vector<tws_server::Position> positions) {
  std::lock_guard lock(mutex_);
  positions_ = std::move(positions);
}

void FakeTws::set_open_orders(std::vector<tws_server::Order> orders) {
  std::lock_guard lock(mutex_);
  orders_ = std::move(orders);
}

std::vector<tws_server::Order> FakeTws::open_orders() const {
  std::lock_guard lock(mutex_);
  return orders_;
}

void FakeTws::set_account_summary(std::vector<tws_server::AccountValue> rows) {
  std::lock_guard lock(mutex_);
  account_summary_ = std::move(rows);
}

void FakeTws::set_pnl(tws_server::PnlValues values) {
  std::lock_guard lock(mutex_);
  pnl_ = values;
}

void FakeTws::set_symbol_samples(std::vector<tws_server::SymbolSample> samples) {
  std::lock_guard lock(mutex_);
  symbol_samples_ = std::move(samples);
}

void FakeTws::set_contract_details(const std::string& symbol, std::vector<tws_server::ContractDetails> details) {
  std::lock_guard lock(mutex_);
  contract_details_.insert_or_assign(symbol, std::move(details));
}

}  // namespace vellomar::testing
