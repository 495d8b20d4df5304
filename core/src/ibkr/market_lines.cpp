/*
 * Turns the wants stated by one thread into paced steps for another, and TWS messages into broker
 * events, all under one mutex. plan() compares the wanted symbols with the running lines and picks
 * the next difference; commit() books that step before it is handed out, so planning again never
 * repeats it. on_message() finds the line by request id and ignores ids it doesn't know, which is
 * how late data for a cancelled line disappears. Errors either adjust a line or remove it, and
 * removing a line whose symbol is still wanted is enough to have it requested again. The private
 * methods expect the mutex to be held already.
 */
#include "ibkr/market_lines.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "diagnostics.h"
#include "ibkr/market_ticks.h"
#include "ibkr/tws_wire.h"

namespace vellomar::ibkr {

namespace {

// The first two are handled alike in on_error. Of the codes here, only 1101 is acted on when it
// comes with id -1; the others matter when they name a running line.
constexpr std::int32_t kNotSubscribed = 354;
constexpr std::int32_t kNotSubscribedForApi = 10089;
constexpr std::int32_t kShowingDelayed = 10167;
constexpr std::int32_t kPartlySubscribed = 10090;
constexpr std::int32_t kCompetingSession = 10197;
constexpr std::int32_t kDepthReset = 317;
constexpr std::int32_t kDataLost = 1101;

std::string_view kind_name(FeedKind kind) {
  switch (kind) {
    case FeedKind::Quotes: return "quotes";
    case FeedKind::Depth: return "depth";
    case FeedKind::Prints: return "time and sales";
  }
  // Reached only by a value outside the enum; the switch covers the named kinds.
  return "market data";
}

// These codes are notices, so on_error leaves the line running when it sees one.
bool is_warning(const tws::ErrorMessage& error) {
  return (error.code >= 2100 && error.code <= 2199) || error.code == 399;
}

// The request id and tick type of a top-of-book tick.
std::optional<std::pair<std::int32_t, std::int32_t>> tick_of(const tws::Incoming& message) {
  if (auto* t = std::get_if<tws::TickPrice>(&message)) return std::pair{t->req_id, t->tick_type};
  if (auto* t = std::get_if<tws::TickSize>(&message)) return std::pair{t->req_id, t->tick_type};
  if (auto* t = std::get_if<tws::TickString>(&message)) return std::pair{t->req_id, t->tick_type};
  if (auto* t = std::get_if<tws::TickGeneric>(&message)) return std::pair{t->req_id, t->tick_type};
  return std::nullopt;
}

// A symbol TWS cannot be sent is never wanted.
bool can_request(const std::string& symbol) { return !symbol.empty() && tws::is_printable_ascii(symbol); }

// Removals come first, so a symbol in both lists ends up wanted.
void change_wants(std::set<std::string>& wanted, const std::vector<std::string>& add,
                  const std::vector<std::string>& remove) {
  for (const auto& symbol : remove) wanted.erase(symbol);
  for (const auto& symbol : add) {
    if (can_request(symbol)) wanted.insert(symbol);
  }
}

// For an error this can be -1, which on_message treats as the connection itself and not as a line.
std::optional<std::int32_t> line_id_of(const tws::Incoming& message) {
  if (auto tick = tick_of(message)) return tick->first;
  if (auto* m = std::get_if<tws::MarketDataType>(&message)) return m->req_id;
  if (auto* m = std::get_if<tws::TickReqParams>(&message)) return m->req_id;
  if (auto* m = std::get_if<tws::MarketDepth>(&message)) return m->req_id;
  if (auto* m = std::get_if<tws::TickByTick>(&message)) return m->req_id;
  if (auto* m = std::get_if<tws::ErrorMessage>(&message)) return m->id;
  return std::nullopt;
}

}  // namespace

void MarketLines::attach(EventSender events) {
  std::lock_guard lock(mutex_);
  // After stop() the sender is not kept, so the channel can close.
  if (!stopped_) events_ = std::move(events);
}

void MarketLines::want_quotes(const std::vector<std::string>& symbols) {
  std::lock_guard lock(mutex_);
  for (const auto& symbol : symbols) {
    if (!can_request(symbol)) continue;
    // Erasing before appending keeps the list free of duplicates and moves a repeated symbol to
    // the newest end: A, B, C with A asked again becomes B, C, A.
    std::erase(quotes_wanted_, symbol);
    quotes_wanted_.push_back(symbol);
  }
  while (quotes_wanted_.size() > kQuoteLines) {
    // The list holds more than kQuoteLines distinct symbols here and at most one of them is
    // active, so the search finds one to drop. With A active and eleven symbols A, B, C and so on,
    // B goes.
    auto oldest = std::ranges::find_if(quotes_wanted_, [&](const std::string& s) { return s != active_; });
    quotes_wanted_.erase(oldest);
  }
  work_.notify_all();
}

void MarketLines::set_active(std::string symbol) {
  std::lock_guard lock(mutex_);
  // No wake-up is needed: the active symbol only decides what a later want_quotes may drop, so it
  // must be set before that call to protect the symbol.
  active_ = std::move(symbol);
}

void MarketLines::want_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  std::lock_guard lock(mutex_);
  change_wants(depth_wanted_, add, remove);
  work_.notify_all();
}

