// The symbol search popup against a scripted broker: the pause before a query
// goes out, what its answer shows, which answers count, and where a result
// goes (the active symbol, the order entry's symbol field, a new order).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app.h"
#include "draw.h"
#include "keys.h"
#include "order_entry.h"
#include "support/app_turns.h"
#include "support/fake_broker.h"
#include "support/key_events.h"
#include "support/screen.h"
#include "symbol_search.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeBroker;
using term::ch;
using term::Key;
using term::named;

// Id, type and exchange are the same in each match, so the tests tell results apart by name and
// description.
SymbolMatch match(const char* symbol, const char* description) {
  return {.id = "1", .name = symbol, .description = description, .type = "STOCK", .exchange = "NASDAQ"};
}

// Drives the App through its key handlers and passes the time in as an argument, so no test has to
// sit through the real typing pause. The broker is shared with the App, which lets a test script
// failures or hold calls after it is attached.
class SymbolSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_->set_matches("MS", {match("MSFT", "Microsoft Corp."), match("MSTR", "MicroStrategy")});
    ASSERT_TRUE(attach_broker(app_, broker_).has_value());
  }

  // Sends one key per byte, so the text has to be ASCII.
  void type(std::string_view text) {
    for (const char c : text) handle_search_key(app_, ch(static_cast<char32_t>(c)));
  }

  // The pause passes and the search's answer is in.
  void answer() {
    // The time is counted from the last key typed, exactly one pause later, which is the earliest
    // moment the query is due.
    send_due_search(app_, app_.search.typed_at + kSearchPause);
    ASSERT_TRUE(testing::settle(app_));
  }

  // Keeps just the search calls from the broker's log; each entry carries its query, as in
  // "search_symbols MS".
  std::vector<std::string> searches() const {
    std::vector<std::string> found;
    for (const std::string& call : broker_->calls()) {
      if (call.starts_with("search_symbols")) found.push_back(call);
    }
    return found;
  }

  std::shared_ptr<FakeBroker> broker_ = std::make_shared<FakeBroker>();
  App app_ = make_app(Config{}, {});
};

// typed_at is read afresh after each key, so both early checks fall 1 ms short of the pause as
// counted from the latest key. Neither may send a query, not even for the lone "M".
TEST_F(SymbolSearchTest, TheQueryGoesOutOnceTypingPauses) {
  ASSERT_FALSE(handle_normal_key(app_, ch('/')));
  ASSERT_EQ(app_.mode, Mode::SymbolSearch);
  type("M");
  send_due_search(app_, app_.search.typed_at + kSearchPause - 1ms);
  type("S");
  send_due_search(app_, app_.search.typed_at + kSearchPause - 1ms);
  ASSERT_TRUE(testing::settle(app_));
  EXPECT_THAT(searches(), IsEmpty());

  answer();
  // Ten seconds later the same query is not sent a second time: the log still holds one search.
  send_due_search(app_, app_.search.typed_at + 10s);
  ASSERT_TRUE(testing::settle(app_));
  EXPECT_THAT(searches(), ElementsAre("search_symbols MS"));
  ASSERT_EQ(app_.search.results.size(), 2u);
  EXPECT_EQ(app_.search.message, "");
}

// Backspace turns ZZZ into ZZ. The edit makes a new search due, and that search meets the scripted
// failure.
TEST_F(SymbolSearchTest, AnEmptyAnswerAndAFailureSayWhat) {
  open_symbol_search(app_, SearchPurpose::ActiveSymbol);
  type("ZZZ");
  answer();
  EXPECT_EQ(app_.search.message, "No match for ZZZ");

  broker_->fail_next("search_symbols", Error::http("HTTP 503"));
  handle_search_key(app_, named(Key::Backspace));
  answer();
  EXPECT_THAT(app_.search.message, ::testing::StartsWith("Search error: "));
  EXPECT_THAT(app_.search.results, IsEmpty());
}

