/*
 * Tests how a key press becomes a trading action, from the configured key text to the order the
 * broker receives. The first tests check the steps on their own: reading a key text, finding the
 * binding that a press fires, and picking a price from a quote. The fixture tests then run the
 * whole path: a press goes through handle_hotkey, the started operation is settled, and the result
 * is read from the fake broker's recorded calls, the status line and the debug log. Settling has
 * to come before those checks, because the outcome reaches the status line only then.
 */
#include "hotkeys.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "debug_log.h"
#include "support/app_turns.h"
#include "support/fake_broker.h"
#include "support/key_events.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::Modifiers;
using testing::FakeBroker;
using testing::TempDir;

constexpr Modifiers kShift = Modifiers::Shift;
constexpr Modifiers kAlt = Modifiers::Alt;
constexpr Modifiers kCtrl = Modifiers::Control;
constexpr Modifiers kNone = Modifiers::None;

using term::ch;
using term::named;

// The last part after splitting at "+" names the key and the parts before it name modifiers. A
// text whose last part is no key gives nullopt rather than a guess, so "Shift" alone and
// "Shift+Alt+" bind nothing.
TEST(ParseHotkey, ReadsModifiersAndKeyNames) {
  struct Case {
    const char* text;
    std::optional<KeyEvent> key;
  };
  // Key names are as case-sensitive as modifier names: "Enter" is read and "enter" is not. A
  // single printable ASCII character stands for itself with its case kept, so "C" and "c" are
  // different keys. "é" is one character but two bytes in UTF-8, and it is refused just like the
  // lone byte 0xC3.
  const Case cases[] = {
      {"e", ch('e')},
      {"C", ch('C')},
      {"!", ch('!')},
      {" ", ch(' ')},
      {"Shift+!", ch('!', kShift)},
      {"Alt+1", ch('1', kAlt)},
      {"Ctrl+Up", named(Key::Up, kCtrl)},
      {"Ctrl+Alt+Shift+Enter", named(Key::Enter, kCtrl | kAlt | kShift)},
      {"Shift+Shift+x", ch('x', kShift)},
      {"Enter", named(Key::Enter)},
      {"Esc", named(Key::Esc)},
      {"Tab", named(Key::Tab)},
      {"Backspace", named(Key::Backspace)},
      {"Up", named(Key::Up)},
      {"Down", named(Key::Down)},
      {"Left", named(Key::Left)},
      {"Right", named(Key::Right)},
      {"Space", ch(' ')},
      {"Alt+Space", ch(' ', kAlt)},
      // Modifier names are exact; any other part before the last is ignored.
      {"shift+x", ch('x')},
      {"ALT+x", ch('x')},
      {"ctrl+x", ch('x')},
      {"Meta+x", ch('x')},
      {"Enter+x", ch('x')},
      {"Shift+Alt+", std::nullopt},
      // "+" cannot be bound: every "+" splits the text.
      {"+", std::nullopt},
      {"Shift++", std::nullopt},
      {"", std::nullopt},
      {"Shift", std::nullopt},
      {"enter", std::nullopt},
      {"ESC", std::nullopt},
      {"space", std::nullopt},
      {"F1", std::nullopt},
      {"ab", std::nullopt},
      {"é", std::nullopt},
      {"\xc3", std::nullopt},
      {"Alt+€", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_hotkey(c.text), c.key) << "key text \"" << c.text << "\"";
  }
}

