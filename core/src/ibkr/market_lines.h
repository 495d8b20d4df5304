// The IBKR backend's market data: what the screen wants (quote lines, depth
// and time and sales per symbol), what TWS streams (request id -> line), and
// the events those streams give. The interface thread states wants; a
// requester thread takes one step at a time towards them, so quick symbol
// changes coalesce and requests stay paced; the reader thread hands in every
// market-data message and the events go out under the same lock, so a
// cancelled line never sends after its figures were cleared. A line's
// TICK_REQ_PARAMS gives its symbol's tick as an Instruments event holding the
// symbol and its priceIncrement alone, once per value. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker_event.h"
#include "ibkr/depth_ladder.h"
#include "ibkr/tws_messages.h"

namespace vellomar::ibkr {

enum class FeedKind { Quotes, Depth, Prints };

struct MarketStep {
  enum class Action { AskDelayed, Subscribe, Cancel };
  Action action = Action::Subscribe;
  FeedKind kind = FeedKind::Quotes;
  std::string symbol;
  std::int32_t req_id = 0;
  bool operator==(const MarketStep&) const = default;
};

class MarketLines {
 public:
  // TWS shares few market-data lines among all of an account's programs.
  static constexpr std::size_t kQuoteLines = 10;
  static constexpr std::int32_t kDepthRows = 10;

  // Where events go from now on.
  void attach(EventSender events);

  // Each symbol becomes the most recently requested; past kQuoteLines the
  // least recently requested one that is not the active symbol goes.
  void want_quotes(const std::vector<std::string>& symbols);
  void set_active(std::string symbol);
  void want_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove);
  void want_prints(const std::vector<std::string>& add, const std::vector<std::string>& remove);

  // The next step towards what is wanted: ask for delayed data, cancel lines
  // no longer wanted, then subscribe the missing ones (quotes first, the most
  // recently requested first). A subscribe step is recorded under a request
  // id from `new_id` before it is returned, so its first answer finds it.
  // Waits up to `timeout` for a step; empty then and once stopped.
  std::optional<MarketStep> wait_next_step(const std::function<std::int32_t()>& new_id,
                                           std::chrono::milliseconds timeout);
  // Called once a step has been sent. A subscribe that was on its way when
  // TWS lost its market data was forgotten with every line, yet TWS may have
  // taken it after the loss: the step that cancels it. Otherwise empty.
  std::optional<MarketStep> sent(const MarketStep& step);

  // One market-data message from TWS. Ticks, depth rows and prints of a known
  // line become events; a MARKET_DATA_TYPE or a delayed tick marks the line's
  // quotes delayed (or live again). An error for a line ends it with one line
  // on standard error, except notices, a depth reset (the ladder empties) and
  // a refused live quote, which asks again as delayed once. TWS losing its
  // market data (1101) makes every line be requested again.
  void on_message(const tws::Incoming& message);

  // Ends every line and lets go of the events; no step follows.
  void stop();

 private:
  struct Line {
    FeedKind kind = FeedKind::Quotes;
    std::string symbol;
    bool asked_delayed = false;  // requested after the connection asked for delayed data
    bool delayed = false;        // what TWS streams for it
    std::set<std::int32_t> noted;  // the notices for it already on standard error
    std::optional<DepthLadder> ladder;
  };

  bool is_wanted(FeedKind kind, const std::string& symbol) const;
  bool has_line(FeedKind kind, const std::string& symbol) const;
  std::optional<MarketStep> plan() const;
  void commit(MarketStep& step, const std::function<std::int32_t()>& new_id);
  void on_error(std::int32_t req_id, Line& line, const tws::ErrorMessage& error);
  void on_quote_message(Line& line, const tws::Incoming& message);
  void end_line(std::int32_t req_id, const std::string& why);
  void note_tick(const std::string& symbol, std::optional<double> min_tick);
  void clear_figures(const std::string& symbol);
  void emit(BrokerEvent event);

  mutable std::mutex mutex_;
  std::condition_variable work_;
  bool stopped_ = false;
  std::optional<EventSender> events_;
  std::vector<std::string> quotes_wanted_;  // least recently requested first
  std::optional<std::string> active_;
  std::set<std::string> depth_wanted_;
  std::set<std::string> prints_wanted_;
  std::map<std::int32_t, Line> lines_;
  bool delayed_wanted_ = false;
  bool delayed_asked_ = false;
  std::optional<std::int32_t> sending_;  // the subscribe given out and not yet sent
  bool sending_lost_ = false;            // TWS lost its market data meanwhile
  std::map<std::string, double> ticks_;  // the tick told for each symbol
};

}  // namespace vellomar::ibkr
