// A scripted Broker for tests: every operation is recorded as one line of text
// (name and arguments) and answers with the result set for it beforehand, or
// with an empty success. An operation can be held: its calls are recorded,
// then wait until released, as a platform that takes its time does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "broker.h"

namespace vellomar::testing {

// Calls may come from several threads: the mutex guards the recorded calls, the scripted failures,
// the matches and the hold. The other answers are read without it, so set them before another
// thread uses the broker.
class FakeBroker : public Broker {
 public:
  explicit FakeBroker(std::string name = "dxtrade") : name_(std::move(name)) {}

  // Returns a copy in order of arrival, so a test can look while other threads go on recording.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Fails one call: record() removes the error when it hands it out. A second error for the same
  // operation replaces one not yet used.
  void fail_next(std::string_view operation, Error error) {
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(std::string(operation), std::move(error));
  }
  // What fetch_positions and fetch_orders answer: the lists and the account
  // they belong to.
  void set_positions(events::Positions positions) { positions_ = std::move(positions); }
  void set_orders(events::Orders orders) { orders_ = std::move(orders); }
  // The text with which place_order, cancel_order and close_position succeed.
  void set_reply(std::string reply) { reply_ = std::move(reply); }
  // What search_symbols answers for `query`; nothing for any other query.
  void set_matches(std::string query, std::vector<SymbolMatch> matches) {
    std::lock_guard lock(mutex_);
    matches_.insert_or_assign(std::move(query), std::move(matches));
  }
  // Set before the broker is attached: App reads it then.
  void set_quote_line_limit(std::optional<std::size_t> lines) { quote_lines_ = lines; }

  // Calls of `operation` wait (at most 30 s) until release().
  void hold(std::string operation) {
    // One operation is held at a time; a further hold() replaces the name.
    std::lock_guard lock(mutex_);
    held_ = std::move(operation);
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    // Wakes all waiters, because held calls and wait_for_held_call() share this condition
    // variable.
    changed_.notify_all();
  }
  // True once a call of the held operation is waiting; false after 5 s.
  bool wait_for_held_call() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ > 0; });
  }

  Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                  double quantity, std::optional<double> limit_price,
                                  std::optional<double> stop_price, std::string_view tif,
                                  std::optional<std::string_view> position_effect,
                                  std::optional<std::string_view> instrument_id) override {
    // Unset optionals appear as "-", so the fields keep their places: a limit order without a stop
    // price, position effect or instrument reads "place_order XYZ buy limit 2.5 150.25 - day - -".
    return answer(fmt::format("place_order {} {} {} {} {} {} {} {} {}", symbol, side, order_type, quantity,
                              opt(limit_price), opt(stop_price), tif, opt(position_effect), opt(instrument_id)),
                  reply_);
  }
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_key) override {
    return answer(fmt::format("cancel_order {} {}", account_id, order_key), reply_);
  }
  Result<std::string> close_position(std::string_view position_id, std::string_view symbol) override {
    return answer(fmt::format("close_position {} {}", position_id, symbol), reply_);
  }
  Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) override {
    std::vector<SymbolMatch> matches;
    {
      // The lock must end before answer(), since record() takes the same non-recursive mutex. The
      // matches are thus chosen before a hold, not after it.
      std::lock_guard lock(mutex_);
      if (auto found = matches_.find(std::string(query)); found != matches_.end()) matches = found->second;
    }
    return answer(fmt::format("search_symbols {}", query), std::move(matches));
  }
  Result<Instrument> get_instrument(std::string_view symbol) override {
    return answer(fmt::format("get_instrument {}", symbol), Instrument{});
  }
  Result<void> switch_account(std::string_view account_id) override {
    return answer_void(fmt::format("switch_account {}", account_id));
  }
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override {
    return answer_void(fmt::format("subscribe_quotes {}", fmt::join(symbols, ",")));
  }
  Result<void> subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) override {
    // An empty list leaves its place blank but keeps the space: adding A and removing nothing is
    // recorded as "subscribe_depth A " with a trailing space.
    return answer_void(fmt::format("subscribe_depth {} {}", fmt::join(add, ","), fmt::join(remove, ",")));
  }
  Result<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                        const std::vector<std::string>& remove) override {
    return answer_void(fmt::format("subscribe_time_and_sales {} {}", fmt::join(add, ","), fmt::join(remove, ",")));
  }
  Result<events::Positions> fetch_positions() override { return answer("fetch_positions", positions_); }
  Result<events::Orders> fetch_orders() override { return answer("fetch_orders", orders_); }
  std::string_view name() const override { return name_; }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override {
    return answer_void(fmt::format("request_order_history {} {}", from_ms, to_ms));
  }
  Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity) override {
    return answer_void(fmt::format("request_short_locate {} {}", symbol, quantity));
  }
  Result<void> accept_short_locate(std::string_view id) override {
    return answer_void(fmt::format("accept_short_locate {}", id));
  }
  Result<void> decline_short_locate(std::string_view id) override {
    return answer_void(fmt::format("decline_short_locate {}", id));
  }
  // There is no result to return, so a failure scripted for "disconnect" is used up without
  // effect.
  void disconnect() override { record("disconnect"); }
  std::optional<std::size_t> quote_line_limit() const override { return quote_lines_; }

 private:
  template <typename T>
  static std::string opt(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : "-";
  }

  // Records the call, waits while its operation is held; returns the
  // failure scripted for its operation, if any.
  std::optional<Error> record(std::string call) {
    std::unique_lock lock(mutex_);
    // The operation is the text up to the first space, or the whole call if it has none, as with
    // "disconnect". It has to be taken before the call is moved away.
    const std::string operation = call.substr(0, call.find(' '));
    // Recorded ahead of the wait, so calls() shows a held call while it is still waiting.
    calls_.push_back(std::move(call));
    if (operation == held_) {
      ++waiting_;
      // Tells wait_for_held_call() that a call has arrived.
      changed_.notify_all();
      // The wait gives up the mutex, so other calls and release() can proceed. After 30 s the call
      // goes on as if released, which keeps a forgotten release() from blocking a test forever.
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ != operation; });
      --waiting_;
    }
    // Looked up after the wait, so a test can hold a call, script its failure and then release it.
    auto it = failures_.find(operation);
    if (it == failures_.end()) return std::nullopt;
    Error error = it->second;
    failures_.erase(it);
    return error;
  }

  template <typename T>
  Result<T> answer(std::string call, T value) {
    // The value was built by the caller before this point; a scripted failure discards it.
    if (auto error = record(std::move(call))) return fail(*error);
    return value;
  }
  Result<void> answer_void(std::string call) {
    if (auto error = record(std::move(call))) return fail(*error);
    return {};
  }

  std::string name_;
  // Mutable because calls() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, Error> failures_;
  std::condition_variable changed_;
  // Empty while nothing is held; it matches no call, as recorded calls start with an operation
  // name.
  std::string held_;
  int waiting_ = 0;
  events::Positions positions_;
  events::Orders orders_;
  std::string reply_ = "ok";
  std::optional<std::size_t> quote_lines_;
  std::map<std::string, std::vector<SymbolMatch>> matches_;
};

}  // namespace vellomar::testing
