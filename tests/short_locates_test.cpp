// The short locates popup against a scripted broker: the request form, the
// answers to an offer and their outcomes on the popup's own line, and the
// popup on a broker that takes no locate requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app.h"
#include "keys.h"
#include "short_locates.h"
#include "support/app_turns.h"
#include "support/fake_broker.h"
#include "support/key_events.h"
#include "support/screen.h"

namespace vellomar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeBroker;
using term::ch;
using term::Key;
using term::named;

// Only an Offered locate carries an offer, priced so that the total agrees with its parts: 100
// shares at 0.05 make 5.00.
ShortLocate locate(const char* id, ShortLocateStatus status) {
  ShortLocate out{.id = id, .symbol = "GME", .destination = "LOC1", .requestedQuantity = 100, .status = status};
  if (status == ShortLocateStatus::Offered) out.offer = ShortLocateOffer{.expires = "", .quantity = 100, .rate = 0.05, .totalCost = 5.0};
  return out;
}

// Keys go into the App directly, with no terminal, and the results are read from its state or from
// a drawn screen. connect() must run before locate_calls(), as broker_ is null until then.
class ShortLocatesTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from connect() alone; the calling test carries on.
  void connect(const char* name = "dxtrade") {
    broker_ = std::make_shared<FakeBroker>(name);
    ASSERT_TRUE(attach_broker(app_, broker_).has_value());
    app_.broker_name = name;
  }

  void press(const term::KeyEvent& key) { handle_locates_key(app_, key); }
  // Sends one key per byte, so it suits ASCII text only.
  void type(std::string_view text) {
    for (const char c : text) press(ch(static_cast<char32_t>(c)));
  }

  // Keeps the request, accept and decline calls in the order they were made, so that other calls
  // the app makes to the broker don't disturb the comparison.
  std::vector<std::string> locate_calls() const {
    std::vector<std::string> found;
    for (const std::string& call : broker_->calls()) {
      if (call.find("short_locate") != std::string::npos) found.push_back(call);
    }
    return found;
  }

  std::shared_ptr<FakeBroker> broker_;
  App app_ = make_app(Config{}, {});
};

TEST_F(ShortLocatesTest, ARequestTakesTheActiveSymbolAndATypedQuantity) {
  connect();
  app_.active_symbol = "GME";
  ASSERT_FALSE(handle_normal_key(app_, ch('L')));
  ASSERT_EQ(app_.mode, Mode::ShortLocates);
  press(ch('n'));
  // The x is not a digit and is dropped, which leaves 15.
  type("1x5");
  press(named(Key::Enter));
  // The broker's answer arrives after the key has been handled, so the message may be read only
  // once the app has settled.
  ASSERT_TRUE(testing::settle(app_));
  EXPECT_THAT(locate_calls(), ElementsAre("request_short_locate GME 15"));
  EXPECT_EQ(app_.locates.message, "Locate requested: 15 GME");
  EXPECT_FALSE(app_.locates.requesting);

  // The reopened form has GME filled in again but no quantity. Tab moves to the symbol and three
  // Backspaces clear its three letters; the complaint then names the symbol although the quantity
  // is still empty, so the symbol is checked first.
  press(ch('n'));
  press(named(Key::Enter));
  EXPECT_EQ(app_.locates.message, "Enter a whole quantity");
  press(named(Key::Tab));
  for (int i = 0; i < 3; ++i) press(named(Key::Backspace));
  press(named(Key::Enter));
  EXPECT_EQ(app_.locates.message, "Enter symbol");
  press(named(Key::Esc));
  EXPECT_EQ(app_.mode, Mode::ShortLocates) << "Esc drops the request, not the popup";
  press(named(Key::Esc));
  EXPECT_EQ(app_.mode, Mode::Normal);
}

TEST_F(ShortLocatesTest, OnlyAnOfferIsAcceptedOrDeclined) {
  connect();
  app_.state.short_locates = {locate("7", ShortLocateStatus::Pending), locate("8", ShortLocateStatus::Offered)};
  open_short_locates(app_);
  // Nothing is selected when the popup opens. The first Down selects locate 7 and the second
  // locate 8.
  press(ch('a'));
  EXPECT_EQ(app_.locates.message, "No locate selected — use ↑↓ to select");
  press(named(Key::Down));
  press(ch('a'));
  EXPECT_EQ(app_.locates.message, "Locate 7 is Pending, not offered");
  press(named(Key::Down));
  press(ch('a'));
  ASSERT_TRUE(testing::settle(app_));
  EXPECT_EQ(app_.locates.message, "Locate 8 accepted");

  // Locate 8 still counts as offered after the accept, so the decline does reach the broker, is
  // recorded among its calls and fails there.
  broker_->fail_next("decline_short_locate", Error::http("REJECTED: too late"));
  press(ch('x'));
  ASSERT_TRUE(testing::settle(app_));
  EXPECT_THAT(locate_calls(), ElementsAre("accept_short_locate 8", "decline_short_locate 8"));
  EXPECT_THAT(app_.locates.message, ::testing::StartsWith("Locate error: "));
  EXPECT_THAT(app_.locates.message, ::testing::HasSubstr("too late"));
}

TEST_F(ShortLocatesTest, AnOutcomeAfterThePopupClosedGoesToTheStatusLine) {
  connect();
  app_.active_symbol = "GME";
  open_short_locates(app_);
  press(ch('n'));
  type("100");
  // Holding the call keeps the request unanswered while the popup is closed and opened again.
  // Waiting for the held call makes sure that it has reached the broker before Esc is pressed.
  broker_->hold("request_short_locate");
  press(named(Key::Enter));
  ASSERT_TRUE(broker_->wait_for_held_call());
  press(named(Key::Esc));
  open_short_locates(app_);
  broker_->release();
  ASSERT_TRUE(testing::settle(app_));
  // The reopened popup is a new one that did not ask for this locate, so its line stays empty and
  // the outcome goes to the status line.
  EXPECT_EQ(app_.locates.message, "");
  EXPECT_EQ(app_.status, "Locate requested: 100 GME");
}

TEST_F(ShortLocatesTest, ABrokerWithoutLocatesSaysSo) {
  connect("ibkr");
  open_short_locates(app_);
  EXPECT_EQ(app_.locates.message, kNoLocates);
  // The key must not open the request form here, and nothing may be sent to the broker.
  press(ch('n'));
  EXPECT_FALSE(app_.locates.requesting);
  EXPECT_THAT(locate_calls(), IsEmpty());
  const term::Buffer screen = testing::draw_screen(app_);
  EXPECT_GE(testing::row_of(screen, kNoLocates), 0);
}

TEST_F(ShortLocatesTest, ThePopupListsTheDestinationsAndTheRequests) {
  connect();
  app_.state.short_locate_destinations = {"LOC1", "LOC2"};
  app_.state.short_locates = {locate("8", ShortLocateStatus::Offered)};
  open_short_locates(app_);
  const term::Buffer screen = testing::draw_screen(app_);
  EXPECT_GE(testing::row_of(screen, " Short Locates "), 0);
  EXPECT_GE(testing::row_of(screen, "Destinations  LOC1, LOC2"), 0);
  // The row is found by its symbol, then each text is looked for in that same row, so a match
  // elsewhere on the screen doesn't count. The total of 5.0 is shown with two decimals.
  const int row = testing::row_of(screen, "GME");
  ASSERT_GE(row, 0);
  for (const char* text : {"100", "Offered", "0.05", "5.00"}) {
    EXPECT_GE(testing::find_text(screen, row, text), 0) << text;
  }
}

}  // namespace
}  // namespace vellomar