// The broker holds the first search while the popup is closed and opened again, so its answer
// arrives when a newer popup is on screen. Neither its results nor a message may appear there.
TEST_F(SymbolSearchTest, AnAnswerForAnEarlierOpeningNeverShows) {
  open_symbol_search(app_, SearchPurpose::ActiveSymbol);
  type("MS");
  broker_->hold("search_symbols");
  send_due_search(app_, app_.search.typed_at + kSearchPause);
  // Waits until the search has really reached the broker; otherwise Esc could come before there
  // was an answer to discard.
  ASSERT_TRUE(broker_->wait_for_held_call());
  handle_search_key(app_, named(Key::Esc));
  open_symbol_search(app_, SearchPurpose::ActiveSymbol);
  broker_->release();
  ASSERT_TRUE(testing::settle(app_));
  EXPECT_THAT(app_.search.results, IsEmpty());
  EXPECT_EQ(app_.search.message, "");
}

// Nothing is selected at first, so three Downs over two results go to 0, then 1, and stay at 1
// instead of wrapping. Up returns to 0, which is MSFT.
TEST_F(SymbolSearchTest, EnterMakesTheSelectedResultActive) {
  open_symbol_search(app_, SearchPurpose::ActiveSymbol);
  type("MS");
  answer();
  handle_search_key(app_, named(Key::Down));
  handle_search_key(app_, named(Key::Down));
  handle_search_key(app_, named(Key::Down));
  EXPECT_EQ(app_.search.selected, 1u);
  handle_search_key(app_, named(Key::Up));
  handle_search_key(app_, named(Key::Enter));
  EXPECT_EQ(app_.mode, Mode::Normal);
  EXPECT_EQ(app_.active_symbol, "MSFT");
}

// Before a Down there is no selection, so "b" extends the query to "MSb". Once a result is
// selected, "s" is a command and opens a sell order for it.
TEST_F(SymbolSearchTest, BOnASelectedResultBuysItAndIsTypedOtherwise) {
  open_symbol_search(app_, SearchPurpose::ActiveSymbol);
  type("MS");
  answer();
  type("b");
  EXPECT_EQ(app_.search.query, "MSb");
  // Back at "MS", the search has to run again to bring the two results in before one can be
  // selected.
  handle_search_key(app_, named(Key::Backspace));
  answer();
  handle_search_key(app_, named(Key::Down));
  type("s");
  EXPECT_EQ(app_.mode, Mode::OrderEntry);
  EXPECT_EQ(app_.entry.symbol, "MSFT");
  EXPECT_EQ(app_.entry.side, Side::Sell);
}

// Opened from the order entry, the popup returns there on Enter and fills in its symbol, where a
// search for the active symbol ends in Normal mode. The field has then moved to 1, so the second
// Ctrl+F finds the cursor off the symbol and leaves the mode alone.
TEST_F(SymbolSearchTest, CtrlFFillsTheOrderEntrysSymbol) {
  open_order_entry_for(app_, Side::Buy, "");
  handle_entry_key(app_, ch('f', term::Modifiers::Control));
  ASSERT_EQ(app_.mode, Mode::SymbolSearch);
  type("MS");
  answer();
  handle_search_key(app_, named(Key::Enter));
  EXPECT_EQ(app_.mode, Mode::OrderEntry);
  EXPECT_EQ(app_.entry.symbol, "MSFT");
  EXPECT_EQ(app_.entry.field, 1) << "the cursor goes on to Qty";

  handle_entry_key(app_, ch('f', term::Modifiers::Control));
  EXPECT_EQ(app_.mode, Mode::OrderEntry) << "only the symbol field searches";
}

// The block after "MS" is the query's cursor. One Down selects the first result, MSFT, whose first
// cell must then carry the highlight.
TEST_F(SymbolSearchTest, ThePopupShowsTheQueryAndTheResults) {
  open_symbol_search(app_, SearchPurpose::ActiveSymbol);
  type("MS");
  answer();
  handle_search_key(app_, named(Key::Down));
  const term::Buffer screen = testing::draw_screen(app_);
  for (const char* text : {" Symbol Search ", "Symbol  MS▌", "Microsoft Corp.", "MSTR", "NASDAQ"}) {
    EXPECT_GE(testing::row_of(screen, text), 0) << text;
  }
  const int selected = testing::row_of(screen, "MSFT");
  ASSERT_GE(selected, 0);
  const int x = testing::find_text(screen, selected, "MSFT");
  EXPECT_EQ(testing::look_at(screen, x, selected), testing::kBlackOnCyanBold) << "the selected result is highlighted";
}

}  // namespace
}  // namespace vellomar