void MarketLines::want_prints(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  std::lock_guard lock(mutex_);
  change_wants(prints_wanted_, add, remove);
  work_.notify_all();
}

bool MarketLines::is_wanted(FeedKind kind, const std::string& symbol) const {
  switch (kind) {
    case FeedKind::Quotes: return std::ranges::find(quotes_wanted_, symbol) != quotes_wanted_.end();
    case FeedKind::Depth: return depth_wanted_.contains(symbol);
    case FeedKind::Prints: return prints_wanted_.contains(symbol);
  }
  return false;
}

bool MarketLines::has_line(FeedKind kind, const std::string& symbol) const {
  return std::ranges::any_of(lines_, [&](const auto& entry) {
    return entry.second.kind == kind && entry.second.symbol == symbol;
  });
}

// Gives one step and changes nothing; commit() does the booking. The order matters: delayed data
// is asked for before any subscribe that depends on it, and cancels free lines before new ones are
// taken.
std::optional<MarketStep> MarketLines::plan() const {
  using Action = MarketStep::Action;
  if (delayed_wanted_ && !delayed_asked_) return MarketStep{.action = Action::AskDelayed};
  for (const auto& [req_id, line] : lines_) {
    if (!is_wanted(line.kind, line.symbol)) {
      return MarketStep{.action = Action::Cancel, .kind = line.kind, .symbol = line.symbol, .req_id = req_id};
    }
  }
  // Walked from the back because the newest request is stored last.
  for (auto symbol = quotes_wanted_.rbegin(); symbol != quotes_wanted_.rend(); ++symbol) {
    if (!has_line(FeedKind::Quotes, *symbol)) return MarketStep{.kind = FeedKind::Quotes, .symbol = *symbol};
  }
  for (const auto& symbol : depth_wanted_) {
    if (!has_line(FeedKind::Depth, symbol)) return MarketStep{.kind = FeedKind::Depth, .symbol = symbol};
  }
  for (const auto& symbol : prints_wanted_) {
    if (!has_line(FeedKind::Prints, symbol)) return MarketStep{.kind = FeedKind::Prints, .symbol = symbol};
  }
  return std::nullopt;
}

// Books the step as done before it is sent. A subscribe is recorded under its new id here, so the
// reader thread finds the line even when TWS answers at once.
void MarketLines::commit(MarketStep& step, const std::function<std::int32_t()>& new_id) {
  switch (step.action) {
    case MarketStep::Action::AskDelayed: delayed_asked_ = true; return;
    case MarketStep::Action::Cancel:
      // With the line gone, ticks still on their way are ignored, so nothing refills the figures
      // cleared next.
      lines_.erase(step.req_id);
      if (step.kind == FeedKind::Quotes) clear_figures(step.symbol);
      return;
    case MarketStep::Action::Subscribe: {
      step.req_id = new_id();
      // Remembered until sent() is called, so a data loss in between can be noticed.
      sending_ = step.req_id;
      sending_lost_ = false;
      // Keeps whether delayed data had been asked for by then; on_error uses it to decide between
      // one more try and giving up.
      Line line{.kind = step.kind, .symbol = step.symbol, .asked_delayed = delayed_asked_};
      if (step.kind == FeedKind::Depth) line.ladder.emplace(kDepthRows);
      lines_.insert_or_assign(step.req_id, std::move(line));
      return;
    }
  }
}

