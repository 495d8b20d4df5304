/*
 * Pins the exact wording of the error messages and checks that a Result<int> can hold either a
 * value or an Error. The first test walks a table and compares both display() and fmt formatting
 * with one expected string, so the two outputs cannot drift apart. The second builds a failure
 * through fail() and reads its kind and text back.
 */
#include "error.h"

#include <gtest/gtest.h>

namespace vellomar {
namespace {

struct DisplayCase {
  Error error;
  std::string expected;
};

TEST(ErrorTest, EveryKindDisplaysItsOwnText) {
  const DisplayCase cases[] = {
      {Error::config("Cannot determine APPDATA directory"), "config error: Cannot determine APPDATA directory"},
      {Error::login("bad password"), "login failed: bad password"},
      {Error::http("500 Internal Server Error"), "HTTP error: 500 Internal Server Error"},
      {Error::websocket("closed"), "WebSocket error: closed"},
      {Error::json("expected value at line 1 column 1"), "JSON error: expected value at line 1 column 1"},
      {Error::io(std::make_error_code(std::errc::permission_denied)), "IO error: Permission denied"},
      {Error::live_account_guard("A1", false),
       "live account guard: account A1 is not a paper account (paperMoney=Some(false)). "
       "Set allow_live = true to trade on live accounts."},
      {Error::live_account_guard("A2", std::nullopt),
       "live account guard: account A2 is not a paper account (paperMoney=None). "
       "Set allow_live = true to trade on live accounts."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.expected);
    EXPECT_EQ(fmt::format("{}", c.error), c.expected);
  }
}

TEST(ErrorTest, ResultCarriesEitherSide) {
  Result<int> ok = 7;
  Result<int> bad = fail(Error::http("timeout"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Http);
  // text() is the bare message, without the prefix that display() adds: "timeout" rather than
  // "HTTP error: timeout".
  EXPECT_EQ(bad.error().text(), "timeout");
}

}  // namespace
}  // namespace vellomar