// The leniency runs one way. A binding with Shift also fires when the press arrives without the
// Shift flag, since a terminal may send just the resulting character. A binding without Shift does
// not fire when Shift is reported. Alt and Ctrl have to agree exactly.
TEST(MatchHotkey, ShiftMayBeReportedOrNot) {
  struct Case {
    std::vector<std::string> keys;
    KeyEvent pressed;
    std::optional<std::size_t> fired;
  };
  // The character itself is still compared as it stands: "Shift+C" does not fire on a plain c, and
  // "Alt+1" does not fire on Alt with "!", the shifted 1 of a US keyboard.
  const Case cases[] = {
      {{"Shift+!"}, ch('!'), 0},
      {{"Shift+!"}, ch('!', kShift), 0},
      {{"!"}, ch('!'), 0},
      {{"!"}, ch('!', kShift), std::nullopt},
      {{"Shift+Enter"}, named(Key::Enter, kShift), 0},
      {{"Shift+Enter"}, named(Key::Enter), 0},
      {{"Enter"}, named(Key::Enter, kShift), std::nullopt},
      {{"e"}, ch('e'), 0},
      {{"e"}, ch('E', kShift), std::nullopt},
      {{"e"}, ch('e', kAlt), std::nullopt},
      {{"Shift+C"}, ch('C', kShift), 0},
      {{"Shift+C"}, ch('c'), std::nullopt},
      {{"C"}, ch('C', kShift), std::nullopt},
      {{"Alt+1"}, ch('1', kAlt), 0},
      {{"Alt+1"}, ch('1'), std::nullopt},
      {{"Alt+1"}, ch('1', kAlt | kShift), std::nullopt},
      {{"Alt+1"}, ch('!', kAlt), std::nullopt},
      {{"Ctrl+Shift+x"}, ch('x', kCtrl), 0},
      {{"Space"}, ch(' '), 0},
      {{"Left"}, named(Key::Left), 0},
      {{"Left"}, named(Key::Right), std::nullopt},
      // The first match in configuration order wins, even over an exact one.
      {{"Shift+!", "!"}, ch('!'), 0},
      {{"Alt+2", "Alt+1", "Alt+1"}, ch('1', kAlt), 1},
      // A text that names no key is skipped.
      {{"Bogus", "", "e"}, ch('e'), 2},
      {{}, ch('e'), std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<HotkeyBinding> bindings;
    for (const std::string& key : c.keys) bindings.push_back({.key = key, .action = "limit_buy"});
    const HotkeyBinding* found = match_hotkey(bindings, c.pressed);
    // match_hotkey returns a pointer into the vector, so subtracting its start gives the binding's
    // position. Comparing positions tells equal bindings apart: with Alt+2, Alt+1, Alt+1 the
    // answer must be 1, not 2. A null result is turned into nullopt before any pointer arithmetic.
    const std::optional<std::size_t> fired =
        found ? std::optional<std::size_t>(static_cast<std::size_t>(found - bindings.data())) : std::nullopt;
    EXPECT_EQ(fired, c.fired) << ::testing::PrintToString(c.keys) << " pressed " << describe(c.pressed);
  }
}

// Only the three prices are set. The other members keep their defaults, so a test that needs a
// delayed quote sets that flag itself.
QuoteFigures figures(OptNumber bid, OptNumber ask, OptNumber last) {
  return QuoteFigures{.bid = bid, .ask = ask, .last = last};
}

// The opposite side of the book is never a substitute: a buy with only a bid has no price,
// although a bid of 10.0 is there. The offset is added to whichever price was chosen, last
// included, and it cannot create a price where there is none.
TEST(QuotePrice, AskForBuyBidForSellElseLastPlusOffset) {
  struct Case {
    QuoteFigures quote;
    bool buy;
    std::optional<double> offset;
    std::optional<double> price;
  };
  // The offset rows use quarters, which binary doubles hold exactly, so sums such as 10.5 + 0.25 =
  // 10.75 can be compared without a tolerance.
  const Case cases[] = {
      {figures(10.0, 10.5, 10.2), true, std::nullopt, 10.5},
      {figures(10.0, 10.5, 10.2), false, std::nullopt, 10.0},
      {figures(std::nullopt, std::nullopt, 10.2), true, std::nullopt, 10.2},
      {figures(std::nullopt, std::nullopt, 10.2), false, std::nullopt, 10.2},
      {figures(10.0, std::nullopt, std::nullopt), true, std::nullopt, std::nullopt},
      {figures(std::nullopt, 10.5, std::nullopt), false, std::nullopt, std::nullopt},
      {figures(std::nullopt, std::nullopt, std::nullopt), true, 0.25, std::nullopt},
      {figures(10.0, 10.5, 10.2), true, 0.25, 10.75},
      {figures(10.0, 10.5, 10.2), false, 0.25, 10.25},
      {figures(10.0, 10.5, 10.2), false, -0.25, 9.75},
      {figures(std::nullopt, std::nullopt, 10.25), true, -0.25, 10.0},
  };
  for (const Case& c : cases) {
    App app = make_app(Config{}, {});
    app.state.quotes["XYZ"] = c.quote;
    EXPECT_EQ(quote_price(app, "XYZ", c.buy, c.offset), c.price)
        << "buy " << c.buy << " offset " << ::testing::PrintToString(c.offset);
  }
}

// Symbols are looked up exactly: "xyz" does not find the quote of "XYZ", and an offset does not
// help an unknown symbol.
TEST(QuotePrice, UnknownSymbolHasNoPrice) {
  App app = make_app(Config{}, {});
  app.state.quotes["XYZ"] = figures(10.0, 10.5, 10.2);
  EXPECT_EQ(quote_price(app, "ABC", true, 0.05), std::nullopt);
  EXPECT_EQ(quote_price(app, "xyz", false, std::nullopt), std::nullopt);
}

// A connected app whose active symbol is XYZ; every test binds its action to
// the key e and presses it.
class HotkeyActionTest : public ::testing::Test {
 protected:
  HotkeyActionTest() { app_.active_symbol = "XYZ"; }
  // The setup uses ASSERT macros, which return from a void function and so cannot stand in the
  // constructor. A fatal failure here keeps the test body from running.
  void SetUp() override { fresh_broker_and_log(); }

  // For one case of a table: a broker with no calls yet and an empty log.
  void fresh_broker_and_log() {
    broker_ = std::make_shared<FakeBroker>();
    broker_->set_reply("order 42 accepted");
    ASSERT_TRUE(attach_broker(app_, broker_).has_value());
    // The counter gives each call a file name of its own, debug1.log, then debug2.log, so lines
    // from an earlier case cannot appear in the next one's log.
    log_ = dir_ / fmt::format("debug{}.log", ++logs_opened_);
    ASSERT_TRUE(open_debug_log(log_.string()).has_value());
  }

  // Waits for the operation the key started, so its outcome is in.
  void press_hotkey(const term::KeyEvent& key) {
    // The press only starts the work. Reading the status before settle could still show the text
    // from before the broker's answer.
    handle_hotkey(app_, key);
    ASSERT_TRUE(testing::settle(app_));
  }

  // Replaces the whole hotkey list, defaults included, so the given binding is the only one that
  // can fire. Any key set by the caller is overwritten with "e".
  void press_e(HotkeyBinding binding) {
    binding.key = "e";
    app_.config.hotkeys = {std::move(binding)};
    press_hotkey(ch('e'));
  }

  // The position key is filled in only when a code is given, so a test can have a position with a
  // uid, a code, both or neither. A negative quantity is a short position.
  void add_position(OptText symbol, OptNumber quantity, OptText uid = {}, OptText code = {}) {
    Position position{.uid = std::move(uid), .symbol = std::move(symbol), .quantity = quantity};
    if (code) position.positionKey = PositionKey{.positionCode = std::move(code)};
    app_.state.positions.push_back(std::move(position));
  }

  // Reads the log opened last. After fresh_broker_and_log, lines of earlier cases are no longer
  // seen.
  std::vector<std::string> debug_lines() const {
    std::istringstream in(TempDir::read(log_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir_;
  std::filesystem::path log_;
  int logs_opened_ = 0;
  std::shared_ptr<FakeBroker> broker_;
  App app_ = make_app(Config{}, {});
};

// Runs on the bindings a plain Config carries, which the first assertion pins down. The bid of
// 10.00 plus the binding's offset of 0.05 gives 10.05. The last price has the same value but is
// not used while there is a bid.
TEST_F(HotkeyActionTest, DefaultAltOneSellsOneAtBidPlusOffset) {
  ASSERT_EQ(app_.config.hotkeys, default_hotkeys());
  app_.state.quotes["XYZ"] = figures(10.00, 10.10, 10.05);
  press_hotkey(ch('1', kAlt));
  EXPECT_THAT(broker_->calls(), ElementsAre("place_order XYZ SELL LIMIT 1 10.05 - DAY - -"));
  EXPECT_EQ(app_.status, "Sell XYZ ×1 @ 10.05 → order 42 accepted");
  EXPECT_THAT(debug_lines(), ElementsAre("hotkey limit_sell XYZ x1 @ 10.05"));
}

// The default binding asks for Shift, but the press carries no modifier, as from a terminal that
// sends only the character. The price is the plain ask; the broker call records it as 10.1 while
// the status line pads it to 10.10.
TEST_F(HotkeyActionTest, DefaultShiftBangBuysOneAtAskWithoutShiftReported) {
  app_.state.quotes["XYZ"] = figures(10.00, 10.10, 10.05);
  press_hotkey(ch('!'));
  EXPECT_THAT(broker_->calls(), ElementsAre("place_order XYZ BUY LIMIT 1 10.1 - DAY - -"));
  EXPECT_EQ(app_.status, "Buy XYZ ×1 @ 10.10 → order 42 accepted");
}

// The broker, the status line and the debug log must all carry the same rounded price, so that
// what the user reads is what was sent.
TEST_F(HotkeyActionTest, LimitOrdersSendThePriceOnTheTickAndShowIt) {
  struct Case {
    HotkeyBinding binding;
    QuoteFigures quote;
    OptNumber tick;  // the instrument's priceIncrement, when the broker gave one
    const char* call;
    const char* status;
    const char* debug;
  };
  // The offset is added first, then the sum goes to the nearest tick: 12.345 + 0.05 = 12.395
  // becomes 12.40 on the default tick of 0.01. With a tick of 0.005, 10.1234 + 0.01 = 10.1334 lies
  // closer to 10.135 than to 10.130. Quantities are not rounded for the broker; only the status
  // line drops the fraction, so 2.5 is sent and ×2 is shown.
  const Case cases[] = {
      {{.action = "limit_buy"}, figures(std::nullopt, std::nullopt, 12.345), std::nullopt,
       "place_order XYZ BUY LIMIT 1 12.35 - DAY - -", "Buy XYZ ×1 @ 12.35 → order 42 accepted",
       "hotkey limit_buy XYZ x1 @ 12.35"},
      {{.action = "limit_buy", .price_offset = 0.05}, figures(std::nullopt, std::nullopt, 12.345), std::nullopt,
       "place_order XYZ BUY LIMIT 1 12.4 - DAY - -", "Buy XYZ ×1 @ 12.40 → order 42 accepted",
       "hotkey limit_buy XYZ x1 @ 12.40"},
      // bid + 0.05 is 150.29000000000002 in binary; no broker lists that price.
      {{.action = "limit_sell", .price_offset = 0.05}, figures(150.24, 150.30, std::nullopt), std::nullopt,
       "place_order XYZ SELL LIMIT 1 150.29 - DAY - -", "Sell XYZ ×1 @ 150.29 → order 42 accepted",
       "hotkey limit_sell XYZ x1 @ 150.29"},
      {{.action = "limit_buy", .quantity = 2.5}, figures(10.0, 10.1, std::nullopt), std::nullopt,
       "place_order XYZ BUY LIMIT 2.5 10.1 - DAY - -", "Buy XYZ ×2 @ 10.10 → order 42 accepted",
       "hotkey limit_buy XYZ x2.5 @ 10.10"},
      {{.action = "limit_sell", .quantity = 100, .price_offset = -0.05}, figures(10.0, 10.1, 10.05), std::nullopt,
       "place_order XYZ SELL LIMIT 100 9.95 - DAY - -", "Sell XYZ ×100 @ 9.95 → order 42 accepted",
       "hotkey limit_sell XYZ x100 @ 9.95"},
      {{.action = "limit_sell"}, figures(std::nullopt, 10.1, 7.5), std::nullopt,
       "place_order XYZ SELL LIMIT 1 7.5 - DAY - -", "Sell XYZ ×1 @ 7.50 → order 42 accepted",
       "hotkey limit_sell XYZ x1 @ 7.50"},
      // Below 1.00 the tick is 0.0001, and the texts show it.
      {{.action = "limit_buy"}, figures(std::nullopt, 0.12345, std::nullopt), std::nullopt,
       "place_order XYZ BUY LIMIT 1 0.1235 - DAY - -", "Buy XYZ ×1 @ 0.1235 → order 42 accepted",
       "hotkey limit_buy XYZ x1 @ 0.1235"},
      // The broker's tick wins over the default.
      {{.action = "limit_buy"}, figures(std::nullopt, 10.12, std::nullopt), 0.05,
       "place_order XYZ BUY LIMIT 1 10.1 - DAY - -", "Buy XYZ ×1 @ 10.10 → order 42 accepted",
       "hotkey limit_buy XYZ x1 @ 10.10"},
      {{.action = "limit_sell", .price_offset = 0.01}, figures(10.1234, std::nullopt, std::nullopt), 0.005,
       "place_order XYZ SELL LIMIT 1 10.135 - DAY - -", "Sell XYZ ×1 @ 10.135 → order 42 accepted",
       "hotkey limit_sell XYZ x1 @ 10.135"},
      // The debug line never switches to exponent form; the status holds the
      // whole number at the 64-bit limit.
      {{.action = "limit_buy", .quantity = 1e21}, figures(std::nullopt, 1.0, std::nullopt), std::nullopt,
       "place_order XYZ BUY LIMIT 1e+21 1 - DAY - -", "Buy XYZ ×9223372036854775807 @ 1.00 → order 42 accepted",
       "hotkey limit_buy XYZ x1000000000000000000000 @ 1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    fresh_broker_and_log();
    app_.state.quotes["XYZ"] = c.quote;
    // Without this, the 0.005 tick of one case would still apply to the next, which expects the
    // default tick.
    app_.state.instruments.clear();
    if (c.tick) app_.state.instruments.push_back({.symbol = "XYZ", .priceIncrement = c.tick});
    press_e(c.binding);
    EXPECT_THAT(broker_->calls(), ElementsAre(c.call));
    EXPECT_EQ(app_.status, c.status);
    EXPECT_THAT(debug_lines(), ElementsAre(c.debug));
  }
}

// The note depends on the quote that priced the order, and it follows the broker's reply. It
// applies to close_half as well, since that order is also a limit order priced from the quote:
// half of 10 is 5, sold at the bid.
TEST_F(HotkeyActionTest, APriceFromADelayedQuoteSaysSo) {
  add_position("XYZ", 10, "P1");
  QuoteFigures delayed = figures(10.0, 10.1, 10.05);
  delayed.delayed = true;
  app_.state.quotes["XYZ"] = delayed;
  press_e({.action = "limit_buy"});
  EXPECT_EQ(app_.status, "Buy XYZ ×1 @ 10.10 → order 42 accepted (delayed quote)");
  press_e({.action = "close_half"});
  EXPECT_EQ(app_.status, "Close ½ XYZ ×5 @ 10.00 → order 42 accepted (delayed quote)");
  // Clearing the flag on the stored quote is enough to drop the note, so it is decided anew at
  // each press.
  app_.state.quotes["XYZ"].delayed = false;
  press_e({.action = "limit_sell"});
  EXPECT_EQ(app_.status, "Sell XYZ ×1 @ 10.00 → order 42 accepted");
}

// The sign of the holding picks the side: a short position is bought back at the ask, anything
// else is sold at the bid. The size is half the absolute quantity, but not less than 1.
TEST_F(HotkeyActionTest, CloseHalfTakesHalfTheHoldingAtLeastOne) {
  struct Case {
    OptNumber held;
    const char* call;
    const char* status;
    const char* debug;
  };
  // A holding of -7 gives a buy of 3.5, with the fraction kept in the order and the log but cut to
  // ×3 in the status. A holding of 1 would give 0.5 and is raised to 1. Zero and a missing
  // quantity end at the same minimum, on the sell side.
  const Case cases[] = {
      {-7.0, "place_order XYZ BUY LIMIT 3.5 10.1 - DAY - -", "Close ½ XYZ ×3 @ 10.10 → order 42 accepted",
       "hotkey close_half XYZ x3.5 @ 10.10"},
      {9.0, "place_order XYZ SELL LIMIT 4.5 10 - DAY - -", "Close ½ XYZ ×4 @ 10.00 → order 42 accepted",
       "hotkey close_half XYZ x4.5 @ 10.00"},
      {1.0, "place_order XYZ SELL LIMIT 1 10 - DAY - -", "Close ½ XYZ ×1 @ 10.00 → order 42 accepted",
       "hotkey close_half XYZ x1 @ 10.00"},
      {-1.0, "place_order XYZ BUY LIMIT 1 10.1 - DAY - -", "Close ½ XYZ ×1 @ 10.10 → order 42 accepted",
       "hotkey close_half XYZ x1 @ 10.10"},
      {0.0, "place_order XYZ SELL LIMIT 1 10 - DAY - -", "Close ½ XYZ ×1 @ 10.00 → order 42 accepted",
       "hotkey close_half XYZ x1 @ 10.00"},
      {std::nullopt, "place_order XYZ SELL LIMIT 1 10 - DAY - -", "Close ½ XYZ ×1 @ 10.00 → order 42 accepted",
       "hotkey close_half XYZ x1 @ 10.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    fresh_broker_and_log();
    app_.state.positions.clear();
    add_position("XYZ", c.held);
    // The offset of the binding is not used for closing.
    app_.state.quotes["XYZ"] = figures(10.0, 10.1, 10.05);
    // The binding's quantity of 50 must have no effect either; the size comes from the position
    // alone.
    press_e({.action = "close_half", .quantity = 50, .price_offset = 0.5});
    EXPECT_THAT(broker_->calls(), ElementsAre(c.call));
    EXPECT_EQ(app_.status, c.status);
    EXPECT_THAT(debug_lines(), ElementsAre(c.debug));
  }
}

// The quantities show which position was taken: half of 4 is 2, whereas "xyz" would give 50 and
// the second XYZ 25. The position without a symbol has XYZ as its code, which must not count as a
// match.
TEST_F(HotkeyActionTest, CloseActionsUseTheFirstPositionWithTheExactSymbol) {
  add_position("xyz", 100, "lower");
  add_position(std::nullopt, 100, "none", "XYZ");
  add_position("XYZ", 4, "first");
  add_position("XYZ", 50, "second");
  app_.state.quotes["XYZ"] = figures(10.0, 10.1, std::nullopt);
  press_e({.action = "close_half"});
  press_e({.action = "close_position"});
  EXPECT_THAT(broker_->calls(),
              ElementsAre("place_order XYZ SELL LIMIT 2 10 - DAY - -", "close_position first XYZ"));
}

// No quote is set here, so this also shows that closing a whole position needs no price, unlike
// close_half.
TEST_F(HotkeyActionTest, ClosePositionSendsUidElsePositionCode) {
  struct Case {
    OptText uid;
    OptText code;
    const char* call;
  };
  const Case cases[] = {
      {"U1", "PC1", "close_position U1 XYZ"},
      {std::nullopt, "PC1", "close_position PC1 XYZ"},
      {std::nullopt, std::nullopt, "close_position  XYZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    fresh_broker_and_log();
    app_.state.positions.clear();
    add_position("XYZ", 10, c.uid, c.code);
    // The expected status is the same for all cases, so a text left over from the previous case
    // would hide a press that wrote nothing.
    app_.status.clear();
    press_e({.action = "close_position"});
    EXPECT_THAT(broker_->calls(), ElementsAre(c.call));
    // The status is this fixed text, not the broker's "order 42 accepted" that the limit orders
    // show.
    EXPECT_EQ(app_.status, "Closing XYZ");
    EXPECT_THAT(debug_lines(), ElementsAre("hotkey close_position XYZ"));
  }
}

// A refused press must leave its reason on the status line and stop before both the broker call
// and the debug line.
TEST_F(HotkeyActionTest, RefusalsSendNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> active;
    bool with_quote;
    bool with_position;
    const char* action;
    const char* status;
  };
  // The order of the checks is part of the expectation: a missing symbol is reported even when the
  // action is unknown. An empty symbol counts as missing. Action names are matched exactly, so
  // "Limit_Buy" is unknown and is quoted back as written.
  const Case cases[] = {
      {"no symbol", std::nullopt, true, true, "limit_buy", "No active symbol — navigate to a position or order first"},
      {"empty symbol", "", true, true, "close_position",
       "No active symbol — navigate to a position or order first"},
      {"no symbol, bad action", std::nullopt, true, true, "nonsense",
       "No active symbol — navigate to a position or order first"},
      {"buy, no quote", "XYZ", false, true, "limit_buy", "No quote for XYZ — press r"},
      {"sell, no quote", "XYZ", false, true, "limit_sell", "No quote for XYZ — press r"},
      {"close half, no quote", "XYZ", false, true, "close_half", "No quote for XYZ — press r"},
      {"close half, no position", "XYZ", true, false, "close_half", "No open position in XYZ"},
      {"close, no position", "XYZ", true, false, "close_position", "No open position in XYZ"},
      {"unknown action", "XYZ", true, true, "Limit_Buy", "Unknown hotkey action: Limit_Buy"},
      {"empty action", "XYZ", true, true, "", "Unknown hotkey action: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.active_symbol = c.active;
    app_.state.quotes.clear();
    app_.state.positions.clear();
    // Another symbol's quote and position must not stand in.
    app_.state.quotes["ABC"] = figures(1.0, 1.1, 1.05);
    add_position("ABC", 10, "P-ABC");
    if (c.with_quote) app_.state.quotes["XYZ"] = figures(10.0, 10.1, 10.05);
    if (c.with_position) add_position("XYZ", 10, "P-XYZ");
    press_e({.action = c.action});
    EXPECT_EQ(app_.status, c.status);
  }
  // Broker and log are not renewed inside the loop, so these two checks cover all the cases
  // together.
  EXPECT_THAT(broker_->calls(), IsEmpty());
  EXPECT_THAT(debug_lines(), IsEmpty());
}

// Each action puts its own label before the broker's error text, so the user can tell which action
// failed.
TEST_F(HotkeyActionTest, BrokerErrorsShowOnTheStatusLine) {
  struct Case {
    const char* action;
    const char* operation;
    const char* status;
  };
  const Case cases[] = {
      {"limit_buy", "place_order", "Buy error: HTTP error: 400 rejected"},
      {"limit_sell", "place_order", "Sell error: HTTP error: 400 rejected"},
      {"close_half", "place_order", "Close ½ error: HTTP error: 400 rejected"},
      {"close_position", "close_position", "Close error: HTTP error: 400 rejected"},
  };
  add_position("XYZ", 10, "P1");
  app_.state.quotes["XYZ"] = figures(10.0, 10.1, 10.05);
  for (const Case& c : cases) {
    // The failure is set up anew for each press and names the operation that the action is
    // expected to call; close_half goes through place_order, not close_position.
    broker_->fail_next(c.operation, Error::http("400 rejected"));
    press_e({.action = c.action});
    EXPECT_EQ(app_.status, c.status);
  }
  // Failed calls are recorded too, so four presses on the one broker give four calls.
  EXPECT_EQ(broker_->calls().size(), 4u);
  // The debug line is written before the broker is asked.
  EXPECT_THAT(debug_lines(), ElementsAre("hotkey limit_buy XYZ x1 @ 10.10", "hotkey limit_sell XYZ x1 @ 10.00",
                                         "hotkey close_half XYZ x5 @ 10.00", "hotkey close_position XYZ"));
}

// Uses press_hotkey instead of press_e, which leaves the default bindings in place. The presses
// come close to the bound ones: "!" with an extra Alt, and 1 without its Alt. With a quote and a
// position present, a wrong match would have all it needs to send an order.
TEST_F(HotkeyActionTest, UnboundKeyDoesNothing) {
  app_.state.quotes["XYZ"] = figures(10.0, 10.1, 10.05);
  add_position("XYZ", 10, "P1");
  // A known text from before the presses, so that even a status message without an order would be
  // noticed.
  app_.status = "Refreshed";
  press_hotkey(ch('e'));
  press_hotkey(ch('!', kShift | kAlt));
  press_hotkey(ch('1'));
  EXPECT_EQ(app_.status, "Refreshed");
  EXPECT_THAT(broker_->calls(), IsEmpty());
  EXPECT_THAT(debug_lines(), IsEmpty());
}

}  // namespace
}  // namespace vellomar
