// TWS dropping the connection in the middle of a message, during the
// handshake and once the session runs, and messages at and beyond the
// largest length the wire allows, against a fake TWS on 127.0.0.1: a cut
// handshake fails with the "may have rejected" hint, a cut stream delivers
// every whole message before the cut and then ends every stream and request,
// a message of the largest size arrives whole, a larger one ends the session.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/ibkr_connect.h"
#include "ibkr/tws_client.h"
#include "support/fake_tws.h"
#include "support/ibkr_config.h"
#include "support/stderr_capture.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using testing::FakeTws;
using ::testing::HasSubstr;
namespace server = testing::tws_server;

constexpr std::string_view kRejectedHint =
    " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that TWS "
    "is running and API connections are enabled.";

std::shared_ptr<tws::TwsClient> connect_to(const FakeTws& fake) {
  auto client = tws::TwsClient::connect(fake.address(), 7, {.handshake_timeout = 5s, .request_timeout = 5s});
  EXPECT_TRUE(client.has_value()) << client.error();
  return client ? *client : nullptr;
}

// The bytes of a frame up to, not including, its last `missing` bytes.
std::string cut_frame(const tws::Fields& fields, std::size_t missing) {
  std::string frame = tws::encode_frame(fields);
  frame.resize(frame.size() - missing);
  return frame;
}

// Until the stream ends; every message it carried before that.
std::vector<tws::Incoming> read_until_closed(tws::MessageStream& stream) {
  std::vector<tws::Incoming> messages;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto received = stream.recv_for(100ms);
    if (received.status == RecvStatus::Closed) return messages;
    if (received.status == RecvStatus::Value) messages.push_back(std::move(*received.value));
  }
  ADD_FAILURE() << "the stream did not end";
  return messages;
}

struct CutHandshake {
  std::string name;
  FakeTws::Handshake handshake;
};

void PrintTo(const CutHandshake& cut, std::ostream* out) { *out << cut.name; }

class HandshakeCut : public ::testing::TestWithParam<CutHandshake> {};

TEST_P(HandshakeCut, FailsTheConnectWithTheRejectedHint) {
  FakeTws fake({.handshake = GetParam().handshake});
  ibkr::ConnectOptions options;
  options.client.handshake_timeout = 5s;
  options.client.request_timeout = 5s;
  std::optional<Result<Connection>> connection;
  capture_stderr([&] { connection = ibkr::connect(testing::ibkr_config(fake.address()), options); });
  ASSERT_FALSE(connection->has_value());
  EXPECT_EQ(connection->error().kind(), ErrorKind::Config);
  EXPECT_THAT(connection->error().text(), HasSubstr("Failed to connect to TWS/Gateway at " + fake.address()));
  EXPECT_THAT(connection->error().text(), ::testing::EndsWith(kRejectedHint));
}

INSTANTIATE_TEST_SUITE_P(Steps, HandshakeCut,
                         ::testing::Values(CutHandshake{"version_answer", FakeTws::Handshake::CutVersionAnswer},
                                           CutHandshake{"first_answer", FakeTws::Handshake::CutAfterStartApi}),
                         [](const auto& info) { return info.param.name; });

TEST(TwsStreamCut, DeliversEveryWholeMessageThenEndsStreamsAndRequests) {
  FakeTws fake;
  fake.set_pnl({.daily = 0.5});  // the answer to the subscription
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto pnl = client->pnl("DU123456");
  ASSERT_TRUE(pnl.has_value());
  ASSERT_TRUE(fake.wait_for(tws::out::kReqPnl, 1));
  // Two whole updates, then one cut short by the end of the connection.
  ASSERT_TRUE(fake.push_pnl({.daily = 1.0}));
  ASSERT_TRUE(fake.push_pnl({.daily = 2.0}));
  ASSERT_TRUE(fake.send_raw(cut_frame(server::pnl(pnl->req_id, {.daily = 3.0}), 3)));
  fake.close_session();

  const auto messages = read_until_closed(pnl->messages);
  std::vector<std::optional<double>> dailies;
  for (const auto& message : messages) {
    if (const auto* update = std::get_if<tws::Pnl>(&message)) dailies.push_back(update->daily);
  }
  EXPECT_EQ(dailies, (std::vector<std::optional<double>>{0.5, 1.0, 2.0}));
  EXPECT_TRUE(client->closed());
  EXPECT_EQ(client->managed_accounts().error(), "connection to TWS closed");
}

TEST(TwsStreamCut, ARequestWaitingForItsAnswerFailsAtOnceNotAtItsTimeout) {
  FakeTws fake;
  fake.on(tws::out::kReqPositions, [](const tws::Fields&, FakeTws& tws) {
    tws.send(server::position_data({.account = "DU1", .con_id = 1, .symbol = "A", .quantity = 1}));
    tws.send_raw(cut_frame(server::position_data({.account = "DU1", .con_id = 2, .symbol = "B", .quantity = 2}), 5));
    tws.close_session();
  });
  auto client = tws::TwsClient::connect(fake.address(), 7, {.handshake_timeout = 5s, .request_timeout = 60s});
  ASSERT_TRUE(client.has_value()) << client.error();
  const auto start = std::chrono::steady_clock::now();
  auto rows = (*client)->positions();
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), "connection to TWS closed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// MANAGED_ACCTS ("15", version "1", the list) holding `count` accounts and
// exactly `payload_size` payload bytes; the last id takes up the rest.
tws::Fields managed_accounts_of_size(std::size_t count, std::size_t payload_size) {
  const std::size_t list_size = payload_size - std::string_view("15\0" "1\0", 5).size() - 1;
  std::string list;
  for (std::size_t i = 0; i + 1 < count; ++i) list += "DU" + std::to_string(1000000 + i) + ",";
  list += "DU" + std::string(list_size - list.size() - 2, '9');
  return {"15", "1", list};
}

TEST(TwsLargestMessage, OneOfTheLargestLengthArrivesWholeOneByteMoreEndsTheSession) {
  constexpr std::size_t kAccounts = 1000;
  struct Case {
    std::string name;
    std::size_t payload_size;
    bool arrives;
  };
  for (const Case& c : {Case{"at the limit", tws::kMaxPayload, true}, Case{"above it", tws::kMaxPayload + 1, false}}) {
    SCOPED_TRACE(c.name);
    FakeTws fake;
    const tws::Fields answer = managed_accounts_of_size(kAccounts, c.payload_size);
    ASSERT_EQ(tws::encode_frame(answer).size(), 4 + c.payload_size);
    fake.on(tws::out::kReqManagedAccts, [&answer](const tws::Fields&, FakeTws& tws) { tws.send(answer); });
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    std::optional<tws::Outcome<std::vector<std::string>>> accounts;
    capture_stderr([&] { accounts = client->managed_accounts(); });
    if (c.arrives) {
      ASSERT_TRUE(accounts->has_value()) << accounts->error();
      ASSERT_EQ((*accounts)->size(), kAccounts);
      EXPECT_EQ((*accounts)->front(), "DU1000000");
      EXPECT_EQ((*accounts)->back().size(), c.payload_size - 6 - (kAccounts - 1) * 10);
      EXPECT_FALSE(client->closed());
    } else {
      ASSERT_FALSE(accounts->has_value());
      EXPECT_EQ(accounts->error(), "connection to TWS closed");
      EXPECT_TRUE(client->closed());
    }
  }
}

}  // namespace
}  // namespace vellomar
