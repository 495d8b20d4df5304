// Runs with VELLOMAR_DEBUG set to an empty value (see CMakeLists.txt), so
// the trading state writes its "[state]" lines.
#include <gtest/gtest.h>

#include "diagnostics.h"
#include "support/stderr_capture.h"
#include "trading_state.h"

namespace vellomar {
namespace {

// Builds an accounts event from bare ids. The current account is made from its own id and not
// looked up in the list, so a case can name any pair; nullopt leaves the event without a current
// account.
BrokerEvent accounts(const std::vector<std::string>& ids, std::optional<std::string> current) {
  events::Accounts event;
  for (const auto& id : ids) event.accounts.push_back(Account{.id = id});
  if (current) event.current = Account{.id = *current};
  return event;
}

// Checks the environment that the expected texts below depend on. The null check is fatal, so a
// binary started by hand stops here with a hint about ctest.
TEST(TradingStateLinesTest, DiagnosticsAreOn) {
  // ctest sets the variable to an empty value, which counts as set.
  ASSERT_NE(std::getenv("VELLOMAR_DEBUG"), nullptr) << "run through ctest, which sets VELLOMAR_DEBUG";
  // Pins the value to empty, so the next check shows that diagnostics go by the variable being set
  // and not by its content.
  EXPECT_STREQ(std::getenv("VELLOMAR_DEBUG"), "");
  EXPECT_TRUE(diagnostics_enabled());
}

// Compares the complete stderr text of one event, so line order, quoting, number format and the
// Some/None wording all count. An extra or missing line on any of these paths fails its case.
TEST(TradingStateLinesTest, EachEventWritesItsLines) {
  // With diagnostics off, each case that expects text would fail on an empty string; stopping here
  // gives one failure instead.
  ASSERT_TRUE(diagnostics_enabled());
  struct Case {
    const char* name;
    // Events that bring the state into position first. Their own lines are thrown away and do not
    // belong in the expected text.
    std::vector<BrokerEvent> before;
    BrokerEvent event;
    // Exact text, with a newline after each line; empty means the event must write nothing.
    std::string expected;
  };
  // In the first case metrics, two positions and one order for A1 arrive while no account is
  // current. The accounts event then makes A1 current, which is why it reports
  // metrics_cached=true, 2 buffered positions and 1 buffered order. Dropping from A1 to no account
  // also counts as a change. Metrics values are written only when the account matches, so A2's
  // metrics give one line and A1's give two.
  const Case cases[] = {
      {"accounts with a change of account",
       {events::AccountMetrics{{.equity = 5.0}, "A1"}, events::Positions{"A1", {Position{}, Position{}}},
        events::Orders{"A1", {Order{}}}},
       accounts({"A1", "A2"}, "A1"),
       "[state] ACCOUNTS: old_current=None new_current=Some(\"A1\") available=2\n"
       "[state] Account changed — metrics_cached=true\n"
       "[state] Applying 2 buffered positions for account A1\n"
       "[state] Applying 1 buffered orders for account A1\n"},
      {"accounts keeping the current account",
       {accounts({"A1"}, "A1")},
       accounts({"A1"}, "A1"),
       "[state] ACCOUNTS: old_current=Some(\"A1\") new_current=Some(\"A1\") available=1\n"},
      {"accounts dropping the current account",
       {accounts({"A1"}, "A1")},
       accounts({}, std::nullopt),
       "[state] ACCOUNTS: old_current=Some(\"A1\") new_current=None available=0\n"
       "[state] Account changed — metrics_cached=false\n"},
      {"metrics of the current account",
       {accounts({"A1"}, "A1")},
       events::AccountMetrics{{.openPl = std::nullopt, .equity = 1.0, .stockBuyingPower = 0.05, .dayClosedPl = 100.25},
                              "A1"},
       "[state] ACCOUNT_METRICS accountId=A1 current=Some(\"A1\") matches=true\n"
       "[state] Metrics values: equity=Some(1.0) bp=Some(0.05) openPl=None dayRpl=Some(100.25)\n"},
      {"metrics of another account",
       {accounts({"A1"}, "A1")},
       events::AccountMetrics{{.equity = 1.0}, "A2"},
       "[state] ACCOUNT_METRICS accountId=A2 current=Some(\"A1\") matches=false\n"},
      {"switch to an unknown account",
       {accounts({"A1"}, "A1")},
       events::AccountSwitched{"ZZ"},
       "[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=ZZ\n"
       "[state] ACCOUNT_SWITCHED: account ZZ not found in accounts list\n"},
      {"switch to a listed account",
       {accounts({"A1", "A2"}, "A1"), events::AccountMetrics{{.equity = 2.0}, "A2"}},
       events::AccountSwitched{"A2"},
       "[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=A2\n"
       "[state] Switched to account A2, same=false, metrics_cached=true\n"},
      {"switch to the current account",
       {accounts({"A1"}, "A1")},
       events::AccountSwitched{"A1"},
       "[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=A1\n"
       "[state] Switched to account A1, same=true, metrics_cached=false\n"},
      {"orders and positions write nothing", {}, events::Orders{"A1", {Order{}}}, ""},
      {"instruments, one line each",
       {},
       events::Instruments{{Instrument{.symbol = "AAPL", .additionalFields = {{{"k", "v"}, {"q", "a\"b"}}}},
                            Instrument{}}},
       "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"k\": \"v\", \"q\": \"a\\\"b\"})\n"
       "[state] INSTRUMENT sym=None additionalFields=None\n"},
      {"price update",
       {},
       events::PriceUpdate{{"AAPL", {.bid = 189.5, .last = 190.0, .volume = 7}}},
       "[state] PRICE_UPDATE symbol=AAPL bid=Some(189.5) ask=None last=Some(190.0)\n"},
      {"short locate destinations",
       {},
       events::ShortLocateDestinations{{"A", "B"}},
       "[state] SHORT_LOCATE_DESTINATIONS: [\"A\", \"B\"]\n"},
      {"short locate update",
       {},
       events::ShortLocateUpdate{{.id = "L1", .symbol = "AAPL", .status = ShortLocateStatus::Offered}},
       "[state] SHORT_LOCATE_UPDATE: id=L1 symbol=AAPL status=Offered\n"},
      {"order rejection",
       {},
       events::OrderRejection{"C1", "AAPL", "Price too far"},
       "[state] ORDER_REJECTION: code=C1 symbol=AAPL reason=Price too far\n"},
      {"default routes",
       {},
       events::DefaultRoutes{{{"A1", {{"ETF", "R2"}, {"STOCK", "ROUTE"}}}, {"A2", {}}}},
       "[state] DEFAULT_ROUTES: {\"A1\": {\"ETF\": \"R2\", \"STOCK\": \"ROUTE\"}, \"A2\": {}}\n"},
      {"user settings", {}, events::UserSettings{{{"a", "1"}, {"b", "2"}}}, "[state] USER_SETTINGS: 2 keys\n"},
      {"heartbeat writes nothing", {}, events::Heartbeat{}, ""},
  };
  for (const auto& c : cases) {
    // A new state for each case, so buffers and cached metrics of one case cannot change the lines
    // of the next.
    TradingState state;
    // Captured only to keep the setup's lines out of the text compared below and out of the test
    // output.
    capture_stderr([&] {
      for (const auto& event : c.before) state.apply(event);
    });
    // The capture covers this single apply, so whatever it returns was written by the event under
    // test.
    const std::string written = capture_stderr([&] { state.apply(c.event); });
    // Not fatal, so the remaining cases still run; the name tells which row failed.
    EXPECT_EQ(written, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vellomar
