/*
 * Links the market data to App: it decides whether the column shows and how wide it is, files
 * arriving events, and follows the active symbol and watchlist. follow_market rebuilds the wants
 * and the shown set from App's current state, queues a broker operation when the feed reports a
 * change, and then samples the charts. note_market_event stores depth and prints only for symbols
 * that set already holds.
 */
#include "market_view.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "debug_log.h"

namespace vellomar {

namespace {

// Active first, then the watchlist in its order, each once, cut to the lines.
std::vector<std::string> wanted_quotes(const App& app) {
  std::vector<std::string> symbols;
  if (app.active_symbol) symbols.push_back(*app.active_symbol);
  for (const std::string& symbol : app.config.watchlist.symbols) {
    if (std::ranges::find(symbols, symbol) == symbols.end()) symbols.push_back(symbol);
  }
  // The active symbol stands first, so it is the last to lose its line. With three lines, A active
  // and a watchlist of B, A, C, D, the list A, B, C, D is cut to A, B, C.
  if (app.quote_lines && symbols.size() > *app.quote_lines) symbols.resize(*app.quote_lines);
  return symbols;
}

// Not cut to the quote lines: a symbol without a line still keeps its book, prints and chart.
std::set<std::string> symbols_on_screen(const App& app) {
  std::set<std::string> symbols(app.config.watchlist.symbols.begin(), app.config.watchlist.symbols.end());
  if (app.active_symbol) symbols.insert(*app.active_symbol);
  return symbols;
}

void sample_charts(App& app) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  for (const std::string& symbol : app.market.shown) {
    const auto quote = app.state.quotes.find(symbol);
    // A symbol with no quote yet, or no price to show, gets no point for this second, which leaves
    // a gap in its chart.
    if (quote == app.state.quotes.end()) continue;
    if (const auto price = display_price(quote->second)) sample_chart(app.market, symbol, *price, second);
  }
}

}  // namespace

// The user's toggle outranks the configuration, and the width matters only for Auto.
bool market_column_wanted(const App& app, int width) {
  if (app.market_toggled) return *app.market_toggled;
  switch (app.config.layout.market) {
    case MarketColumn::On: return true;
    case MarketColumn::Off: return false;
    case MarketColumn::Auto: break;
  }
  return width >= kMarketAutoWidth;
}

int market_column_width(int width) {
  // Two fifths of the width, rounded to the nearest column by the added 2, then held within the
  // limits. Before clamping, 101 gives 204 / 5 = 40 and 102 gives 206 / 5 = 41.
  return std::clamp((width * 2 + 2) / 5, kMarketMinWidth, kMarketMaxWidth);
}

void note_market_event(App& app, const BrokerEvent& event) {
  if (const auto* depth = std::get_if<events::Depth>(&event)) {
    apply_depth(app.market, depth->depth);
  } else if (const auto* print = std::get_if<events::TimeAndSale>(&event)) {
    const auto quote = app.state.quotes.find(print->print.symbol);
    apply_print(app.market, print->print, quote == app.state.quotes.end() ? nullptr : &quote->second);
  } else if (const auto* price = std::get_if<events::PriceUpdate>(&event)) {
    note_last_price(app.market, price->quote.symbol, price->quote.figures.last);
  }
}

// Without a line limit every symbol counts as having one; otherwise the answer comes from the
// wants follow_market last recorded.
bool has_quote_line(const App& app, const std::string& symbol) {
  return !app.quote_lines || std::ranges::find(app.market_wants.quotes, symbol) != app.market_wants.quotes.end();
}

void follow_market(App& app) {
  MarketWants wants{.active = app.active_symbol, .quotes = wanted_quotes(app)};
  if (app.market_shown) wants.depth = app.active_symbol;
  // Must come before the sampling below, which walks the shown set; a symbol that just appeared
  // gets its first point in the same call.
  if (std::set<std::string> shown = symbols_on_screen(app); shown != app.market.shown) {
    set_shown_symbols(app.market, std::move(shown));
  }
  // Copied before the wants are moved into the feed, and recorded even when there is no feed.
  app.market_wants = wants;
  if (app.market_feed && app.market_feed->want(std::move(wants))) {
    run_broker_operation(app, {.what = "market subscriptions",
                               .replaces = "market subscriptions",
                               .job = [feed = app.market_feed](Broker& broker, std::stop_token) {
                                 feed->send(broker);
                                 return Completion{};
                               }});
  }
  sample_charts(app);
}

}  // namespace vellomar