std::optional<MarketStep> MarketLines::wait_next_step(const std::function<std::int32_t()>& new_id,
                                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<MarketStep> step;
  // The predicate plans under the lock and leaves its result in step, so no want can change
  // between planning and commit(). A wake-up that yields no step goes back to waiting for the rest
  // of the timeout.
  work_.wait_for(lock, timeout, [&] { return stopped_ || (step = plan()).has_value(); });
  if (stopped_ || !step) return std::nullopt;
  commit(*step, new_id);
  return step;
}

std::optional<MarketStep> MarketLines::sent(const MarketStep& step) {
  std::lock_guard lock(mutex_);
  // Only the subscribe still marked as on its way counts; other steps need no follow-up.
  if (step.action != MarketStep::Action::Subscribe || sending_ != step.req_id) return std::nullopt;
  sending_.reset();
  // The exchange runs before the stop test, so the flag is reset for the next subscribe either
  // way.
  if (!std::exchange(sending_lost_, false) || stopped_) return std::nullopt;
  return MarketStep{.action = MarketStep::Action::Cancel, .kind = step.kind, .symbol = step.symbol,
                    .req_id = step.req_id};
}

void MarketLines::on_message(const tws::Incoming& message) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  auto req_id = line_id_of(message);
  if (!req_id) return;
  auto* error = std::get_if<tws::ErrorMessage>(&message);
  // Id -1 means no particular line; of these messages only the data loss changes anything here.
  if (error && error->id == -1) {
    if (error->code != kDataLost) return;
    for (auto& [id, line] : lines_) {
      if (line.kind == FeedKind::Quotes) clear_figures(line.symbol);
      if (line.ladder) {
        line.ladder->clear();
        emit(events::Depth{line.ladder->snapshot(line.symbol)});
      }
    }
    // Forgetting the lines while keeping the wants makes plan() subscribe them again, under new
    // ids. Figures and ladders were emptied first because the symbols are read from the lines.
    lines_.clear();
    // A subscribe handed out but not yet reported as sent has just lost its line, so sent() must
    // return its cancel.
    sending_lost_ = sending_.has_value();
    log_plain("[ibkr] TWS lost its market data; requesting every market-data line again");
    work_.notify_all();
    return;
  }
  auto found = lines_.find(*req_id);
  if (found == lines_.end()) return;
  Line& line = found->second;
  if (error) {
    on_error(*req_id, line, *error);
  } else if (auto* depth = std::get_if<tws::MarketDepth>(&message)) {
    // A snapshot goes out only when apply() returns true.
    if (line.ladder && line.ladder->apply(*depth)) emit(events::Depth{line.ladder->snapshot(line.symbol)});
  } else if (auto* tick = std::get_if<tws::TickByTick>(&message); tick && line.kind == FeedKind::Prints) {
    if (auto print = print_from_tick(*tick, line.symbol)) emit(events::TimeAndSale{std::move(*print)});
  } else if (auto* params = std::get_if<tws::TickReqParams>(&message)) {
    note_tick(line.symbol, params->min_tick);
  } else if (line.kind == FeedKind::Quotes) {
    on_quote_message(line, message);
  }
}

void MarketLines::on_quote_message(Line& line, const tws::Incoming& message) {
  if (auto* type = std::get_if<tws::MarketDataType>(&message)) {
    line.delayed = is_delayed_kind(type->kind);
    emit(events::PriceUpdate{Quote{line.symbol, QuoteFigures{.delayed = line.delayed}}});
    return;
  }
  auto tick = tick_of(message);
  // The exchange runs only for a delayed tick type and returns the old flag, so this is true just
  // once, when the line changes from live to delayed.
  const bool turned_delayed = tick && is_delayed_tick(tick->second) && !std::exchange(line.delayed, true);
  auto update = price_update_from_tick(message, line.symbol);
  // A delayed tick may name no figure the quote holds, such as type 69; an empty quote then still
  // carries the new flag.
  if (!update && turned_delayed) update = events::PriceUpdate{Quote{line.symbol, {}}};
  if (update) {
    update->quote.figures.delayed = line.delayed;
    emit(std::move(*update));
  }
}

