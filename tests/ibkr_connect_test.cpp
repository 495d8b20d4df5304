// Connecting the IBKR backend to a fake TWS on 127.0.0.1: account choice,
// the live-account guard, the first state, the client-id counter, the error
// texts with their hints, and disconnect.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/ibkr_connect.h"
#include "support/fake_tws.h"
#include "support/ibkr_config.h"
#include "support/stderr_capture.h"

namespace vellomar {
namespace {

using testing::FakeTws;
using ::testing::HasSubstr;
namespace server = testing::tws_server;

// Five seconds is set for the handshake and for requests, so that a peer that never answers fails
// a test instead of stalling it.
ibkr::ConnectOptions quick_options() {
  ibkr::ConnectOptions options;
  options.client.handshake_timeout = std::chrono::seconds(5);
  options.client.request_timeout = std::chrono::seconds(5);
  return options;
}

// A bound but not listening port: connecting to it is refused.
class RefusingPort {
 public:
  // The address is zeroed, so the port asked for is 0 and the kernel picks a free one. getsockname
  // then reads back which one it was.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // An in-out argument: getsockname needs the size of the buffer on entry.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // The socket stays open as long as the object lives, so nothing else can take the port and start
  // answering on it in the middle of a test.
  ~RefusingPort() { ::close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(IbkrConnect, BuildsTheFirstStateForTheConfiguredAccount) {
  // The configured account is the second in the list, so choosing it can't be confused with
  // falling back to the first.
  FakeTws tws({.accounts = {"DU111", "DU222"}});
  // Each account gets one position and one order. Whatever belongs to DU111 must be missing from
  // the state built for DU222.
  tws.set_positions({{.account = "DU222", .con_id = 265598, .symbol = "AAPL", .quantity = 100, .avg_cost = 150.25},
                     {.account = "DU111", .con_id = 272093, .symbol = "MSFT", .quantity = 5, .avg_cost = 400}});
  tws.set_open_orders({{.order_id = 6, .con_id = 272093, .symbol = "MSFT", .action = "SELL", .quantity = 5,
                        .order_type = "LMT", .limit_price = 410, .tif = "DAY", .account = "DU111"},
                       {.order_id = 7, .con_id = 272093, .symbol = "MSFT", .action = "BUY", .quantity = 10,
                        .order_type = "LMT", .limit_price = 400.5, .tif = "DAY", .account = "DU222"}});
  tws.set_account_summary({{"DU222", "NetLiquidation", "100000.5", "USD"}, {"DU222", "AvailableFunds", "5000", "USD"}});
  Config config = testing::ibkr_config(tws.address());
  config.account.id = "DU222";

  // The optional carries the result out of the lambda, so only the connect call runs under the
  // stderr capture.
  std::optional<Result<Connection>> connection;
  std::string lines = capture_stderr([&] { connection = ibkr::connect(config, quick_options()); });

  ASSERT_TRUE(connection->has_value()) << connection->error().display();
  const TradingState& state = (*connection)->initial_state;
  ASSERT_TRUE(state.current_account.has_value());
  EXPECT_EQ(state.current_account->id, "DU222");
  EXPECT_EQ(state.current_account->paperMoney, true);
  ASSERT_EQ(state.accounts.size(), 2u);
  // The account list keeps both accounts in the order TWS gave them; only positions, orders and
  // metrics are narrowed to the current one.
  EXPECT_EQ(state.accounts[0].id, "DU111");
  ASSERT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.positions[0].symbol, "AAPL");
  // Only the account's own orders: another account's order is not this one's to show or cancel.
  ASSERT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.orders[0].orderId, "7");
  EXPECT_EQ(state.orders[0].status, "WORKING");
  ASSERT_TRUE(state.metrics.has_value());
  EXPECT_EQ(state.metrics->netLiquidation, 100000.5);
  EXPECT_EQ(state.metrics->availableFunds, 5000);
  EXPECT_EQ((*connection)->broker->name(), "ibkr");
  EXPECT_THAT(lines, HasSubstr(fmt::format("[ibkr] connecting to {} with client_id=", tws.address())));
  EXPECT_THAT(lines, HasSubstr("[ibkr] connected successfully (server_version=176)\n"));
  EXPECT_THAT(tws.violations(), ::testing::IsEmpty());
  // The one-shot subscriptions were cancelled after their end markers.
  EXPECT_TRUE(tws.wait_for(tws::out::kCancelPositions, 1));
  // These checks wait, because a frame may still be on its way to the fake when connect returns.
  EXPECT_TRUE(tws.wait_for(tws::out::kCancelAccountSummary, 1));
  // Nothing here calls start_streams, so this request must come from connect itself.
  EXPECT_TRUE(tws.wait_for(tws::out::kReqPnl, 1));
}

TEST(IbkrConnect, AnUnknownConfiguredAccountFallsBackToTheFirst) {
  FakeTws tws({.accounts = {"DU111", "DU222"}});
  Config config = testing::ibkr_config(tws.address());
  config.account.id = "DU999";
  std::optional<Result<Connection>> connection;
  capture_stderr([&] { connection = ibkr::connect(config, quick_options()); });
  ASSERT_TRUE(connection->has_value()) << connection->error().display();
  EXPECT_EQ((*connection)->initial_state.current_account->id, "DU111");
  // No summary rows were set for the fallback account, and that shows as absent metrics rather
  // than as zeros.
  EXPECT_FALSE((*connection)->initial_state.metrics.has_value());
}

TEST(IbkrConnect, ALiveAccountNeedsAllowLive) {
  // The id lacks the DU prefix of a paper account, so it counts as live.
  FakeTws tws({.accounts = {"U1234567"}});
  Config config = testing::ibkr_config(tws.address());
  std::optional<Result<Connection>> refused;
  capture_stderr([&] { refused = ibkr::connect(config, quick_options()); });
  ASSERT_FALSE(refused->has_value());
  // The whole error is compared, so the account id it carries has to match as well.
  EXPECT_EQ(refused->error(), Error::live_account_guard("U1234567", false));

  // Only the flag changes between the two attempts, so the flag alone must decide the outcome.
  config.account.allow_live = true;
  std::optional<Result<Connection>> allowed;
  capture_stderr([&] { allowed = ibkr::connect(config, quick_options()); });
  EXPECT_TRUE(allowed->has_value());
}

TEST(IbkrConnect, EveryAttemptTakesTheNextClientId) {
  FakeTws tws;
  RefusingPort refusing;
  Config config = testing::ibkr_config(tws.address());
  std::vector<std::int32_t> seen;
  // All three attempts share one counter. If the first id is 2001, the refused attempt uses up
  // 2002 and the last one gets 2003.
  capture_stderr([&] {
    auto first = ibkr::connect(config, quick_options());
    // A missing id becomes -1, which then fails the comparison with 2001 below.
    seen.push_back(tws.client_id().value_or(-1));
    ibkr::connect(testing::ibkr_config(refusing.address()), quick_options());
    auto second = ibkr::connect(config, quick_options());
    seen.push_back(tws.client_id().value_or(-1));
  });
  ASSERT_EQ(seen.size(), 2u);
  // A lower bound only: other tests in the same process may have used up numbers already.
  EXPECT_GE(seen[0], 2001);
  EXPECT_EQ(seen[1], seen[0] + 2);

  config.broker.client_id = 40;
  capture_stderr([&] { ibkr::connect(config, quick_options()); });
  // The configured id replaces 2001 as the base while the count goes on. With seen[1] at 2003 two
  // numbers were added to the base, so this attempt adds three: 40 + 2 + 1 = 43.
  EXPECT_EQ(tws.client_id(), 40 + (seen[1] - 2001) + 1);
}

TEST(IbkrConnect, AClientIdBeyond32BitsIsRefusedBeforeConnecting) {
  RefusingPort refusing;
  Config config = testing::ibkr_config(refusing.address());
  // The largest 32-bit value still fits when 0 is added to it, but no longer with 1.
  config.broker.client_id = std::numeric_limits<std::int32_t>::max();
  std::optional<Result<Connection>> first, second;
  // The log is kept to count announcements: one at most may appear. The last check searches again
  // from just past the first hit; with no hit at all, npos + 1 wraps to 0 and the second search
  // finds nothing either.
  std::string lines = capture_stderr([&] {
    first = ibkr::connect(config, quick_options());  // takes a number, whatever the id
    // By now at least 1 is added, and 2147483647 + 1 is out of range however many tests ran
    // before.
    second = ibkr::connect(config, quick_options());
  });
  ASSERT_FALSE(second->has_value());
  // The expected text stops after "plus" because the number that follows depends on how many
  // attempts the process has made.
  EXPECT_THAT(second->error().text(), HasSubstr(fmt::format("Failed to connect to TWS/Gateway at {}: client_id "
                                                            "2147483647 plus ",
                                                            refusing.address())));
  EXPECT_THAT(second->error().text(), HasSubstr("outside the 32-bit range of TWS client ids"));
  // Only attempts with a valid id announce themselves.
  EXPECT_EQ(lines.find("[ibkr] connecting to", lines.find("[ibkr] connecting to") + 1), std::string::npos);
}

// One way for a connection to fail: how the fake behaves, and the pieces that must all occur in
// the error text. The name becomes part of the test's name, so it has to be unique and free of
// spaces and punctuation other than underscores.
struct FailureCase {
  std::string name;
  FakeTws::Options fake;
  std::vector<std::string> expected_parts;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise a failing case
// would show the struct as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class IbkrConnectFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(IbkrConnectFailure, NamesTheCause) {
  FakeTws tws(GetParam().fake);
  std::optional<Result<Connection>> connection;
  capture_stderr([&] { connection = ibkr::connect(testing::ibkr_config(tws.address()), quick_options()); });
  ASSERT_FALSE(connection->has_value());
  // The kind is the same for every cause, so only the text tells them apart.
  EXPECT_EQ(connection->error().kind(), ErrorKind::Config);
  for (const auto& part : GetParam().expected_parts) EXPECT_THAT(connection->error().text(), HasSubstr(part));
}

// Shared by the three cases in which the fake drops or rejects the connection during or just after
// the handshake.
const std::string kRejectedHint =
    " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that TWS "
    "is running and API connections are enabled.";

// Versions 170 and 177 lie on either side of 176, the one the fake normally reports, and each side
// has its own message. The no_accounts case replaces the fake's default accounts with an empty
// list.
INSTANTIATE_TEST_SUITE_P(
    Cases, IbkrConnectFailure,
    ::testing::Values(
        FailureCase{"closed_in_handshake",
                    {.handshake = FakeTws::Handshake::CloseBeforeAnswer},
                    {"Failed to connect to TWS/Gateway at 127.0.0.1:", kRejectedHint}},
        FailureCase{"duplicate_client_id",
                    {.handshake = FakeTws::Handshake::RejectDuplicateClientId},
                    {"326", kRejectedHint}},
        FailureCase{"closed_after_start_api", {.handshake = FakeTws::Handshake::CloseAfterStartApi}, {kRejectedHint}},
        FailureCase{"old_server", {.answer_version = 170}, {"TWS/IB Gateway too old: server version 170, need 176"}},
        FailureCase{"newer_server", {.answer_version = 177}, {"unsupported server version 177"}},
        FailureCase{"no_accounts", {.accounts = {}}, {"No managed accounts returned by TWS"}}),
    [](const auto& info) { return info.param.name; });

TEST(IbkrConnect, ARefusedConnectionAsksWhetherTwsRuns) {
  RefusingPort refusing;
  std::optional<Result<Connection>> connection;
  capture_stderr([&] { connection = ibkr::connect(testing::ibkr_config(refusing.address()), quick_options()); });
  ASSERT_FALSE(connection->has_value());
  EXPECT_THAT(connection->error().text(), HasSubstr(fmt::format("Failed to connect to TWS/Gateway at {} (client_id=",
                                                                refusing.address())));
  // The hint must come last, right after the system's own reason, and it differs from the one for
  // a connection that was accepted and then dropped.
  EXPECT_THAT(connection->error().text(),
              ::testing::EndsWith("Connection refused — is TWS/Gateway running and accepting API connections?"));
}

TEST(IbkrConnect, DisconnectTwiceSaysTheClientIsGone) {
  FakeTws tws;
  std::optional<Result<Connection>> connection;
  capture_stderr([&] { connection = ibkr::connect(testing::ibkr_config(tws.address()), quick_options()); });
  ASSERT_TRUE(connection->has_value());
  auto broker = (*connection)->broker;
  std::string lines = capture_stderr([&] {
    broker->disconnect();
    broker->disconnect();
  });
  // The full output is compared, so the order of the lines counts too: the second call sets the
  // flag again but finds no client to drop.
  EXPECT_EQ(lines,
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client already gone\n");
  // The broker object outlives its client, and a request made then gets an error back.
  auto refused = broker->fetch_positions();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::config("IBKR client disconnected"));
}

}  // namespace
}  // namespace vellomar