void MarketLines::on_error(std::int32_t req_id, Line& line, const tws::ErrorMessage& error) {
  if (is_warning(error)) return;
  const std::string said = fmt::format("TWS error {}: {}", error.code, error.text);
  switch (error.code) {
    case kShowingDelayed:
      if (line.kind != FeedKind::Quotes) return;
      line.delayed = true;
      emit(events::PriceUpdate{Quote{line.symbol, QuoteFigures{.delayed = true}}});
      return;
    case kPartlySubscribed:
    case kCompetingSession:
      // insert() reports whether the code is new for this line, so a repeated notice is logged
      // once and the line goes on.
      if (line.noted.insert(error.code).second) {
        log_plain(fmt::format("[ibkr] {} for {}: {}", kind_name(line.kind), line.symbol, said));
      }
      return;
    case kDepthReset:
      if (!line.ladder) break;
      line.ladder->clear();
      emit(events::Depth{line.ladder->snapshot(line.symbol)});
      return;
    case kNotSubscribed:
    case kNotSubscribedForApi:
      // Only a quote line requested before delayed data was asked for gets a second try. On a
      // refusal after that, asked_delayed is true and the line ends, which stops an endless loop
      // of requests.
      if (line.kind != FeedKind::Quotes || line.asked_delayed) break;
      // The symbol stays wanted, so it is requested again once delayed data is asked for.
      log_plain(fmt::format("[ibkr] no live quotes for {} ({}); asking for delayed data", line.symbol, said));
      // The line reference is dead after this, so the log line that reads its symbol comes first.
      lines_.erase(req_id);
      delayed_wanted_ = true;
      work_.notify_all();
      return;
    default: break;
  }
  end_line(req_id, said);
}

// The id must be a running line; on_message has looked it up under the same lock.
void MarketLines::end_line(std::int32_t req_id, const std::string& why) {
  auto found = lines_.find(req_id);
  // Moved out because the symbol is still needed after the entry is erased.
  const Line line = std::move(found->second);
  lines_.erase(found);
  log_plain(fmt::format("[ibkr] {} for {} ended: {}", kind_name(line.kind), line.symbol, why));
  // The want goes together with the line, otherwise plan() would request the refused symbol again
  // at once. It returns when the symbol is asked for anew.
  switch (line.kind) {
    case FeedKind::Quotes:
      std::erase(quotes_wanted_, line.symbol);
      clear_figures(line.symbol);
      break;
    case FeedKind::Depth: depth_wanted_.erase(line.symbol); break;
    case FeedKind::Prints: prints_wanted_.erase(line.symbol); break;
  }
}

// The terminal rounds the prices it computes to this tick.
void MarketLines::note_tick(const std::string& symbol, std::optional<double> min_tick) {
  if (!min_tick || !std::isfinite(*min_tick) || *min_tick <= 0) return;
  // A new symbol is stored and told. For a known one the exchange stores the new value and returns
  // the old: 0.01 after 0.01 sends nothing, 0.05 after 0.01 sends an event. The map outlives the
  // lines, so a new subscription with the same tick stays silent.
  auto [told, first] = ticks_.try_emplace(symbol, *min_tick);
  if (!first && std::exchange(told->second, *min_tick) == *min_tick) return;
  Instrument instrument;
  instrument.symbol = symbol;
  instrument.priceIncrement = *min_tick;
  emit(events::Instruments{{std::move(instrument)}});
}

// A quote nobody updates any more must not pass for a current one.
void MarketLines::clear_figures(const std::string& symbol) {
  // The empty quote sets nothing by itself; the gap flags are what clear bid, ask and last.
  emit(events::PriceUpdate{Quote{symbol, {}}, events::QuoteGaps{.bid = true, .ask = true, .last = true}});
}

void MarketLines::emit(BrokerEvent event) {
  // A failed send means the receiver is gone; the sender is dropped and later events go nowhere.
  if (events_ && !events_->send(std::move(event))) events_.reset();
}

void MarketLines::stop() {
  std::lock_guard lock(mutex_);
  // Never set back, so a waiting requester wakes to an empty step and later messages are ignored.
  stopped_ = true;
  lines_.clear();
  events_.reset();
  work_.notify_all();
}

}  // namespace vellomar::ibkr
